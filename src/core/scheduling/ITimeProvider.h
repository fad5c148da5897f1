#pragma once

#include "core/CancellationToken.h"

#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qb {

// A span of time in 100-nanosecond units, the resolution of the network time limits;
// 64 bits, so limits of minutes and more fit.
using TimeSpan = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

// What a timer returns: disposing it stops what has not fired yet. Disposing twice,
// or after a one-shot timer fired, does nothing; dropping the handle without
// disposing it leaves the timer armed.
class ITimer {
public:
    virtual ~ITimer() = default;
    virtual void dispose() = 0;
};

using TimerHandle = std::shared_ptr<ITimer>;

// A cancellation source that cancels itself once a span has passed on a time
// provider's clock. Dropping it disarms the timer (the source stays as it is).
class TimedCancellation {
public:
    TimedCancellation(CancellationSource source, TimerHandle timer)
        : source_(std::move(source)), timer_(std::move(timer)) {}
    TimedCancellation(const TimedCancellation&) = delete;
    TimedCancellation& operator=(const TimedCancellation&) = delete;
    ~TimedCancellation() {
        if (timer_)
            timer_->dispose();
    }

    CancellationToken token() const { return source_.token(); }
    bool isCancellationRequested() const { return source_.isCancellationRequested(); }
    void cancel() { source_.cancel(); }

private:
    CancellationSource source_;
    TimerHandle timer_;
};

// The one clock of the network work: monotonic time stamps, the current UTC time and
// timers that fire on any thread (never the UI thread's timer, which is
// IDelayScheduler). Tests substitute a clock they move by hand, so limits of seconds
// or minutes are checked without waiting. Actions must not block: they run on the
// provider's own thread (or the thread that moves a manual clock).
class ITimeProvider {
public:
    virtual ~ITimeProvider() = default;

    // Time since an arbitrary fixed point; never goes back.
    virtual TimeSpan monotonicNow() const = 0;
    virtual QDateTime utcNow() const = 0;
    // Runs action once after delay unless the handle is disposed first. A delay of
    // zero or less fires at once on the provider's thread.
    virtual TimerHandle schedule(TimeSpan delay, std::function<void()> action) = 0;
    // Runs action every period (which must be positive) until the handle is disposed.
    virtual TimerHandle schedulePeriodic(TimeSpan period, std::function<void()> action) = 0;

    // A source linked to the given tokens that also cancels after span; a negative
    // span means no limit.
    std::unique_ptr<TimedCancellation> cancelAfter(TimeSpan span,
                                                   std::initializer_list<CancellationToken> linked = {});
};

} // namespace qb
