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

// Never destroyed: the global pool may still run jobs while statics are torn down.
JobQueue& queue() {
    static auto* instance = new JobQueue;
    return *instance;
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

void BackgroundJobs::start(std::function<void()> job) {
    {
        JobQueue& q = queue();
        std::lock_guard lock(q.mutex);
        q.jobs.push_back(std::move(job));
    }
    QThreadPool::globalInstance()->start([] { runNext(); });
}

} // namespace qb
