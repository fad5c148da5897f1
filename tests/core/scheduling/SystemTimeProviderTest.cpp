#include "core/scheduling/SystemTimeProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {
namespace {

using namespace std::chrono_literals;

TEST(SystemTimeProviderTest, TimersFireOffTheCallersThreadUnlessDisposed) {
    ITimeProvider& time = SystemTimeProvider::instance();
    std::promise<std::thread::id> fired;
    auto timer =
        time.schedule(std::chrono::milliseconds(10), [&] { fired.set_value(std::this_thread::get_id()); });
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());

    std::atomic<int> disposedRuns{0};
    auto disposed = time.schedule(std::chrono::milliseconds(20), [&] { ++disposedRuns; });
    disposed->dispose();
    std::atomic<int> ticks{0};
    auto periodic = time.schedulePeriodic(std::chrono::milliseconds(5), [&] { ++ticks; });
    for (int i = 0; i < 15000 && ticks.load() < 3; ++i)
        std::this_thread::sleep_for(2ms);
    periodic->dispose();
    EXPECT_GE(ticks.load(), 3);
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(disposedRuns.load(), 0);
}

// Every frame of a transfer arms a limit of minutes and disposes it when done: what
// the limits capture must be let go at disposal, not when the minutes have passed.
TEST(SystemTimeProviderTest, DisposingReleasesTheActionAtOnce) {
    ITimeProvider& time = SystemTimeProvider::instance();
    auto captured = std::make_shared<int>(0);
    std::vector<TimerHandle> timers;
    for (int i = 0; i < 10000; ++i)
        timers.push_back(time.schedule(std::chrono::minutes(5), [captured] { ++*captured; }));
    auto limit = time.cancelAfter(std::chrono::minutes(5));
    EXPECT_EQ(captured.use_count(), 10001);
    for (auto& timer : timers)
        timer->dispose();
    limit.reset();
    EXPECT_EQ(captured.use_count(), 1);

    // a periodic action that disposes its own timer runs no more, and lets go of it too
    std::atomic<int> runs{0};
    std::promise<void> stopped;
    TimerHandle self;
    std::mutex selfMutex;
    {
        std::lock_guard lock(selfMutex);
        self = time.schedulePeriodic(std::chrono::milliseconds(2), [&, captured] {
            if (++runs == 2) {
                std::lock_guard lock(selfMutex);
                self->dispose();
                stopped.set_value();
            }
        });
    }
    ASSERT_EQ(stopped.get_future().wait_for(30s), std::future_status::ready);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(captured.use_count(), 1);
}

// The thread waits until the first timer's time; disposing that timer frees its place in
// the queue while the wait has let go of the lock, and the wait must not read that place
// when it wakes for the next timer (an address-sanitizer build reports such a read).
TEST(SystemTimeProviderTest, DisposingTheTimerTheThreadWaitsForKeepsTheNextFiring) {
    ITimeProvider& time = SystemTimeProvider::instance();
    auto waitedFor = time.schedule(std::chrono::seconds(30), [] {});
    std::this_thread::sleep_for(50ms);
    waitedFor->dispose();
    std::promise<void> fired;
    auto next = time.schedule(std::chrono::milliseconds(10), [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(30s), std::future_status::ready);
}

TEST(SystemTimeProviderTest, CancelAfterLinksTheCallersTokenAndTheLimit) {
    ITimeProvider& time = SystemTimeProvider::instance();
    CancellationSource caller;
    auto unlimited = time.cancelAfter(std::chrono::milliseconds(-1), {caller.token()});
    auto limited = time.cancelAfter(std::chrono::milliseconds(10));
    for (int i = 0; i < 15000 && !limited->isCancellationRequested(); ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(limited->isCancellationRequested());
    EXPECT_FALSE(unlimited->isCancellationRequested());
    caller.cancel();
    EXPECT_TRUE(unlimited->isCancellationRequested());
    const TimeSpan before = time.monotonicNow();
    EXPECT_GE(time.monotonicNow(), before);
    EXPECT_EQ(time.utcNow().timeSpec(), Qt::UTC);
}

} // namespace
} // namespace qb
