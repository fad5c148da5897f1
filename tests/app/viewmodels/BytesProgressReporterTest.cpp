/*
 * Checks that byte counts reported from any thread reach the progress model throttled to one per
 * 50 ms and on the UI thread. The reporter queues its updates, so a test reads the model after
 * drain() or while waiting. The first two tests replace the clock with a counter they move
 * themselves; the threaded one runs on the reporter's default clock.
 */
#include "app/viewmodels/BytesProgressReporter.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <thread>
#include <vector>

using namespace qb;

namespace {

class BytesProgressReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        model_ = std::make_shared<TransferPreparationViewModel>(QStringLiteral("Opening"));
    }

    std::shared_ptr<BytesProgressReporter> reporter() {
        return std::make_shared<BytesProgressReporter>(model_, QStringLiteral("Opening a.zip"),
                                                       QStringLiteral("dialog.archive.bytes"),
                                                       [this] { return clock_.load(); });
    }

    // Delivers the queued model updates at once, without running an event loop; until then the
    // model still shows its old values.
    static void drain() { QCoreApplication::sendPostedEvents(); }

    test::LanguageScope english{"en"};
    std::shared_ptr<TransferPreparationViewModel> model_;
    // Nanoseconds, so a step of 10'000'000 is 10 ms.
    std::atomic<qint64> clock_{1'000'000'000};
};

} // namespace

TEST_F(BytesProgressReporterTest, AtMostOneReportPer50MsPlusTheLast) {
    EXPECT_THROW(BytesProgressReporter(nullptr, QString(), QString()), ArgumentNullException);
    auto progress = reporter();
    QSignalSpy values(model_.get(), &TransferPreparationViewModel::detailsChanged);
    // Reports every 10 ms for 200 ms: those at 0, 50, 100, 150 and 200 ms pass.
    for (int step = 0; step <= 20; ++step) {
        progress->report({step * 10, 1000});
        clock_ += 10'000'000;
    }
    drain();
    EXPECT_EQ(values.count(), 5);
    EXPECT_EQ(model_->progressValue(), 200);
    // The last report passes even right after another.
    progress->report({1000, 1000});
    drain();
    EXPECT_EQ(model_->progressValue(), 1000);
    EXPECT_EQ(model_->message(), QStringLiteral("Opening a.zip"));
    EXPECT_EQ(model_->details(), QStringLiteral("Read 1000 of 1000"));
}

TEST_F(BytesProgressReporterTest, UnknownTotalIsIndeterminateAndCancelKeepsItsText) {
    auto progress = reporter();
    // A total of 0 means unknown, so the bar has no value to show.
    progress->report({10, 0});
    drain();
    EXPECT_TRUE(model_->isIndeterminate());
    // Without this 50 ms step the next report would fall into the throttle window and be dropped.
    clock_ += 50'000'000;
    progress->report({10, 100});
    drain();
    EXPECT_FALSE(model_->isIndeterminate());
    model_->requestCancel();
    const QString cancelling = model_->message();
    clock_ += 50'000'000;
    progress->report({50, 100});
    drain();
    // After a cancel request the reports still move the bar, 50 of 100 giving 500, but no longer
    // replace the message.
    EXPECT_EQ(model_->message(), cancelling);
    EXPECT_EQ(model_->progressValue(), 500);
}

TEST_F(BytesProgressReporterTest, ThreadsReportingAtOnceDeliverOnTheUiThread) {
    auto progress = std::make_shared<BytesProgressReporter>(model_, QStringLiteral("m"),
                                                            QStringLiteral("dialog.archive.bytes"));
    auto sink = progress->sink();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([sink] {
            for (int i = 0; i < 1000; ++i)
                sink({i, 1000});
        });
    for (std::thread& thread : threads)
        thread.join();
    // Sent after the joins, so no smaller count can follow it, and as count and total are equal it
    // passes the throttle however recent the last report was.
    sink({1000, 1000});
    QB_WAIT_EQ(model_->progressValue(), 1000, 30000);
}
