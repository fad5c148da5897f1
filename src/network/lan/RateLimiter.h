#pragma once

#include "core/scheduling/ITimeProvider.h"

#include <mutex>

namespace qb {

// A token bucket: a burst of up to capacity, then refillPerSecond on average. Bounds
// how much work outside input (datagrams, answers) can cause. Tokens are fractional,
// so a refused call may be followed by an allowed one as soon as a whole token has
// grown. Thread-safe; measures time only on the provider's monotonic clock.
class RateLimiter {
public:
    // A null time provider means the system clock. capacity must be positive
    // ("capacity"), refillPerSecond finite and positive ("refillPerSecond").
    RateLimiter(int capacity, ITimeProvider* time, double refillPerSecond);

    bool tryTake();

private:
    std::mutex mutex_;
    ITimeProvider* time_;
    double capacity_;
    double refill_;
    double tokens_;
    TimeSpan last_;
};

} // namespace qb
