#pragma once

#include "core/scheduling/ITimeProvider.h"

#include <QTimeZone>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace qb::test {

// A virtual clock for the network work: timers armed from any thread wait until the
// test moves the clock with advance(), which runs what falls due in time order on the
// calling thread. waitForTimers lets a test wait (in real time) until the code under
// test has armed its limit before moving the clock past it.
class ManualTimeProvider final : public qb::ITimeProvider {
public:
    explicit ManualTimeProvider(QDateTime utcStart = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));

    qb::TimeSpan monotonicNow() const override;
    QDateTime utcNow() const override;
    qb::TimerHandle schedule(qb::TimeSpan delay, std::function<void()> action) override;
    qb::TimerHandle schedulePeriodic(qb::TimeSpan period, std::function<void()> action) override;

    void advance(qb::TimeSpan step);
    // Timers armed and neither fired (one-shot) nor disposed.
    int pendingTimers() const;
    // Waits up to realTimeout for at least count pending timers; false on time-out.
    bool waitForTimers(int count, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) const;

private:
    struct Entry;
    qb::TimerHandle add(qb::TimeSpan delay, qb::TimeSpan period, std::function<void()> action);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    qb::TimeSpan now_{0};
    QDateTime utcStart_;
    std::uint64_t nextId_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Entry>> entries_;
};

} // namespace qb::test
