/*
 * Lets the user move a frameless window by pressing the left mouse button on its background.
 * attach() installs an event filter on the window, and the filter passes suitable presses to the
 * system's own window move.
 */
#include "app/views/WindowBackgroundDrag.h"

#include "core/Exception.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QWidget>
#include <QWindow>

namespace qb {

namespace {
const char* const dragProperty = "qb.backgroundDrag";
}

void WindowBackgroundDrag::attach(QWidget* window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    // The property records the handler, so attaching twice does not install a second filter.
    if (window->property(dragProperty).value<QObject*>())
        return;
    auto* handler = new WindowBackgroundDrag(window);
    window->setProperty(dragProperty, QVariant::fromValue<QObject*>(handler));
    window->installEventFilter(handler);
}

bool WindowBackgroundDrag::startsMove(const QWidget* window, Qt::MouseButton button, bool fromMouse) {
    if (!window || !window->isWindow())
        return false;
    // A normal title bar moves the window already.
    if (!window->windowFlags().testFlag(Qt::FramelessWindowHint))
        return false;
    // Touch and pen presses do not count, even when they arrive as a left button press.
    return fromMouse && button == Qt::LeftButton;
}

bool WindowBackgroundDrag::eventFilter(QObject* watched, QEvent* event) {
    // Presses that a control handled are accepted there and never reach the window.
    if (event->type() == QEvent::MouseButtonPress && watched == parent()) {
        auto* window = static_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool fromMouse = mouse->pointingDevice() &&
                               mouse->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
        // windowHandle() is null until the native window exists. Returning true consumes the
        // press, so the window does not handle it as well.
        if (startsMove(window, mouse->button(), fromMouse) && window->windowHandle()) {
            window->windowHandle()->startSystemMove();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qb
