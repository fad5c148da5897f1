/*
 * Drives a burn's progress model through its stages with a hand-moved clock and checks the texts,
 * bar value, rows and log it shows. The tests build a model through the fixture, feed it stage
 * reports and move the clock in between, so durations and rates come out as exact numbers. A burn
 * ends through complete(), fail() or cancelled(), after which the summary is read. The model reads
 * the fixture's clock through a callback, so the fixture has to outlive it.
 */
#include "app/viewmodels/BurnProgressViewModel.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

class BurnProgressViewModelTest : public ::testing::Test {
protected:
    // Being the first member, it is constructed before the language scope and the models, so the
    // application exists when they need it. Members are built in declaration order, so moving this
    // below english_ would break that.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    std::unique_ptr<BurnProgressViewModel> model(qint64 imageBytes = 1000, bool verify = true,
                                                 bool eject = true,
                                                 std::optional<DiscSpeed> speed = std::nullopt) {
        return std::make_unique<BurnProgressViewModel>(
            QStringLiteral("Holiday"), QStringLiteral("Fake Burner"), QStringLiteral("DVD+R"), speed,
            DiscImageEstimate{3, 1, imageBytes / 2, imageBytes}, verify, eject, [this] { return now_; });
    }

    void advance(double seconds) { now_ = now_.addMSecs(qint64(seconds * 1000)); }

    static QString row(const BurnProgressViewModel& vm, const QString& name) {
        for (const BurnStat& stat : vm.stats())
            if (stat.name == name)
                return stat.value;
        return QStringLiteral("<none>");
    }

    test::LanguageScope english_{"en"};
    QDateTime now_ = QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0));
};

TEST_F(BurnProgressViewModelTest, StartsCheckingWithTheFixedRows) {
    EXPECT_THROW(
        BurnProgressViewModel(QString(), QStringLiteral("d"), QStringLiteral("t"), {}, {}, false, false),
        ArgumentNullException);
    auto vm = model();
    EXPECT_EQ(vm->stageText(), QStringLiteral("Checking the disc before burning…"));
    EXPECT_TRUE(vm->isIndeterminate());
    EXPECT_TRUE(vm->cancelEnabled());
    EXPECT_EQ(vm->logText(), QStringLiteral("10:00:00  ▶ Checking the disc before burning…"));
    ASSERT_EQ(vm->stats().size(), 4);
    EXPECT_EQ(row(*vm, QStringLiteral("Burner")), QStringLiteral("Fake Burner"));
    EXPECT_EQ(row(*vm, QStringLiteral("Disc and speed")), QStringLiteral("DVD+R · Maximum"));
    EXPECT_TRUE(
        row(*vm, QStringLiteral("Disc image")).contains(QStringLiteral("(1 000 B) · 3 files, 1 folder")));
    EXPECT_EQ(vm->title(), QStringLiteral("Burning disc — Holiday"));
    auto fast = model(1000, true, true, DiscSpeed{4, 5540});
    EXPECT_TRUE(row(*fast, QStringLiteral("Disc and speed")).startsWith(QStringLiteral("DVD+R · 4x (")));
}

TEST_F(BurnProgressViewModelTest, WritingReportsDriveTheBarAndTheRows) {
    auto vm = model();
    vm->report({DiscBurnStage::Preparing, -1, std::nullopt, -1});
    advance(1);
    vm->report({DiscBurnStage::Writing, 37, std::nullopt, -1});
    EXPECT_EQ(vm->stageText(), QStringLiteral("Writing to the disc: 37%"));
    EXPECT_FALSE(vm->isIndeterminate());
    // The bar counts in thousandths, so 37 percent becomes 370; the Written row also shows 370 B,
    // since 37 percent of the 1000-byte image is that amount.
    EXPECT_EQ(vm->progressValue(), 370);
    EXPECT_TRUE(vm->logText().endsWith(QStringLiteral("10:00:01  ▶ Writing to the disc…")));
    EXPECT_EQ(row(*vm, QStringLiteral("Written")), QStringLiteral("370 B / 1000 B"));
    EXPECT_EQ(row(*vm, QStringLiteral("Speed")), QStringLiteral("—"));
    // A percentage of -1 means unknown. The earlier 37 must not linger: the bar turns
    // indeterminate and the written amount becomes a dash, while the total stays.
    vm->report({DiscBurnStage::Writing, -1, std::nullopt, -1});
    EXPECT_TRUE(vm->isIndeterminate());
    EXPECT_EQ(row(*vm, QStringLiteral("Written")), QStringLiteral("— / 1000 B"));
}

TEST_F(BurnProgressViewModelTest, RateSamplesAndTimeLeft) {
    auto vm = model(1000000000);
    vm->report({DiscBurnStage::Writing, 0, std::nullopt, -1});
    EXPECT_EQ(row(*vm, QStringLiteral("About left")), QStringLiteral("—"));
    advance(10);
    vm->report({DiscBurnStage::Writing, 10, std::nullopt, -1});
    advance(10);
    // The same percent adds no sample.
    vm->report({DiscBurnStage::Writing, 10, std::nullopt, -1});
    // The speed comes from the samples: 10 percent of 1,000,000,000 bytes in 10 s is 10,000,000
    // B/s, and divided by the DVD base rate of 1,385,000 B/s that gives 7.2x. The time left
    // matches the whole 20 s instead: 10 percent in 20 s leaves 90 percent for 180 s, which is
    // 03:00.
    EXPECT_EQ(row(*vm, QStringLiteral("Speed")).right(6), QStringLiteral("(7.2x)"));
    EXPECT_EQ(row(*vm, QStringLiteral("About left")), QStringLiteral("03:00"));
    EXPECT_EQ(BurnProgressViewModel::formatXFactor(10000000, QStringLiteral("DVD+R")),
              QStringLiteral("7.2x"));
}

TEST_F(BurnProgressViewModelTest, SummaryOfACompletedBurn) {
    auto vm = model(1000000000);
    vm->report({DiscBurnStage::Preparing, -1, QStringLiteral("  xorriso -print_size: Image size : 5s "), -1});
    vm->report({DiscBurnStage::Writing, 1, std::nullopt, -1});
    advance(100);
    // Moving to the verifying stage closes the writing time at 100 s. The average then uses the
    // whole image, not the 1 percent last reported: 1,000,000,000 bytes in 100 s is 10,000,000
    // B/s, or 7.2x. Verifying takes the next 20 s, which makes the total 02:00.
    vm->report({DiscBurnStage::Verifying, 50, std::nullopt, -1});
    advance(20);
    vm->complete();
    const QStringList lines = vm->summaryText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines.at(0), QStringLiteral("The disc “Holiday” has been burned."));
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("Writing: 01:40, ")));
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral("/s on average (7.2x).")));
    EXPECT_EQ(lines.at(3), QStringLiteral("Verifying the burned data: 00:20."));
    EXPECT_EQ(lines.at(4), QStringLiteral("Total: 02:00."));
    EXPECT_EQ(lines.at(5), QStringLiteral("The disc has been ejected."));
    EXPECT_EQ(vm->progressValue(), 1000);
    EXPECT_FALSE(vm->hasError());
    EXPECT_TRUE(vm->isFinished());
    // The tool's line is trimmed at both ends and indented by four spaces in the log.
    EXPECT_TRUE(vm->logText().contains(QStringLiteral("    xorriso -print_size: Image size : 5s")));
    // The end is final.
    vm->fail(QStringLiteral("late"));
    EXPECT_FALSE(vm->hasError());
}

TEST_F(BurnProgressViewModelTest, VerificationLines) {
    auto skipped = model(1000, false);
    skipped->complete();
    EXPECT_TRUE(skipped->summaryText().contains(QStringLiteral("Data verification was skipped.")));
    // Verification was asked for but no verifying stage was reported, so the summary says neither
    // that it ran nor that it was skipped.
    auto missing = model(1000, true, false);
    missing->complete();
    EXPECT_FALSE(missing->summaryText().contains(QStringLiteral("Verif")));
    EXPECT_FALSE(missing->summaryText().contains(QStringLiteral("ejected")));
}

TEST_F(BurnProgressViewModelTest, CancelBeforeAndAfterWriting) {
    auto before = model();
    int requests = 0;
    QObject::connect(before.get(), &BurnProgressViewModel::cancelRequested, [&] { ++requests; });
    before->report({DiscBurnStage::Preparing, -1, std::nullopt, -1});
    before->requestCancel();
    before->requestCancel();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(before->stageText(), QStringLiteral("Cancelling — waiting for the burner to stop…"));
    before->report({DiscBurnStage::Preparing, -1, QStringLiteral("line"), -1});
    EXPECT_EQ(before->stageText(), QStringLiteral("Cancelling — waiting for the burner to stop…"));
    int closes = 0;
    QObject::connect(before.get(), &BurnProgressViewModel::closeRequested, [&] { ++closes; });
    // Closing is refused while the burn is running. After cancelled() each request is passed on,
    // so two requests give two signals.
    before->requestClose();
    EXPECT_EQ(closes, 0);
    before->cancelled();
    EXPECT_EQ(before->summaryText(),
              QStringLiteral("Burning was cancelled before writing — the disc has not been changed."));
    EXPECT_TRUE(before->hasError());
    before->requestClose();
    before->requestClose();
    EXPECT_EQ(closes, 2);

    auto after = model();
    after->report({DiscBurnStage::Writing, 1, std::nullopt, -1});
    // Writing had begun, so the summary gives the elapsed time, 65 s as 01:05, and warns about the
    // disc instead of calling it unchanged.
    advance(65);
    after->requestCancel();
    after->cancelled();
    EXPECT_EQ(after->summaryText(),
              QStringLiteral("Burning stopped after 01:05. A partly burned disc is usually unusable."));
    EXPECT_EQ(after->stageText(), QStringLiteral("Burning stopped"));
}

TEST_F(BurnProgressViewModelTest, FailureAndTheLogCap) {
    auto vm = model();
    for (int i = 0; i < 600; ++i)
        vm->report({DiscBurnStage::Writing, -1, QStringLiteral("line %1").arg(i), -1});
    EXPECT_EQ(vm->logLineCount(), 500);
    EXPECT_TRUE(vm->logText().endsWith(QStringLiteral("line 599")));
    advance(3);
    vm->fail(QStringLiteral("xorriso : FAILURE : boom"));
    EXPECT_EQ(vm->summaryText(), QStringLiteral("Burning failed after 00:03.\nxorriso : FAILURE : boom"));
    EXPECT_EQ(vm->stageText(), QStringLiteral("Burning failed"));
    EXPECT_EQ(vm->stats().size(), 4);
    EXPECT_FALSE(vm->cancelEnabled());
}

} // namespace
