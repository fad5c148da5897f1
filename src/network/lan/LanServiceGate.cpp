/*
 * Keeps a flag under a mutex, with one condition variable for all waiters. The slot belongs to no
 * thread, so a holder that takes it again waits for itself. Cancellation and timeouts only wake
 * the waiters, which then check their own condition.
 */
#include "network/lan/LanServiceGate.h"

#include "core/Exception.h"

#include <atomic>
#include <memory>

namespace qb {

void LanServiceGate::take(const CancellationToken& token) {
    token.throwIfCancelled();
    CancellationRegistration registration = token.onCancel([this] {
        // Locking before the notification keeps it from falling between a waiter's check and its
        // sleep, where it would be lost.
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !taken_ || token.isCancellationRequested(); });
    // A free gate wins over a cancellation that arrives during the wait.
    if (taken_)
        throw OperationCanceled();
    taken_ = true;
}

bool LanServiceGate::tryTake() {
    std::lock_guard lock(mutex_);
    if (taken_)
        return false;
    taken_ = true;
    return true;
}

bool LanServiceGate::takeWithin(TimeSpan limit, ITimeProvider* time) {
    // Shared with the callback, which may still run while this call returns.
    auto expired = std::make_shared<std::atomic<bool>>(false);
    TimerHandle timer = time->schedule(limit, [this, expired] {
        std::lock_guard lock(mutex_);
        expired->store(true);
        changed_.notify_all();
    });
    bool took = false;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !taken_ || expired->load(); });
        if (!taken_) {
            taken_ = true;
            took = true;
        }
    }
    // Disposed after the lock is gone, so a callback waiting for the mutex can finish.
    timer->dispose();
    return took;
}

void LanServiceGate::release() {
    std::lock_guard lock(mutex_);
    taken_ = false;
    changed_.notify_all();
}

} // namespace qb
