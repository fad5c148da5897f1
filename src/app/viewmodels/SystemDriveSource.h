#pragma once

#include "app/viewmodels/IDriveSource.h"
#include "core/drives/DriveList.h"

namespace qb {

// The real scan: DriveList::enumerate on the blocking-work pool, warming the shared
// mount table's network answers for the drives that answered.
class SystemDriveSource final : public IDriveSource {
public:
    SystemDriveSource() = default;
    // The local drives through a probe of the caller's, without the cloud folders.
    explicit SystemDriveSource(DriveProbe probe) : probe_(std::move(probe)) {}

    Task<std::optional<QList<DriveEntry>>> scanAsync() override;

private:
    std::optional<DriveProbe> probe_;
};

} // namespace qb
