#pragma once

class QThreadPool;

namespace qb {

// The threads for work that blocks: file and network I/O, child processes, hashing of
// files. Qt's global pool is not for it: Qt's raster painting hands parts of a large
// fill to that pool and waits for them, so with its threads (one per core) stuck on a
// hung mount or a stalled server the UI thread's paint never finishes. These threads
// mostly wait, so there are many more of them than cores; a read that never returns
// holds one thread and leaves the rest, and the painting, free.
//
// The pool is never destroyed: a read that never returns must not hold up the exit.
class BlockingWorkPool {
public:
    static QThreadPool* instance();

    // How many threads the pool runs at most.
    static int maxThreads();
};

} // namespace qb
