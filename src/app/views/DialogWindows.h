#pragma once

#include "app/platform/MacOsWindowing.h"

class QPoint;
class QRect;
class QSize;
class QWidget;

namespace qb {

// Every dialog goes through prepare() right before it is shown, so that dialogs behave
// alike: they open centred over their owner, follow it across Spaces, get the
// stale-surface guard and the background drag, and come to the front once when they
// open. Holds the process's one
// native windowing object, which the dock menu and window titles use too.
class DialogWindows {
public:
    // Missing arguments are argument errors naming "owner" and "window".
    static void prepare(QWidget* owner, QWidget* window);
    // Brings an open dialog forward again with keyboard focus.
    static void raiseAboveOwner(QWidget* window);
    // A dialog built over an owner takes the owner's font family and palette; the font
    // size stays the dialog's own.
    static void adoptOwnerLook(QWidget* owner, QWidget* window);
    // The place centred over the owner's window, held inside the owner's screen's
    // working area.
    static QPoint placeOver(const QRect& ownerFrame, const QSize& size, const QRect& area);
    static IMacOsWindowing& windowing();
};

} // namespace qb
