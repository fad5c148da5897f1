#pragma once

#include <QtGlobal>

#include <time.h>

namespace qb::bench {

// The processor time the calling thread has used, in nanoseconds: set beside a wall-clock
// figure, it tells the thread's own work from its waiting for a core.
inline qint64 threadCpuNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace qb::bench
