#pragma once

#include <QPainterPath>
#include <QString>

namespace qb {

// Turns the absolute path commands the panel icons are written in (M, L, H, V, A, Z,
// the SVG path syntax) into a painter path with even-odd filling, so holes such as the
// clock face and the folded corner stay open. Unknown commands end the path there.
class IconPathParser {
public:
    static QPainterPath parse(const QString& text);
};

} // namespace qb
