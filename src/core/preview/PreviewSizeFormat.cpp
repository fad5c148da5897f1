/*
 * Divides a byte count by the user's unit base until it fits a unit.
 */
#include "core/preview/PreviewSizeFormat.h"

#include "core/loc/ByteUnits.h"

#include <array>

namespace qb {

QString PreviewSizeFormat::format(qint64 bytes) {
    const double base = double(ByteUnits::kilo());
    if (double(bytes) < base) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    static const std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
    double value = double(bytes) / base;
    std::size_t unit = 0;
    // With a base of 1024, 1572864 bytes become 1536, then 1.5 in MB; past TB the value just
    // grows.
    while (value >= base && unit + 1 < units.size()) {
        value /= base;
        ++unit;
    }
    return ByteUnits::formatDecimal(value, 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace qb
