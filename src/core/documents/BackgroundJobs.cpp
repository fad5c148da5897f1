#include "core/documents/BackgroundJobs.h"

#include <QThreadPool>
#include <deque>
#include <mutex>

namespace qb {

namespace {

struct JobQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
};

// Never destroyed: the pool may still run jobs while statics are torn down.
JobQueue& queue() {
    static auto* instance = new JobQueue;
    return *instance;
}

// Page loads have threads of their own, never Qt's global pool (painting waits on that
// one, so reads stuck on a hung mount there froze the window). Eight are as many as
// reads of one disk gain from, and they bound what is in flight: every load holds a
// page, and each thread's allocator keeps its own arena, so a pool sized for waiting
// work would let a prefetch of a large file hold several times the cache's memory.
QThreadPool* pool() {
    static QThreadPool* instance = [] {
        auto* created = new QThreadPool();
        created->setObjectName(QStringLiteral("document pages"));
        created->setMaxThreadCount(8);
        created->setExpiryTimeout(30000);
        return created;
    }();
    return instance;
}

void runNext() {
    std::function<void()> job;
    {
        JobQueue& q = queue();
        std::lock_guard lock(q.mutex);
        // One runnable is started per job, so the queue is never empty here.
        job = std::move(q.jobs.front());
        q.jobs.pop_front();
    }
    job();
}

} // namespace

int BackgroundJobs::maxThreads() {
    return pool()->maxThreadCount();
}

void BackgroundJobs::start(std::function<void()> job) {
    {
        JobQueue& q = queue();
        std::lock_guard lock(q.mutex);
        q.jobs.push_back(std::move(job));
    }
    pool()->start([] { runNext(); });
}

} // namespace qb
