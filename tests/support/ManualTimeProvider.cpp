/*
 * Runs timers against a clock that moves only in advance(). Scheduling stores an entry in a map
 * keyed by a rising id; advance() picks the earliest due entry, steps the clock to it and calls
 * its action. One mutex guards clock and map, and the condition variable wakes waitForTimers()
 * when the map changes.
 */
#include "support/ManualTimeProvider.h"

#include <QTimeZone>
#include <atomic>

namespace qb::test {

struct ManualTimeProvider::Entry final : qb::ITimer {
    ManualTimeProvider* owner = nullptr;
    std::uint64_t id = 0;
    qb::TimeSpan due{0};
    qb::TimeSpan period{0};
    std::function<void()> action;
    // Ids are not reused, so a second dispose, or one after a one-shot fired, erases nothing. The
    // provider must still exist here.
    void dispose() override {
        std::lock_guard lock(owner->mutex_);
        owner->entries_.erase(id);
        owner->changed_.notify_all();
    }
};

ManualTimeProvider::ManualTimeProvider(QDateTime utcStart) : utcStart_(std::move(utcStart)) {}

qb::TimeSpan ManualTimeProvider::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return now_;
}

QDateTime ManualTimeProvider::utcNow() const {
    std::lock_guard lock(mutex_);
    return utcStart_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(now_).count());
}

qb::TimerHandle ManualTimeProvider::schedule(qb::TimeSpan delay, std::function<void()> action) {
    return add(delay, qb::TimeSpan::zero(), std::move(action));
}

qb::TimerHandle ManualTimeProvider::schedulePeriodic(qb::TimeSpan period, std::function<void()> action) {
    // At least one tick, because advance() treats a zero period as one-shot.
    return add(period, std::max(period, qb::TimeSpan(1)), std::move(action));
}

qb::TimerHandle ManualTimeProvider::add(qb::TimeSpan delay, qb::TimeSpan period,
                                        std::function<void()> action) {
    auto entry = std::make_shared<Entry>();
    entry->owner = this;
    entry->period = period;
    entry->action = std::move(action);
    std::lock_guard lock(mutex_);
    entry->id = nextId_++;
    entry->due = now_ + std::max(delay, qb::TimeSpan::zero());
    entries_.emplace(entry->id, entry);
    changed_.notify_all();
    return entry;
}

void ManualTimeProvider::advance(qb::TimeSpan step) {
    std::unique_lock lock(mutex_);
    const qb::TimeSpan target = now_ + step;
    for (;;) {
        auto next = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // The strict comparison over ascending ids lets the timer scheduled first win a tie.
            if (it->second->due <= target && (next == entries_.end() || it->second->due < next->second->due))
                next = it;
        }
        if (next == entries_.end())
            break;
        std::shared_ptr<Entry> entry = next->second;
        now_ = std::max(now_, entry->due);
        // Rearmed before the action runs, so the action can dispose its own timer. With period 10,
        // advancing 25 from 0 runs it at 10 and 20 and leaves it due at 30.
        if (entry->period > qb::TimeSpan::zero())
            entry->due += entry->period;
        else
            entries_.erase(next);
        changed_.notify_all();
        // The mutex is not recursive: the action runs unlocked so that it may schedule, dispose or
        // read the clock.
        lock.unlock();
        entry->action();
        lock.lock();
    }
    now_ = target;
    changed_.notify_all();
}

int ManualTimeProvider::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return int(entries_.size());
}

bool ManualTimeProvider::waitForTimers(int count, std::chrono::milliseconds realTimeout) const {
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, so other threads can arm timers meanwhile.
    return changed_.wait_for(lock, realTimeout, [&] { return int(entries_.size()) >= count; });
}

} // namespace qb::test
