/*
 * Drives two progress throttles with a clock that the tests move by hand, so elapsed time is exact
 * and nothing sleeps. Each test wires a callback that records what gets through, sends a burst of
 * reports, then compares the recorded forwards with the expected ones. The transfer throttle is
 * checked for letting through new files and completed files early, the scan throttle for counting
 * each report while showing few.
 */
#include "app/controllers/ScanProgressThrottle.h"
#include "app/controllers/ThrottledTransferProgress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace qb;

namespace {

// The time sits behind a shared pointer so that a throttle holding a copy of the function still
// sees later calls to `advance`. It is atomic because the concurrent test reads it from four
// threads.
struct FakeClock {
    std::shared_ptr<std::atomic<qint64>> now = std::make_shared<std::atomic<qint64>>(1'000'000'000);
    std::function<qint64()> function() const {
        // The closure owns its own reference to the counter, not to this struct.
        return [now = now] { return now->load(); };
    }
    void advance(qint64 nanoseconds) const { now->fetch_add(nanoseconds); }
};

TEST(ProgressThrottleTest, TenThousandReportsOfOneFileWithin50msForwardOneAndTheFinalAlwaysArrives) {
    FakeClock clock;
    QList<TransferProgress> forwarded;
    ThrottledTransferProgress throttle([&](const TransferProgress& p) { forwarded.append(p); },
                                       clock.function());
    const QString path = QStringLiteral("/src/big.bin");
    for (int i = 0; i < 10000; ++i) {
        throttle.report({path, i, 10000});
        clock.advance(4'000); // 10,000 reports in 40 ms
    }
    // The last report of the loop came 9999 × 4,000 = 39,996,000 ns after the first and was not
    // complete, so neither time nor completion let it through.
    ASSERT_EQ(forwarded.size(), 1);
    EXPECT_EQ(forwarded.first(), (TransferProgress{path, 0, 10000}));

    // Only 40 ms have passed since the forward, so this one gets through because transferred
    // equals total.
    throttle.report({path, 10000, 10000});
    ASSERT_EQ(forwarded.size(), 2);
    EXPECT_EQ(forwarded.last().transferred, 10000);

    clock.advance(50'000'000);
    throttle.report({path, 10000, 10000});
    EXPECT_EQ(forwarded.size(), 3);
}

TEST(ProgressThrottleTest, EveryNewFileIsForwardedAndAZeroTotalNeverCountsAsComplete) {
    FakeClock clock;
    QList<TransferProgress> forwarded;
    ThrottledTransferProgress throttle([&](const TransferProgress& p) { forwarded.append(p); },
                                       clock.function());
    // The clock stands still here, so the changed path alone lets each report through.
    for (int i = 0; i < 1000; ++i)
        throttle.report({QStringLiteral("/f%1").arg(i), 0, 1});
    EXPECT_EQ(forwarded.size(), 1000);

    forwarded.clear();
    // Only the first passes, as a new path. 0 of 0 is equal and 5 of 0 is beyond the total, yet
    // neither counts as finished.
    throttle.report({QStringLiteral("/unknown"), 0, 0});
    throttle.report({QStringLiteral("/unknown"), 0, 0});
    throttle.report({QStringLiteral("/unknown"), 5, 0});
    EXPECT_EQ(forwarded.size(), 1);
}

TEST(ProgressThrottleTest, ScanShowsTheFirstItemThenTheFullCountAtTheNextPassingReport) {
    FakeClock clock;
    QList<std::tuple<QString, QString, qint32>> shown;
    ScanProgressThrottle throttle(
        [&](const QString& s, const QString& d, qint32 count) {
            shown.append({s, d, count});
        },
        clock.function());
    for (int i = 0; i < 10000; ++i) {
        throttle.report({QStringLiteral("/s/%1").arg(i), QStringLiteral("/d/%1").arg(i)});
        clock.advance(4'000);
    }
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first(), std::make_tuple(QStringLiteral("/s/0"), QStringLiteral("/d/0"), 1));
    clock.advance(50'000'000);
    throttle.report({QStringLiteral("/s/last"), QStringLiteral("/d/last")});
    ASSERT_EQ(shown.size(), 2);
    // The count includes the suppressed reports and the one being shown: 10,000 + 1.
    EXPECT_EQ(std::get<2>(shown.last()), 10001);
    EXPECT_EQ(throttle.count(), 10001);
}

TEST(ProgressThrottleTest, ConcurrentScanReportsAreAllCountedAndForwardedOncePerInterval) {
    FakeClock clock;
    // Atomic because the callback runs on whichever reporting thread gets through.
    std::atomic<int> forwards{0};
    ScanProgressThrottle throttle([&](const QString&, const QString&, qint32) { forwards.fetch_add(1); },
                                  clock.function());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2500; ++i)
                throttle.report({QStringLiteral("/s"), QStringLiteral("/d")});
        });
    for (auto& thread : threads)
        thread.join();
    // 4 × 2500 reports must all be counted, while the frozen clock leaves room for a single
    // forward.
    EXPECT_EQ(throttle.count(), 10000);
    EXPECT_EQ(forwards.load(), 1);
}

TEST(ProgressThrottleTest, ScanWithoutAWindowOnlyCounts) {
    // An empty callback must be accepted: reports are counted and nothing is called.
    ScanProgressThrottle throttle({});
    throttle.report({QStringLiteral("/a"), QStringLiteral("/b")});
    throttle.report({QStringLiteral("/a"), QStringLiteral("/b")});
    EXPECT_EQ(throttle.count(), 2);
}

} // namespace
