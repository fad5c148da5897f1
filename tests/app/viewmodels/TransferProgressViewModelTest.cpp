/*
 * Checks the texts, percentages and signals of the two models behind the transfer dialogs: one for
 * the running transfer, one for its preparation. Time is fully under the tests' control, through
 * two separate sources: the variable now, in seconds, feeds speed, elapsed time and repaint
 * throttling, while the manual scheduler fires the heartbeat. A transfer goes from start through
 * reports to endTransfer or a finishing step and then finish, and cancelling may come in between.
 * Several tests repeat a call to show that its signal is sent only once.
 */
#include "app/viewmodels/TransferProgressViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace qb;
using namespace std::chrono_literals;

namespace {

class TransferProgressViewModelTest : public ::testing::Test {
protected:
    test::LanguageScope english{"en"};
    test::ManualDelayScheduler scheduler;
    double now = 100.0;
    // Must come after scheduler and now, since it holds a pointer to the one and reads the other
    // through the lambda. Changing now is thus enough to move the model's clock.
    TransferProgressViewModel model{&scheduler, std::nullopt, [this] { return now; }, false};

    void startWithSizes() {
        // Two files of 100 and 300 bytes, so the totals are 400 bytes and 2 files.
        model.start({"/s/a", "/s/b"}, QHash<QString, qint64>{{"/s/a", 100}, {"/s/b", 300}}, true);
    }
};

TEST_F(TransferProgressViewModelTest, InitialTextsShowTheTotalsBeforeTheFirstData) {
    startWithSizes();
    EXPECT_EQ(model.fileText(), QStringLiteral("Preparing transfer..."));
    EXPECT_EQ(model.bytesText(), QStringLiteral("Waiting for the first data..."));
    EXPECT_EQ(model.totalText(), QStringLiteral("Total: 0 B of 400 B (0%)"));
    EXPECT_EQ(model.totalFilesText(), QStringLiteral("Files: 0 of 2 (0%)"));
    EXPECT_EQ(model.statsText(), QStringLiteral("Speed: 0 B/s    Time: 00:00"));
    EXPECT_TRUE(model.aggregateVisible());
}

TEST_F(TransferProgressViewModelTest, ReportsAreClampedToTheKnownSizeAndNeverMoveBack) {
    startWithSizes();
    model.reportTransfer({"/s/a", 60, 100});
    EXPECT_EQ(model.bytesText(), QStringLiteral("Transferred 60 B of 100 B (60%)"));
    EXPECT_EQ(model.fileText(), QStringLiteral("File 1 of 2: a"));
    now += 1;
    // A report lower than an earlier one for the same file leaves the progress at 60.
    model.reportTransfer({"/s/a", 20, 100});
    EXPECT_EQ(model.fileProgressValue(), 60);
    now += 1;
    // 150 is cut to the 100 bytes known from the start, which completes the file: 100 of 400 bytes
    // is 25%, and 1 of 2 files is 50%.
    model.reportTransfer({"/s/a", 150, 150});
    EXPECT_EQ(model.bytesText(), QStringLiteral("Transferred 100 B of 100 B (100%)"));
    EXPECT_EQ(model.totalText(), QStringLiteral("Total: 100 B of 400 B (25%)"));
    EXPECT_EQ(model.totalFilesText(), QStringLiteral("Files: 1 of 2 (50%)"));
    // Shown although now has not moved: the first report of another file isn't held back. The
    // speed is 130 bytes over 2 seconds, so 65 B/s.
    model.reportTransfer({"/s/b", 30, 300});
    EXPECT_EQ(model.totalTransferredBytes(), 130);
    EXPECT_EQ(model.totalFilesValue(), 1);
    EXPECT_EQ(model.statsText(), QStringLiteral("Speed: 65 B/s    Time: 00:02"));
}

TEST_F(TransferProgressViewModelTest, AnUnknownTotalGivesAnIndeterminateFileBar) {
    model.start({"/s/x"}, std::nullopt, false);
    EXPECT_FALSE(model.aggregateVisible());
    const QString totalBefore = model.totalText();
    // A total of 0 stands for an unknown size, so there is no percentage, and the overall text
    // stays as it was.
    model.reportTransfer({"/s/x", 10, 0});
    EXPECT_TRUE(model.fileProgressIndeterminate());
    EXPECT_EQ(model.bytesText(), QStringLiteral("Transferred 10 B"));
    EXPECT_EQ(model.fileText(), QStringLiteral("File: x"));
    EXPECT_EQ(model.totalText(), totalBefore);
}

TEST_F(TransferProgressViewModelTest, RepaintsAFileAtMostEvery50msUnlessItCompletes) {
    startWithSizes();
    model.reportTransfer({"/s/b", 10, 300});
    // 10 ms after the first repaint the 20 bytes are not painted, so the text keeps 10 of 300, cut
    // to 3%. At 20 ms the report of 300 completes the file and is painted regardless.
    now += 0.01;
    model.reportTransfer({"/s/b", 20, 300});
    EXPECT_EQ(model.bytesText(), QStringLiteral("Transferred 10 B of 300 B (3%)"));
    now += 0.01;
    model.reportTransfer({"/s/b", 300, 300});
    EXPECT_EQ(model.fileProgressValue(), 100);
}

TEST_F(TransferProgressViewModelTest, HeartbeatMovesTheClockUntilTheTransferEnds) {
    startWithSizes();
    model.reportTransfer({"/s/a", 100, 100});
    now += 5;
    // Moving now alone repaints nothing; the scheduler's tick does, without a new report. 100
    // bytes over 5 seconds give 20 B/s.
    scheduler.advance(500ms);
    EXPECT_EQ(model.statsText(), QStringLiteral("Speed: 20 B/s    Time: 00:05"));
    model.endTransfer();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // The end froze the elapsed time, so neither these 100 seconds nor those during the finishing
    // step count, and the speed isn't diluted.
    now += 100;
    scheduler.advance(5s);
    EXPECT_DOUBLE_EQ(model.elapsedSeconds(), 5.0);
    model.beginFinishingStep(QStringLiteral("Refreshing panels..."));
    now += 100;
    EXPECT_DOUBLE_EQ(model.elapsedSeconds(), 5.0);
    EXPECT_EQ(model.statsText(), QStringLiteral("Speed: 20 B/s    Time: 00:05"));
}

TEST_F(TransferProgressViewModelTest, FinishShowsTheLastTransferTextsAgain) {
    startWithSizes();
    model.reportTransfer({"/s/a", 100, 100});
    const QString bytes = model.bytesText();
    model.beginFinishingStep(QStringLiteral("Refreshing panels..."));
    EXPECT_EQ(model.fileText(), QStringLiteral("Refreshing panels..."));
    EXPECT_TRUE(model.bytesText().isEmpty());
    QSignalSpy closed(&model, &TransferProgressViewModel::closeRequested);
    model.finish();
    // The second call must not ask to close again.
    model.finish();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(model.fileText(), QStringLiteral("File 1 of 2: a"));
    EXPECT_EQ(model.bytesText(), bytes);
}

TEST_F(TransferProgressViewModelTest, CancelDuringCleanupShowsTheStepsCancelTextAndIgnoresDetails) {
    startWithSizes();
    model.beginFinishingStep(QStringLiteral("Removing..."),
                             QStringLiteral("Stopping the metadata cleanup..."));
    EXPECT_TRUE(model.cancelEnabled());
    model.reportFinishingDetail(QStringLiteral("Folder: /t/a"));
    EXPECT_EQ(model.bytesText(), QStringLiteral("Folder: /t/a"));
    // Details are throttled like reports: after 10 ms the second folder isn't shown.
    now += 0.01;
    model.reportFinishingDetail(QStringLiteral("Folder: /t/b"));
    EXPECT_EQ(model.bytesText(), QStringLiteral("Folder: /t/a"));
    QSignalSpy cancelled(&model, &TransferProgressViewModel::cancelRequested);
    model.requestCancel();
    model.requestCancel();
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(model.bytesText(), QStringLiteral("Stopping the metadata cleanup..."));
    // A full second rules out throttling as the reason: after the cancel, details are ignored
    // altogether.
    now += 1;
    model.reportFinishingDetail(QStringLiteral("Folder: /t/c"));
    EXPECT_EQ(model.bytesText(), QStringLiteral("Stopping the metadata cleanup..."));
    EXPECT_FALSE(model.cancelEnabled());
}

TEST_F(TransferProgressViewModelTest, CancelDuringTheTransferStopsPainting) {
    startWithSizes();
    model.requestCancel();
    EXPECT_EQ(model.totalText(), QStringLiteral("Cancelling transfer..."));
    model.reportTransfer({"/s/a", 50, 100});
    EXPECT_EQ(model.bytesText(), QStringLiteral("Cancelling transfer..."));
    // Only the texts stand still after a cancel; the bytes are still counted.
    EXPECT_EQ(model.totalTransferredBytes(), 50);
}

TEST_F(TransferProgressViewModelTest, VerificationShowsTheSideAndItsProgress) {
    startWithSizes();
    model.reportVerification({"/s/a", 0, 50, 100});
    EXPECT_EQ(model.fileText(), QStringLiteral("Verifying: a"));
    EXPECT_EQ(model.bytesText(), QStringLiteral("Source file checksum: 50 B of 100 B (50%)"));
    // The second value picks the side, 0 being the source file. With -1 bytes done there is no
    // measurable progress, so a waiting text and an indeterminate bar appear.
    model.reportVerification({"/s/a", 1, -1, 0});
    EXPECT_TRUE(model.fileProgressIndeterminate());
    EXPECT_EQ(model.bytesText(), QStringLiteral("The server is computing the checksum, please wait..."));
}

TEST(TransferPreparationViewModelTest, ProgressCancelAndFinishFollowTheirRules) {
    test::LanguageScope english("en");
    TransferPreparationViewModel model;
    EXPECT_EQ(model.title(), QStringLiteral("Preparing Transfer"));
    EXPECT_EQ(model.message(), QStringLiteral("Preparing transfer..."));
    EXPECT_TRUE(model.isIndeterminate());

    // The value is in thousandths: 50 of 100 gives 500. The order matters, because an unknown
    // total keeps the value before it, here 500. Out-of-range input is cut to 0 or 1000, and 1 of
    // 3 gives 333.
    const struct {
        qint64 done, total;
        bool indeterminate;
        int value;
    } cases[] = {{50, 100, false, 500},
                 {0, 0, true, 500},
                 {300, 100, false, 1000},
                 {-5, 100, false, 0},
                 {1, 3, false, 333}};
    for (const auto& c : cases) {
        model.setProgress(c.done, c.total);
        EXPECT_EQ(model.isIndeterminate(), c.indeterminate) << c.done << "/" << c.total;
        EXPECT_EQ(model.progressValue(), c.value) << c.done << "/" << c.total;
    }

    model.setDetails(QStringLiteral("x"));
    QSignalSpy cancelled(&model, &TransferPreparationViewModel::cancelRequested);
    QSignalSpy closed(&model, &TransferPreparationViewModel::closeRequested);
    model.requestCancel();
    model.requestCancel();
    model.finish();
    model.finish();
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    // The cancel message outlives finish(), and the details set above are no longer visible.
    EXPECT_EQ(model.message(), QStringLiteral("Cancelling..."));
    EXPECT_FALSE(model.detailsVisible());
    EXPECT_FALSE(model.cancelEnabled());
    EXPECT_TRUE(model.isCancelRequested());
    EXPECT_TRUE(model.isFinished());
}

TEST(TransferPreparationViewModelTest, TheConversationIsKeptOnlyWhenShown) {
    TransferPreparationViewModel hidden(QStringLiteral("T"), false);
    hidden.appendLogLine(QStringLiteral(">>> LIST"));
    EXPECT_TRUE(hidden.conversationText().isEmpty());

    TransferPreparationViewModel shown(QStringLiteral("T"), true);
    for (int i = 0; i < 600; ++i)
        shown.appendLogLine(QStringLiteral("line %1").arg(i));
    const QStringList lines = shown.conversationText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 500);
    EXPECT_EQ(lines.first(), QStringLiteral("line 100"));
    EXPECT_EQ(lines.last(), QStringLiteral("line 599"));
}

} // namespace
