#include "app/views/DialogWindows.h"

#include "app/views/MacOsSurfaceGuard.h"
#include "app/views/WindowBackgroundDrag.h"
#include "core/Exception.h"

#include <QEvent>
#include <QFont>
#include <QPointer>
#include <QWidget>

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
    windowing().attachToParentSpace(window);
    MacOsSurfaceGuard::attach(window, &windowing());
    WindowBackgroundDrag::attach(window);
    new RaiseOnFirstShow(window);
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
