#pragma once

#include "core/configuration/TomlValues.h"

#include <algorithm>
#include <cmath>

namespace qb::sectionreads {

// Shared read rules of the section readers; a missing section reads as empty.
inline TomlValue valueOf(const TomlTablePtr& table, const QString& key) {
    return table ? table->value(key) : TomlValue();
}

inline QString textOr(const TomlTablePtr& table, const QString& key, const QString& fallback) {
    const TomlValue value = valueOf(table, key);
    return value.isString() ? value.string() : fallback;
}

inline bool boolOr(const TomlTablePtr& table, const QString& key, bool fallback) {
    return TomlValues::boolOf(valueOf(table, key), fallback);
}

// A float or integer within [low, high]; a value that is not finite takes the
// default rather than slipping through the comparisons of a clamp.
inline double clampedFloat(const TomlTablePtr& table, const QString& key, double fallback, double low,
                           double high) {
    const double value = TomlValues::doubleOf(valueOf(table, key), fallback);
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, low, high);
}

inline int intOr(const TomlTablePtr& table, const QString& key, int fallback) {
    int number = 0;
    return TomlValues::tryToInt(valueOf(table, key), number) ? number : fallback;
}

inline TomlArrayPtr intArray(const QList<int>& numbers) {
    TomlArrayPtr array = TomlArray::create();
    for (int n : numbers)
        array->append(TomlValue(n));
    return array;
}

inline TomlArrayPtr stringArray(const QStringList& texts) {
    TomlArrayPtr array = TomlArray::create();
    for (const QString& text : texts)
        array->append(TomlValue(text));
    return array;
}

} // namespace qb::sectionreads
