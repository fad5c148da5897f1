/*
 * Watches one window's events and, after a show, a resize or a screen change, runs a timed probe
 * that asks the platform whether the drawing surface is up to date. A stale answer leads to a
 * redraw request and another probe, until the surface is current, its state is unknown or the
 * redraw budget is spent. The guard is stored as a dynamic property of the window, which is how a
 * second attach finds the first.
 */
#include "app/views/MacOsSurfaceGuard.h"

#include "app/platform/MacOsWindowing.h"
#include "core/Exception.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace qb {

namespace {
const char* const guardProperty = "qb.surfaceGuard";
}

MacOsSurfaceGuard* MacOsSurfaceGuard::find(QWidget* window) {
    if (!window)
        return nullptr;
    return qobject_cast<MacOsSurfaceGuard*>(window->property(guardProperty).value<QObject*>());
}

MacOsSurfaceGuard* MacOsSurfaceGuard::attach(QWidget* window, IMacOsWindowing* windowing) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!windowing)
        throw ArgumentNullException(QStringLiteral("windowing"));
    if (auto* existing = find(window))
        return existing;
    // Parented to the window, so the registry entry never outlives it.
    return new MacOsSurfaceGuard(window, windowing);
}

MacOsSurfaceGuard::MacOsSurfaceGuard(QWidget* window, IMacOsWindowing* windowing)
    : QObject(window), window_(window), windowing_(windowing), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(probeDelayMs);
    connect(timer_, &QTimer::timeout, this, &MacOsSurfaceGuard::probe);
    window->setProperty(guardProperty, QVariant::fromValue<QObject*>(this));
    window->installEventFilter(this);
}

bool MacOsSurfaceGuard::probePending() const { return timer_->isActive(); }

bool MacOsSurfaceGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::ScreenChangeInternal:
            startEpisode();
            break;
        case QEvent::Hide:
            // A closed window is hidden; a close the window refuses keeps it shown and
            // watched. The guard itself goes with the window, its parent.
            timer_->stop();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MacOsSurfaceGuard::startEpisode() {
    // Renews the budget even while a probe is pending. requestProbe leaves a running timer alone,
    // so a stream of resizes cannot keep pushing the probe back.
    redrawCount_ = 0;
    requestProbe();
}

void MacOsSurfaceGuard::requestProbe() {
    if (!window_ || !window_->isVisible() || timer_->isActive())
        return;
    timer_->start();
}

void MacOsSurfaceGuard::probe() {
    if (!window_ || !window_->isVisible())
        return;
    const std::optional<bool> upToDate = windowing_->isSurfaceUpToDate(window_);
    if (!upToDate.has_value() || *upToDate)
        return;
    // Sixty redraws at 16 ms cover about one second (960 ms). The 60th still schedules a probe,
    // which finds the count at 60 and stops here.
    if (redrawCount_ >= maxRedrawsPerEpisode)
        return;
    ++redrawCount_;
    windowing_->requestRedraw(window_);
    requestProbe();
}

} // namespace qb
