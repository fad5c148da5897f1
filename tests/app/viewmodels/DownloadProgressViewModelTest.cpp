/*
 * Exercises the view model of a running download: its progress bar value, its texts, cancelling,
 * finishing and the log of the server conversation. Time comes from a clock the tests move by
 * hand, since reports that follow each other too closely are dropped and the speed depends on
 * elapsed time. Reports may come from another thread and reach the model's state through the event
 * loop.
 */
#include "app/viewmodels/DownloadProgressViewModel.h"

#include "app/ShellTestApplication.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <thread>

namespace qb {
namespace {

class DownloadProgressViewModelTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};
    // The time in seconds. Its starting value does not matter; the tests only add to it.
    double now_ = 100.0;
    // The returned function reads now_ through the fixture, so it must not be called after the
    // fixture is gone.
    DownloadProgressViewModel::Clock clock() {
        return [this] { return now_; };
    }
};

TEST_F(DownloadProgressViewModelTest, StartsEmptyAndIndeterminateAndRefusesMissingArguments) {
    DownloadProgressViewModel model(false, clock());
    EXPECT_EQ(model.title(), QStringLiteral("Downloading file"));
    EXPECT_TRUE(model.fileText().isEmpty());
    EXPECT_TRUE(model.bytesText().isEmpty());
    EXPECT_TRUE(model.isIndeterminate());
    EXPECT_TRUE(model.cancelEnabled());
    EXPECT_EQ(model.cancelText(), QStringLiteral("Cancel"));
    EXPECT_THROW(model.start(QString(), 10), ArgumentNullException);
    EXPECT_THROW(model.appendLogLine(QString()), ArgumentNullException);
}

TEST_F(DownloadProgressViewModelTest, UnknownLengthStaysIndeterminateUntilATotalArrives) {
    DownloadProgressViewModel model(false, clock());
    // A length of 0 means that the total is not known yet.
    model.start(QStringLiteral("big.log"), 0);
    EXPECT_EQ(model.fileText(), QStringLiteral("File: big.log"));
    EXPECT_EQ(model.bytesText(), QStringLiteral("Preparing..."));
    EXPECT_TRUE(model.isIndeterminate());
    now_ += 1;
    model.updateProgress(2048, 0);
    EXPECT_TRUE(model.isIndeterminate());
    EXPECT_TRUE(model.bytesText().startsWith(QStringLiteral("Transferred ")));
    now_ += 1;
    // This report brings a total for the first time: 512 of 1024 is 50 %, and the bar stops being
    // indeterminate.
    model.updateProgress(512, 1024);
    EXPECT_FALSE(model.isIndeterminate());
    EXPECT_EQ(model.progressValue(), 50);
    EXPECT_TRUE(model.bytesText().endsWith(QStringLiteral("(50%)")));
}

TEST_F(DownloadProgressViewModelTest, KnownLengthStartsAtZeroPercent) {
    DownloadProgressViewModel model(false, clock());
    model.start(QStringLiteral("a.txt"), 10);
    EXPECT_FALSE(model.isIndeterminate());
    EXPECT_EQ(model.progressValue(), 0);
}

// 50 GB of a 1 KB total is 4,882,812,500 %: a 32-bit value would wrap to a negative
// number and show an empty bar.
TEST_F(DownloadProgressViewModelTest, OverrunShowsTheTruePercentageAndAFullBar) {
    DownloadProgressViewModel model(false, clock());
    model.start(QStringLiteral("a.bin"), 1000);
    now_ += 1;
    // 50,000,000,000 of 1,000 bytes is 5,000,000,000 %. The text shows that number in full, while
    // the bar stops at 100.
    model.updateProgress(50'000'000'000LL, 1000);
    EXPECT_EQ(model.progressValue(), 100);
    EXPECT_TRUE(model.bytesText().endsWith(QStringLiteral("(5000000000%)")))
        << model.bytesText().toStdString();
    now_ += 1;
    // A negative byte count is shown as an empty bar.
    model.updateProgress(-5, 1000);
    EXPECT_EQ(model.progressValue(), 0);
}

TEST_F(DownloadProgressViewModelTest, ReportsWithinFiftyMillisecondsAreDroppedUnlessComplete) {
    DownloadProgressViewModel model(false, clock());
    model.start(QStringLiteral("a.bin"), 1000);
    now_ += 1;
    model.updateProgress(100, 1000);
    EXPECT_EQ(model.progressValue(), 10);
    // Ten milliseconds after the accepted report the next one is dropped, so the bar stays at 10
    // and does not reach 20.
    now_ += 0.01;
    model.updateProgress(200, 1000);
    EXPECT_EQ(model.progressValue(), 10);
    now_ += 0.01;
    // Still within the fifty milliseconds, but a complete transfer must get through, or the bar
    // would stay short of its end.
    model.updateProgress(1000, 1000);
    EXPECT_EQ(model.progressValue(), 100);
}

TEST_F(DownloadProgressViewModelTest, SpeedRightAfterStartIsComputedOverAMillisecond) {
    DownloadProgressViewModel model(false, clock());
    model.start(QStringLiteral("a.bin"), 1000);
    // The clock has not moved since start(), so dividing by the real elapsed time would give an
    // infinite speed. The report gets through because it is complete.
    model.updateProgress(1000, 1000);
    EXPECT_TRUE(model.statsText().startsWith(QStringLiteral("Speed: "))) << model.statsText().toStdString();
    EXPECT_FALSE(model.statsText().contains(QStringLiteral("inf")));
}

TEST_F(DownloadProgressViewModelTest, CancelAndFinishActOnceAndReportsAfterCancelChangeNothing) {
    DownloadProgressViewModel model(false, clock());
    QSignalSpy cancels(&model, &DownloadProgressViewModel::cancelRequested);
    QSignalSpy closes(&model, &DownloadProgressViewModel::closeRequested);
    model.start(QStringLiteral("a.bin"), 1000);
    model.requestCancel();
    model.requestCancel();
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_FALSE(model.cancelEnabled());
    EXPECT_EQ(model.bytesText(), QStringLiteral("Cancelling transfer..."));
    // A whole second and a complete report rule out the dropping of close reports as the reason
    // why nothing changes.
    now_ += 1;
    model.updateProgress(1000, 1000);
    EXPECT_EQ(model.progressValue(), 0);
    EXPECT_EQ(model.bytesText(), QStringLiteral("Cancelling transfer..."));
    // Finishing still closes after a cancel, and the second call does nothing.
    model.finish();
    model.finish();
    EXPECT_EQ(closes.count(), 1);
}

TEST_F(DownloadProgressViewModelTest, ReportsFromAWorkerThreadArriveOnTheUiThread) {
    DownloadProgressViewModel model(true, clock());
    model.start(QStringLiteral("a.bin"), 1000);
    // The time is changed before the worker starts, so the two threads do not touch it at once.
    now_ += 1;
    std::thread worker([&] {
        model.updateProgress(700, 1000);
        model.appendLogLine(QStringLiteral("226 Transfer complete"));
    });
    // The join returns although this thread is not running its event loop, so the two calls must
    // not wait for it. The loop runs in the waits below, and that is where the values arrive.
    worker.join();
    QB_WAIT_EQ(model.progressValue(), 70, 30000);
    QB_WAIT_EQ(model.conversationText(), QStringLiteral("226 Transfer complete"), 30000);
}

TEST_F(DownloadProgressViewModelTest, LogLinesAreIgnoredWithTheConversationOff) {
    DownloadProgressViewModel model(false, clock());
    model.appendLogLine(QStringLiteral("USER anonymous"));
    EXPECT_TRUE(model.conversationText().isEmpty());
}

} // namespace
} // namespace qb
