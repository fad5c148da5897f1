#pragma once

#include "core/scheduling/ITimeProvider.h"

namespace qb {

// The real clock: the steady clock for time stamps, the system clock for UTC, and one
// process-wide timer thread on which every action runs in due order.
class SystemTimeProvider final : public ITimeProvider {
public:
    TimeSpan monotonicNow() const override;
    QDateTime utcNow() const override;
    TimerHandle schedule(TimeSpan delay, std::function<void()> action) override;
    TimerHandle schedulePeriodic(TimeSpan period, std::function<void()> action) override;

    // The shared instance for callers that are given no clock.
    static ITimeProvider& instance();
};

} // namespace qb
