#pragma once

#include <QObject>

class QWidget;

namespace qb {

// Windows without a title bar can still be moved: a left-button mouse press on the
// window's background that no control took starts the system's window move.
class WindowBackgroundDrag : public QObject {
    Q_OBJECT

public:
    // A missing window is an argument error naming "window"; attaching twice leaves
    // one handler.
    static void attach(QWidget* window);
    // Whether the press starts a move; decided apart from the system call for tests.
    static bool startsMove(const QWidget* window, Qt::MouseButton button, bool fromMouse);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace qb
