#include "core/scheduling/SystemTimeProvider.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace qb {

namespace {

using Clock = std::chrono::steady_clock;

struct TimerEntry;
using TimerQueue = std::multimap<Clock::time_point, std::shared_ptr<TimerEntry>>;

// Cleared when the timer thread's object is destroyed at exit, so a handle disposed
// later by another static's destructor does not reach it.
std::atomic<bool> timerThreadAlive{false};

struct TimerEntry final : ITimer {
    std::function<void()> action;
    Clock::duration period{};
    std::atomic<bool> disposed{false};
    // Where the entry waits in the queue; guarded by the timer thread's mutex.
    bool queued = false;
    TimerQueue::iterator position;
    void dispose() override;
};

class TimerThread {
public:
    static TimerThread& instance() {
        static TimerThread thread;
        return thread;
    }

    void add(Clock::time_point when, std::shared_ptr<TimerEntry> entry) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        // Only a new first entry changes when the thread has to wake; every operation of a
        // bulk transfer arms a limit, and waking the thread for each one costs a switch.
        TimerEntry* raw = entry.get();
        const auto added = queue_.emplace(when, std::move(entry));
        raw->queued = true;
        raw->position = added;
        if (added == queue_.begin())
            wake_.notify_all();
    }

    void remove(TimerEntry* entry) {
        std::shared_ptr<TimerEntry> removed;
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            // the handle outlives disposal, so the action goes now, not with the handle
            action = std::move(entry->action);
            if (entry->queued) {
                entry->queued = false;
                removed = std::move(entry->position->second);
                queue_.erase(entry->position);
            }
        }
        // the action's captures die here, outside the lock: their destructors may use timers
        action = nullptr;
        removed.reset();
    }

private:
    TimerThread() { timerThreadAlive.store(true); }
    ~TimerThread() {
        timerThreadAlive.store(false);
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = queue_.begin();
            if (first->first > Clock::now()) {
                // By value: the wait lets go of the lock, and a disposal meanwhile frees
                // the entry's node, whose time the wait reads again when it wakes.
                const Clock::time_point until = first->first;
                wake_.wait_until(lock, until);
                continue;
            }
            const Clock::time_point due = first->first;
            std::shared_ptr<TimerEntry> entry = std::move(first->second);
            queue_.erase(first);
            entry->queued = false;
            if (entry->disposed.load(std::memory_order_acquire))
                continue;
            // the action leaves the entry while it runs, so a disposal meanwhile has
            // nothing to take and the action is not armed again
            std::function<void()> action = std::move(entry->action);
            lock.unlock();
            try {
                if (action)
                    action();
            } catch (...) {
                // A timer action's failure must not end every other timer of the process.
            }
            lock.lock();
            if (entry->period > Clock::duration::zero() && !entry->disposed.load(std::memory_order_acquire)) {
                entry->action = std::move(action);
                TimerEntry* raw = entry.get();
                raw->position = queue_.emplace(std::max(due + entry->period, Clock::now()), std::move(entry));
                raw->queued = true;
                continue;
            }
            lock.unlock();
            action = nullptr;
            entry.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    TimerQueue queue_;
    bool stopping_ = false;
    std::thread thread_;
};

void TimerEntry::dispose() {
    disposed.store(true, std::memory_order_release);
    if (timerThreadAlive.load())
        TimerThread::instance().remove(this);
}

TimerHandle add(TimeSpan delay, TimeSpan period, std::function<void()> action) {
    auto entry = std::make_shared<TimerEntry>();
    entry->action = std::move(action);
    entry->period = std::chrono::duration_cast<Clock::duration>(period);
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::max(delay, TimeSpan::zero()));
    TimerThread::instance().add(Clock::now() + wait, entry);
    return entry;
}

} // namespace

TimeSpan SystemTimeProvider::monotonicNow() const {
    return std::chrono::duration_cast<TimeSpan>(Clock::now().time_since_epoch());
}

QDateTime SystemTimeProvider::utcNow() const {
    return QDateTime::currentDateTimeUtc();
}

TimerHandle SystemTimeProvider::schedule(TimeSpan delay, std::function<void()> action) {
    return add(delay, TimeSpan::zero(), std::move(action));
}

TimerHandle SystemTimeProvider::schedulePeriodic(TimeSpan period, std::function<void()> action) {
    if (period <= TimeSpan::zero())
        period = TimeSpan(1);
    return add(period, period, std::move(action));
}

ITimeProvider& SystemTimeProvider::instance() {
    static SystemTimeProvider provider;
    return provider;
}

} // namespace qb
