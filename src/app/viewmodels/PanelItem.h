#pragma once

#include <QString>

namespace qb {

enum class PanelItemKind { Item = 0, Category = 1, Parent = 2 };

// One row of a panel that lists saved connections or terminals: an item, a category
// (at the top level) or the ".." row inside a category. Source is the index of the
// saved item the row shows, -1 for the rows that show none.
struct PanelItem {
    QString name;
    QString protocol;
    QString address;
    QString user;
    QString category;
    PanelItemKind kind = PanelItemKind::Item;
    int source = -1;

    bool operator==(const PanelItem&) const = default;
};

} // namespace qb
