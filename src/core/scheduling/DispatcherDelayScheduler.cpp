/*
 * Runs delayed and repeated actions on QTimer objects. Both public methods go through start, which
 * makes a timer owned by timerOwner_, connects the action to it and returns a handle that refers
 * to the timer without owning it. The timers need a running event loop on their thread to fire.
 */
#include "core/scheduling/DispatcherDelayScheduler.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace qb {

namespace {

class TimerHandle final : public IDelayHandle {
public:
    explicit TimerHandle(QTimer* timer) : timer_(timer) {}

    void dispose() override {
        // The pointer turns null once the timer is destroyed, be it after a one-shot run or with
        // the scheduler, so a late disposal touches nothing.
        if (timer_) {
            timer_->stop();
            // Deletion is deferred because an action may dispose its own handle, and the running
            // action lives in the timer's connection.
            timer_->deleteLater();
            timer_.clear();
        }
    }

private:
    QPointer<QTimer> timer_;
};

} // namespace

DispatcherDelayScheduler::DispatcherDelayScheduler() : timerOwner_(std::make_unique<QObject>()) {}

DispatcherDelayScheduler::~DispatcherDelayScheduler() = default;

DelayHandle DispatcherDelayScheduler::schedule(std::chrono::milliseconds delay,
                                               std::function<void()> action) {
    return start(delay, std::move(action), true);
}

DelayHandle DispatcherDelayScheduler::schedulePeriodic(std::chrono::milliseconds period,
                                                       std::function<void()> action) {
    return start(period, std::move(action), false);
}

DelayHandle DispatcherDelayScheduler::start(std::chrono::milliseconds interval, std::function<void()> action,
                                            bool singleShot) {
    if (!action) {
        throw std::invalid_argument("callback");
    }
    auto* timer = new QTimer(timerOwner_.get());
    // A negative interval counts as zero.
    timer->setInterval(std::max(interval, std::chrono::milliseconds(0)));
    timer->setSingleShot(singleShot);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, singleShot, action = std::move(action)] {
        if (singleShot) {
            // Released before the action runs so that an action disposing its own
            // handle, or throwing, leaves nothing behind.
            timer->stop();
            timer->deleteLater();
        }
        action();
    });
    timer->start();
    return std::make_shared<TimerHandle>(timer);
}

} // namespace qb
