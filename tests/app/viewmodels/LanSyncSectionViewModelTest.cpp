/*
 * Exercises the local-network section of the settings window against a fake service, a recording
 * sync controller, scripted message boxes and a scripted owner for questions and pairing dialogs.
 * A test puts peers and status into the fake service, builds the section through the fixture's
 * open(), acts through a command, a switch or an async method, and then compares the service's
 * call list, the questions, the messages and the rows. Operations are asynchronous and report
 * through the shared settings object's busy flag, so checks come after waitIdle(), runTask() or a
 * wait on a condition. Failures and answers have to be armed before the action that uses them.
 */
#include "app/viewmodels/LanSyncSectionViewModel.h"

#include "app/LanSectionFakes.h"
#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/SyncDialogsDouble.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/LanPeerRowViewModel.h"
#include "app/viewmodels/LanTexts.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "core/configuration/Settings.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "network/lan/LanExceptions.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qb;

namespace {

// The digit ends up as the first character of the key, which is what keysOf() reads back; two
// peers made with the same digit therefore count as the same computer, whatever their names.
LanPeerInfo peer(char digit, const QString& name, bool sharePasswords = false) {
    LanPeerInfo info = test::pairedPeer(digit, name, QStringLiteral("linux"), sharePasswords);
    info.address = QStringLiteral("192.0.2.7");
    return info;
}

// The state stays Running even when a problem is given, because the two are independent: peer('a')
// on a service with running(LanProblem::Broken) still has a row, only its commands are off.
LanServiceStatus running(LanProblem problem = LanProblem::None) {
    LanServiceStatus status;
    status.state = LanServiceState::Running;
    status.problem = problem;
    return status;
}

// Keeps the order of the rows, so a comparison checks both which computers are shown and where:
// Cedar before Ash gives "c", "a".
QStringList keysOf(const LanSyncSectionViewModel& section) {
    QStringList keys;
    for (const LanPeerRowViewModel* row : section.rows())
        keys.append(row->peer().key.left(1));
    return keys;
}

// Shared setup for the tests. The section holds raw pointers to the service, controller and
// scheduler, so a test must let its section go before the fixture ends; a local unique_ptr from
// open() does that, as the test body finishes before TearDown() and the members' destruction.
class LanSyncSectionViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // A fatal failure here keeps the test body from running, so no test works with a log that
        // has no directory.
        ASSERT_TRUE(logs_.isValid());
        // A running service without a problem is the starting point; tests that need another
        // status replace it before they call open().
        service->setStatus(running());
        settings.setSyncController(&controller);
        settings.setSyncDialogs(&dialogs);
    }
    // A quiet retry may still run on the pool; the service must outlive it.
    void TearDown() override { BlockingWorkPool::instance()->waitForDone(); }

    // A section as the settings window shows it: attached and owned.
    std::unique_ptr<LanSyncSectionViewModel> open() {
        // PairingOptions is passed explicitly here, while the argument checks in
        // MissingArgumentsAreNamed use the shorter constructor call with its default.
        auto section = std::make_unique<LanSyncSectionViewModel>(service.get(), &controller, &scheduler,
                                                                 PairingOptions{});
        section->setLog(&log);
        // Attaching joins the section to the settings object whose busy flag, status text and
        // cancellation the tests watch. It comes before updateAvailability(), which brings the
        // commands up to date with that state.
        section->attach(&settings);
        section->setDialogOwner(&owner);
        section->updateAvailability();
        return section;
    }
    // Returns as soon as the flag is clear, so it only waits for an operation that was already
    // marked busy when the setter or command returned. It also runs the event loop, which the
    // asynchronous steps need to finish.
    void waitIdle() { QB_WAIT_TRUE(!settings.isSyncBusy(), 30000); }
    // Used before checking that something did not happen, where there is no condition to wait for.
    // Several rounds let an event handled in one round post another that is handled in the next;
    // each round is limited to 10 ms, so this stays short.
    void drain() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Returns the texts of the message boxes in the order shown, so comparing with a one-element
    // list also proves that no further message appeared.
    QStringList messageTexts() const {
        QStringList texts;
        for (const auto& message : dialogs.messages)
            texts.append(message.text);
        return texts;
    }

    // Declared first, so English is set before the other members are built and stays until they
    // are destroyed; many expectations below compare literal English texts.
    test::LanguageScope english_{"en"};
    QTemporaryDir logs_;
    // Built from logs_, so it must stay declared after it; members are constructed in the order of
    // declaration.
    TransferLog log{logs_.filePath(QStringLiteral("transfers.log"))};
    std::shared_ptr<test::FakeLanService> service = std::make_shared<test::FakeLanService>();
    test::RecordingPeerSyncController controller;
    test::ManualDelayScheduler scheduler;
    test::ScriptedSyncDialogs dialogs;
    test::FakeLanSectionDialogs owner;
    // Declared last and therefore destroyed first, while the controller and dialogs that SetUp()
    // handed to it still exist.
    SettingsViewModel settings{Settings::defaults()};
};

} // namespace

TEST_F(LanSyncSectionViewModelTest, MissingArgumentsAreNamed) {
    // Returns the message of the expected exception, or an empty string when nothing was thrown,
    // so a missing check fails the contains() below. Any other exception type escapes and fails
    // the test.
    auto named = [](const std::function<void()>& make) {
        try {
            make();
        } catch (const ArgumentNullException& e) {
            return e.message();
        }
        return QString();
    };
    // Each call leaves out exactly one argument, so the name in the message must belong to that
    // one and cannot come from a check on another.
    EXPECT_TRUE(named([&] {
                    LanSyncSectionViewModel(nullptr, &controller, &scheduler);
                }).contains(QStringLiteral("lan")));
    EXPECT_TRUE(named([&] {
                    LanSyncSectionViewModel(service.get(), nullptr, &scheduler);
                }).contains(QStringLiteral("sync")));
    EXPECT_TRUE(named([&] {
                    LanSyncSectionViewModel(service.get(), &controller, nullptr);
                }).contains(QStringLiteral("scheduler")));
    auto section = open();
    EXPECT_THROW(section->attach(nullptr), ArgumentNullException);
    // The failure of an asynchronous method surfaces through runTask(), which hands the task's
    // exception to the caller.
    EXPECT_THROW(test::runTask(section->unpairAsync(nullptr)), ArgumentNullException);
}

TEST_F(LanSyncSectionViewModelTest, RowsFollowTheServiceAndKeepTheirObjectsAndPendingSwitches) {
    service->setPeers({peer('c', QStringLiteral("Cedar")), peer('a', QStringLiteral("Ash"))});
    auto section = open();
    ASSERT_EQ(keysOf(*section), (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
    // The pointers are kept to compare object identity after the refresh; equal names or keys
    // would not show that a row was reused.
    LanPeerRowViewModel* cedar = section->rows()[0];
    LanPeerRowViewModel* ash = section->rows()[1];

    // Ash's switch is flipped and its question is still open.
    owner.holdConfirmations = true;
    ash->setSharePasswords(true);
    // The question is asked asynchronously, so the test has to see it before it changes the peers;
    // otherwise the switch might not be pending yet.
    QB_WAIT_EQ(owner.questions.size(), qsizetype(1), 30000);
    EXPECT_TRUE(ash->isShareChangePending());

    // Three changes at once: the order is turned round, Birch is new and Cedar has another name.
    // The service still says that Ash does not share, so a row that simply copied the peer would
    // lose the pending switch.
    service->setPeers({peer('a', QStringLiteral("Ash")), peer('b', QStringLiteral("Birch")),
                       peer('c', QStringLiteral("Cedar 2"))});
    section->refresh();
    ASSERT_EQ(keysOf(*section), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // Ash moved from index 1 to 0 and Cedar from 0 to 2, yet both are the same objects, found
    // again by key and not by position.
    EXPECT_EQ(section->rows()[0], ash);
    EXPECT_EQ(section->rows()[2], cedar);
    EXPECT_EQ(cedar->name(), QStringLiteral("Cedar 2"));
    EXPECT_TRUE(ash->sharePasswords()) << "a pending switch stays as the user set it";

    // Declined: the switch goes back and follows the service again.
    owner.confirmGate.open();
    // No answer was scripted, which the fake owner treats as a refusal once its gate opens.
    waitIdle();
    EXPECT_FALSE(ash->sharePasswords());
    EXPECT_FALSE(ash->isShareChangePending());

    // A key in other letter case is another computer; a computer that went loses its row.
    LanPeerInfo upper = peer('a', QStringLiteral("ASH"));
    // Only the letter case of the key differs from Ash's. Comparing keys without regard to case
    // would merge the two and leave one row where two are expected.
    upper.key = upper.key.toUpper();
    service->setPeers({peer('a', QStringLiteral("Ash")), upper});
    section->refresh();
    ASSERT_EQ(section->rows().size(), 2);
    // Ash's row survives a second refresh, while Birch and Cedar are gone from the list.
    EXPECT_EQ(section->rows()[0], ash);
    EXPECT_EQ(section->rows()[1]->name(), QStringLiteral("ASH"));
}

TEST_F(LanSyncSectionViewModelTest, SharingOnAsksFirstAndOffAsksNothing) {
    service->setPeers({peer('a', QStringLiteral("Ash"))});
    auto section = open();
    LanPeerRowViewModel* ash = section->rows()[0];

    ash->setSharePasswords(true);
    waitIdle();
    ASSERT_EQ(owner.questions.size(), 1);
    EXPECT_EQ(owner.questions[0].title, Loc::tr(QStringLiteral("sync.lan.share_passwords_title")));
    EXPECT_TRUE(owner.questions[0].text.contains(QStringLiteral("“Ash”")));
    EXPECT_EQ(owner.questions[0].confirmText, QStringLiteral("Share"));
    EXPECT_FALSE(ash->sharePasswords()) << "declined";
    // The calls are joined into one text because recorded entries also carry the key and value.
    // contains() on the list compares whole entries and would not find the bare method name, so
    // the check would pass for the wrong reason.
    EXPECT_FALSE(service->calls().join(u'|').contains(QStringLiteral("setSharePasswords")));

    // One yes for the next question. Tests set the list again before each question they want
    // confirmed.
    owner.answers = {true};
    ash->setSharePasswords(true);
    waitIdle();
    // The trailing 1 is the new value, so this checks the computer and the direction of the change
    // in one entry; turning it off records 0.
    EXPECT_TRUE(service->calls().contains(QStringLiteral("setSharePasswords %1 1").arg(ash->peer().key)));
    EXPECT_TRUE(ash->sharePasswords());
    // The row's peer is read again from the service after the change, so the switch and the stored
    // value agree.
    EXPECT_TRUE(ash->peer().sharePasswords);
    // The button for refreshing passwords depends on some computer sharing: it appears with Ash's
    // switch and goes again below, as Ash is the only peer.
    EXPECT_TRUE(section->showsRefreshPasswords());

    ash->setSharePasswords(false);
    waitIdle();
    // Two questions in total: the declined one and the confirmed one.
    EXPECT_EQ(owner.questions.size(), 2) << "turning sharing off asks nothing";
    EXPECT_TRUE(service->calls().contains(QStringLiteral("setSharePasswords %1 0").arg(ash->peer().key)));
    EXPECT_FALSE(ash->sharePasswords());
    EXPECT_FALSE(section->showsRefreshPasswords());

    // A change the service could not store puts the switch back and says why.
    service->failNext(QStringLiteral("setSharePasswords"),
                      std::make_exception_ptr(
                          FileSystemException(FileSystemExceptionKind::IoError, {}, QStringLiteral("disk"))));
    owner.answers = {true};
    ash->setSharePasswords(true);
    waitIdle();
    // The question was confirmed, but the service still has the old value, and the switch shows
    // what the service has.
    EXPECT_FALSE(ash->sharePasswords());
    ASSERT_EQ(dialogs.messages.size(), 1);
    // A file system error while storing gets the text about saving, not the exception's own
    // "disk".
    EXPECT_EQ(dialogs.messages[0].text, Loc::tr(QStringLiteral("settings.sync.lan_save_error")));
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);
}

TEST_F(LanSyncSectionViewModelTest, EachProblemAllowsWhatItShould) {
    // The expected outcome for one problem: whether the section is blocked, which remedies it
    // shows, and whether pairing and changes to existing computers are possible.
    struct Case {
        LanProblem problem;
        bool blocked, retry, removeAll, pair, change;
    };
    // Pairing and changes are separate columns because PortsBusy parts them: no new pairing, but
    // existing computers can still be synchronized, unpaired and switched. That problem also
    // offers a retry without blocking the section.
    const Case cases[] = {
        {LanProblem::None, false, false, false, true, true},
        {LanProblem::NotOwner, true, false, false, false, false},
        {LanProblem::KeyUnavailable, true, true, false, false, false},
        {LanProblem::Broken, true, false, true, false, false},
        {LanProblem::NewerFile, true, false, true, false, false},
        {LanProblem::PortsBusy, false, true, false, false, true},
    };
    for (const Case& c : cases) {
        // Adds the problem's number to a failure, since the same checks run for each row of the
        // table.
        SCOPED_TRACE(int(c.problem));
        service->setStatus(running(c.problem));
        // The previous round left Ash in the service; without this the check of the empty state
        // would see a row.
        service->setPeers({});
        auto section = open();
        EXPECT_EQ(section->isBlocked(), c.blocked);
        // There are no rows here, so only the blocking decides. With KeyUnavailable, for example,
        // isEmpty() is false although the list is empty, because the problem text takes the place
        // of the empty text.
        EXPECT_EQ(section->isEmpty(), !c.blocked) << "the empty text is hidden while blocked";
        EXPECT_EQ(section->hasProblem(), c.problem != LanProblem::None);
        EXPECT_EQ(section->problemText().isEmpty(), c.problem == LanProblem::None);
        EXPECT_EQ(section->showsRetry(), c.retry);
        EXPECT_EQ(section->showsRemoveAll(), c.removeAll);

        // The row's commands can only be checked with a computer in the list, so the peer is added
        // after the checks of the empty state.
        service->setPeers({peer('a', QStringLiteral("Ash"))});
        section->refresh();
        LanPeerRowViewModel* ash = section->rows()[0];
        EXPECT_EQ(section->pairCommand()->canExecute(), c.pair);
        EXPECT_EQ(section->canChangeServing(), c.change);
        EXPECT_EQ(ash->syncNowCommand()->canExecute(), c.change);
        EXPECT_EQ(ash->unpairCommand()->canExecute(), c.change);
        // Sharing is off for Ash, so this is about turning it on; the controller has the passwords
        // group selected by default, which leaves the problem as the deciding condition.
        EXPECT_EQ(ash->canSharePasswords(), c.change);
        // The remedies stay usable while the problem blocks everything else.
        EXPECT_TRUE(section->retryCommand()->canExecute());
        // Being shown and being executable are separate: with LanProblem::None both remedies are
        // hidden, yet their commands can still run.
        EXPECT_TRUE(section->removeAllCommand()->canExecute());
    }
    service->setStatus(running(LanProblem::PortsBusy));
    auto section = open();
    EXPECT_TRUE(section->problemText().contains(QStringLiteral("(28217, 28218, 28219, 28220)")));
}

TEST_F(LanSyncSectionViewModelTest, RemovePairingsWorksWhileBlocked) {
    service->setStatus(running(LanProblem::Broken));
    service->setPeers({peer('a', QStringLiteral("Ash"))});
    auto section = open();
    owner.answers = {true};
    section->removeAllCommand()->execute();
    // execute() returns before the work is done, so the command becoming executable again serves
    // as the sign that it has finished.
    QB_WAIT_TRUE(section->removeAllCommand()->canExecute(), 30000);
    ASSERT_EQ(owner.questions.size(), 1);
    EXPECT_EQ(owner.questions[0].title, QStringLiteral("Remove Pairings"));
    EXPECT_EQ(owner.questions[0].confirmText, QStringLiteral("Remove"));
    EXPECT_TRUE(service->calls().contains(QStringLiteral("removeAll")));
    // Both the rows and the problem come from the service, so this also shows that the section
    // reads it again after the removal.
    EXPECT_TRUE(section->rows().isEmpty());
    EXPECT_FALSE(section->hasProblem());
}

TEST_F(LanSyncSectionViewModelTest, TryAgainNamesAProblemThatStayedOnce) {
    service->setStatus(running(LanProblem::KeyUnavailable));
    auto section = open();
    test::runTask(section->retryAsync());
    // The first retry leaves KeyUnavailable in place, and the message repeats the section's own
    // problem text. The comparison with a one-element list rules out a second message.
    EXPECT_EQ(messageTexts(), QStringList{section->problemText()});
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Computers on the local network"));

    // Makes the next retry cure the problem.
    service->problemAfterRetry = LanProblem::None;
    test::runTask(section->retryAsync());
    EXPECT_EQ(dialogs.messages.size(), 1) << "a cured problem needs no message";
    EXPECT_FALSE(section->hasProblem());
    // One call for each explicit retry. A third would mean that opening the section with
    // KeyUnavailable had started a quiet retry too.
    EXPECT_EQ(service->calls().count(QStringLiteral("retry")), 2);
}

TEST_F(LanSyncSectionViewModelTest, AQuietRetryStartsForAnotherOwnerOrAStoppedService) {
    struct Case {
        LanServiceState state;
        LanProblem problem;
        bool retries;
    };
    // A stopped service retries only without a problem, and a running one only when another owner
    // holds it. Off with Broken is listed because the state alone must not be enough: that problem
    // needs the user's decision.
    const Case cases[] = {{LanServiceState::Off, LanProblem::None, true},
                          {LanServiceState::Running, LanProblem::NotOwner, true},
                          {LanServiceState::Running, LanProblem::None, false},
                          {LanServiceState::Off, LanProblem::Broken, false}};
    for (const Case& c : cases) {
        // A new service for each case, as the call list would otherwise still hold the retry of an
        // earlier case.
        auto fresh = std::make_shared<test::FakeLanService>();
        LanServiceStatus status;
        status.state = c.state;
        status.problem = c.problem;
        fresh->setStatus(status);
        // A failing retry is swallowed.
        fresh->failNext(QStringLiteral("retry"),
                        std::make_exception_ptr(LanSyncException(LanError::NotOwner)));
        // Neither attach() nor updateAvailability() is called, so the quiet retry must start from
        // the constructor itself.
        LanSyncSectionViewModel section(fresh.get(), &controller, &scheduler, PairingOptions{});
        drain();
        // Cases that expect no retry pass this wait at once; for them the drain() before it is
        // what gives an unwanted retry time to show up.
        QB_WAIT_TRUE(!c.retries || fresh->calls().contains(QStringLiteral("retry")), 30000);
        EXPECT_EQ(fresh->calls().contains(QStringLiteral("retry")), c.retries)
            << int(c.state) << int(c.problem);
    }
}

TEST_F(LanSyncSectionViewModelTest, ChangesFromOtherThreadsArriveUntilDisposed) {
    // Opened while the list is still empty, so Ash's row can only come from a change notice and
    // not from the first read.
    auto section = open();
    service->setPeers({peer('a', QStringLiteral("Ash"))});
    service->raiseChangedOnAnotherThread();
    // The notice is raised on another thread and the rows change on this one, so the test has to
    // run its event loop until it has arrived.
    QB_WAIT_EQ(section->rows().size(), qsizetype(1), 30000);

    section->dispose();
    // Disposing twice is allowed, and the handler count of 0 after it shows that the section has
    // unsubscribed from the service.
    section->dispose();
    EXPECT_EQ(service->handlerCount(), 0);
    service->setPeers({peer('a', QStringLiteral("Ash")), peer('b', QStringLiteral("Birch"))});
    // The service now has two computers, but a direct refresh() after the disposal must leave the
    // one row alone.
    section->refresh();
    drain();
    EXPECT_EQ(section->rows().size(), 1) << "a disposed section stays as it was";
}

TEST_F(LanSyncSectionViewModelTest, TheServingSwitchShowsTheServicesValue) {
    LanServiceStatus status = running();
    status.serving = true;
    service->setStatus(status);
    auto section = open();
    EXPECT_TRUE(section->serving());

    section->setServing(false);
    waitIdle();
    // The value reached the service before the switch is judged; the switch then shows what the
    // service reports back.
    EXPECT_TRUE(service->calls().contains(QStringLiteral("setServing 0")));
    EXPECT_FALSE(section->serving());

    service->failNext(QStringLiteral("setServing"),
                      std::make_exception_ptr(LanSyncException(LanError::Unknown)));
    section->setServing(true);
    waitIdle();
    EXPECT_FALSE(section->serving()) << "back to what the service has";
    // The earlier successful change produced no message, so the failed one is the only entry.
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Computers on the local network"));
    EXPECT_EQ(dialogs.messages[0].text, Loc::tr(QStringLiteral("sync.lan.error.unavailable")));

    // While another operation runs the switch changes nothing and goes back at once.
    service->setPeers({peer('a', QStringLiteral("Ash"))});
    section->refresh();
    // Keeps the pull running until it is cancelled, so the section stays busy for the checks that
    // follow.
    controller.holdPull = true;
    section->rows()[0]->syncNowCommand()->execute();
    ASSERT_TRUE(settings.isSyncBusy());
    EXPECT_FALSE(section->canChangeServing());
    // Taken after the refresh and the start of the pull, so only calls caused by the switch would
    // raise the number.
    const qsizetype callsBefore = service->calls().size();
    section->setServing(true);
    // Checked without any wait: the refused change has to be undone before setServing() returns.
    EXPECT_FALSE(section->serving());
    settings.cancelSync();
    waitIdle();
    EXPECT_EQ(service->calls().size(), callsBefore);
}

TEST_F(LanSyncSectionViewModelTest, SynchronizeNowPullsThroughTheRunnerAndCanBeStopped) {
    service->setPeers({peer('a', QStringLiteral("Ash"))});
    auto section = open();
    LanPeerRowViewModel* ash = section->rows()[0];
    controller.holdPull = true;
    ash->syncNowCommand()->execute();
    // No wait before this check either, as the busy flag must be set by the time execute()
    // returns; otherwise a second click could start another operation.
    ASSERT_TRUE(settings.isSyncBusy());
    EXPECT_TRUE(settings.canCancelSync());
    // The text comes from the controller's progress report and reaches the settings window through
    // the runner.
    EXPECT_EQ(settings.syncStatusText(), QStringLiteral("pulling Ash"));
    EXPECT_EQ(controller.pulled, QStringList{ash->peer().key});
    // Everything else waits.
    EXPECT_FALSE(ash->syncNowCommand()->canExecute());
    EXPECT_FALSE(section->pairCommand()->canExecute());
    EXPECT_FALSE(section->retryCommand()->canExecute());
    EXPECT_FALSE(ash->canSharePasswords());

    settings.cancelSync();
    waitIdle();
    // Stopping is the user's own choice, so unlike a failure it brings no message, and the status
    // text is cleared.
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(settings.syncStatusText().isEmpty());
    // Waited for and not checked at once, because the command may become available slightly later
    // than the busy flag clears.
    QB_WAIT_TRUE(ash->syncNowCommand()->canExecute(), 30000);
}

TEST_F(LanSyncSectionViewModelTest, UnpairAsksAndReportsAFailure) {
    service->setPeers({peer('a', QStringLiteral("Ash")), peer('b', QStringLiteral("Birch"))});
    auto section = open();
    // With no scripted answer the question is declined, so the service keeps both computers.
    test::runTask(section->unpairAsync(section->rows()[0]));
    ASSERT_EQ(owner.questions.size(), 1);
    EXPECT_EQ(owner.questions[0].title, QStringLiteral("Unpair Computer"));
    EXPECT_TRUE(owner.questions[0].text.startsWith(QStringLiteral("Remove “Ash” from the list")));
    EXPECT_EQ(section->rows().size(), 2) << "declined";

    owner.answers = {true};
    test::runTask(section->unpairAsync(section->rows()[0]));
    EXPECT_EQ(keysOf(*section), QStringList{QStringLiteral("b")});

    owner.answers = {true};
    service->failNext(QStringLiteral("removePeer"),
                      std::make_exception_ptr(LanSyncException(LanError::Storage)));
    // Ash is gone after the confirmed removal, so index 0 now means Birch.
    test::runTask(section->unpairAsync(section->rows()[0]));
    // A storage error from the service gets the same text as a file system error does for the
    // sharing switch. The single entry also shows that the declined and the successful unpairing
    // stayed silent.
    EXPECT_EQ(messageTexts(), QStringList{Loc::tr(QStringLiteral("settings.sync.lan_save_error"))});
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Unpair Computer"));
}

TEST_F(LanSyncSectionViewModelTest, PairingOpensTheDialogAndAlwaysClosesThePairingWindow) {
    // The fake service hands out this same object for each pairing, so its disposal count adds up
    // over the calls in this test.
    auto mode = std::static_pointer_cast<test::QuietPairingMode>(service->pairingMode);
    auto section = open();
    test::runTask(section->pairAsync());
    ASSERT_EQ(owner.pairings.size(), 1);
    // The owner keeps the pairing view models it was given, which allows a look at them after the
    // dialog has closed.
    EXPECT_TRUE(owner.pairings[0]->isDisposed());
    EXPECT_EQ(mode->disposals.load(), 1);

    owner.pairingFailure = std::make_exception_ptr(InvalidOperationException(QStringLiteral("no window")));
    // A failure of the dialog itself is passed on to the caller, in contrast to a refusal by the
    // service, which becomes a message in the cases below.
    EXPECT_THROW(test::runTask(section->pairAsync()), InvalidOperationException);
    EXPECT_EQ(mode->disposals.load(), 2) << "closed although the dialog failed";
    owner.pairingFailure = nullptr;

    struct Case {
        std::exception_ptr refusal;
        QString text;
    };
    // The same exception type as the dialog failure above appears in the last case, but here it
    // comes from entering the pairing mode and is therefore translated into a text.
    const Case cases[] = {
        {std::make_exception_ptr(LanSyncException(LanError::PairingAlreadyOpen)),
         Loc::tr(QStringLiteral("pairing.already_open"))},
        {std::make_exception_ptr(
             FileSystemException(FileSystemExceptionKind::AccessDenied, {}, QStringLiteral("x"))),
         Loc::tr(QStringLiteral("pairing.failed.storage"))},
        {std::make_exception_ptr(InvalidOperationException(QStringLiteral("x"))),
         Loc::tr(QStringLiteral("pairing.failed.unavailable"))},
    };
    for (const Case& c : cases) {
        // Each case expects exactly one message at index 0, so those of the case before have to
        // go.
        dialogs.messages.clear();
        service->failNext(QStringLiteral("enterPairingMode"), c.refusal);
        test::runTask(section->pairAsync());
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Pair Computers"));
        EXPECT_EQ(dialogs.messages[0].text, c.text);
    }
    // Only the successful pairing and the one whose dialog failed got as far as the owner; the
    // three refusals ended before a dialog was opened.
    EXPECT_EQ(owner.pairings.size(), 2);
}

TEST_F(LanSyncSectionViewModelTest, AFailureNobodyHandledIsLoggedAndShown) {
    auto section = open();
    QList<MessageRequest> shown;
    QObject::connect(section.get(), &LanSyncSectionViewModel::messageRequested,
                     [&shown](const MessageRequest& request) { shown.append(request); });
    owner.pairingFailure = std::make_exception_ptr(InvalidOperationException(QStringLiteral("no window")));
    // A command has no caller waiting for its task, so the exception that pairAsync() throws to
    // its caller in the previous test has to come out through messageRequested instead.
    section->pairCommand()->execute();
    QB_WAIT_EQ(shown.size(), qsizetype(1), 30000);
    EXPECT_EQ(shown[0].text, QStringLiteral("no window"));
    // A failure must not leave the command stuck in its running state.
    QB_WAIT_TRUE(section->pairCommand()->canExecute(), 30000);
}

TEST_F(LanSyncSectionViewModelTest, WithoutThePasswordsGroupSharingCanOnlyBeTurnedOff) {
    // Set before open(), so the rows are built with the passwords group already left out.
    controller.selected = false;
    service->setPeers({peer('a', QStringLiteral("Ash")), peer('b', QStringLiteral("Birch"), true)});
    auto section = open();
    LanPeerRowViewModel* ash = section->rows()[0];
    LanPeerRowViewModel* birch = section->rows()[1];
    // Ash's switch is off and could only be turned on, which makes no sense without the group, so
    // the row shows a hint instead. Birch already shares and must keep the way to turn it off.
    EXPECT_FALSE(ash->canSharePasswords());
    EXPECT_TRUE(ash->showsSharePasswordsHint());
    EXPECT_TRUE(birch->canSharePasswords());
    EXPECT_TRUE(section->showsRefreshPasswords());

    section->refreshPasswordsCommand()->execute();
    QB_WAIT_TRUE(section->refreshPasswordsCommand()->canExecute(), 30000);
    EXPECT_EQ(controller.refreshes, 1);
    // The refresh ran with a status receiver, so its progress can be shown while it works.
    EXPECT_TRUE(controller.refreshedWithStatus);
}

TEST_F(LanSyncSectionViewModelTest, RowTextsAndALanguageChange) {
    LanPeerInfo ash = peer('a', QStringLiteral("Ash"));
    ash.lastServed = QDateTime(QDate(2026, 3, 2), QTime(8, 30), QTimeZone::utc());
    service->setPeers({ash});
    auto section = open();
    LanPeerRowViewModel* row = section->rows()[0];
    // The expected prefix stops before the last digit of the day, so the test does not depend on
    // the exact day of pairing.
    EXPECT_TRUE(row->systemText().startsWith(QStringLiteral("Linux · paired 2026-03-0")));
    // Being served and fetching are separate directions: Ash has a lastServed time, yet nothing
    // was fetched from it.
    EXPECT_EQ(row->lastSyncText(), QStringLiteral("No settings have been fetched from it yet."));
    EXPECT_TRUE(row->hasLastServed());
    EXPECT_EQ(row->syncNowName(), QStringLiteral("Synchronize now with “Ash”"));
    EXPECT_TRUE(section->hintText().contains(QStringLiteral("The “Synchronize Now” button")));

    QStringList sectionNames;
    QStringList rowNames;
    QObject::connect(section.get(), &LanSyncSectionViewModel::propertyChanged,
                     [&sectionNames](const QString& name) { sectionNames.append(name); });
    QObject::connect(row, &LanPeerRowViewModel::propertyChanged,
                     [&rowNames](const QString& name) { rowNames.append(name); });
    // Taken before the language changes, as the text is produced in the language current at the
    // time of the call.
    const QString englishHint = section->hintText();
    // Lies over the fixture's English scope and ends with the test body.
    test::LanguageScope german("de");
    section->retranslate();
    // The texts are computed when read, so views only fetch them again when told by name; a text
    // left out of retranslate() would stay in the old language on screen.
    EXPECT_TRUE(sectionNames.contains(QStringLiteral("HintText")));
    EXPECT_TRUE(sectionNames.contains(QStringLiteral("RefreshPasswordsHint")));
    EXPECT_TRUE(rowNames.contains(QStringLiteral("SystemText")));
    EXPECT_TRUE(rowNames.contains(QStringLiteral("SyncNowName")));
    EXPECT_NE(section->hintText(), englishHint);
}

// What the section's buttons start belongs to the section, whose window's close ends it:
// a question still open when the window closes changes nothing when it is answered
// later, and a pairing window the service opens only after the close is closed again
// instead of being shown over a window that has gone.
TEST_F(LanSyncSectionViewModelTest, WhatAButtonStartedEndsWithItsWindow) {
    service->setPeers({peer('a', QStringLiteral("Ash"))});
    {
        auto section = open();
        owner.holdConfirmations = true;
        // The answer is a yes that is held back, so without the disposal the unpairing would go
        // through when the gate opens.
        owner.answers = {true};
        section->rows()[0]->unpairCommand()->execute();
        QB_WAIT_EQ(owner.questions.size(), qsizetype(1), 30000);
        ASSERT_TRUE(settings.isSyncBusy());
        // The settings window closes: it disposes its section.
        section->dispose();
        // Checked before the gate opens: disposing must release the settings at once and not wait
        // for an answer that may never come.
        EXPECT_FALSE(settings.isSyncBusy()) << "the unpairing outlived its window";
        owner.confirmGate.open();
        QB_WAIT_TRUE(!settings.isSyncBusy(), 30000);
        // Waits for pool work and then handles events, so a late removal would have reached the
        // call list before the check below.
        BlockingWorkPool::instance()->waitForDone(30000);
        drain();
        EXPECT_FALSE(service->calls().contains(QStringLiteral("removePeer ") + peer('a', QString()).key));
    }

    auto mode = std::static_pointer_cast<test::QuietPairingMode>(service->pairingMode);
    // Atomic because the hook blocks on another thread while this one runs its event loop and sets
    // the flags.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    service->whileEnteringPairing = [&] {
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    auto section = open();
    section->pairCommand()->execute();
    // Disposing earlier could stop the pairing before it reaches the service, and the test would
    // miss the case it is about.
    QB_WAIT_TRUE(entered.load(), 30000);
    section->dispose();
    // The await of the service's call ends once the call has returned, and the pairing
    // ends there instead of going on to its dialog.
    release = true;
    QB_WAIT_TRUE(!settings.isSyncBusy(), 30000);
    ASSERT_TRUE(BlockingWorkPool::instance()->waitForDone(30000));
    drain();
    EXPECT_TRUE(owner.pairings.isEmpty()) << "a pairing dialog opened after its window closed";
    // Counts only this pairing, since the unpairing in the first part never touched the mode: the
    // service opened it after the disposal, and the ended operation still had to close it.
    EXPECT_EQ(mode->disposals.load(), 1) << "the service's pairing window must close again";
    // The hook refers to local variables of this test, while the service lives on in the fixture
    // until after the body ends.
    service->whileEnteringPairing = nullptr;
}
