#include "app/views/DialogWindows.h"

#include "app/views/MacOsSurfaceGuard.h"
#include "app/views/WindowBackgroundDrag.h"
#include "core/Exception.h"

#include <QEvent>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace qb {

namespace {

// Raises a prepared dialog the first time it is shown, then removes itself.
class RaiseOnFirstShow : public QObject {
public:
    explicit RaiseOnFirstShow(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == parent()) {
            auto* window = static_cast<QWidget*>(watched);
            window->removeEventFilter(this);
            deleteLater();
            DialogWindows::raiseAboveOwner(window);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

IMacOsWindowing& DialogWindows::windowing() {
    static const std::unique_ptr<IMacOsWindowing> instance = MacOsWindowing::createNative();
    return *instance;
}

void DialogWindows::prepare(QWidget* owner, QWidget* window) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    // The place goes with the window when it is first mapped. Left to the toolkit's own
    // centring, which happens only as the window shows, a dialog opened at the end of a
    // drag and drop was now and then mapped without it, and the window manager put it in
    // the screen's corner, its title bar above the screen.
    const QWidget* top = owner->window();
    if (!window->testAttribute(Qt::WA_Moved) && top && top->isVisible() && window->isWindow()) {
        QScreen* screen = top->screen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        window->move(placeOver(top->frameGeometry(), window->size(), area));
    }
    windowing().attachToParentSpace(window);
    MacOsSurfaceGuard::attach(window, &windowing());
    WindowBackgroundDrag::attach(window);
    new RaiseOnFirstShow(window);
}

QPoint DialogWindows::placeOver(const QRect& ownerFrame, const QSize& size, const QRect& area) {
    QPoint place = ownerFrame.center() - QPoint(size.width() / 2, size.height() / 2);
    if (area.isValid()) {
        place.setX(std::max(area.left(), std::min(place.x(), area.right() + 1 - size.width())));
        place.setY(std::max(area.top(), std::min(place.y(), area.bottom() + 1 - size.height())));
    }
    return place;
}

void DialogWindows::adoptOwnerLook(QWidget* owner, QWidget* window) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    QFont font = window->font();
    font.setFamilies(owner->font().families());
    window->setFont(font);
    window->setPalette(owner->palette());
}

void DialogWindows::raiseAboveOwner(QWidget* window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    windowing().attachToParentSpace(window);
    window->raise();
    window->activateWindow();
}

} // namespace qb
