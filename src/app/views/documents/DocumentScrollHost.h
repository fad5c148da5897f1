#pragma once

#include "app/views/documents/IDocumentScrollable.h"

#include <QWidget>

class QScrollBar;

namespace qb {

// Puts a drawn document view beside a vertical bar (always shown) and above a horizontal
// bar (shown only when there is something to scroll) and keeps bars and view in step.
// QScrollBar holds ints while a view may scroll through billions of bytes: a state whose
// maximum does not fit is mapped linearly onto the bar and back, the bar's end being the
// view's maximum. Arrow and page clicks reach the view as the old value plus or minus
// exactly the view's own small or large change, so a view tells steps from drags at any
// scale. Writes the host makes itself are never sent back to the view.
class DocumentScrollHost : public QWidget {
    Q_OBJECT

public:
    // Bars hold at most this many steps; larger states are scaled.
    static constexpr int BarRange = 1 << 30;

    // view must be a QWidget implementing IDocumentScrollable with a scrollStateChanged()
    // signal; anything else raises ArgumentNullException ("view").
    explicit DocumentScrollHost(QWidget* view, QWidget* parent = nullptr);
    ~DocumentScrollHost() override;

    QWidget* view() const { return view_; }
    QScrollBar* verticalBar() const { return verticalBar_; }
    QScrollBar* horizontalBar() const { return horizontalBar_; }
    // The states as last applied to the bars, after their limits.
    const ScrollState& appliedVertical() const { return vertical_.state; }
    const ScrollState& appliedHorizontal() const { return horizontal_.state; }

public Q_SLOTS:
    void sync();

private:
    struct Axis {
        ScrollState state;
        double scale = 1;      // view units per bar step
        int pendingAction = 0; // QAbstractSlider::SliderAction of an arrow or page click
    };

    void apply(QScrollBar* bar, Axis& axis, const ScrollState& state);
    double viewValueOf(const Axis& axis, int barValue) const;
    void onValueChanged(QScrollBar* bar, Axis& axis, int barValue, bool isVertical);

    QWidget* view_;
    IDocumentScrollable* scrollable_;
    QScrollBar* verticalBar_;
    QScrollBar* horizontalBar_;
    Axis vertical_;
    Axis horizontal_;
    bool synchronising_ = false;
};

} // namespace qb
