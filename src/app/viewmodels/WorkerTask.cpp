#include "app/viewmodels/WorkerTask.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qb {

namespace {

#if defined(__GLIBC__)
// At most eight heaps ("arenas") for all threads, set as the library loads, before any
// thread allocates. The C library otherwise gives up to eight per core, and a listing of
// a million entries made and described on the pool's threads lands in heaps the next
// listing does not reuse: every refresh of such a folder left the program 20 to 40 MB
// larger, trimmed or not. Eight keep the pool's threads from waiting on one another's
// heap.
const bool arenasLimited = [] { return mallopt(M_ARENA_MAX, 8) == 1; }();
#endif

} // namespace

void WorkerTask::returnFreeMemory() {
#if defined(__GLIBC__)
    (void)arenasLimited;
    // Every heap, the threads' as well as the main one: the listing's blocks were made
    // and freed on several threads.
    malloc_trim(0);
#endif
}

} // namespace qb
