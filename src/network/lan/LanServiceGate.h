#pragma once

#include "core/CancellationToken.h"
#include "core/scheduling/ITimeProvider.h"

#include <condition_variable>
#include <mutex>

namespace qb {

// A one-slot semaphore: the gate that lets the LAN service's operations change it one
// at a time. Waits end by the caller's token or by a limit on the service's clock.
class LanServiceGate {
public:
    // Waits until free; the token ends the wait with OperationCanceled.
    void take(const CancellationToken& token);
    bool tryTake();
    // Waits at most limit; false when the gate stayed taken.
    bool takeWithin(TimeSpan limit, ITimeProvider* time);
    void release();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool taken_ = false;
};

} // namespace qb
