#include "app/views/WindowSizing.h"

#include "core/Exception.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace qb {

double WindowSizing::fit(double current, double available, double minimum, double margin) {
    if (std::isnan(available) || available <= 0)
        return current;
    const double target = available - margin;
    if (target <= 0)
        return current;
    // NaN compares false, so an unset size falls through to the target.
    if (current <= target)
        return current;
    if (!std::isnan(minimum) && minimum > target)
        return minimum;
    return target;
}

void WindowSizing::clampToScreen(QWidget* window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    QScreen* screen = window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    if (!screen)
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Qt gives the working area (screen less panels and docks) in device-independent
    // units already, the unit widget sizes are in, so no scale is applied.
    const QRect area = screen->availableGeometry();
    const double width = fit(window->width(), area.width(), window->minimumWidth(), screenMargin);
    const double height = fit(window->height(), area.height(), window->minimumHeight(), screenMargin);
    window->resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

} // namespace qb
