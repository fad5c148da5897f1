/*
 * Recognises volumes mounted under "/Volumes" and supplies the diskutil commands that unmount or
 * eject them. describe() checks the path text first, then the mount lookup, and starts diskutil
 * only for volumes that are not network shares. The kind stored in the VolumeTarget later decides
 * the actions and whether unmounting gets a fallback.
 */
#include "core/volumes/MacOsVolumeActions.h"

#include "core/mounts/MountTable.h"
#include "core/platform/IProcessRunner.h"

namespace qb {

MacOsVolumeActions::MacOsVolumeActions(std::shared_ptr<IProcessRunner> runner,
                                       VolumeActions::MountLookup lookup)
    : runner_(std::move(runner)), lookup_(std::move(lookup)) {
    if (!runner_)
        throw ArgumentNullException(QStringLiteral("runner"));
    if (!lookup_)
        throw ArgumentNullException(QStringLiteral("mountLookup"));
}

std::optional<VolumeTarget> MacOsVolumeActions::describe(const QString& path,
                                                         const CancellationToken& token) {
    const QString mountPoint = VolumeActions::normalize(path);
    const auto [parent, name] = VolumeActions::splitUnix(mountPoint);
    // "/Volumes/Stick" splits into "/Volumes" and "Stick" and passes; "/Volumes/Stick/docs" has
    // another parent and ends here, before any lookup.
    if (parent != QStringLiteral("/Volumes"))
        return std::nullopt;
    token.throwIfCancelled();
    const auto mount = lookup_(mountPoint);
    // A plain folder inside "/Volumes" is no volume, so the mount found must be at this very path.
    if (!mount || mount->mountPoint != mountPoint)
        return std::nullopt;
    if (MountTable::isNetworkType(mount->fileSystemType.toLower()))
        return VolumeTarget{mountPoint, name, VolumeKind::Network, mount->source};
    const auto result = runner_->run(
        VolumeActions::request(QStringLiteral("diskutil"),
                               {QStringLiteral("info"), QStringLiteral("-plist"), mountPoint}, 20),
        token);
    // Fixed is not a possible result: whatever is not optical counts as External, including empty
    // output.
    const VolumeKind kind = isOptical(result.standardOutput) ? VolumeKind::Optical : VolumeKind::External;
    return VolumeTarget{mountPoint, name, kind, mount->source};
}

QList<VolumeAction> MacOsVolumeActions::actionsFor(const VolumeTarget& target) const {
    return VolumeActions::actionsFor(target.kind);
}

QList<ProcessRequest> MacOsVolumeActions::commands(const VolumeTarget& target, VolumeAction action) const {
    const QString diskutil = QStringLiteral("diskutil");
    if (action == VolumeAction::Unmount) {
        QList<ProcessRequest> list{
            VolumeActions::request(diskutil, {QStringLiteral("unmount"), target.mountPoint}, 120)};
        // Only network shares get umount as a second try after diskutil.
        if (target.kind == VolumeKind::Network)
            list << VolumeActions::request(QStringLiteral("umount"), {target.mountPoint}, 120);
        return list;
    }
    return {VolumeActions::request(diskutil, {QStringLiteral("eject"), target.mountPoint}, 120)};
}

// Searches the text for the key itself without parsing the plist, so the key's presence counts and
// its value is not read.
bool MacOsVolumeActions::isOptical(const QString& plist) {
    return plist.contains(QStringLiteral("<key>OpticalMediaType</key>")) ||
           plist.contains(QStringLiteral("<key>OpticalDeviceType</key>"));
}

} // namespace qb
