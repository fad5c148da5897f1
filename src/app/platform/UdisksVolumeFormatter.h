#pragma once

#include "core/volumes/IUdisksService.h"
#include "core/volumes/IVolumeFormatter.h"
#include "core/volumes/VolumeActions.h"

#include <memory>

namespace qb {

class IProcessRunner;

// Formats partitions of removable disks on Linux. The inspection runs lsblk once (20 s at
// most) and accepts only the writable partition mounted exactly at the target's mount
// point, on an external disk that holds no part of the running system, and only while
// UDisks2 answers; it offers the file systems UDisks2 can make that fit the size. The
// erase inspects again, refuses a changed identity, then asks UDisks2 to unmount and
// format with typed arguments, so the user's authorisation applies and the label is
// never parsed as text. Once UDisks2 is asked, nothing cancels.
class UdisksVolumeFormatter final : public IVolumeFormatter {
public:
    UdisksVolumeFormatter(std::shared_ptr<IProcessRunner> runner, std::shared_ptr<IUdisksService> udisks,
                          VolumeActions::MountLookup lookup = {});

    std::optional<VolumeFormatInfo> inspect(const VolumeTarget& target,
                                            const CancellationToken& token) override;
    void format(const VolumeFormatRequest& request, const std::function<void(const QString&)>& progress,
                const CancellationToken& token) override;

    // UDisks2 on the system bus.
    static std::shared_ptr<IUdisksService> systemService();

private:
    std::shared_ptr<IProcessRunner> runner_;
    std::shared_ptr<IUdisksService> udisks_;
    VolumeActions::MountLookup lookup_;
};

} // namespace qb
