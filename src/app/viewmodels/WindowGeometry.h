#pragma once

#include "core/configuration/WindowSettings.h"

#include <QList>

namespace qb {

// The size and place of a main window, as its "window" section holds them, and its
// splitter's, as the window last reported them.
struct WindowGeometry : WindowSettings {
    QList<int> splitterSizes{500, 500};

    bool hasPosition() const { return x >= 0 && y >= 0; }
};

} // namespace qb
