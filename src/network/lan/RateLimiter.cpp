/*
 * Keeps a count of tokens that grows with elapsed monotonic time and falls by one per granted
 * call. The refill is worked out inside tryTake itself, so no timer is needed.
 */
#include "network/lan/RateLimiter.h"

#include "core/Exception.h"
#include "core/scheduling/SystemTimeProvider.h"

#include <algorithm>
#include <cmath>

namespace qb {

RateLimiter::RateLimiter(int capacity, ITimeProvider* time, double refillPerSecond)
    : time_(time ? time : &SystemTimeProvider::instance()), capacity_(capacity), refill_(refillPerSecond),
      tokens_(capacity) {
    if (capacity <= 0)
        throw ArgumentOutOfRangeException(QStringLiteral("capacity"), QString::number(capacity),
                                          QStringLiteral("Pojemność musi być dodatnia."));
    if (!std::isfinite(refillPerSecond) || refillPerSecond <= 0)
        throw ArgumentOutOfRangeException(QStringLiteral("refillPerSecond"), QString::number(refillPerSecond),
                                          QStringLiteral("Tempo uzupełniania musi być dodatnie."));
    last_ = time_->monotonicNow();
}

bool RateLimiter::tryTake() {
    std::lock_guard lock(mutex_);
    const TimeSpan now = time_->monotonicNow();
    const double seconds = double((now - last_).count()) / 10'000'000.0;
    last_ = now;
    // With capacity 5 and 2 tokens per second, a bucket at 0.5 asked 0.3 s later holds 1.1, grants
    // the call and keeps 0.1; a long pause stops at 5.
    if (seconds > 0)
        tokens_ = std::min(capacity_, tokens_ + seconds * refill_);
    if (tokens_ < 1)
        return false;
    tokens_ -= 1;
    return true;
}

} // namespace qb
