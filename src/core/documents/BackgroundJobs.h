#pragma once

#include <functional>

namespace qb {

// Runs document work (page loads) on a pool of its own. Each job goes through a
// queue of our own under a std::mutex and the pool only gets a capture-free runnable
// that takes the next job: the pool's own hand-off is a futex inside Qt, which race
// checkers such as ThreadSanitizer cannot see, so they would report the job's captured
// state as shared without synchronisation.
class BackgroundJobs {
public:
    // The job must not throw.
    static void start(std::function<void()> job);

    // How many jobs run at once at most.
    static int maxThreads();
};

} // namespace qb
