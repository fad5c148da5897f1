/*
 * Determines the usable core count once; a later change of affinity is not noticed.
 */
#include "core/scheduling/ParallelParts.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace qb::ParallelParts {

int availableCores() {
    static const int cores = [] {
#if defined(__linux__)
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
            return CPU_COUNT(&allowed);
#endif
        // Also the fallback when the affinity query fails; hardware_concurrency may return 0.
        return std::max(1, int(std::thread::hardware_concurrency()));
    }();
    return cores;
}

} // namespace qb::ParallelParts
