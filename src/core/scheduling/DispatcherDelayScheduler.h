#pragma once

#include "core/scheduling/IDelayScheduler.h"

#include <memory>

class QObject;

namespace qb {

// IDelayScheduler on QTimer, one per main window, created and used on the UI thread.
// Timers belong to the scheduler, so every schedule still running stops when the
// scheduler is destroyed; a one-shot timer is released after it fired.
class DispatcherDelayScheduler final : public IDelayScheduler {
public:
    DispatcherDelayScheduler();
    ~DispatcherDelayScheduler() override;

    DispatcherDelayScheduler(const DispatcherDelayScheduler&) = delete;
    DispatcherDelayScheduler& operator=(const DispatcherDelayScheduler&) = delete;

    // An empty action fails with std::invalid_argument naming "callback".
    DelayHandle schedule(std::chrono::milliseconds delay, std::function<void()> action) override;
    DelayHandle schedulePeriodic(std::chrono::milliseconds period, std::function<void()> action) override;

private:
    DelayHandle start(std::chrono::milliseconds interval, std::function<void()> action, bool singleShot);

    std::unique_ptr<QObject> timerOwner_;
};

} // namespace qb
