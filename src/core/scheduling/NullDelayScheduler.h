#pragma once

#include "core/scheduling/IDelayScheduler.h"

namespace qb {

// The scheduler for places that want no timers: nothing ever runs, and every call
// returns one shared handle whose disposal does nothing.
class NullDelayScheduler final : public IDelayScheduler {
public:
    DelayHandle schedule(std::chrono::milliseconds delay, std::function<void()> action) override;
    DelayHandle schedulePeriodic(std::chrono::milliseconds period, std::function<void()> action) override;

    // One shared instance serves as the default where a constructor gets none.
    static IDelayScheduler& instance();
};

} // namespace qb
