#pragma once

#include "core/configuration/TomlValue.h"

namespace qb {

// Tolerant typed reads of settings values: a missing value or one of the wrong kind
// gives the fallback, never an error, because settings files are edited by hand and
// arrive from other computers. Also the deep copies the sections need.
class TomlValues {
public:
    // The sub-table under key; anything else there is replaced by a new empty table.
    static TomlTablePtr ensureTable(const TomlTablePtr& table, const QString& key);
    // Strings as they are, booleans as "True"/"False", numbers and dates in their
    // invariant text; otherwise the fallback.
    static QString stringOf(const TomlValue& value, const QString& fallback = QString());
    static bool boolOf(const TomlValue& value, bool fallback);
    static bool truthyOf(const TomlValue& value, bool fallback);
    static bool tryToInt(const TomlValue& value, int& number);
    static bool tryToLong(const TomlValue& value, qint64& number);
    static double doubleOf(const TomlValue& value, double fallback);
    // The tables of an array (other elements skipped); empty for anything else.
    static QList<TomlTablePtr> tablesOf(const TomlValue& value);
    // An array of the tables; an empty plain array when there are none.
    static TomlArrayPtr tableListOf(const QList<TomlTablePtr>& tables);
    static TomlTablePtr cloneTable(const TomlTablePtr& table);
    // Tables and arrays copied deeply; scalars are values already.
    static TomlValue clone(const TomlValue& value);
};

} // namespace qb
