#pragma once

#include <QtGlobal>

#include <time.h>

namespace qb::test {

// The processor time the calling thread has used since the timer started. A check that
// some work ends at once, or within a bound of effort, measures this rather than the
// clock: on a loaded machine the thread waits for a core for as long as the others
// keep it, and that wait is no work of the code under test.
class ThreadCpuTimer {
public:
    ThreadCpuTimer() : start_(now()) {}
    qint64 elapsedMs() const { return (now() - start_) / 1000000; }

private:
    static qint64 now() {
        timespec spent{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return qint64(spent.tv_sec) * 1000000000 + spent.tv_nsec;
    }
    qint64 start_;
};

} // namespace qb::test
