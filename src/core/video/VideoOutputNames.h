#pragma once

#include "core/video/VideoRecords.h"

#include <QString>
#include <functional>
#include <optional>

namespace qb {

// Names of converted videos and extracted audio: the source stem, a "720p"-style suffix
// when the conversion scales, " (n)" from 2 upwards when a name is taken, and the
// output's extension. Together with ffmpeg's "-n" no existing file is ever overwritten.
class VideoOutputNames {
public:
    // The name without its last extension; a name whose only dot leads keeps it.
    static QString stem(const QString& fileName);
    static QString suffix(const VideoConversionSettings& settings, const std::optional<VideoProbe>& probe);
    static QString fileName(const QString& stem, const QString& suffix, const QString& extension, int n);
    // The first candidate for n = 1 .. 10000 that exists() denies, asked one after
    // another. Blocking: exists may touch the disk or a remote folder.
    static QString uniqueFileName(const QString& stem, const QString& suffix, const QString& extension,
                                  const std::function<bool(const QString&)>& exists);
};

} // namespace qb
