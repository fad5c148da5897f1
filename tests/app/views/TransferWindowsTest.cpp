/*
 * Drives the copy, preparation and progress windows with clicks and key presses and checks the
 * answers, signals and visible state that result. The fixture gives each test a shown owner widget
 * for its windows. Copy dialogs go through answer(), which opens one, runs the test's steps and
 * waits for the task's result. Closed windows are deleted through the event queue, so deferred
 * deletes are flushed by hand before a test relies on a window being gone.
 */
#include "app/viewmodels/CopyViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/TransferProgressViewModel.h"
#include "app/views/CopyWindow.h"
#include "app/views/TransferPreparationWindow.h"
#include "app/views/TransferProgressWindow.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include "app/viewmodels/Task.h"
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace qb;

namespace {

template <typename T> T* child(QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
}

class TransferWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        owner_ = std::make_unique<QWidget>();
        owner_->resize(800, 600);
        owner_->show();
    }

    static std::shared_ptr<CopyViewModel> copyModel(const QString& target, bool choice) {
        return std::make_shared<CopyViewModel>(QStringLiteral("Copy"), QStringLiteral("Move"),
                                               QStringLiteral("Copy it?"), QStringLiteral("Move it?"), target,
                                               true, true, false, choice);
    }

    // Opens the dialog, lets drive() act on it, and returns its answer.
    bool answer(const std::shared_ptr<CopyViewModel>& model, const std::function<void(CopyWindow*)>& drive) {
        auto task = CopyWindow::showAsync(owner_.get(), model);
        // No events run between showAsync() and this lookup, so the dialog has to be a child of
        // owner_ by the time the task is returned.
        auto* window = owner_->findChild<CopyWindow*>();
        EXPECT_NE(window, nullptr);
        if (!window)
            return false;
        QCoreApplication::processEvents();
        drive(window);
        // Runs the event loop until the task ends, so drive() must have ended the dialog; one left
        // open would hang the test here.
        const bool accepted = QCoro::waitFor(task);
        // A dialog queued for deletion is destroyed now; otherwise the next answer() in a loop
        // could find the old window under owner_ instead of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return accepted;
    }

    test::LanguageScope english_{"en"};
    test::ManualDelayScheduler scheduler_;
    // Declared last, so destroyed first: windows still parented to it go before scheduler_, whose
    // address the progress models were given.
    std::unique_ptr<QWidget> owner_;
};

} // namespace

// Three spaces count as no target: neither accepting button may close the dialog, and the text is
// selected so that the next typing replaces it.
TEST_F(TransferWindowsTest, ABlankTargetKeepsTheCopyDialogOpenWithItsTextSelected) {
    auto model = copyModel(QStringLiteral("   "), false);
    model->setSeparateSessionAvailable(true);
    const bool accepted = answer(model, [](CopyWindow* window) {
        child<QPushButton>(window, "OkButton")->click();
        EXPECT_TRUE(window->isVisible());
        child<QPushButton>(window, "SeparateSessionButton")->click();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->targetBox()->selectedText(), QStringLiteral("   "));
        // Both buttons were refused, so it takes this Escape to end the task that answer() waits
        // for.
        QTest::keyClick(window, Qt::Key_Escape);
    });
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(model->separateSessionAccepted());
}

TEST_F(TransferWindowsTest, OkEnterAndTheSeparateSessionAcceptAndCloseDoesNot) {
    const struct {
        const char* name;
        std::function<void(TransferWindowsTest*, CopyWindow*)> drive;
        bool accepted;
    } cases[] = {
        {"ok", [](TransferWindowsTest* t, CopyWindow* w) { child<QPushButton>(w, "OkButton")->click(); }, true},
        {"enter", [](TransferWindowsTest*, CopyWindow* w) { QTest::keyClick(w->targetBox(), Qt::Key_Return); }, true},
        {"session",
         [](TransferWindowsTest* t, CopyWindow* w) { child<QPushButton>(w, "SeparateSessionButton")->click(); },
         true},
        {"close", [](TransferWindowsTest*, CopyWindow* w) { w->close(); }, false},
        {"cancel", [](TransferWindowsTest* t, CopyWindow* w) { child<QPushButton>(w, "CancelButton")->click(); },
         false},
    };
    for (const auto& c : cases) {
        // A fresh model for each row, since the flag set by the session row would otherwise still
        // be set for the close and cancel rows after it.
        auto model = copyModel(QStringLiteral("/target"), false);
        model->setSeparateSessionAvailable(true);
        EXPECT_EQ(answer(model, [&](CopyWindow* window) { c.drive(this, window); }), c.accepted) << c.name;
        // The row's name decides the expected flag: "session" expects true, while "ok" and "enter"
        // also accept the dialog but expect false.
        EXPECT_EQ(model->separateSessionAccepted(), QString::fromLatin1(c.name) == QLatin1String("session")) << c.name;
    }
}

TEST_F(TransferWindowsTest, ChoosingMoveRetitlesTheDialogAndHidesTheIgnoreRulesWhichKeepTheirState) {
    auto model = copyModel(QStringLiteral("/target"), true);
    answer(model, [this, &model](CopyWindow* window) {
        auto* rules = child<QCheckBox>(window, "QbignoreCheck");
        auto* question = child<QLabel>(window, "QuestionText");
        EXPECT_TRUE(child<QWidget>(window, "OperationChoice")->isVisible());
        EXPECT_FALSE(child<QPushButton>(window, "SeparateSessionButton")->isVisible());
        // Unchecked before the switch to Move, so that the check after switching back shows that
        // hiding the box did not reset it.
        rules->setChecked(false);
        child<QRadioButton>(window, "MoveChoice")->click();
        EXPECT_TRUE(model->isMove());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Move"));
        EXPECT_EQ(question->text(), QStringLiteral("Move it?"));
        EXPECT_FALSE(rules->isVisible());
        child<QRadioButton>(window, "CopyChoice")->click();
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Copy"));
        EXPECT_TRUE(rules->isVisible());
        EXPECT_FALSE(rules->isChecked());
        // End drops any selection and moves the cursor behind the text, so the typing appends and
        // "/target" becomes "/target/more".
        QTest::keyClick(window->targetBox(), Qt::Key_End);
        QTest::keyClicks(window->targetBox(), QStringLiteral("/more"));
        QTest::keyClick(window, Qt::Key_Escape);
    });
    // Escape rejected the dialog, yet the edited target and the cleared box are in the model:
    // changes reach it without acceptance.
    EXPECT_EQ(model->target(), QStringLiteral("/target/more"));
    EXPECT_FALSE(model->qbignoreChecked());
    EXPECT_THROW(CopyWindow::create(nullptr, model), ArgumentNullException);
    EXPECT_THROW(CopyWindow::create(owner_.get(), nullptr), ArgumentNullException);
}

TEST_F(TransferWindowsTest, PreparationWindowHeightFollowsTheLogAndTheHeading) {
    // The rows add up: the base is 220, the log adds 200 and a non-empty heading adds 48, so both
    // together give 220 + 200 + 48 = 468.
    const struct {
        bool log;
        const char* heading;
        int height;
    } cases[] = {{false, "", 220}, {true, "", 420}, {false, "Heading", 268}, {true, "Heading", 468}};
    for (const auto& c : cases) {
        auto model = std::make_shared<TransferPreparationViewModel>(std::nullopt, c.log);
        model->setHeading(QString::fromLatin1(c.heading));
        QPointer<TransferPreparationWindow> window = TransferPreparationWindow::create(owner_.get(), model);
        EXPECT_EQ(window->minimumHeight(), c.height) << c.log << c.heading;
        EXPECT_EQ(window->height(), c.height) << c.log << c.heading;
        delete window;
    }
}

// Escape only sends a request here; the window stays open until the model's finish(). The second
// press adds no signal, so the count stays at 1.
TEST_F(TransferWindowsTest, EscapeAsksToCancelAndOnlyTheFinishedModelClosesThePreparationWindow) {
    auto model = std::make_shared<TransferPreparationViewModel>();
    QSignalSpy cancelled(model.get(), &TransferPreparationViewModel::cancelRequested);
    QPointer<TransferPreparationWindow> window = TransferPreparationWindow::show(owner_.get(), model);
    ASSERT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isModal());
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("CancelButton"))->isEnabled());
    model->finish();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(cancelled.count(), 1);
}

// Unlike the preparation window, this one closes on close() before the model has finished. The
// click has already asked for the cancel, so the close adds no second signal.
TEST_F(TransferWindowsTest, ClosingTheProgressWindowWhileACopyRunsCancelsItOnce) {
    auto model = std::make_shared<TransferProgressViewModel>(&scheduler_);
    QSignalSpy cancelled(model.get(), &TransferProgressViewModel::cancelRequested);
    QPointer<TransferProgressWindow> window = TransferProgressWindow::show(owner_.get(), model);
    ASSERT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    window->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    window->close();
    EXPECT_EQ(cancelled.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());

    // A finished model closes its window without a cancellation.
    auto done = std::make_shared<TransferProgressViewModel>(&scheduler_);
    QSignalSpy notCancelled(done.get(), &TransferProgressViewModel::cancelRequested);
    QPointer<TransferProgressWindow> second = TransferProgressWindow::show(owner_.get(), done);
    done->finish();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(notCancelled.count(), 0);
}
