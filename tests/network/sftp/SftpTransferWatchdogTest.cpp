/*
 * Exercises a watchdog that reports a transfer stalled when no progress is marked within its
 * time-out. The tests run on real clocks and sleeps, so their bounds leave room for late wake-ups.
 * A recorder takes the place of the client's time-out setter and keeps the values it is given,
 * which shows when the watchdog changes the client's setting and when it leaves it alone.
 */
#include "network/sftp/SftpTransferWatchdog.h"

#include "network/sftp/SshExceptions.h"

#include <gtest/gtest.h>

#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;

// The setter captures this, so the recorder has to outlive the watchdog that holds the setter; the
// tests declare it first for that reason.
struct TimeoutRecorder {
    std::vector<std::chrono::milliseconds> values;
    SftpTransferWatchdog::SetOperationTimeout setter() {
        return [this](std::chrono::milliseconds value) { values.push_back(value); };
    }
};

TEST(SftpTransferWatchdogTest, StallIsReportedAfterTheTimeoutAsTheClientsTimeoutError) {
    TimeoutRecorder recorder;
    // Taken before the watchdog exists, so the measured time includes its construction and cannot
    // fall short of the 300 ms for that reason.
    const auto started = std::chrono::steady_clock::now();
    {
        SftpTransferWatchdog watchdog(300ms, 10s, recorder.setter(), {});
        // The 5 s limit ends the loop if the token is never cancelled, so a broken watchdog fails
        // the expectations below instead of hanging the suite.
        while (!watchdog.token().isCancellationRequested() && std::chrono::steady_clock::now() - started < 5s)
            std::this_thread::sleep_for(5ms);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(watchdog.timedOut());
        EXPECT_GE(elapsed, 300ms);
        // One period late at most, and a busy machine's scheduling on top.
        EXPECT_LT(elapsed, 300ms + watchdog.period() + 1s);
        try {
            watchdog.throwIfTimedOut();
            FAIL() << "expected the time-out error";
        } catch (const SshOperationTimeoutException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Operation has timed out: no data for 0.3 s."));
        }
    }
    // Off while watching, the client's own time-out back afterwards, also after a stall.
    EXPECT_EQ(recorder.values, (std::vector<std::chrono::milliseconds>{SftpTransferWatchdog::infinite, 10s}));
}

TEST(SftpTransferWatchdogTest, ProgressKeepsALongOperationAlive) {
    TimeoutRecorder recorder;
    // Progress every 50 ms for three time-outs; the time-out leaves room for a busy
    // machine that wakes a sleeper late.
    SftpTransferWatchdog watchdog(600ms, 1s, recorder.setter(), {});
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < 1800ms) {
        std::this_thread::sleep_for(50ms);
        watchdog.markProgress();
    }
    EXPECT_FALSE(watchdog.timedOut());
    EXPECT_FALSE(watchdog.token().isCancellationRequested());
    EXPECT_NO_THROW(watchdog.throwIfTimedOut());
}

TEST(SftpTransferWatchdogTest, CallerCancellationIsNoTimeout) {
    TimeoutRecorder recorder;
    CancellationSource caller;
    SftpTransferWatchdog watchdog(200ms, 1s, recorder.setter(), caller.token());
    caller.cancel();
    // Twice the 200 ms time-out passes without progress, yet the earlier cancellation by the
    // caller must keep this from counting as a stall.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(watchdog.token().isCancellationRequested());
    EXPECT_FALSE(watchdog.timedOut());
}

TEST(SftpTransferWatchdogTest, ZeroTimeoutSwitchesItOffAndLeavesTheClientAlone) {
    TimeoutRecorder recorder;
    {
        SftpTransferWatchdog watchdog(0ms, 1s, recorder.setter(), {});
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(watchdog.timedOut());
    }
    EXPECT_TRUE(recorder.values.empty());
    // With a time-out other than zero, an empty setter is refused at construction.
    EXPECT_THROW(SftpTransferWatchdog(1s, 1s, {}, {}), ArgumentNullException);
}

TEST(SftpTransferWatchdogTest, MessagesAndPeriods) {
    EXPECT_EQ(SftpTransferWatchdog::timeoutMessage(3s),
              QStringLiteral("Operation has timed out: no data for 3 s."));
    EXPECT_EQ(SftpTransferWatchdog::timeoutMessage(2500ms),
              QStringLiteral("Operation has timed out: no data for 2.5 s."));
    TimeoutRecorder recorder;
    // The three periods fit a quarter of the time-out kept between 20 ms and 500 ms: 3 s gives 750
    // ms, cut to 500 ms; 1 s gives 250 ms; 50 ms gives 12.5 ms, raised to 20 ms.
    EXPECT_EQ(SftpTransferWatchdog(3s, 1s, recorder.setter(), {}).period(), 500ms);
    EXPECT_EQ(SftpTransferWatchdog(1s, 1s, recorder.setter(), {}).period(), 250ms);
    EXPECT_EQ(SftpTransferWatchdog(50ms, 1s, recorder.setter(), {}).period(), 20ms);
}

} // namespace
} // namespace qb
