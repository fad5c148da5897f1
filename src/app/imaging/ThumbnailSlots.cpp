/*
 * Keeps a count of running loads under a mutex and parks further callers on a condition variable.
 */
#include "app/imaging/ThumbnailSlots.h"

#include "core/Exception.h"

namespace qb {

ThumbnailSlots& ThumbnailSlots::shared() {
    static ThumbnailSlots slots;
    return slots;
}

void ThumbnailSlots::acquire(const CancellationToken& token) {
    const CancellationRegistration wake = token.onCancel([this] {
        // Without the mutex, a cancellation could fall between the waiter's test and its sleep,
        // and the wake-up would be lost.
        std::lock_guard lock(mutex_);
        freed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return inUse_ < capacity || token.isCancellationRequested(); });
    // Cancellation wins even when a slot is free; nothing has been counted yet, so there is
    // nothing to release.
    if (token.isCancellationRequested()) {
        throw OperationCanceled();
    }
    ++inUse_;
}

void ThumbnailSlots::release() {
    {
        std::lock_guard lock(mutex_);
        --inUse_;
    }
    freed_.notify_one();
}

int ThumbnailSlots::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

} // namespace qb
