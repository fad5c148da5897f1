#include "core/transfers/TransferFormats.h"

#include "core/loc/ByteUnits.h"

#include <cmath>
#include <limits>

namespace qb {

QString TransferFormats::formatBytes(double bytes) {
    qint64 value = 0;
    if (std::isnan(bytes) || bytes <= 0)
        value = 0;
    else if (bytes >= 9223372036854775808.0)
        value = std::numeric_limits<qint64>::max();
    else
        value = static_cast<qint64>(bytes);
    return formatDriveSize(value);
}

QString TransferFormats::formatDuration(double seconds) {
    const qint64 total = (std::isnan(seconds) || seconds < 0) ? 0
                         : seconds >= 9.2e18                   ? std::numeric_limits<qint64>::max()
                                                               : static_cast<qint64>(seconds);
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    const qint64 rest = total % 60;
    const auto part = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (hours == 0)
        return part(minutes) + QLatin1Char(':') + part(rest);
    return part(hours) + QLatin1Char(':') + part(minutes) + QLatin1Char(':') + part(rest);
}

QString TransferFormats::formatDriveSize(qint64 bytes) {
    const qint64 kilo = ByteUnits::kilo();
    if (bytes < kilo)
        return QStringLiteral("%1 B").arg(qMax<qint64>(bytes, 0));
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / static_cast<double>(kilo);
    int unit = 0;
    while (value >= static_cast<double>(kilo) && unit < 3) {
        value /= static_cast<double>(kilo);
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', 1), QLatin1String(units[unit]));
}

} // namespace qb
