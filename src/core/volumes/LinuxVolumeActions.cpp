/*
 * Recognises a mounted Linux volume and supplies the command lines that unmount or eject it.
 * describe() narrows a path step by step, from its text through the mount lookup to the drive
 * rules, and runs lsblk only for what is left. The kind it finds travels in the VolumeTarget and
 * later selects both the actions and the commands, so those two need no further system query.
 */
#include "core/volumes/LinuxVolumeActions.h"

#include "core/mounts/MountTable.h"
#include "core/platform/IProcessRunner.h"
#include "core/volumes/LsblkOutput.h"

#include <algorithm>

namespace qb {

LinuxVolumeActions::LinuxVolumeActions(std::shared_ptr<IProcessRunner> runner,
                                       VolumeActions::MountLookup lookup, std::optional<DriveProbe> probe)
    : runner_(std::move(runner)), lookup_(std::move(lookup)) {
    if (!runner_)
        throw ArgumentNullException(QStringLiteral("runner"));
    if (!lookup_)
        throw ArgumentNullException(QStringLiteral("mountLookup"));
    if (probe) {
        probe_ = std::move(*probe);
    } else {
        probe_ = DriveProbe::defaults();
        // Only the presence of the drive matters here, so sizes are answered with an empty
        // DiskUsage. A probe handed in by the caller is used unchanged.
        probe_.diskUsage = [](const QString&) { return DiskUsage{}; };
    }
}

std::optional<VolumeTarget> LinuxVolumeActions::describe(const QString& path,
                                                         const CancellationToken& token) {
    const QString mountPoint = VolumeActions::normalize(path);
    if (mountPoint.isEmpty() || mountPoint == QStringLiteral("/") || !mountPoint.startsWith(QLatin1Char('/')))
        return std::nullopt;
    token.throwIfCancelled();
    const auto mount = lookup_(mountPoint);
    // The mount must sit exactly at the path; one that merely contains the folder does not make it
    // a volume.
    if (!mount || mount->mountPoint != mountPoint)
        return std::nullopt;
    // The list holds just this one mount, so the result is either that drive or nothing.
    const QList<DriveEntry> drives = DriveList::localDrivesOf({*mount}, probe_);
    const bool offered = std::any_of(drives.cbegin(), drives.cend(),
                                     [&](const DriveEntry& drive) { return drive.path == mountPoint; });
    if (!offered)
        return std::nullopt;
    const QString name = VolumeActions::splitUnix(mountPoint).second;
    // Settled before lsblk runs, because a network source such as "server:/share" is no block
    // device it could look up.
    if (MountTable::isNetworkType(mount->fileSystemType))
        return VolumeTarget{mountPoint, name, VolumeKind::Network, mount->source};
    const auto result =
        runner_->run(VolumeActions::request(QStringLiteral("lsblk"),
                                            {QStringLiteral("--json"), QStringLiteral("--paths"),
                                             QStringLiteral("--inverse"), QStringLiteral("--output"),
                                             QStringLiteral("NAME,TYPE,RM,HOTPLUG,TRAN"), mount->source},
                                            20),
                     token);
    // Only the text is evaluated: empty output does not parse and gives Fixed.
    const VolumeKind kind = kindOf(result.standardOutput);
    return VolumeTarget{mountPoint, name, kind, mount->source};
}

QList<VolumeAction> LinuxVolumeActions::actionsFor(const VolumeTarget& target) const {
    return VolumeActions::actionsFor(target.kind);
}

QList<ProcessRequest> LinuxVolumeActions::commands(const VolumeTarget& target, VolumeAction action) const {
    if (action == VolumeAction::Unmount) {
        // A network mount has no block device for udisksctl. fusermount3 is the second try, for
        // FUSE mounts that a user may release without root.
        if (target.kind == VolumeKind::Network)
            return {VolumeActions::request(QStringLiteral("umount"), {target.mountPoint}, 120),
                    VolumeActions::request(QStringLiteral("fusermount3"),
                                           {QStringLiteral("-u"), target.mountPoint}, 120)};
        // udisksctl is given the device, umount the mount point, so target needs both source and
        // mountPoint filled.
        return {VolumeActions::request(
                    QStringLiteral("udisksctl"),
                    {QStringLiteral("unmount"), QStringLiteral("--block-device"), target.source}, 120),
                VolumeActions::request(QStringLiteral("umount"), {target.mountPoint}, 120)};
    }
    // Reached for every action other than Unmount.
    return {VolumeActions::request(QStringLiteral("gio"),
                                   {QStringLiteral("mount"), QStringLiteral("-e"), target.mountPoint}, 120),
            VolumeActions::request(QStringLiteral("eject"), {target.mountPoint}, 120)};
}

VolumeKind LinuxVolumeActions::kindOf(const QString& json) {
    const auto devices = LsblkOutput::parse(json);
    if (!devices || devices->isEmpty())
        return VolumeKind::Fixed;
    // The queried device comes first in the inverted list, so its own type decides about optical
    // media.
    if (devices->first().type == QStringLiteral("rom"))
        return VolumeKind::Optical;
    // Inverted, the tree lists what the device is made of: its partition's disk, the
    // members below a mapping. Ejecting powers off the whole drive, so every disk below
    // must be one that leaves the machine; a loop device has none.
    bool anyDisk = false;
    // For a partition sdb1 on a USB disk sdb the list is part, disk: the part is skipped, sdb is
    // external and the result is External. A mapping over sdb and an internal sda gives Fixed as
    // soon as sda is reached.
    for (const LsblkDevice& device : *devices) {
        if (device.type != QStringLiteral("disk"))
            continue;
        if (!LsblkOutput::isExternalDisk(device))
            return VolumeKind::Fixed;
        anyDisk = true;
    }
    return anyDisk ? VolumeKind::External : VolumeKind::Fixed;
}

} // namespace qb
