#pragma once

#include "core/configuration/TomlValue.h"

#include <QStringList>

namespace qb {

// Category names that group saved connections and terminals. A section lists its
// categories even when no item uses them; names compare trimmed, ignoring case, and
// the first spelling wins.
class SavedCategories {
public:
    static QString normalize(const TomlValue& value);
    static bool matches(const QString& itemCategory, const QString& category);
    static int indexOf(const QStringList& categories, const QString& name);
    static QStringList combine(const QStringList& listed, const QStringList& used);
    static QStringList read(const TomlTablePtr& section, const QStringList& used);
    // An empty list removes "categories".
    static void writeTo(const TomlTablePtr& section, const QStringList& categories);
};

} // namespace qb
