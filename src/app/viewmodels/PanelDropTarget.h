#pragma once

#include <QString>

namespace qb {

// Where a drop over a panel would go: a row (a directory entry) or, with row -1, the
// panel's own directory.
struct PanelDropTarget {
    bool hasTarget = false;
    QString directory;
    int row = -1;

    bool operator==(const PanelDropTarget&) const = default;
};

} // namespace qb
