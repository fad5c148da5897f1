#pragma once

#include "core/drives/DiskSpaceInfo.h"

#include <QString>
#include <optional>

namespace qb {

// The free-space seam of the file panels. query blocks; callers run it on the thread
// pool. Nothing when the path's volume cannot be measured.
class IDiskSpaceSource {
public:
    virtual ~IDiskSpaceSource() = default;
    virtual std::optional<DiskSpaceInfo> query(const QString& path) = 0;
};

} // namespace qb
