#pragma once

#include "core/drives/DiskSpaceInfo.h"

#include <QString>
#include <optional>

namespace qb {

// Free-space figures of the volume that holds a path, from statvfs: the volume's size,
// the space available to an unprivileged user, and the root reserve beside it.
class DiskSpaceProbe {
public:
    // Nothing for an empty or blank path and for a path whose volume cannot be read.
    static std::optional<DiskSpaceInfo> query(const QString& path);
    // Nothing for a total of 0 or less; free is clamped to 0..total, and purgeable and
    // reserved each to 0..(total - free).
    static std::optional<DiskSpaceInfo> create(qint64 totalBytes, qint64 freeBytes, qint64 purgeableBytes,
                                               qint64 reservedBytes = 0);
};

} // namespace qb
