/*
 * Checks the window shown while a connection is being made: its modal state, its conversation log,
 * its error state and the ways it closes. A view model on the stack feeds it lines or an error,
 * and the window reports back through cancelRequested and isClosed. The window deletes itself
 * after closing, so the tests hold it in a QPointer, which turns null at that moment. Escape
 * during the attempt asks for a cancel, whereas closing from code or confirming an error does not.
 */
#include "app/views/ConnectingWindow.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/ConnectingViewModel.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTest>
#include <gtest/gtest.h>

namespace qb {
namespace {

// The language scope stands before the owner, so English is set before a widget is built and until
// the owner is gone.
class ConnectingWindowTest : public ::testing::Test {
protected:
    // The widgets and the relay below need the application before they are built,
    // also when this test runs alone in its process.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    void SetUp() override {
        test::ensureShellTestApplication();
        owner_.resize(800, 600);
        owner_.show();
    }
    test::LanguageScope english_{"en"};
    QMainWindow owner_;
};

TEST_F(ConnectingWindowTest, OpensModalOverItsOwnerWithoutATitleBar) {
    // The last argument says whether the conversation is shown; with false a placeholder takes its
    // place.
    ConnectingViewModel model(QStringLiteral("h"), 22, QStringLiteral("SFTP"), true);
    QPointer<ConnectingWindow> window = ConnectingWindow::show(&owner_, &model);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("SFTP Login"));
    EXPECT_GE(window->width(), 420);
    auto* button = window->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(window->findChild<QPlainTextEdit*>(QStringLiteral("ConversationBox"))->isVisible());
    EXPECT_THROW(ConnectingWindow::show(nullptr, &model), ArgumentNullException);
    EXPECT_THROW(ConnectingWindow::show(&owner_, nullptr), ArgumentNullException);

    // The spy records only signals sent after it is attached, so it has to exist before the key
    // press.
    QSignalSpy cancels(&model, &ConnectingViewModel::cancelRequested);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(cancels.count(), 1);
    QB_WAIT_TRUE(!window, 30000); // closed and deleted
}

TEST_F(ConnectingWindowTest, ConversationFollowsTheLastLineAndThePlaceholderHoldsTheHeight) {
    ConnectingViewModel model(QStringLiteral("h"), 22, QStringLiteral("SFTP"), true);
    QPointer<ConnectingWindow> window = ConnectingWindow::show(&owner_, &model);
    // Far more lines than the box can show, so the last one is in view only if the box follows the
    // text.
    for (int i = 0; i < 200; ++i)
        model.appendLogLine(QStringLiteral("line %1").arg(i));
    auto* box = window->findChild<QPlainTextEdit*>(QStringLiteral("ConversationBox"));
    // The lines may reach the box after appendLogLine returns, so the last one is waited for
    // before the cursor is read.
    QB_WAIT_TRUE(box->toPlainText().endsWith(QStringLiteral("line 199")), 30000);
    EXPECT_EQ(box->textCursor().block().text(), QStringLiteral("line 199"));
    window->close();

    ConnectingViewModel quiet(QStringLiteral("h"), 22, QStringLiteral("SFTP"), false);
    QPointer<ConnectingWindow> second = ConnectingWindow::show(&owner_, &quiet);
    EXPECT_FALSE(second->findChild<QPlainTextEdit*>(QStringLiteral("ConversationBox"))->isVisible());
    EXPECT_FALSE(second->findChild<QLabel*>(QStringLiteral("ConversationLabel"))->isVisible());
    auto* placeholder = second->findChild<QLabel*>(QStringLiteral("DetailsPlaceholder"));
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->text().count(QLatin1Char('\n')), 3); // four empty lines
    second->close();
}

TEST_F(ConnectingWindowTest, ErrorStateMakesOkTheDefaultThatCloses) {
    ConnectingViewModel model(QStringLiteral("h"), 21, QStringLiteral("FTP"), true);
    QPointer<ConnectingWindow> window = ConnectingWindow::show(&owner_, &model);
    // An error ends the attempt: the cancel button turns into an enabled default OK, and the
    // message goes to the details label.
    model.showError(QStringLiteral("Could not connect"));
    auto* button = window->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    EXPECT_EQ(button->text(), QStringLiteral("OK"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->isDefault());
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("DetailsLabel"))->text(),
              QStringLiteral("Could not connect"));
    QSignalSpy cancels(&model, &ConnectingViewModel::cancelRequested);
    // Return presses the default button. It now only closes the window, so the model ends up
    // closed with no cancel counted.
    QTest::keyClick(window, Qt::Key_Return);
    QB_WAIT_TRUE(!window, 30000);
    EXPECT_EQ(cancels.count(), 0);
    EXPECT_TRUE(model.isClosed());
}

TEST_F(ConnectingWindowTest, ClosingFromElsewhereCancelsNothing) {
    ConnectingViewModel model(QStringLiteral("h"), 21, QStringLiteral("FTP"), true);
    QPointer<ConnectingWindow> window = ConnectingWindow::show(&owner_, &model);
    QSignalSpy cancels(&model, &ConnectingViewModel::cancelRequested);
    // Closing from code is not the user giving up. The model is marked closed before close
    // returns, so no wait is needed.
    window->close();
    EXPECT_EQ(cancels.count(), 0);
    EXPECT_TRUE(model.isClosed());
}

} // namespace
} // namespace qb
