/*
 * Checks a progress reporter that forwards at most one value per interval to a handler on the UI
 * thread and drops the others. Two tests replace its time source with a hand-moved clock and
 * compare exactly which values arrive. The last one uses real time and four threads, so it can
 * only bound the number of calls. Handlers run when the test pumps the event loop, so expectations
 * follow deliverPosted().
 */
#include "app/viewmodels/ThrottledProgress.h"

#include "app/ShellTestApplication.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

using namespace qb;

namespace {

// The throttle's clock counts in nanoseconds.
constexpr qint64 millisecond = 1'000'000;

struct FakeClock {
    // Shared, so the function handed to the throttle sees later advance() calls even though it
    // holds its own copy of the pointer.
    std::shared_ptr<std::atomic<qint64>> now = std::make_shared<std::atomic<qint64>>(5'000 * millisecond);
    std::function<qint64()> function() const {
        return [now = now] { return now->load(); };
    }
    void advance(qint64 nanoseconds) const { now->fetch_add(nanoseconds); }
};

// Runs whatever the throttle posted to the UI thread.
void deliverPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class ThrottledProgressTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
};

TEST_F(ThrottledProgressTest, AReportWithinTheIntervalIsDroppedAndNeverDeliveredLater) {
    FakeClock clock;
    QList<int> shown;
    ThrottledProgress<int> progress([&](const int& value) { shown << value; }, std::chrono::milliseconds(50),
                                    {}, clock.function());
    progress.report(1);
    clock.advance(10 * millisecond);
    progress.report(2);
    deliverPosted();
    EXPECT_EQ(shown, (QList<int>{1}));
    clock.advance(40 * millisecond); // 50 ms after the first
    progress.report(3);
    deliverPosted();
    // A second pump would bring out a delayed 2 if the throttle had kept it.
    deliverPosted();
    EXPECT_EQ(shown, (QList<int>{1, 3}));
}

TEST_F(ThrottledProgressTest, AReportThePredicateAcceptsPassesAtOnceAndRestartsTheInterval) {
    FakeClock clock;
    QList<int> shown;
    ThrottledProgress<int> progress([&](const int& value) { shown << value; }, std::chrono::milliseconds(50),
                                    [](const int& value) { return value >= 100; }, clock.function());
    progress.report(10);
    clock.advance(40 * millisecond);
    progress.report(100); // 40 ms after the first: passes at once
    clock.advance(20 * millisecond);
    progress.report(20); // 60 ms after the first, 20 after the last forwarded: the interval started again
    clock.advance(30 * millisecond);
    progress.report(30); // 50 ms after the last forwarded
    clock.advance(1 * millisecond);
    // Far inside the interval, yet it passes: the predicate accepts values from 100 up each time,
    // not just once.
    progress.report(100); // 1 ms after the previous one
    deliverPosted();
    EXPECT_EQ(shown, (QList<int>{10, 100, 30, 100}));
}

TEST_F(ThrottledProgressTest,
       FourThreadsReportingAMillionTimesEachReachTheHandlerOncePerIntervalOnTheUiThread) {
    constexpr auto interval = std::chrono::milliseconds(5);
    std::atomic<int> handled{0};
    std::atomic<int> offThread{0};
    QThread* const uiThread = QCoreApplication::instance()->thread();
    ThrottledProgress<qint64> progress(
        [&](const qint64&) {
            ++handled;
            if (QThread::currentThread() != uiThread)
                ++offThread;
        },
        interval);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&progress] {
            for (qint64 i = 0; i < 1'000'000; ++i)
                progress.report(i);
        });
    // The UI thread is blocked here, so forwarded values wait in its event queue until
    // deliverPosted() runs them.
    for (std::thread& thread : threads)
        thread.join();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    deliverPosted();
    // The first report passes at once, hence the + 1. The division truncates: 23 ms at a 5 ms
    // interval allow 4 + 1 = 5 calls.
    const qint64 bound = elapsed / interval + 1;
    EXPECT_GE(handled.load(), 1);
    EXPECT_LE(handled.load(), bound)
        << "elapsed ms: " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    EXPECT_EQ(offThread.load(), 0);
}

} // namespace
