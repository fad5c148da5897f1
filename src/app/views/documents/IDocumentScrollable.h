#pragma once

#include <QtGlobal>

namespace qb {

// One axis of a document view's scrolling, in the view's own unit (rows or bytes
// vertically, pixels horizontally); the minimum is always 0.
struct ScrollState {
    double maximum = 0;
    double value = 0;
    double viewport = 0;
    double smallChange = 0;
    double largeChange = 0;
    bool operator==(const ScrollState&) const = default;
};

// What a drawn document view tells its scroll host and takes from it. Documents can be
// far larger than any layout, so the views scroll by values of their own rather than
// inside a scrolled panel. A view implementing this is a QWidget that also declares the
// signal scrollStateChanged(), raised whenever one of its states may have changed.
class IDocumentScrollable {
public:
    virtual ~IDocumentScrollable() = default;
    virtual ScrollState vertical() const = 0;
    virtual ScrollState horizontal() const = 0;
    // The user moved the vertical bar from oldValue to newValue; the changes let a view
    // tell an arrow or page step from a drag.
    virtual void scrollVertically(double oldValue, double newValue, double smallChange,
                                  double largeChange) = 0;
    virtual void scrollHorizontally(double value) = 0;
};

} // namespace qb
