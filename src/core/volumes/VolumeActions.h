#pragma once

#include "core/CancellationToken.h"
#include "core/mounts/MountInfo.h"
#include "core/platform/ProcessRequest.h"
#include "core/volumes/VolumeTarget.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qb {

class IProcessRunner;
class IVolumeActions;

// The volume actions of this system and the helpers their implementations share.
class VolumeActions {
public:
    using MountLookup = std::function<std::optional<MountInfo>(const QString& path)>;

    // udisksctl and friends on Linux, diskutil on macOS; a new system runner and the
    // shared mount table when none are given.
    static std::shared_ptr<IVolumeActions> createDefault(std::shared_ptr<IProcessRunner> runner = {},
                                                         MountLookup lookup = {});
    // Tries the requests in order until one exits with 0. A program that cannot start
    // leaves an earlier failure text in place; throws VolumeActionException with the last
    // failure text when none succeeded. Cancellation passes through.
    static void runFirst(IProcessRunner& runner, const QList<ProcessRequest>& requests,
                         const CancellationToken& token);
    // Trailing "/" removed from paths of two characters or more.
    static QString normalize(const QString& path);
    // (parent, name) split at the last "/"; the parent of "/x" is "/".
    static std::pair<QString, QString> splitUnix(const QString& path);
    // Optical: eject the disc; external: unmount, then eject the drive; network and
    // fixed volumes: unmount.
    static QList<VolumeAction> actionsFor(VolumeKind kind);
    static ProcessRequest request(const QString& program, const QStringList& arguments, int timeoutSeconds);
};

} // namespace qb
