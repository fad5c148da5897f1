#pragma once

#include "core/drives/DriveEntry.h"

#include <QList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace qb {

// The drive bar's scan seam: the drives to show, or nothing when the scan failed.
class IDriveSource {
public:
    virtual ~IDriveSource() = default;
    virtual QCoro::Task<std::optional<QList<DriveEntry>>> scanAsync() = 0;
};

} // namespace qb
