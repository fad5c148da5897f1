#include "core/drives/DiskSpaceInfo.h"

#include <cmath>

namespace qb {

int DiskSpaceInfo::usedPercent() const noexcept {
    if (totalBytes <= 0)
        return 0;
    // std::round rounds halves away from zero, as the percent on the panel must.
    return int(std::round(double(usedBytes()) * 100.0 / double(totalBytes)));
}

QString DiskSpaceInfo::toString() const {
    return QStringLiteral(
               "DiskSpaceInfo { TotalBytes = %1, FreeBytes = %2, PurgeableBytes = %3, UsedBytes = %4, "
               "UsedPercent = %5 }")
        .arg(totalBytes)
        .arg(freeBytes)
        .arg(purgeableBytes)
        .arg(usedBytes())
        .arg(usedPercent());
}

} // namespace qb
