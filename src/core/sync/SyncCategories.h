#pragma once

#include "core/sync/SyncCategory.h"

#include <QList>
#include <QString>

namespace qb {

class SyncCategories {
public:
    // All nine categories in enumeration order.
    static const QList<SyncCategory>& all();
    // The package and settings name; an unknown value is an argument error naming "category".
    static QString name(SyncCategory category);
    // Exact, case-sensitive match against the nine names; on failure category is
    // Connections and the answer false.
    static bool tryParse(const QString& name, SyncCategory& category);
};

} // namespace qb
