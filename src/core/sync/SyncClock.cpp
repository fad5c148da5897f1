/*
 * Hands out versions from a stored time and counter, and moves both forward when a higher version
 * is observed.
 */
#include "core/sync/SyncClock.h"

namespace qb {

SyncClock SyncClock::at(qint64 time, qint64 counter) {
    SyncClock clock;
    clock.time = qMax<qint64>(time, 0);
    clock.counter = qMax<qint64>(counter, 0);
    return clock;
}

SyncVersion SyncClock::tick(qint64 now, const QString& device) {
    // From time 100 and counter 2, a tick at 90 or 100 gives 100 and 3, while a tick at 101 gives
    // 101 and 0.
    if (now > time) {
        time = now;
        counter = 0;
    } else {
        ++counter;
    }
    return SyncVersion{time, counter, device};
}

SyncClock& SyncClock::observe(const SyncVersion& version) {
    if (version.time > time || (version.time == time && version.counter > counter)) {
        time = version.time;
        counter = version.counter;
    }
    return *this;
}

} // namespace qb
