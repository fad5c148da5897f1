#include "app/viewmodels/WorkerTask.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qb {

void WorkerTask::returnFreeMemory() {
#if defined(__GLIBC__)
    // Every arena, the threads' as well as the main one: the listing's blocks were made
    // and freed on several threads.
    malloc_trim(0);
#endif
}

} // namespace qb
