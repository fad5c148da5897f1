#pragma once

#include "core/CancellationToken.h"

#include <condition_variable>
#include <mutex>

namespace qb {

// Counts the picture loads that run at the same time in the whole process: reading and
// decoding are heavy on memory and disk, so however many panels ask, only a few run
// and the rest wait their turn (cancellably).
class ThumbnailSlots {
public:
    static constexpr int capacity = 2;

    static ThumbnailSlots& shared();

    // Blocks until a slot is free; OperationCanceled when the token fires first.
    void acquire(const CancellationToken& token);
    void release();
    int inUse() const;

    // Holds one slot for its lifetime.
    class Lease {
    public:
        Lease(ThumbnailSlots& slots, const CancellationToken& token) : slots_(slots) {
            slots_.acquire(token);
        }
        ~Lease() { slots_.release(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        ThumbnailSlots& slots_;
    };

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    int inUse_ = 0;
};

} // namespace qb
