#pragma once

#include <QColor>

namespace qb {

// Colour arithmetic that derives the panel's selection colours from whatever theme is
// active, so light and dark appearance need no hand-picked palettes.
class PanelColors {
public:
    // Channel-wise mix, rounded halves to even; always opaque.
    static QColor blend(const QColor& a, const QColor& b, double t);
    static int lightness(const QColor& c);
    // HSV value times percent / 100; overflow past full value takes saturation away.
    static QColor lighter(const QColor& c, double percent);
    static QColor darker(const QColor& c, double percent);
    // The accent darkened on a light background and brightened on a dark one.
    static QColor selectionAccent(const QColor& background, const QColor& accent);
};

} // namespace qb
