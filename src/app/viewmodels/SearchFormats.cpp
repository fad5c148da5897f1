/*
 * Turns a row's raw size and time into display text without keeping any state.
 */
#include "app/viewmodels/SearchFormats.h"

#include "core/loc/ByteUnits.h"

namespace qb {

QString SearchFormats::formatSize(qint64 size) {
    const double k = double(ByteUnits::kilo());
    const double value = double(size);
    // The first test that holds picks the unit, so a size of exactly k already reads in KB, and a
    // negative size stays in bytes.
    if (value < k)
        return QString::number(size) + QStringLiteral(" B");
    if (value < k * k)
        return ByteUnits::formatDecimal(value / k, 1) + QStringLiteral(" KB");
    if (value < k * k * k)
        return ByteUnits::formatDecimal(value / (k * k), 1) + QStringLiteral(" MB");
    return ByteUnits::formatDecimal(value / (k * k * k), 1) + QStringLiteral(" GB");
}

QString SearchFormats::formatModified(const std::optional<QDateTime>& modified) {
    if (!modified || !modified->isValid())
        return {};
    // Lean listings carry the instant in UTC; the user reads local time.
    return modified->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace qb
