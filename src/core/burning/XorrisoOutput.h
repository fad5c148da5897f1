#pragma once

#include "core/burning/DiscBurnRequest.h"
#include "core/burning/DiscMedia.h"

#include <QList>
#include <QString>
#include <optional>

namespace qb {

// xorriso's answers read into the disc model: the device list of "-devices", the medium
// of "-toc" "-list_speeds" "-tell_media_space", and the image size of "-print_size".
class XorrisoOutput {
public:
    // Lines such as "0  -dev '/dev/sr0' rwrw-- :  'vendor' 'product'".
    static QList<DiscDrive> parseDrives(const QString& output);
    static DiscMedia parseMedia(const QString& output);
    // The profile without xorriso's recording-mode words: "BD-R sequential recording"
    // gives "BD-R".
    static QString profileName(const QString& mediaCurrent);
    // "Image size   : Ns" in 2048-byte blocks; none without that line.
    static std::optional<qint64> parseImageBytes(const QString& output);
};

// Follows a running xorriso burn: "Writing: ... 25.9%" lines give the writing
// percentage, "ISO image produced: N sectors" the image size, the MD5 check the
// verification and eject the end. Not thread-safe; the burner serialises the streams.
class XorrisoBurnOutput {
public:
    std::optional<DiscBurnProgress> feed(const QString& line);
    DiscBurnStage stage() const { return stage_; }
    int percent() const { return percent_; }

private:
    DiscBurnStage stage_ = DiscBurnStage::Preparing;
    int percent_ = -1;
};

} // namespace qb
