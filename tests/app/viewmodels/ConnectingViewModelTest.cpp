/*
 * Drives ConnectingViewModel through its two states: connecting, where the button cancels, and
 * error, where the same button closes. Signal spies separate a cancel request from a close, and
 * the remaining checks follow the texts, the close task and the conversation log. Close completion
 * and log lines from other threads arrive through the event loop, so those tests wait for it.
 */
#include "app/viewmodels/ConnectingViewModel.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <thread>

namespace qb {
namespace {

class ConnectingViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
    test::LanguageScope english_{"en"};
};

// Port and protocol appear in the texts as given. A null host, protocol or error text is refused
// with an exception.
TEST_F(ConnectingViewModelTest, StartsConnectingWithTheTextsOfItsProtocol) {
    ConnectingViewModel model(QStringLiteral("example.org"), 2222, QStringLiteral("SFTP"), true);
    EXPECT_EQ(model.title(), QStringLiteral("SFTP Login"));
    EXPECT_EQ(model.message(), QStringLiteral("Connecting to SFTP example.org:2222..."));
    EXPECT_EQ(model.conversationLabel(), QStringLiteral("SFTP server conversation:"));
    EXPECT_EQ(model.buttonText(), QStringLiteral("Cancel"));
    EXPECT_TRUE(model.isIndeterminate());
    EXPECT_TRUE(model.cancelEnabled());
    EXPECT_FALSE(model.isCloseMode());
    EXPECT_FALSE(model.detailsAreaVisible());
    EXPECT_THROW(ConnectingViewModel(QString(), 21, QStringLiteral("FTP"), true), ArgumentNullException);
    EXPECT_THROW(ConnectingViewModel(QStringLiteral("h"), 21, QString(), true), ArgumentNullException);
    EXPECT_THROW(model.showError(QString()), ArgumentNullException);
}

TEST_F(ConnectingViewModelTest, CancelIsRaisedOnceAndClosesAtOnce) {
    ConnectingViewModel model(QStringLiteral("h"), 21, QStringLiteral("FTP"), true);
    QSignalSpy cancels(&model, &ConnectingViewModel::cancelRequested);
    QSignalSpy closes(&model, &ConnectingViewModel::closeRequested);
    // The second call must change nothing: both signals are still counted once, and the button is
    // disabled.
    model.requestCancel();
    model.requestCancel();
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_EQ(closes.count(), 1);
    EXPECT_FALSE(model.cancelEnabled());
    EXPECT_EQ(model.message(), QStringLiteral("Cancelling FTP connection..."));
    // Closed completes from the queue, never inside the request.
    EXPECT_TRUE(model.isClosed());
    bool done = false;
    // Named, so that its captures outlive the suspended coroutine.
    auto waitingBody = [&]() -> qb::Task<void> {
        auto closed = model.closedAsync();
        co_await std::move(closed);
        done = true;
    };
    auto waiting = waitingBody();
    // The model is already closed, yet the coroutine has not finished, because completion needs a
    // turn of the event loop. The wait below provides it.
    EXPECT_FALSE(done);
    QB_WAIT_TRUE(done, 30000);
}

// An earlier cancel must not leave the error state with a dead button: showError() enables it
// again and turns it into OK.
TEST_F(ConnectingViewModelTest, ErrorStateHasAnOkThatOnlyCloses) {
    ConnectingViewModel model(QStringLiteral("h"), 21, QStringLiteral("FTPS"), false);
    EXPECT_TRUE(model.detailsAreaVisible()); // the placeholder keeps the height without a log
    model.requestCancel();                   // a cancel request before the error
    // Created after the first cancel, so the count below covers the OK press alone, which must not
    // raise another cancel.
    QSignalSpy cancels(&model, &ConnectingViewModel::cancelRequested);
    model.showError(QStringLiteral("it failed"));
    EXPECT_TRUE(model.isCloseMode());
    EXPECT_FALSE(model.isIndeterminate());
    EXPECT_TRUE(model.cancelEnabled());
    EXPECT_EQ(model.buttonText(), QStringLiteral("OK"));
    EXPECT_EQ(model.details(), QStringLiteral("it failed"));
    EXPECT_EQ(model.message(), QStringLiteral("Could not connect to the FTPS server."));
    model.requestCancel();
    EXPECT_EQ(cancels.count(), 0);
}

TEST_F(ConnectingViewModelTest, LogLinesAreDroppedWhenTheConversationIsHidden) {
    ConnectingViewModel hidden(QStringLiteral("h"), 21, QStringLiteral("FTP"), false);
    hidden.appendLogLine(QStringLiteral("USER x"));
    // Gives a queued update the chance to arrive, so an empty text means that the line was
    // dropped, not that it is late.
    QCoreApplication::processEvents();
    EXPECT_TRUE(hidden.conversationText().isEmpty());

    ConnectingViewModel shown(QStringLiteral("h"), 21, QStringLiteral("FTP"), true);
    shown.appendLogLine(QStringLiteral("220 ready"));
    EXPECT_EQ(shown.conversationText(), QStringLiteral("220 ready")); // UI thread: at once
    // A null line from another thread still counts as a line, so the text becomes "220 ready"
    // followed by a line break.
    std::thread worker([&] { shown.appendLogLine(QString()); });
    worker.join();
    // join() ensures that the append call has returned, but the text changes on the UI thread,
    // hence the wait.
    QB_WAIT_EQ(shown.conversationText(), QStringLiteral("220 ready\n"), 30000);
}

} // namespace
} // namespace qb
