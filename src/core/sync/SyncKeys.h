#pragma once

#include <QString>

namespace qb {

// Sync item keys are a kind, "/" and an id ("connection/srv", "setting/general/theme").
// Names inside ids are name keys: trimmed and lower-cased, so computers match a
// connection, terminal or category by its name whatever the letter case.
class SyncKeys {
public:
    static QString kindOf(const QString& key);
    static QString idOf(const QString& key);
    static QString nameKey(const QString& name);
    static QString connectionKey(const QString& name);
    static QString passwordKey(const QString& name);
    static QString shortcutsKey(const QString& platform);
};

} // namespace qb
