/*
 * Turns the disk usage of a path into a consistent DiskSpaceInfo, or none when the path is blank,
 * the total or free size is unknown, or the total is not positive.
 */
#include "core/drives/DiskSpaceProbe.h"

#include "core/drives/DriveList.h"

#include <algorithm>

namespace qb {

std::optional<DiskSpaceInfo> DiskSpaceProbe::query(const QString& path) {
    if (path.trimmed().isEmpty())
        return std::nullopt;
    const DiskUsage usage = DriveList::diskUsage(path);
    if (!usage.totalBytes || !usage.freeBytes)
        return std::nullopt;
    // Linux keeps no purgeable space of its own.
    return create(*usage.totalBytes, *usage.freeBytes, 0, usage.reservedBytes.value_or(0));
}

std::optional<DiskSpaceInfo> DiskSpaceProbe::create(qint64 totalBytes, qint64 freeBytes,
                                                    qint64 purgeableBytes, qint64 reservedBytes) {
    if (totalBytes <= 0)
        return std::nullopt;
    DiskSpaceInfo info;
    info.totalBytes = totalBytes;
    info.freeBytes = std::clamp<qint64>(freeBytes, 0, totalBytes);
    // Reserved space is limited to what free space leaves: with total 100, free 90 and reserved 20
    // it becomes 10, so used space comes to 0.
    info.reservedBytes = std::clamp<qint64>(reservedBytes, 0, totalBytes - info.freeBytes);
    info.purgeableBytes = std::clamp<qint64>(purgeableBytes, 0, totalBytes - info.freeBytes);
    return info;
}

} // namespace qb
