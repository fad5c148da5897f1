#include "core/filesystems/OverlappedCopies.h"

#include <algorithm>
#include <sched.h>

namespace qb {

class OverlappedCopies::Copy {
public:
    Copy(std::function<void()> work, Worker& worker) : work(std::move(work)), worker(worker) {}

    enum class State { Waiting, Taken, Ended };
    std::function<void()> work;
    Worker& worker;
    std::exception_ptr failure;
    State state = State::Waiting;
};

// One thread and its lane of copies, under a lock of its own: the walk and one thread
// meet there, never all the threads at once.
struct OverlappedCopies::Worker {
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable ended;
    std::deque<Ticket> waiting;
    // Started and not ended, for choosing the thread of a new lane.
    std::atomic<int> load{0};
    bool idle = false;
    bool stopping = false;
    const Copy* awaited = nullptr;
    std::thread thread;
};

OverlappedCopies::OverlappedCopies() = default;

OverlappedCopies::~OverlappedCopies() {
    for (const auto& worker : workers_) {
        {
            std::lock_guard lock(worker->mutex);
            worker->stopping = true;
        }
        worker->queued.notify_one();
    }
    // A thread leaves once its lane is empty.
    for (const auto& worker : workers_) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
    // Copies of a lane that got no thread end here.
    for (const auto& worker : workers_) {
        for (const Ticket& copy : worker->waiting) {
            if (copy->state == Copy::State::Waiting)
                run(*copy);
        }
    }
}

int OverlappedCopies::threadCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    return std::clamp(processors - 1, 2, 3);
}

OverlappedCopies::Worker& OverlappedCopies::workerFor(const QString& lane) {
    if (workers_.empty()) {
        const int count = threadCount();
        for (int i = 0; i < count; ++i) {
            auto worker = std::make_unique<Worker>();
            try {
                worker->thread = std::thread([this, raw = worker.get()] { work(*raw); });
            } catch (const std::system_error&) {
                break;
            }
            workers_.push_back(std::move(worker));
        }
        // No thread could be made: the walk runs every copy as it awaits it.
        if (workers_.empty())
            workers_.push_back(std::make_unique<Worker>());
    }
    if (laneWorker_ && lane == lane_ && laneRun_ < laneLength) {
        ++laneRun_;
        return *laneWorker_;
    }
    Worker* least = workers_.front().get();
    for (const auto& worker : workers_) {
        if (worker->load.load(std::memory_order_relaxed) < least->load.load(std::memory_order_relaxed))
            least = worker.get();
    }
    laneWorker_ = least;
    lane_ = lane;
    laneRun_ = 1;
    return *least;
}

OverlappedCopies::Ticket OverlappedCopies::start(std::function<void()> work, const QString& lane) {
    Worker& worker = workerFor(lane);
    auto copy = std::make_shared<Copy>(std::move(work), worker);
    worker.load.fetch_add(1, std::memory_order_relaxed);
    bool wake = false;
    {
        std::lock_guard lock(worker.mutex);
        worker.waiting.push_back(copy);
        wake = worker.idle;
    }
    if (wake)
        worker.queued.notify_one();
    return copy;
}

void OverlappedCopies::await(const Ticket& ticket) {
    Worker& worker = ticket->worker;
    std::unique_lock lock(worker.mutex);
    while (ticket->state != Copy::State::Ended) {
        if (ticket->state == Copy::State::Waiting) {
            ticket->state = Copy::State::Taken;
            lock.unlock();
            runHere(*ticket);
            lock.lock();
            continue;
        }
        // Its thread is at it. Rather than sleep, the walk copies a file its threads have
        // not reached, the last of the longest queue: one of a folder far from this one.
        lock.unlock();
        const bool helped = runYoungest();
        lock.lock();
        if (helped)
            continue;
        worker.awaited = ticket.get();
        worker.ended.wait(lock, [&] { return ticket->state == Copy::State::Ended; });
        worker.awaited = nullptr;
    }
    const std::exception_ptr failure = ticket->failure;
    lock.unlock();
    if (failure)
        std::rethrow_exception(failure);
}

void OverlappedCopies::runHere(Copy& copy) {
    run(copy);
    copy.worker.load.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard lock(copy.worker.mutex);
    copy.state = Copy::State::Ended;
}

bool OverlappedCopies::runYoungest() {
    Worker* busiest = nullptr;
    for (const auto& worker : workers_) {
        if (!busiest ||
            worker->load.load(std::memory_order_relaxed) > busiest->load.load(std::memory_order_relaxed))
            busiest = worker.get();
    }
    if (!busiest)
        return false;
    Ticket youngest;
    {
        std::lock_guard lock(busiest->mutex);
        for (auto it = busiest->waiting.rbegin(); it != busiest->waiting.rend(); ++it) {
            if ((*it)->state == Copy::State::Waiting) {
                youngest = *it;
                youngest->state = Copy::State::Taken;
                break;
            }
        }
    }
    if (!youngest)
        return false;
    runHere(*youngest);
    return true;
}

void OverlappedCopies::run(Copy& copy) {
    try {
        copy.work();
    } catch (...) {
        copy.failure = std::current_exception();
    }
    // Whatever the work held (paths, descriptors, the file systems) goes with it.
    copy.work = {};
}

void OverlappedCopies::work(Worker& worker) {
    std::unique_lock lock(worker.mutex);
    for (;;) {
        // Copies the walk took itself stay queued until their thread passes them.
        while (!worker.waiting.empty() && worker.waiting.front()->state != Copy::State::Waiting)
            worker.waiting.pop_front();
        if (worker.waiting.empty()) {
            if (worker.stopping)
                return;
            worker.idle = true;
            worker.queued.wait(lock);
            worker.idle = false;
            continue;
        }
        const Ticket copy = std::move(worker.waiting.front());
        worker.waiting.pop_front();
        copy->state = Copy::State::Taken;
        lock.unlock();
        run(*copy);
        worker.load.fetch_sub(1, std::memory_order_relaxed);
        lock.lock();
        copy->state = Copy::State::Ended;
        if (worker.awaited == copy.get())
            worker.ended.notify_one();
    }
}

} // namespace qb
