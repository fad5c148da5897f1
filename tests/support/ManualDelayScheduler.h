#pragma once

#include "core/scheduling/IDelayScheduler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace qb::test {

// A virtual-clock IDelayScheduler: nothing runs until the test moves the clock with
// advance(), which runs every due action in time order (actions due at the same time
// in the order they were scheduled) on the calling thread. A periodic action whose
// period is zero runs once per advance so that a test cannot loop forever.
class ManualDelayScheduler final : public qb::IDelayScheduler {
public:
    using Duration = std::chrono::milliseconds;

    qb::DelayHandle schedule(Duration delay, std::function<void()> action) override {
        return add(delay, Duration::zero(), std::move(action), false);
    }

    qb::DelayHandle schedulePeriodic(Duration period, std::function<void()> action) override {
        return add(period, period, std::move(action), true);
    }

    Duration now() const { return now_; }

    // Moves the clock forward by step, running what falls due on the way.
    void advance(Duration step) {
        const Duration target = now_ + step;
        std::map<std::uint64_t, bool> ranZeroPeriod;
        for (;;) {
            auto next = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->second->due > target || ranZeroPeriod.contains(it->first)) {
                    continue;
                }
                if (next == entries_.end() || it->second->due < next->second->due) {
                    next = it;
                }
            }
            if (next == entries_.end()) {
                break;
            }
            const std::uint64_t id = next->first;
            std::shared_ptr<Entry> entry = next->second;
            now_ = std::max(now_, entry->due);
            if (entry->period > Duration::zero()) {
                entry->due += entry->period;
            } else if (entry->periodic) {
                ranZeroPeriod[id] = true;
            } else {
                entries_.erase(next);
            }
            // The action may schedule or dispose anything, this entry included.
            std::function<void()> action = entry->action;
            action();
        }
        now_ = target;
    }

    // Runs whatever is due now without moving the clock.
    void runDue() { advance(Duration::zero()); }

    // Schedules not yet run (one-shot) or not yet disposed (periodic).
    std::size_t pendingCount() const { return entries_.size(); }

private:
    struct Entry {
        Duration due{};
        Duration period{};
        bool periodic = false;
        std::function<void()> action;
    };

    class Handle final : public qb::IDelayHandle {
    public:
        Handle(ManualDelayScheduler* owner, std::uint64_t id, std::weak_ptr<bool> alive)
            : owner_(owner), id_(id), alive_(std::move(alive)) {}
        void dispose() override {
            if (!alive_.expired()) {
                owner_->entries_.erase(id_);
            }
        }

    private:
        ManualDelayScheduler* owner_;
        std::uint64_t id_;
        std::weak_ptr<bool> alive_;
    };

    qb::DelayHandle add(Duration delay, Duration period, std::function<void()> action, bool periodic) {
        auto entry = std::make_shared<Entry>();
        entry->due = now_ + std::max(delay, Duration::zero());
        entry->period = std::max(period, Duration::zero());
        entry->periodic = periodic;
        entry->action = std::move(action);
        const std::uint64_t id = nextId_++;
        entries_.emplace(id, std::move(entry));
        return std::make_shared<Handle>(this, id, alive_);
    }

    Duration now_{};
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Entry>> entries_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qb::test
