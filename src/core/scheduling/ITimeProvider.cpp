/*
 * Arms a timer that cancels a linked source and returns both in one object, which disarms the
 * timer when dropped.
 */
#include "core/scheduling/ITimeProvider.h"

namespace qb {

std::unique_ptr<TimedCancellation>
ITimeProvider::cancelAfter(TimeSpan span, std::initializer_list<CancellationToken> linked) {
    CancellationSource source = CancellationSource::createLinked(linked);
    TimerHandle timer;
    // A zero span still arms a timer; a negative one leaves the handle null.
    if (span >= TimeSpan::zero())
        timer = schedule(span, [source]() mutable { source.cancel(); });
    return std::make_unique<TimedCancellation>(std::move(source), std::move(timer));
}

} // namespace qb
