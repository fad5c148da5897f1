/*
 * Carries scroll positions both ways between a drawn view and its two bars. The view's
 * scrollStateChanged() signal runs sync, which reads both states, limits them in apply and writes
 * the bars; the bars' signals go the other way, steps through the actionTriggered handler and
 * drags through onValueChanged. Both directions share the Axis of a bar, whose state and scale
 * apply sets together. While synchronising_ is set, bar signals are ignored, so a write to a bar
 * does not come back as a scroll.
 */
#include "app/views/documents/DocumentScrollHost.h"

#include "core/Exception.h"

#include <QGridLayout>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// Lower limit for both change sizes, so that a step stays above zero even when the view gives zero
// or NaN.
constexpr double MinimumChange = 0.000001;

// Drags and jumps to an end are not steps; they reach the view through onValueChanged.
bool isStep(int action) {
    return action == QAbstractSlider::SliderSingleStepAdd || action == QAbstractSlider::SliderSingleStepSub ||
           action == QAbstractSlider::SliderPageStepAdd || action == QAbstractSlider::SliderPageStepSub;
}

int barValueOf(double value, double maximum, double scale, int barMaximum) {
    // The view's end is the bar's end even where rounding would fall short: with a maximum of 10.4
    // the bar goes to 11, but 10.4 alone rounds to 10.
    if (value >= maximum)
        return barMaximum;
    return std::clamp(int(std::llround(value / scale)), 0, barMaximum);
}

} // namespace

DocumentScrollHost::DocumentScrollHost(QWidget* view, QWidget* parent)
    : QWidget(parent), view_(view), scrollable_(dynamic_cast<IDocumentScrollable*>(view)) {
    if (!view_ || !scrollable_)
        throw ArgumentNullException(QStringLiteral("view"));
    verticalBar_ = new QScrollBar(Qt::Vertical, this);
    horizontalBar_ = new QScrollBar(Qt::Horizontal, this);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Adding the view to the grid makes it a child of the host, which then owns it.
    grid->addWidget(view_, 0, 0);
    grid->addWidget(verticalBar_, 0, 1);
    grid->addWidget(horizontalBar_, 1, 0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    // The view is known only as a QWidget, so its signal is looked up by name at run time; a false
    // result means it has none.
    if (!connect(view_, SIGNAL(scrollStateChanged()), this, SLOT(sync())))
        throw ArgumentNullException(QStringLiteral("view"));

    // axis refers to a member of the host, so both handlers see the state and scale of the latest
    // sync.
    const auto hook = [this](QScrollBar* bar, Axis& axis, bool isVertical) {
        connect(bar, &QScrollBar::valueChanged, this,
                [this, bar, &axis, isVertical](int value) { onValueChanged(bar, axis, value, isVertical); });
        // Steps are taken in the view's own unit here, before the bar's int step lands.
        connect(bar, &QScrollBar::actionTriggered, this, [this, bar, &axis, isVertical](int action) {
            if (synchronising_ || !isStep(action))
                return;
            const ScrollState& state = axis.state;
            const double change = action == QAbstractSlider::SliderSingleStepAdd ||
                                          action == QAbstractSlider::SliderSingleStepSub
                                      ? state.smallChange
                                      : state.largeChange;
            const bool forward = action == QAbstractSlider::SliderSingleStepAdd ||
                                 action == QAbstractSlider::SliderPageStepAdd;
            // Copied before the state changes, since state refers to axis.state and the view needs
            // the value it is leaving.
            const double oldValue = state.value;
            const double newValue =
                std::clamp(forward ? oldValue + change : oldValue - change, 0.0, state.maximum);
            axis.state.value = newValue;
            if (isVertical)
                scrollable_->scrollVertically(oldValue, newValue, state.smallChange, state.largeChange);
            else
                scrollable_->scrollHorizontally(newValue);
            synchronising_ = true;
            // Qt emits actionTriggered before it turns the slider position into the value, so the
            // position set here replaces the bar's own step. axis.state is read again because the
            // view may have run sync during the scroll. At a scale of 4, a step from 10 to 11
            // leaves the bar at 3 while the view still moves.
            bar->setSliderPosition(
                barValueOf(axis.state.value, axis.state.maximum, axis.scale, bar->maximum()));
            synchronising_ = false;
        });
    };
    hook(verticalBar_, vertical_, true);
    hook(horizontalBar_, horizontal_, false);
    sync();
}

DocumentScrollHost::~DocumentScrollHost() {
    // The bars go before the view among the children; the view must not reach them.
    disconnect(view_, nullptr, this, nullptr);
}

void DocumentScrollHost::sync() {
    synchronising_ = true;
    try {
        apply(verticalBar_, vertical_, scrollable_->vertical());
        const ScrollState horizontal = scrollable_->horizontal();
        apply(horizontalBar_, horizontal_, horizontal);
        horizontalBar_->setVisible(horizontal.maximum > 0.5);
    } catch (...) {
        // Left set after a failed read, the flag would keep bar movements from the view.
        synchronising_ = false;
        throw;
    }
    synchronising_ = false;
}

void DocumentScrollHost::apply(QScrollBar* bar, Axis& axis, const ScrollState& state) {
    ScrollState applied;
    applied.maximum = std::max(0.0, state.maximum);
    applied.viewport = std::max(0.0, state.viewport);
    applied.smallChange = std::max(MinimumChange, state.smallChange);
    applied.largeChange = std::max(MinimumChange, state.largeChange);
    // Clamped against the limited maximum, as a negative state.maximum would give std::clamp
    // reversed bounds.
    applied.value = std::clamp(state.value, 0.0, applied.maximum);
    axis.state = applied;
    axis.scale = applied.maximum > BarRange ? applied.maximum / BarRange : 1.0;
    // Rounded up so that a fractional end can be reached; a maximum of 0.3 still gives the bar one
    // step.
    const int barMaximum = applied.maximum > BarRange ? BarRange : int(std::ceil(applied.maximum));
    bar->setMinimum(0);
    // The range is set before the value, because QAbstractSlider clamps a value to its current
    // range.
    bar->setMaximum(barMaximum);
    bar->setPageStep(std::max(1, int(std::llround(applied.viewport / axis.scale))));
    bar->setSingleStep(std::max(1, int(std::llround(applied.smallChange / axis.scale))));
    bar->setValue(barValueOf(applied.value, applied.maximum, axis.scale, barMaximum));
}

double DocumentScrollHost::viewValueOf(const Axis& axis, int barValue) const {
    (void)this;
    if (axis.scale == 1.0)
        return std::min(double(barValue), axis.state.maximum);
    // The bar's end gives the exact maximum rather than a product that may be rounded.
    if (barValue >= BarRange)
        return axis.state.maximum;
    return std::min(double(barValue) * axis.scale, axis.state.maximum);
}

void DocumentScrollHost::onValueChanged(QScrollBar* bar, Axis& axis, int barValue, bool isVertical) {
    if (synchronising_)
        return;
    // The value the view already has, as a step above left it.
    if (barValue == barValueOf(axis.state.value, axis.state.maximum, axis.scale, bar->maximum()))
        return;
    const double oldValue = axis.state.value;
    const double newValue = viewValueOf(axis, barValue);
    // Stored before the view is called, so that a sync the view triggers during the scroll has the
    // last word.
    axis.state.value = newValue;
    if (isVertical)
        scrollable_->scrollVertically(oldValue, newValue, axis.state.smallChange, axis.state.largeChange);
    else
        scrollable_->scrollHorizontally(newValue);
}

} // namespace qb
