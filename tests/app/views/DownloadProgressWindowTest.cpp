/*
 * Feeds a DownloadProgressViewModel by hand and checks what the progress window shows and when it
 * goes away. The model reports start, progress, log lines and finish; the window turns them into
 * bar, labels and conversation, and sends a cancel back through the model. Time comes from a clock
 * the tests advance themselves, so throttling is checked without sleeping. Models live on the
 * stack while windows hold on to them, so each test waits for its window to be deleted before it
 * returns.
 */
#include "app/views/DownloadProgressWindow.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/DownloadProgressViewModel.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace qb {
namespace {

class DownloadProgressWindowTest : public ::testing::Test {
protected:
    // Must stay ahead of owner_, since a QMainWindow cannot be constructed before the application
    // exists.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    void SetUp() override {
        owner_.resize(800, 600);
        owner_.show();
    }
    test::LanguageScope english_{"en"};
    QMainWindow owner_;
    // Counted in seconds: adding 0.01 moves the clock by 10 ms.
    double now_ = 10.0;
    DownloadProgressViewModel::Clock clock() {
        // Captures the fixture, not the value, so a later change to now_ is seen by a model
        // already built.
        return [this] { return now_; };
    }
};

TEST_F(DownloadProgressWindowTest, OpensModalBorderOnlyAndBusyUntilATotalArrives) {
    DownloadProgressViewModel model(false, clock());
    // A total of 0 means the size is not known yet, which gives the bar a maximum of 0.
    model.start(QStringLiteral("remote.log"), 0);
    // QPointer turns null when the window is deleted, which is what the waits at the end of the
    // tests look for.
    QPointer<DownloadProgressWindow> window = DownloadProgressWindow::show(&owner_, &model);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowTitleHint);
    EXPECT_GE(window->width(), 420);
    EXPECT_THROW(DownloadProgressWindow::show(nullptr, &model), ArgumentNullException);
    EXPECT_THROW(DownloadProgressWindow::show(&owner_, nullptr), ArgumentNullException);
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("Progress"));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->maximum(), 0); // busy
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("FileLabel"))->text(),
              QStringLiteral("File: remote.log"));
    // The model was built with false, so the conversation and its label stay hidden; the tests
    // that pass true get them.
    EXPECT_FALSE(window->findChild<QPlainTextEdit*>(QStringLiteral("ConversationBox"))->isVisible());
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("ConversationLabel"))->isVisible());

    // A full second passes, so this update is shown: 250 of 1000 gives 25.
    now_ += 1;
    model.updateProgress(250, 1000);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 25);
    // 10 ms later: not shown.
    now_ += 0.01;
    model.updateProgress(500, 1000);
    EXPECT_EQ(bar->value(), 25);
    // The clock has not moved since the skipped update, yet reaching the total is shown at once,
    // so the bar does not stop short of 100.
    model.updateProgress(1000, 1000);
    EXPECT_EQ(bar->value(), 100);
    model.finish();
    QB_WAIT_TRUE(!window, 30000);
}

TEST_F(DownloadProgressWindowTest, AboveAHundredPercentTheBarIsFullAndTheTextTrue) {
    DownloadProgressViewModel model(false, clock());
    model.start(QStringLiteral("a.bin"), 100);
    QPointer<DownloadProgressWindow> window = DownloadProgressWindow::show(&owner_, &model);
    ASSERT_TRUE(window);
    now_ += 1;
    // 250 of 100 is 250 percent: the bar stops at its maximum of 100 while the label keeps the
    // real figure.
    model.updateProgress(250, 100);
    EXPECT_EQ(window->findChild<QProgressBar*>(QStringLiteral("Progress"))->value(), 100);
    EXPECT_TRUE(
        window->findChild<QLabel*>(QStringLiteral("BytesLabel"))->text().endsWith(QStringLiteral("(250%)")));
    model.finish();
    QB_WAIT_TRUE(!window, 30000);
}

TEST_F(DownloadProgressWindowTest, EscapeTwiceSendsOneCancelAndTheWindowWaitsForTheFinish) {
    DownloadProgressViewModel model(true, clock());
    model.start(QStringLiteral("a.bin"), 100);
    QPointer<DownloadProgressWindow> window = DownloadProgressWindow::show(&owner_, &model);
    ASSERT_TRUE(window);
    QSignalSpy cancels(&model, &DownloadProgressViewModel::cancelRequested);
    auto* button = window->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    // The first Escape requests the cancel and disables the button; the second must add nothing.
    // The window stays until the model finishes, because a cancel is only a request.
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(window->isVisible());
    model.finish();
    QB_WAIT_TRUE(!window, 30000);
    EXPECT_EQ(cancels.count(), 1);
}

TEST_F(DownloadProgressWindowTest, ClosingBeforeTheFinishCancelsAndAfterItDoesNot) {
    DownloadProgressViewModel model(false, clock());
    model.start(QStringLiteral("a.bin"), 100);
    QPointer<DownloadProgressWindow> window = DownloadProgressWindow::show(&owner_, &model);
    QSignalSpy cancels(&model, &DownloadProgressViewModel::cancelRequested);
    // Unlike Escape, closing removes the window without waiting for finish(), and still sends
    // exactly one cancel.
    window->close();
    EXPECT_EQ(cancels.count(), 1);
    QB_WAIT_TRUE(!window, 30000);

    DownloadProgressViewModel finished(false, clock());
    finished.start(QStringLiteral("b.bin"), 100);
    QPointer<DownloadProgressWindow> second = DownloadProgressWindow::show(&owner_, &finished);
    // Attached before finish() so that a cancel sent while the window closes itself would be
    // counted.
    QSignalSpy none(&finished, &DownloadProgressViewModel::cancelRequested);
    finished.finish();
    QB_WAIT_TRUE(!second, 30000);
    EXPECT_EQ(none.count(), 0);
}

TEST_F(DownloadProgressWindowTest, TheConversationFollowsItsLastLine) {
    DownloadProgressViewModel model(true, clock());
    model.start(QStringLiteral("a.bin"), 100);
    QPointer<DownloadProgressWindow> window = DownloadProgressWindow::show(&owner_, &model);
    auto* box = window->findChild<QPlainTextEdit*>(QStringLiteral("ConversationBox"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    // Enough lines to overflow the box, so that the scroll position below has to move off 0.
    for (int i = 0; i < 100; ++i)
        model.appendLogLine(QStringLiteral("250 line %1").arg(i));
    QB_WAIT_TRUE(box->toPlainText().endsWith(QStringLiteral("250 line 99")), 30000);
    // The text cursor sits on the newest line, which keeps that line in view.
    EXPECT_EQ(box->textCursor().block().text(), QStringLiteral("250 line 99"));
    EXPECT_GT(box->verticalScrollBar()->value(), 0);
    model.finish();
    QB_WAIT_TRUE(!window, 30000);
}

} // namespace
} // namespace qb
