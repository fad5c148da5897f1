#include "core/scheduling/SystemTimeProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;

TEST(SystemTimeProviderTest, TimersFireOffTheCallersThreadUnlessDisposed) {
    ITimeProvider& time = SystemTimeProvider::instance();
    std::promise<std::thread::id> fired;
    auto timer =
        time.schedule(std::chrono::milliseconds(10), [&] { fired.set_value(std::this_thread::get_id()); });
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());

    std::atomic<int> disposedRuns{0};
    auto disposed = time.schedule(std::chrono::milliseconds(20), [&] { ++disposedRuns; });
    disposed->dispose();
    std::atomic<int> ticks{0};
    auto periodic = time.schedulePeriodic(std::chrono::milliseconds(5), [&] { ++ticks; });
    for (int i = 0; i < 500 && ticks.load() < 3; ++i)
        std::this_thread::sleep_for(2ms);
    periodic->dispose();
    EXPECT_GE(ticks.load(), 3);
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(disposedRuns.load(), 0);
}

TEST(SystemTimeProviderTest, CancelAfterLinksTheCallersTokenAndTheLimit) {
    ITimeProvider& time = SystemTimeProvider::instance();
    CancellationSource caller;
    auto unlimited = time.cancelAfter(std::chrono::milliseconds(-1), {caller.token()});
    auto limited = time.cancelAfter(std::chrono::milliseconds(10));
    for (int i = 0; i < 2500 && !limited->isCancellationRequested(); ++i)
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
