#pragma once

#include "core/drives/DriveList.h"
#include "core/volumes/IVolumeActions.h"
#include "core/volumes/VolumeActions.h"

namespace qb {

// Volumes of Linux: a path that is exactly the mount point of a mount the drive bar
// offers ("/" excepted). Network mounts are known from the mount table alone; others
// ask lsblk once (20 s at most) for the device and the disks it lies on: an optical
// drive, a removable, hotplug, USB or card-reader disk, or a fixed one (an internal
// disk's partition, a loop device), which is only unmounted. Unmount goes through
// udisks (the session's authorisation) with umount as the fallback; ejects through
// gio, which powers the drive off as desktops do, then eject.
class LinuxVolumeActions final : public IVolumeActions {
public:
    // probe decides which mounts are drives; by default the system's, without the
    // statvfs calls the drive bar makes for sizes.
    LinuxVolumeActions(std::shared_ptr<IProcessRunner> runner, VolumeActions::MountLookup lookup,
                       std::optional<DriveProbe> probe = std::nullopt);

    std::optional<VolumeTarget> describe(const QString& path, const CancellationToken& token) override;
    QList<VolumeAction> actionsFor(const VolumeTarget& target) const override;
    QList<ProcessRequest> commands(const VolumeTarget& target, VolumeAction action) const override;
    std::shared_ptr<IProcessRunner> runner() const override { return runner_; }

    // The kind of the device from lsblk's inverted JSON answer (--json --paths --inverse
    // with NAME, TYPE, RM, HOTPLUG and TRAN): Fixed when the answer tells nothing.
    static VolumeKind kindOf(const QString& json);

private:
    std::shared_ptr<IProcessRunner> runner_;
    VolumeActions::MountLookup lookup_;
    DriveProbe probe_;
};

} // namespace qb
