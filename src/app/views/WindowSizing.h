#pragma once

class QWidget;

namespace qb {

// Large dialogs (search, settings, help...) remember sizes that may come from a bigger
// screen; when they open they are shrunk to the screen's working area less a margin,
// never below their minimum size. Cheap: one screen lookup per opening.
class WindowSizing {
public:
    static constexpr double screenMargin = 48.0;

    // A missing window is an argument error naming "window"; without any screen the
    // window is left as it is.
    static void clampToScreen(QWidget* window);
    // One dimension. A size that is not a number counts as too large.
    static double fit(double current, double available, double minimum, double margin);
};

} // namespace qb
