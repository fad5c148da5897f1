#pragma once

#include <QPainterPath>

namespace qb {

// Vector icons of panel tiles and of the view-mode button, drawn in a 24 x 24 box and
// parsed once on first use.
class PanelFileIcons {
public:
    static const QPainterPath& folder();
    static const QPainterPath& file();
    static const QPainterPath& grid();
    static const QPainterPath& list();
};

} // namespace qb
