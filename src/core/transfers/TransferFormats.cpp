/*
 * Forces byte counts and durations held as doubles into the qint64 range before formatting them,
 * since casting NaN or an out-of-range double to an integer is undefined.
 */
#include "core/transfers/TransferFormats.h"

#include "core/drives/DriveList.h"

#include <cmath>
#include <limits>

namespace qb {

QString TransferFormats::formatBytes(double bytes) {
    qint64 value = 0;
    // The upper bound is 2^63, one above the largest qint64, so >= stops the first value the cast
    // could not hold.
    if (std::isnan(bytes) || bytes <= 0)
        value = 0;
    else if (bytes >= 9223372036854775808.0)
        value = std::numeric_limits<qint64>::max();
    else
        value = static_cast<qint64>(bytes);
    return DriveList::formatDriveSize(value);
}

QString TransferFormats::formatDuration(double seconds) {
    const qint64 total = (std::isnan(seconds) || seconds < 0) ? 0
                         : seconds >= 9.2e18                  ? std::numeric_limits<qint64>::max()
                                                              : static_cast<qint64>(seconds);
    // 3725.9 has become 3725 by now: 1 hour, 2 minutes and 5 seconds, shown as 01:02:05.
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    const qint64 rest = total % 60;
    const auto part = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (hours == 0)
        return part(minutes) + QLatin1Char(':') + part(rest);
    return part(hours) + QLatin1Char(':') + part(minutes) + QLatin1Char(':') + part(rest);
}

} // namespace qb
