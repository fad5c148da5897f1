#pragma once

#include <QString>

namespace qb {

enum class PanelItemKind { Item = 0, Category = 1, Parent = 2 };

// One row of a panel that lists saved connections or terminals: an item, a category
// (at the top level) or the ".." row inside a category. Source is the index of the
// saved record (or of the listed category) the row shows, -1 for the ".." row.
struct PanelItem {
    QString name;
    QString protocol;
    QString address;
    QString user;
    PanelItemKind kind = PanelItemKind::Item;
    int source = -1;
    // As stored with the item; it may name a category that is no longer listed.
    QString category;

    bool operator==(const PanelItem&) const = default;
    QString toString() const;
};

// A saved item dropped on a category row (or on "..", which is the empty category: the
// main list).
struct PanelItemMove {
    PanelItem item;
    QString category;

    bool operator==(const PanelItemMove&) const = default;
};

} // namespace qb
