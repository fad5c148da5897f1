#pragma once

#include "core/drives/DriveEntry.h"

#include <QList>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

// The drive bar's scan seam: the drives to show, or nothing when the scan failed.
class IDriveSource {
public:
    virtual ~IDriveSource() = default;
    virtual Task<std::optional<QList<DriveEntry>>> scanAsync() = 0;
};

} // namespace qb
