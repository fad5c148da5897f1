#pragma once

#include "app/viewmodels/IDriveSource.h"

namespace qb {

// The real scan: DriveList::enumerate on the thread pool, warming the shared mount
// table's network answers for the drives found.
class SystemDriveSource final : public IDriveSource {
public:
    Task<std::optional<QList<DriveEntry>>> scanAsync() override;
};

} // namespace qb
