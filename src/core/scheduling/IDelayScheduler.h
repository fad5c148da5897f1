#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qb {

// What a schedule returns: disposing it cancels what has not run yet. Disposing
// twice, or after a one-shot action ran, does nothing. Dropping the handle without
// disposing it leaves the schedule running, so a caller that never cancels may
// ignore it.
class IDelayHandle {
public:
    virtual ~IDelayHandle() = default;
    virtual void dispose() = 0;
};

using DelayHandle = std::shared_ptr<IDelayHandle>;

// The window's timer seam. Every action runs on the UI thread, so view models need
// no locks for them; tests substitute a virtual clock. An action's own exception is
// not caught here: callers catch what they must.
class IDelayScheduler {
public:
    virtual ~IDelayScheduler() = default;

    // Runs action once after delay unless the handle is disposed first.
    virtual DelayHandle schedule(std::chrono::milliseconds delay, std::function<void()> action) = 0;
    // Runs action every period until the handle is disposed.
    virtual DelayHandle schedulePeriodic(std::chrono::milliseconds period, std::function<void()> action) = 0;
};

} // namespace qb
