#pragma once

#include "core/sync/SyncVersion.h"

namespace qb {

// The hybrid logical clock of one computer: the versions it hands out never go back,
// even when the wall clock does, and after observing another computer's version the
// next one orders above it.
class SyncClock {
public:
    qint64 time = 0;
    qint64 counter = 0;

    // Negative values become 0.
    static SyncClock at(qint64 time, qint64 counter);
    SyncVersion tick(qint64 now, const QString& device);
    SyncClock& observe(const SyncVersion& version);
};

} // namespace qb
