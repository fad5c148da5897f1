/*
 * Checks how windows on a running delete session treat closing, Escape and questions. The delete
 * works on a real folder in a temporary directory, through a file system that holds deletes at a
 * gate, so a session stays in progress until it is cancelled. Closing or Escape during the run
 * requests the cancel; the tests then wait for the session to finish and look at the windows and
 * at the folder. Windows are tracked with QPointer because they delete themselves once closed.
 */
#include "app/views/RemoteOperationSessionWindow.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/RemoteOperationSessionViewModel.h"
#include "core/Exception.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qb {
namespace {

// A delete that hangs at the gate until it is cancelled or released, on the local disk:
// the session's window behaves the same for every file system.
class RemoteOperationSessionWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // The windows here have no parent, so closing the last one would otherwise make Qt quit
        // the application while tests still need its event loop.
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(root_.isValid());
        QDir().mkpath(root_.filePath(QStringLiteral("victim")));
        // Set before any session starts, so that no delete can slip past the gate. The entry is
        // read only after the folder exists, since the session is built from that stat result.
        fileSystem_->blockDeletes = true;
        entry_ = fileSystem_->stat(root_.filePath(QStringLiteral("victim")), {});
    }

    // Building a session does not start the delete; showing a window for it does.
    std::shared_ptr<RemoteOperationSessionViewModel> session() {
        return std::make_shared<RemoteOperationSessionViewModel>(fileSystem_, QList<FileEntry>{entry_},
                                                                 std::nullopt, GeneralSettings{}, scheduler_);
    }

    static QString status(QWidget* window) {
        return window->findChild<QLabel*>(QStringLiteral("StatusLabel"))->text();
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    std::shared_ptr<test::BlockingFileSystem> fileSystem_ = std::make_shared<test::BlockingFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    FileEntry entry_;
};

TEST_F(RemoteOperationSessionWindowTest, ClosingDuringTheRunCancelsAndGoesWhenTheSessionEnds) {
    auto running = session();
    QPointer<RemoteOperationSessionWindow> window = RemoteOperationSessionWindow::show(nullptr, running);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Separate session \u2014 Deleting: victim"));
    // Waits until the delete really stands at the gate, so the close below meets a run in progress
    // and not one still starting.
    QB_WAIT_TRUE(fileSystem_->gate()->entered() == 1, 30000);
    EXPECT_TRUE(window->findChild<QPushButton*>(QStringLiteral("CancelButton"))->isVisible());
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("CloseButton"))->isVisible());

    // Showing the same session again starts no second run.
    QPointer<RemoteOperationSessionWindow> second = RemoteOperationSessionWindow::show(nullptr, running);
    // That something does not happen cannot be waited for, so the test leaves a second run 200 ms
    // to show up.
    QTest::qWait(200);
    EXPECT_EQ(fileSystem_->gate()->entered(), 1);
    second->findChild<QPushButton*>(QStringLiteral("CancelButton"))->setEnabled(false);

    // The first close is refused and turned into a cancel request: the window stays visible until
    // the session has ended.
    window->close();
    EXPECT_TRUE(window->isVisible());
    QB_WAIT_TRUE(!window, 10000); // gone once the session ended
    // The test's own shared pointer keeps the session readable after its window is gone.
    EXPECT_EQ(running->statusText(), QStringLiteral("Delete cancelled"));
    EXPECT_TRUE(QFileInfo::exists(root_.filePath(QStringLiteral("victim"))));
    // Only the window that was asked to close disappears. The other one on the same session stays,
    // now with Close in place of Cancel, and its close() takes effect at once.
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->findChild<QPushButton*>(QStringLiteral("CloseButton"))->isVisible());
    EXPECT_EQ(status(second), QStringLiteral("Delete cancelled"));
    second->close();
    QB_WAIT_TRUE(!second, 30000);
}

TEST_F(RemoteOperationSessionWindowTest, EscapeCancelsWhileRunningAndClosesAfterwards) {
    auto running = session();
    QPointer<RemoteOperationSessionWindow> window = RemoteOperationSessionWindow::show(nullptr, running);
    QB_WAIT_TRUE(fileSystem_->gate()->entered() == 1, 30000);
    window->activateWindow();
    // Qt matches shortcuts only in the active window, so the key is sent once activation is
    // confirmed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(running->isCancelRequested());
    QB_WAIT_TRUE(running->isFinished(), 10000);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible()); // Escape asked to cancel, not to close
    QTest::keyClick(window, Qt::Key_Escape);
    QB_WAIT_TRUE(!window, 30000);
}

TEST_F(RemoteOperationSessionWindowTest, QuestionsAfterACancelAreAnsweredWithTheirCancelIndex) {
    auto running = session();
    QPointer<RemoteOperationSessionWindow> window = RemoteOperationSessionWindow::show(nullptr, running);
    running->requestCancel();
    // Neither of the two button indices, so a value that was never assigned cannot pass for an
    // answer.
    int answer = -5;
    // Named, so that its captures outlive the suspended coroutine.
    auto askingBody = [&]() -> qb::Task<void> {
        // The two indices differ, 0 and 1, so the answer 1 shows which of them a cancelled session
        // returns, without anyone pressing a button.
        auto asked = window->showMessageAsync(QStringLiteral("t"), QStringLiteral("m"),
                                              QStringList{QStringLiteral("a"), QStringLiteral("b")}, 0, 1,
                                              MessageIcon::Question);
        answer = co_await std::move(asked);
    };
    auto asking = askingBody();
    QB_WAIT_EQ(answer, 1, 30000);
    // Once the session is finished, close() closes the window instead of asking for another
    // cancel.
    QB_WAIT_TRUE(running->isFinished(), 10000);
    window->close();
}

} // namespace
} // namespace qb
