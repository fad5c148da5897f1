#pragma once

#include <QList>

namespace qb {

// The size and place of a main window and its splitter, as the window last reported them.
struct WindowGeometry {
    int width = 1200;
    int height = 800;
    int x = -1;
    int y = -1;
    QList<int> splitterSizes{500, 500};

    bool hasPosition() const { return x >= 0 && y >= 0; }
};

} // namespace qb
