/*
 * Derives capacity, use, remainder and percentage from a template, its spare areas and an optional
 * estimate. Nothing is cached: each value is computed from the fields when asked for, so the
 * results follow any change to them. Differences are clamped at 0, which lets callers format them
 * without checking the sign.
 */
#include "core/burning/DiscTemplateUsage.h"

#include <cmath>
#include <limits>

namespace qb {

qint64 DiscTemplateUsage::capacityBytes() const noexcept {
    const qint64 capacity = discTemplate.capacityBytes - spareBytes;
    return capacity > 0 ? capacity : 0;
}

qint64 DiscTemplateUsage::usedBytes() const noexcept {
    return estimate ? estimate->imageBytes : 0;
}

qint64 DiscTemplateUsage::freeBytes() const noexcept {
    const qint64 free = capacityBytes() - usedBytes();
    return free > 0 ? free : 0;
}

qint64 DiscTemplateUsage::excessBytes() const noexcept {
    const qint64 excess = usedBytes() - capacityBytes();
    return excess > 0 ? excess : 0;
}

int DiscTemplateUsage::usedPercent() const noexcept {
    const qint64 capacity = capacityBytes();
    if (capacity <= 0)
        return 0;
    // Floating point keeps the multiplication by 100 from overflowing 64 bits. Rounding down means
    // 1009 of 1000 bytes reads 100 although isOverflow() is true, so the percentage cannot stand
    // in for that test.
    const double percent = std::floor(double(usedBytes()) * 100.0 / double(capacity));
    const double limit = double(std::numeric_limits<int>::max());
    // Converting a double beyond the range of int is undefined, so a huge ratio is capped first.
    return percent >= limit ? std::numeric_limits<int>::max() : int(percent);
}

bool DiscTemplateUsage::isOverflow() const noexcept {
    return estimate.has_value() && usedBytes() > capacityBytes();
}

QString DiscTemplateUsage::toString() const {
    return QStringLiteral(
               "DiscTemplateUsage { DirectoryPath = %1, Template = %2, Estimate = %3, Scanning = %4, "
               "SpareBytes = %5, CapacityBytes = %6, UsedBytes = %7, FreeBytes = %8, ExcessBytes = %9, "
               "IsOverflow = %10, UsedPercent = %11 }")
        .arg(directoryPath, discTemplate.toString(), estimate ? estimate->toString() : QString(),
             scanning ? QStringLiteral("True") : QStringLiteral("False"))
        .arg(spareBytes)
        .arg(capacityBytes())
        .arg(usedBytes())
        .arg(freeBytes())
        .arg(excessBytes())
        .arg(isOverflow() ? QStringLiteral("True") : QStringLiteral("False"))
        .arg(usedPercent());
}

} // namespace qb
