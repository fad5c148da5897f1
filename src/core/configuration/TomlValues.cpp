/*
 * Reads settings values leniently and copies or collects tables. The readers switch on the value's
 * kind and answer with a fallback or false when it does not fit; the two integer readers share one
 * strict text parser but differ in what else they accept. Tables handed out or collected are
 * shared with the document, and only the clone functions, which call each other down the tree,
 * make independent ones.
 */
#include "core/configuration/TomlValues.h"

#include <QLocale>
#include <cmath>

namespace qb {

namespace {

// Accepts one optional sign and ASCII digits, with spaces around them: " +42 " gives 42, while
// "-", "1.5" and "4 2" fail. Overflow of 64 bits is caught by the conversion's own flag.
bool parseInteger(const QString& text, qint64& number) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    qsizetype start = 0;
    if (trimmed.at(0) == QLatin1Char('+') || trimmed.at(0) == QLatin1Char('-'))
        start = 1;
    if (start == trimmed.size())
        return false;
    for (qsizetype i = start; i < trimmed.size(); ++i) {
        if (trimmed.at(i) < QLatin1Char('0') || trimmed.at(i) > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    number = trimmed.toLongLong(&ok, 10);
    return ok;
}

} // namespace

// The table must not be null. The result is the same object the entry holds, so edits made through
// it show up in the document.
TomlTablePtr TomlValues::ensureTable(const TomlTablePtr& table, const QString& key) {
    const TomlValue existing = table->value(key);
    if (existing.isTable())
        return existing.table();
    TomlTablePtr created = TomlTable::create();
    table->set(key, TomlValue(created));
    return created;
}

QString TomlValues::stringOf(const TomlValue& value, const QString& fallback) {
    switch (value.kind()) {
    case TomlKind::String:
        return value.string();
    case TomlKind::Boolean:
        return value.boolean() ? QStringLiteral("True") : QStringLiteral("False");
    case TomlKind::Integer:
        return QString::number(value.integer());
    case TomlKind::Float:
        // The shortest text that reads back as the same double: 0.1 stays "0.1" rather than
        // gaining digits.
        return QString::number(value.floating(), 'g', QLocale::FloatingPointShortest);
    case TomlKind::DateTime:
        return value.dateTimeLiteral();
    default:
        return fallback;
    }
}

bool TomlValues::boolOf(const TomlValue& value, bool fallback) {
    return value.isBool() ? value.boolean() : fallback;
}

// Follows emptiness and zero, not wording: the string "false" is true because it has characters,
// and an empty array or table is false. Only a missing value uses the fallback; a date is true.
bool TomlValues::truthyOf(const TomlValue& value, bool fallback) {
    switch (value.kind()) {
    case TomlKind::Missing:
        return fallback;
    case TomlKind::Boolean:
        return value.boolean();
    case TomlKind::Integer:
        return value.integer() != 0;
    case TomlKind::Float:
        return value.floating() != 0.0;
    case TomlKind::String:
        return !value.string().isEmpty();
    case TomlKind::Array:
        return !value.array()->isEmpty();
    case TomlKind::Table:
        return !value.table()->isEmpty();
    default:
        return true;
    }
}

// The output is reset to 0 even when the read fails, so a caller with its own default has to test
// the result, not the number.
bool TomlValues::tryToInt(const TomlValue& value, int& number) {
    number = 0;
    switch (value.kind()) {
    case TomlKind::Integer:
        if (value.integer() < std::numeric_limits<int>::min() ||
            value.integer() > std::numeric_limits<int>::max())
            return false;
        number = int(value.integer());
        return true;
    case TomlKind::Boolean:
        number = value.boolean() ? 1 : 0;
        return true;
    case TomlKind::Float: {
        const double d = value.floating();
        // The range is tested before the cast because converting an out-of-range double to int is
        // undefined. The fraction is then cut toward zero: 22.9 gives 22 and -1.5 gives -1.
        if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0)
            return false;
        number = int(std::trunc(d));
        return true;
    }
    case TomlKind::String: {
        qint64 parsed = 0;
        if (!parseInteger(value.string(), parsed) || parsed < std::numeric_limits<int>::min() ||
            parsed > std::numeric_limits<int>::max())
            return false;
        number = int(parsed);
        return true;
    }
    default:
        return false;
    }
}

// Stricter than the int reader: booleans are refused, and so is a float with a fraction. 3.0 gives
// 3, but 3.5 fails here where the int reader gives 3.
bool TomlValues::tryToLong(const TomlValue& value, qint64& number) {
    number = 0;
    switch (value.kind()) {
    case TomlKind::Integer:
        number = value.integer();
        return true;
    case TomlKind::Float: {
        const double d = value.floating();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0)
            return false;
        number = qint64(d);
        return true;
    }
    case TomlKind::String: {
        qint64 parsed = 0;
        if (!parseInteger(value.string(), parsed))
            return false;
        number = parsed;
        return true;
    }
    default:
        return false;
    }
}

// Numeric strings are not parsed and give the fallback. Integers beyond 2^53 may be rounded, as a
// double cannot hold them all.
double TomlValues::doubleOf(const TomlValue& value, double fallback) {
    if (value.isFloat())
        return value.floating();
    if (value.isInteger())
        return double(value.integer());
    return fallback;
}

QList<TomlTablePtr> TomlValues::tablesOf(const TomlValue& value) {
    QList<TomlTablePtr> out;
    if (!value.isArray())
        return out;
    for (const TomlValue& element : value.array()->values()) {
        if (element.isTable())
            out.append(element.table());
    }
    return out;
}

// Null pointers are skipped, so the array can be shorter than the list. The tables are shared, not
// copied.
TomlArrayPtr TomlValues::tableListOf(const QList<TomlTablePtr>& tables) {
    TomlArrayPtr array = TomlArray::create();
    for (const TomlTablePtr& table : tables) {
        if (table)
            array->append(TomlValue(table));
    }
    return array;
}

// A null table gives a new empty one, so the result can be used without a check. Entries are set
// in their old order, which the copy keeps.
TomlTablePtr TomlValues::cloneTable(const TomlTablePtr& table) {
    TomlTablePtr copy = TomlTable::create();
    if (!table)
        return copy;
    for (const auto& [key, value] : table->entries())
        copy->set(key, clone(value));
    return copy;
}

// Recurses once per nesting level. A table reachable from two places becomes two separate copies.
TomlValue TomlValues::clone(const TomlValue& value) {
    TomlValue copy;
    if (value.isTable()) {
        copy = TomlValue(cloneTable(value.table()));
    } else if (value.isArray()) {
        TomlArrayPtr array = TomlArray::create();
        for (const TomlValue& element : value.array()->values())
            array->append(clone(element));
        copy = TomlValue(array);
    } else {
        return value;
    }
    // The rebuilt table or array starts without comments, so they are carried over here; a scalar
    // returned above already has its own.
    copy.setComments(value.comments());
    return copy;
}

} // namespace qb
