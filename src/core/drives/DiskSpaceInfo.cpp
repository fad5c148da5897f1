#include "core/drives/DiskSpaceInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qb {

int DiskSpaceInfo::usedPercent() const noexcept {
    const qint64 used = usedBytes();
    const qint64 usable = used + std::max<qint64>(freeBytes, 0);
    if (usable <= 0)
        return 0;
    // In whole numbers where they cannot overflow, as df does; a full volume is 100 %
    // only when nothing is free.
    if (used <= std::numeric_limits<qint64>::max() / 100) {
        const qint64 hundredfold = used * 100;
        return int(hundredfold / usable + (hundredfold % usable != 0 ? 1 : 0));
    }
    return int(std::ceil(double(used) * 100.0 / double(usable)));
}

QString DiskSpaceInfo::toString() const {
    return QStringLiteral(
               "DiskSpaceInfo { TotalBytes = %1, FreeBytes = %2, PurgeableBytes = %3, ReservedBytes = %6, "
               "UsedBytes = %4, UsedPercent = %5 }")
        .arg(totalBytes)
        .arg(freeBytes)
        .arg(purgeableBytes)
        .arg(usedBytes())
        .arg(usedPercent())
        .arg(reservedBytes);
}

} // namespace qb
