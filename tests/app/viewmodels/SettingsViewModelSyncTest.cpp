/*
 * Drives the export, import and general sync operations of SettingsViewModel against fake dialogs
 * and a controller that holds each operation at a gate. A test starts an operation through a
 * command or runSyncAsync, looks at the busy and cancel state while it waits, then opens the gate,
 * cancels, closes or destroys the model and checks what is left. Controller and dialogs must be
 * set before the file commands can execute. The last tests cover the status line and the texts
 * about the last export and import.
 */
#include "app/viewmodels/Command.h"
#include "app/viewmodels/MessageRequest.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/SyncStatusProgress.h"
#include "core/configuration/Settings.h"
#include "core/logging/TransferLog.h"

#include "app/ShellTestApplication.h"
#include "app/SyncTestFakes.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <ctime>

using namespace qb;

namespace {

class SettingsViewModelSyncTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }

    // Members are destroyed in reverse order, so the model goes before the controller and dialogs
    // whose addresses the tests give it. English is fixed because the tests compare whole
    // messages.
    test::LanguageScope english{"en"};
    test::FakeSyncDialogs dialogs;
    test::BlockingSyncController controller;
    SettingsViewModel model{Settings::defaults()};
};

} // namespace

TEST_F(SettingsViewModelSyncTest, WithoutControllerTheFileCommandsAreDisabledAndDoNothing) {
    model.setSyncDialogs(&dialogs);
    EXPECT_FALSE(model.exportToFileCommand()->canExecute());
    EXPECT_FALSE(model.importFromFileCommand()->canExecute());
    // Calling the method directly goes past the command's canExecute check, so the method itself
    // has to cope with having no controller and still finish.
    test::runTask(model.exportToFileAsync());
    EXPECT_FALSE(model.isSyncBusy());
}

TEST_F(SettingsViewModelSyncTest, OneOperationAtATimeAndAFileExportCannotBeStopped) {
    model.setSyncController(&controller);
    // The spy starts before the dialogs are set, so a change caused by them counts too, along with
    // those for the start and end of the export.
    QSignalSpy busy(model.exportToFileCommand(), &Command::canExecuteChanged);
    model.setSyncDialogs(&dialogs);
    ASSERT_TRUE(model.exportToFileCommand()->canExecute());

    model.exportToFileCommand()->execute();
    ASSERT_TRUE(model.isSyncBusy());
    EXPECT_FALSE(model.isNotSyncBusy());
    // Busy and cancellable are separate states: a file export makes the model busy but leaves the
    // cancel command disabled.
    EXPECT_FALSE(model.canCancelSync());
    EXPECT_FALSE(model.exportToFileCommand()->canExecute());
    EXPECT_FALSE(model.cancelSyncCommand()->canExecute());

    // A second export, an import and an operation through the other form return at once.
    test::runTask(model.exportToFileAsync());
    test::runTask(model.importFromFileAsync());
    bool ran = false;
    // The operation is refused before its body runs, so ran stays false and the task still
    // completes normally instead of throwing.
    test::runTask(model.runSyncAsync(
        [&ran](SettingsViewModel&, ISyncDialogs&, CancellationToken) -> qb::Task<void> {
            ran = true;
            co_return;
        },
        true));
    EXPECT_FALSE(ran);
    EXPECT_EQ(controller.exports, 1);
    EXPECT_EQ(controller.imports, 0);

    // The held export can finish only now. Its end is waited for because the model need not be
    // idle as soon as the gate opens.
    controller.gate.open();
    QB_WAIT_TRUE(!model.isSyncBusy(), 30000);
    EXPECT_TRUE(model.exportToFileCommand()->canExecute());
    EXPECT_GE(busy.size(), 3);
}

TEST_F(SettingsViewModelSyncTest, AStoppedOperationEndsQuietlyAndIdle) {
    model.setSyncDialogs(&dialogs);
    test::SyncGate gate;
    std::exception_ptr failure;
    bool finished = false;
    // The coroutine takes everything as parameters and captures nothing, because the lambda object
    // is gone after this statement while the coroutine is still suspended. The referenced locals
    // are declared before run and so outlive it.
    auto run = [](SettingsViewModel& m, test::SyncGate& g, std::exception_ptr* error,
                  bool* done) -> qb::Task<void> {
        try {
            auto task = m.runSyncAsync(
                [&g](SettingsViewModel& owner, ISyncDialogs&, CancellationToken token) {
                    return test::stoppableOperation(owner, g, token, QStringLiteral("Fetching..."));
                },
                true);
            co_await std::move(task);
        } catch (...) {
            *error = std::current_exception();
        }
        *done = true;
    }(model, gate, &failure, &finished);
    // Checked with no event processing in between, so the operation must already have started and
    // set its status during the call above.
    ASSERT_TRUE(model.canCancelSync());
    EXPECT_EQ(model.syncStatusText(), QStringLiteral("Fetching..."));
    EXPECT_TRUE(model.hasSyncStatus());
    model.cancelSyncCommand()->execute();
    QB_WAIT_TRUE(finished, 30000);
    // A stop requested through the command is absorbed by runSyncAsync: the awaiting coroutine
    // sees a normal return, not OperationCanceled.
    EXPECT_FALSE(failure);
    EXPECT_FALSE(model.canCancelSync());
    EXPECT_TRUE(model.syncStatusText().isEmpty());
    EXPECT_FALSE(model.isSyncBusy());
}

// The counterpart of the quiet stop: here cancelSyncCommand is never used, so the exception counts
// as a real outcome and is passed on, yet the busy state is still cleared.
TEST_F(SettingsViewModelSyncTest, ACancellationNobodyAskedForReachesTheCaller) {
    model.setSyncDialogs(&dialogs);
    EXPECT_THROW(test::runTask(model.runSyncAsync(
                     [](SettingsViewModel&, ISyncDialogs&, CancellationToken) -> qb::Task<void> {
                         throw OperationCanceled();
                         // Never reached, but it makes the lambda a coroutine, so the exception is
                         // raised inside the task and not by the plain call.
                         co_return;
                     },
                     true)),
                 OperationCanceled);
    EXPECT_FALSE(model.isSyncBusy());
    // An empty operation is rejected with ArgumentException instead of being started.
    EXPECT_THROW(test::runTask(model.runSyncAsync(SettingsViewModel::SyncOperation(), false)),
                 ArgumentException);
}

TEST_F(SettingsViewModelSyncTest, AFailingCommandShowsTheFlowsMessageAndLetsNothingEscape) {
    model.setSyncController(&controller);
    model.setSyncDialogs(&dialogs);
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    TransferLog log(logs.filePath(QStringLiteral("transfers.log")));
    model.setLog(&log);
    controller.failure = QStringLiteral("disk full");
    // Opened in advance so that neither command waits at the gate and both go straight to the
    // failure.
    controller.gate.open();
    QSignalSpy messages(&model, &SettingsViewModel::messageRequested);
    model.exportToFileCommand()->execute();
    QB_WAIT_EQ(messages.size(), 1, 30000);
    // takeFirst empties the spy, so the next wait for a size of 1 can be met only by the import's
    // message.
    auto request = messages.takeFirst().at(0).value<MessageRequest>();
    EXPECT_EQ(request.text, QStringLiteral("Could not save the file:\ndisk full"));
    model.importFromFileCommand()->execute();
    QB_WAIT_EQ(messages.size(), 1, 30000);
    request = messages.takeFirst().at(0).value<MessageRequest>();
    EXPECT_EQ(request.text, QStringLiteral("Could not save the settings:\ndisk full"));
    EXPECT_FALSE(model.isSyncBusy());
    QFile written(log.path());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Each failure must appear once in the log, under the name of its own command, in addition to
    // the message shown to the user.
    const QString lines = QString::fromUtf8(written.readAll());
    EXPECT_EQ(lines.count(QStringLiteral("[error] Save Settings to File: disk full")), 1)
        << lines.toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("[error] Load Settings from File: disk full")), 1)
        << lines.toStdString();
}

// What the file buttons start belongs to the model: when the settings window goes with
// its model, the export it started ends with them instead of going on, later, into a
// window and dialogs that are no more.
TEST_F(SettingsViewModelSyncTest, AFileButtonsOperationEndsWithItsModel) {
    // A model on the heap can be destroyed in the middle of the export, while the fixture's
    // controller and dialogs live on to record what happened.
    auto window = std::make_unique<SettingsViewModel>(Settings::defaults());
    window->setSyncController(&controller);
    window->setSyncDialogs(&dialogs);
    window->exportToFileCommand()->execute();
    ASSERT_TRUE(window->isSyncBusy());
    ASSERT_EQ(controller.ended, 0);
    window.reset();
    // No events are processed between reset and this check, so destroying the model must itself
    // end the waiting export.
    EXPECT_EQ(controller.ended, 1) << "the export outlived its view model";
    controller.gate.open();
    QB_WAIT_EQ(controller.ended, 1, 30000);
    EXPECT_EQ(controller.passed, 0) << "the export went on after its window had gone";
}

// The settings window's close ends what its buttons started at once, and the runner is
// free again.
TEST_F(SettingsViewModelSyncTest, ClosingTheWindowEndsWhatItsButtonsStarted) {
    model.setSyncController(&controller);
    model.setSyncDialogs(&dialogs);
    model.importFromFileCommand()->execute();
    ASSERT_TRUE(model.isSyncBusy());
    model.close();
    EXPECT_FALSE(model.isSyncBusy());
    EXPECT_FALSE(model.canCancelSync());
    EXPECT_EQ(controller.ended, 1);
    controller.gate.open();
    // That something does not happen cannot be waited for, so a few short rounds of event
    // processing give a wrongly surviving import the chance to pass the gate.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(controller.passed, 0);
}

TEST_F(SettingsViewModelSyncTest, ProgressSetsTheStatusLine) {
    SyncStatusProgress progress(&model);
    QSignalSpy spy(&model, &SettingsViewModel::propertyChanged);
    progress.report(QStringLiteral("Connecting"));
    EXPECT_EQ(model.syncStatusText(), QStringLiteral("Connecting"));
    // HasSyncStatus is expected as the second notification, so a change of the status text also
    // announces the property derived from it.
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("HasSyncStatus"));
}

TEST_F(SettingsViewModelSyncTest, LastExportAndImportLines) {
    // Declared first so that it runs last: the C library rereads the restored zone.
    struct ZoneReread {
        ~ZoneReread() { tzset(); }
    } reread;
    // POSIX zone names have the sign reversed: Etc/GMT-1 is one hour ahead of UTC, so 12:00Z is
    // shown as 13:00.
    test::ScopedEnvironment zone("TZ", QByteArray("Etc/GMT-1"));
    tzset();
    Settings settings = Settings::defaults();
    settings.sync.lastExport = QStringLiteral("2024-03-01T12:00:00Z");
    settings.sync.lastExportFile = QStringLiteral("/home/ann/backup/settings.qbsync");
    settings.sync.lastImport = QStringLiteral("");
    settings.sync.lastImportFile = QStringLiteral("/home/ann/in.qbsync");
    model.reload(settings);
    // The stamp is shown in local time to the minute, and the path is cut down to its file name.
    EXPECT_EQ(model.lastExportText(), QStringLiteral("Last saved: 2024-03-01 13:00 — settings.qbsync"));
    EXPECT_FALSE(model.hasLastImport());

    // A stamp without an offset is read as UTC, giving 13:00. With +02:00, 12:00 is 10:00 UTC and
    // so 11:00 local. Text that is not a stamp is returned unchanged.
    const struct {
        const char* stored;
        const char* shown;
    } stamps[] = {{"2024-03-01T12:00:00", "2024-03-01 13:00"},
                  {"2024-03-01T12:00:00+02:00", "2024-03-01 11:00"},
                  {"yesterday at noon", "yesterday at noon"}};
    for (const auto& s : stamps)
        EXPECT_EQ(SettingsViewModel::syncStamp(QString::fromLatin1(s.stored)), QString::fromLatin1(s.shown))
            << s.stored;
    EXPECT_FALSE(SettingsViewModel::syncStamp(std::nullopt).has_value());

    {
        test::LanguageScope polish{"pl"};
        model.retranslate();
        // The stamp and file name stay the same in Polish; the inequality below shows that the
        // words around them did change.
        EXPECT_TRUE(model.lastExportText().contains(QStringLiteral("2024-03-01 13:00 — settings.qbsync")));
        EXPECT_NE(model.lastExportText(), QStringLiteral("Last saved: 2024-03-01 13:00 — settings.qbsync"));
    }
}
