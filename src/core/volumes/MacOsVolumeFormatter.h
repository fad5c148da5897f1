#pragma once

#include "core/platform/ProcessRequest.h"
#include "core/volumes/IVolumeFormatter.h"
#include "core/volumes/PlistDict.h"

#include <QSet>
#include <memory>

namespace qb {

class IProcessRunner;

// Formats volumes of external disks through macOS's diskutil. The inspection accepts
// only a writable, non-optical volume mounted directly under /Volumes on an external
// physical disk that is not the boot disk (APFS only alone in its container, without
// roles, group, encryption, quota or reserve), and offers the personalities whose size
// bounds admit it. The erase inspects again and refuses when the identity changed;
// once diskutil runs it is never stopped. About six short diskutil runs per inspection.
class MacOsVolumeFormatter final : public IVolumeFormatter {
public:
    static constexpr int keptFailureLines = 30;

    explicit MacOsVolumeFormatter(std::shared_ptr<IProcessRunner> runner);

    std::optional<VolumeFormatInfo> inspect(const VolumeTarget& target,
                                            const CancellationToken& token) override;
    void format(const VolumeFormatRequest& request, const std::function<void(const QString&)>& progress,
                const CancellationToken& token) override;

    ProcessResult runRead(const QStringList& arguments, const CancellationToken& token);
    std::optional<PlistDict> info(const QString& target, const CancellationToken& token);
    std::optional<QSet<QString>> bootWholeDisks(const CancellationToken& token);

    static bool isDirectVolume(const QString& path);
    static bool isWholeDiskIdentifier(const QString& text);
    static bool isDeviceIdentifier(const QString& text);
    // 1 to 11 characters for MS-DOS personalities and ExFAT, else up to 255; no control
    // character, no "/".
    static bool isValidLabel(const QString& fileSystemId, const QString& label);
    static QStringList eraseArguments(const QString& identity, const QString& fileSystemId,
                                      const QString& label);

private:
    std::shared_ptr<IProcessRunner> runner_;
};

} // namespace qb
