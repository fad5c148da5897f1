/*
 * Drives a PairingViewModel through a fake pairing mode and fake sessions and checks the panel,
 * texts and buttons that result. A test sets fields of the fake mode, calls make(), takes a
 * session from dial() or raiseIncoming() and publishes snapshots on it. The answers are read from
 * the model's getters and from what the fakes recorded, such as decisions, cancels and dialed
 * endpoints. Button delays, the cooldown and the idle close run on a manual scheduler, so tests
 * step over their limits by single milliseconds. The expected texts are English, which the
 * fixture's language scope selects before a model is built.
 */
#include "app/viewmodels/PairingViewModel.h"

#include "app/viewmodels/Command.h"
#include "core/Exception.h"
#include "core/logging/TransferLog.h"
#include "network/lan/ILanPairingMode.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanPairingModeOptions.h"
#include "support/FakeLanNetwork.h"
#include "support/FakePairingMode.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/ManualTimeProvider.h"
#include "support/QtWait.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "app/viewmodels/Task.h"

#include <map>
#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::LanguageScope;
using test::ManualDelayScheduler;

// Creates the application object once per process and leaves it alive until exit; a second call
// finds instance() and does nothing. argc, name and argv are static because QApplication refers to
// them for its whole life. The tests that wait for a coroutine or for events from another thread
// call this first.
void ensureApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "qb_app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// Starts with a blank line, so a text that ends with it has a failure reason in front. The bare
// sentence shown for a refused dial does not match it.
const QString tooManyTail =
    QStringLiteral("\n\nThree attempts failed. Close the pairing window and open it again.");

using FakeSession = test::FakePairingSession;
using FakeMode = test::FakePairingMode;

// `last` is the last part of 192.168.1.x, so two devices differ by it or by their port. The
// default port is the one that endpointText() leaves out, which gives such rows a bare address.
LanDiscoveredDevice device(const char* name, std::uint8_t last, int port = 28217) {
    return LanDiscoveredDevice{QString::fromLatin1(name), QStringLiteral("linux"), LanAddress::ipv4(192, 168, 1, last),
                               port, false};
}

// Builds the snapshot a session publishes for a stage. The code is filled just for Code and
// WaitingForPeer, so codeText() can be seen to become empty after Succeeded. A Failed snapshot
// without an error is allowed: the model words it as a protocol error.
PairingSnapshot at(PairingStage stage, std::optional<LanError> failure = std::nullopt) {
    PairingSnapshot snapshot;
    snapshot.stage = stage;
    snapshot.failure = failure;
    snapshot.claimedName = QStringLiteral("Desk");
    snapshot.remotePlatform = QStringLiteral("linux");
    if (stage == PairingStage::Code || stage == PairingStage::WaitingForPeer)
        snapshot.code = QStringLiteral("123 456");
    return snapshot;
}

// Members are destroyed in reverse order, so the model goes before the scheduler whose raw pointer
// it was given, and the language scope ends last. Keep `model` below `mode` and `scheduler`.
class PairingViewModelTest : public ::testing::Test {
protected:
    // Can be called again in one test: the new model replaces the old one. The 3000 ms is the
    // cooldown after a counted failure. The options are passed in rather than read from the
    // platform, so the macOS hints stay off here.
    void make() {
        model = std::make_unique<PairingViewModel>(mode, &scheduler, PairingOptions{}, 3000ms);
        // No receiver object is given, so the lambda runs directly where the signal is emitted,
        // and the connection ends with the model.
        QObject::connect(model.get(), &PairingViewModel::closeRequested, [this] { ++closeRequests; });
    }
    // Dials the first row and returns the session it started.
    std::shared_ptr<FakeSession> dial() {
        // Needs at least one row, since first() must not be called on an empty list; SetUp()
        // provides "Desk" at 192.168.1.20.
        model->pairWith(model->devices().first());
        return mode->lastDialed();
    }
    // A failure after the code stage, counted by the window.
    void failCounted(const std::shared_ptr<FakeSession>& session, LanError error) {
        session->publish(at(PairingStage::Code));
        // Raised before Failed is published, so the mode already holds the new count when the
        // model handles that snapshot.
        ++mode->failed;
        session->publish(at(PairingStage::Failed, error));
    }

    LanguageScope english{"en"};
    // Shared with the model, so a test can still change it after make(). Such a change is
    // announced with raiseChanged().
    std::shared_ptr<FakeMode> mode = std::make_shared<FakeMode>();
    ManualDelayScheduler scheduler;
    std::unique_ptr<PairingViewModel> model;
    int closeRequests = 0;

    // Runs before make(), because the model takes its first rows from the mode at construction. A
    // test that needs other devices overwrites the list before it calls make().
    void SetUp() override { mode->devices_ = {device("Desk", 20)}; }
};

TEST_F(PairingViewModelTest, ConstructionNeedsModeAndScheduler) {
    // The parameter name is compared as well, which ties each throw to the argument that was null.
    // FAIL() leaves the test at once if nothing is thrown.
    try {
        PairingViewModel({}, &scheduler);
        FAIL();
    } catch (const ArgumentNullException& e) {
        EXPECT_EQ(e.paramName(), QStringLiteral("mode"));
    }
    try {
        PairingViewModel(mode, nullptr);
        FAIL();
    } catch (const ArgumentNullException& e) {
        EXPECT_EQ(e.paramName(), QStringLiteral("scheduler"));
    }
    EXPECT_FALSE(PairingOptions::current().isMacOS);
    EXPECT_FALSE(PairingOptions::current().showsFirewallHint);
}

TEST_F(PairingViewModelTest, StagesChooseThePanel) {
    struct Case {
        PairingRole role;
        PairingStage stage;
        PairingPanel panel;
    };
    // The role matters as well as the stage: Connecting gives Initiator on the side that dials but
    // Preparing on the side that was called.
    const Case cases[] = {
        {PairingRole::Initiator, PairingStage::Connecting, PairingPanel::Initiator},
        {PairingRole::Responder, PairingStage::Connecting, PairingPanel::Preparing},
        {PairingRole::Initiator, PairingStage::WaitingForAccept, PairingPanel::Initiator},
        {PairingRole::Responder, PairingStage::Request, PairingPanel::Request},
        {PairingRole::Initiator, PairingStage::Code, PairingPanel::Code},
        {PairingRole::Responder, PairingStage::WaitingForPeer, PairingPanel::WaitingForPeer},
        {PairingRole::Initiator, PairingStage::Succeeded, PairingPanel::Success},
        {PairingRole::Responder, PairingStage::Failed, PairingPanel::Failure},
    };
    for (const Case& c : cases) {
        // Each row needs a new mode and model. After the first row its session is still running,
        // and a model that follows a session cancels an incoming one unseen.
        mode = std::make_shared<FakeMode>();
        mode->devices_ = {device("Desk", 20)};
        make();
        std::shared_ptr<FakeSession> session = c.role == PairingRole::Initiator
                                                   ? dial()
                                                   : mode->raiseIncoming(LanAddress::ipv4(192, 168, 1, 30));
        ASSERT_TRUE(session);
        // Declined before the code stage starts no cooldown, so canPair() is true at once in the
        // Failed row.
        session->publish(at(c.stage, c.stage == PairingStage::Failed ? std::optional(LanError::Declined)
                                                                    : std::nullopt));
        EXPECT_EQ(model->panel(), c.panel) << int(c.stage) << " " << int(c.role);
        // Pairing is possible again as soon as the session has ended, even while the Success or
        // Failure panel is still shown.
        const bool sessionEnded = c.stage == PairingStage::Succeeded || c.stage == PairingStage::Failed;
        EXPECT_EQ(model->canPair(), sessionEnded) << int(c.stage);
        // Cancel belongs to the panels where this side waits. Request and Code offer decision
        // buttons instead, and on the two result panels the session is already over.
        EXPECT_EQ(model->showsCancel(), c.panel == PairingPanel::Initiator || c.panel == PairingPanel::Preparing ||
                                            c.panel == PairingPanel::WaitingForPeer);
    }
}

TEST_F(PairingViewModelTest, StageTextsNameTheOtherComputer) {
    make();
    EXPECT_EQ(model->stageText(), QStringLiteral("Open this window on the other computer too. Both computers must be "
                                                 "on the same local network."));
    std::shared_ptr<FakeSession> session = dial();
    // The test has published nothing yet, so this text needs no snapshot: starting the dial is
    // enough.
    EXPECT_EQ(model->stageText(), QStringLiteral("Connecting to 192.168.1.20..."));
    session->publish(at(PairingStage::WaitingForAccept));
    EXPECT_EQ(model->stageText(), QStringLiteral("Waiting for someone to click “Continue” on the other computer "
                                                 "(192.168.1.20)..."));
    session->publish(at(PairingStage::Code));
    EXPECT_EQ(model->codeText(), QStringLiteral("123 456"));
    // The blank between the groups is dropped and each digit stands alone: "123 456" becomes "1 2
    // 3 4 5 6".
    EXPECT_EQ(model->codeAutomationName(), QStringLiteral("1 2 3 4 5 6"));
    EXPECT_EQ(model->attemptText(), QStringLiteral("Attempt 1 of 3"));
    // The prompt names the address and platform, not the claimed name "Desk" that the snapshot
    // also carries.
    EXPECT_EQ(model->codePromptText(),
              QStringLiteral("Check that the other computer (192.168.1.20, Linux) shows the same code:"));
    PairingSnapshot success = at(PairingStage::Succeeded);
    // Once paired, name and platform come from `peer` and no longer from the claimed fields:
    // remotePlatform is still "linux" here, but the text says Windows.
    success.peer = LanPeerInfo{};
    success.peer->name = QStringLiteral("Desk PC");
    success.peer->platform = QStringLiteral("windows");
    session->publish(success);
    EXPECT_EQ(model->stageText(), QStringLiteral("Paired with “Desk PC” (Windows, 192.168.1.20)."));
    EXPECT_TRUE(model->codeText().isEmpty());

    mode->active_.reset();
    auto incoming = mode->raiseIncoming(LanAddress::ipv4(192, 168, 1, 30));
    PairingSnapshot request = at(PairingStage::Request);
    // An empty claimed name is shown as “?”, so the sentence does not end up with empty quotes.
    request.claimedName.clear();
    incoming->publish(request);
    EXPECT_EQ(model->stageText(),
              QStringLiteral("The computer at 192.168.1.30 (Linux) wants to pair with this computer. It calls itself "
                             "“?”. Continue only if it is your computer and you are starting the pairing on it "
                             "right now."));
}

// The buttons become active 1500 ms after a Request or Code panel appears. The delay belongs to
// the panel, not to the snapshot: a repeated Request leaves it running, while the change to Code
// starts it again.
TEST_F(PairingViewModelTest, DecisionButtonsWaitAfterTheRequestAndCodePanelsAppear) {
    make();
    auto session = mode->raiseIncoming(LanAddress::ipv4(192, 168, 1, 30));
    EXPECT_EQ(model->panel(), PairingPanel::Preparing);
    session->publish(at(PairingStage::Request));
    // The command is run in spite of the delay, and nothing may reach the session: the block is in
    // the command itself, not just in how a button looks.
    model->acceptCommand()->execute();
    EXPECT_TRUE(session->decisions.empty());
    scheduler.advance(1000ms);
    session->publish(at(PairingStage::Request)); // same panel: the delay keeps running
    // 1000 + 499 = 1499 ms since the panel appeared. Had the second Request restarted the delay,
    // just 500 ms would have passed after the next step and the buttons would still be off.
    scheduler.advance(499ms);
    EXPECT_FALSE(model->buttonsEnabled());
    EXPECT_TRUE(model->buttonsReadyText().isEmpty());
    scheduler.advance(1ms);
    EXPECT_TRUE(model->buttonsEnabled());
    EXPECT_EQ(model->buttonsReadyText(), QStringLiteral("The “Decline” and “Continue” buttons are now active."));
    model->acceptCommand()->execute();
    ASSERT_EQ(session->decisions.size(), 1u);
    EXPECT_EQ(session->decisions[0].first, PairingStage::Request);
    EXPECT_EQ(session->decisions[0].second, IPairingSession::Decision::Accept);

    // The buttons were active on the Request panel. They must go off again here, or a click meant
    // for that panel could confirm a code nobody has compared.
    session->publish(at(PairingStage::Code));
    EXPECT_FALSE(model->buttonsEnabled());
    EXPECT_FALSE(model->confirmMatchCommand()->canExecute());
    scheduler.advance(1500ms);
    EXPECT_TRUE(model->confirmMatchCommand()->canExecute());
    EXPECT_EQ(model->buttonsReadyText(), QStringLiteral("The code comparison buttons are now active."));
    model->confirmMatchCommand()->execute();
    EXPECT_EQ(session->decisions.back().second, IPairingSession::Decision::Match);
    // This panel has nothing to decide, so the buttons go off and the announcement is cleared
    // without waiting for the scheduler.
    session->publish(at(PairingStage::WaitingForPeer));
    EXPECT_FALSE(model->buttonsEnabled());
    EXPECT_TRUE(model->buttonsReadyText().isEmpty());
}

TEST_F(PairingViewModelTest, CountedFailureBlocksPairAndBackForTheCooldown) {
    make();
    auto session = dial();
    EXPECT_FALSE(model->canPair());
    // The row has a command of its own, which has to follow the model's state both here and after
    // the cooldown.
    EXPECT_FALSE(model->devices().first()->pairCommand()->canExecute());
    failCounted(session, LanError::CodesDiffer);
    EXPECT_EQ(model->panel(), PairingPanel::Failure);
    EXPECT_TRUE(model->stageText().startsWith(QStringLiteral("The codes differed, so pairing was stopped.")));
    EXPECT_FALSE(model->canGoBack());
    EXPECT_FALSE(model->backCommand()->canExecute());
    EXPECT_FALSE(model->canPair());
    // The cooldown starts with the Failed snapshot. At 2999 ms going back is still blocked; at
    // 3000 ms going back and pairing are both allowed, with no further event from the session.
    scheduler.advance(2999ms);
    EXPECT_FALSE(model->canGoBack());
    scheduler.advance(1ms);
    EXPECT_TRUE(model->canGoBack());
    EXPECT_TRUE(model->canPair());
    EXPECT_TRUE(model->devices().first()->pairCommand()->canExecute());
    model->backCommand()->execute();
    EXPECT_EQ(model->panel(), PairingPanel::Browse);
}

TEST_F(PairingViewModelTest, UncountedFailureBeforeTheCodeHasNoCooldown) {
    make();
    auto session = dial();
    // The code stage was not reached and the mode's count is not raised, so both actions are free
    // without advancing the scheduler.
    session->publish(at(PairingStage::Failed, LanError::Declined));
    EXPECT_EQ(model->stageText(), QStringLiteral("Pairing was declined on the other computer."));
    EXPECT_TRUE(model->canGoBack());
    EXPECT_TRUE(model->canPair());
}

TEST_F(PairingViewModelTest, ThirdFailureAsksToReopenTheWindow) {
    make();
    // After one and after two counted failures the closing advice must be missing. Each round
    // waits out the cooldown and goes back, so the next dial starts from Browse.
    for (int i = 0; i < 2; ++i) {
        failCounted(dial(), LanError::CodesDiffer);
        EXPECT_FALSE(model->stageText().endsWith(tooManyTail));
        scheduler.advance(3s);
        model->back();
    }
    failCounted(dial(), LanError::CodesDiffer);
    EXPECT_TRUE(model->stageText().endsWith(tooManyTail)) << model->stageText().toStdString();
    // The end of the cooldown frees canPair() but not canGoBack(): after three failures the panel
    // stays on Failure, and a new dial is left for the mode to refuse.
    scheduler.advance(3s);
    EXPECT_FALSE(model->canGoBack());
    EXPECT_TRUE(model->canPair());

    // The window refuses the next dial itself; its text is not repeated.
    mode->refusal = LanError::TooManyAttempts;
    model->setManualAddress(QStringLiteral("192.168.1.20"));
    model->connectManual();
    EXPECT_EQ(model->stageText(),
              QStringLiteral("Three attempts failed. Close the pairing window and open it again."));
}

// The stage before the failure picks the words for Timeout. After Request or Code the answer was
// due on this computer, so the text blames the missing choice here and not the other side.
TEST_F(PairingViewModelTest, TimeoutWhileThisComputerDecidesIsNoDecision) {
    make();
    auto session = mode->raiseIncoming(LanAddress::ipv4(192, 168, 1, 30));
    session->publish(at(PairingStage::Request));
    session->publish(at(PairingStage::Failed, LanError::Timeout));
    EXPECT_EQ(model->stageText(),
              QStringLiteral("Pairing was stopped because no answer was chosen on this computer in time."));
    model->back();

    auto code = dial();
    code->publish(at(PairingStage::Code));
    // This session was dialed, while the one above was incoming: the wording is the same for both
    // roles.
    code->publish(at(PairingStage::Failed, LanError::Timeout));
    EXPECT_EQ(model->stageText(),
              QStringLiteral("Pairing was stopped because no answer was chosen on this computer in time."));
    scheduler.advance(3s);
    model->back();

    auto waiting = dial();
    waiting->publish(at(PairingStage::WaitingForAccept));
    // Failed without an error gives the protocol error text and ends the session for the model, so
    // the Timeout published next must not replace that text.
    waiting->publish(at(PairingStage::Failed));
    waiting->publish(at(PairingStage::Failed, LanError::Timeout)); // not followed any more
    EXPECT_EQ(model->stageText(), QStringLiteral("The other computer responded unexpectedly (protocol error). Update "
                                                 "QuillBarrow on both computers."));
}

// A failure that follows this user's own decline or cancel goes straight back to Browse. The same
// Declined error without an own decline shows the Failure panel, because then the other side
// declined.
TEST_F(PairingViewModelTest, OwnDeclineAndCancelReturnToBrowse) {
    make();
    auto request = mode->raiseIncoming(LanAddress::ipv4(192, 168, 1, 30));
    request->publish(at(PairingStage::Request));
    // Decline has the same delay as accept. Without this step no decision would be recorded, and
    // decisions.back() below would read an empty list.
    scheduler.advance(1500ms);
    model->declineCommand()->execute();
    EXPECT_EQ(request->decisions.back().second, IPairingSession::Decision::Decline);
    request->publish(at(PairingStage::Failed, LanError::Declined));
    EXPECT_EQ(model->panel(), PairingPanel::Browse);

    auto dialed = dial();
    // The scheduler is not advanced after dialing: unlike the decision buttons, cancel works at
    // once.
    model->cancelCommand()->execute();
    EXPECT_EQ(dialed->cancels, 1);
    dialed->publish(at(PairingStage::Failed, LanError::Cancelled));
    EXPECT_EQ(model->panel(), PairingPanel::Browse);
    EXPECT_TRUE(model->canPair());
}

// The model follows one session at a time. A second one is cancelled and its listener removed, so
// the Request it publishes later cannot take over the panel, and the dialed session goes on
// undisturbed.
TEST_F(PairingViewModelTest, IncomingRequestDuringAPairingIsCancelledUnseen) {
    make();
    auto dialed = dial();
    auto other = mode->raiseIncoming(LanAddress::ipv4(192, 168, 1, 40));
    EXPECT_EQ(other->cancels, 1);
    EXPECT_FALSE(other->hasListeners());
    other->publish(at(PairingStage::Request));
    EXPECT_EQ(model->panel(), PairingPanel::Initiator);
    EXPECT_EQ(dialed->cancels, 0);
}

// The session is placed in the mode before make(), since no event announces it afterwards. Its
// Request was also published earlier, so the model has to read the session's present state and not
// wait for the next snapshot.
TEST_F(PairingViewModelTest, ActiveSessionIsFollowedAtConstruction) {
    auto running = std::make_shared<FakeSession>(PairingRole::Responder, LanAddress::ipv4(192, 168, 1, 30));
    running->publish(at(PairingStage::Request));
    mode->active_ = running;
    make();
    EXPECT_EQ(model->panel(), PairingPanel::Request);
    EXPECT_FALSE(model->canPair());
}

TEST_F(PairingViewModelTest, TenIdleMinutesCloseOnlyWithoutASession) {
    make();
    scheduler.advance(9min);
    // Refreshing counts as activity and restarts the ten minutes: 9 + 9 = 18 minutes pass in all,
    // yet no close is requested.
    model->refresh();
    EXPECT_EQ(mode->refreshes, 1);
    scheduler.advance(9min);
    EXPECT_EQ(closeRequests, 0);
    auto session = dial();
    // Far more than ten minutes, but a running session holds off the close.
    scheduler.advance(25min);
    EXPECT_EQ(closeRequests, 0);
    // The end of the session starts a full ten minutes. The close comes at exactly 10 min and not
    // 1 ms earlier, whatever time passed during the session.
    session->publish(at(PairingStage::Failed, LanError::Declined));
    scheduler.advance(10min - 1ms);
    EXPECT_EQ(closeRequests, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(closeRequests, 1);
}

TEST_F(PairingViewModelTest, EndpointsAreBareOnTheFirstServicePort) {
    struct Case {
        std::optional<LanAddress> address;
        int port;
        QString text;
    };
    // Port 28217 and port 0 give the bare address, while 28218 is appended. A missing address
    // becomes “?”, so the port can still be shown.
    const Case cases[] = {
        {LanAddress::ipv4(10, 0, 0, 1), 28217, QStringLiteral("10.0.0.1")},
        {LanAddress::ipv4(10, 0, 0, 1), 0, QStringLiteral("10.0.0.1")},
        {LanAddress::ipv4(10, 0, 0, 1), 28218, QStringLiteral("10.0.0.1:28218")},
        {std::nullopt, 28219, QStringLiteral("?:28219")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PairingViewModel::endpointText(c.address, c.port), c.text);
}

TEST_F(PairingViewModelTest, AddressLineListsEachAddressOnce) {
    // The first and third interface carry the same address. It is listed once, at its first place,
    // and two addresses remain, so the label is the plural one.
    mode->interfaces_ = {FakeMode::lanInterface(192, 168, 1, 10), FakeMode::lanInterface(10, 0, 0, 5),
                         FakeMode::lanInterface(192, 168, 1, 10)};
    make();
    EXPECT_EQ(model->addressText(), QStringLiteral("Addresses: 192.168.1.10, 10.0.0.5"));
    EXPECT_EQ(model->localNameText(), QStringLiteral("This computer: Laptop"));
    EXPECT_FALSE(model->showsNoNetwork());
    EXPECT_TRUE(model->showsNoBroadcast()); // no discovery

    // A local port other than 28217 is appended to the address, and a single address takes the
    // singular label. raiseChanged() makes the model read options and interfaces again.
    mode->options_.localPort = 28219;
    mode->interfaces_ = {FakeMode::lanInterface(192, 168, 1, 10)};
    mode->raiseChanged();
    EXPECT_EQ(model->addressText(), QStringLiteral("Address: 192.168.1.10:28219"));

    mode->interfaces_.clear();
    mode->raiseChanged();
    EXPECT_FALSE(model->hasAddresses());
    EXPECT_TRUE(model->addressText().isEmpty());
    EXPECT_TRUE(model->showsNoNetwork());
    EXPECT_FALSE(model->showsLocalNetworkWarning());
}

TEST_F(PairingViewModelTest, DeviceRowsAreReconciledInPlace) {
    mode->devices_ = {device("C", 3), device("A", 1)};
    make();
    PairingDeviceViewModel* c = model->devices()[0];
    PairingDeviceViewModel* a = model->devices()[1];
    // Counts the notices of this one row. The connection also relies on the row object surviving
    // the update below.
    int aChanges = 0;
    QObject::connect(a, &PairingDeviceViewModel::propertyChanged, [&](const QString& name) {
        if (name == QStringLiteral("Device"))
            ++aChanges;
    });
    EXPECT_EQ(c->detailsText(), QStringLiteral("Linux · 192.168.1.3"));
    EXPECT_EQ(c->pairName(), QStringLiteral("Pair with “C”"));

    LanDiscoveredDevice renamed = device("A2", 1);
    renamed.alreadyPaired = true;
    // Rows are matched by address and port. "A2" has the endpoint of "A" and takes over its row;
    // "C moved" shares the address of "C" but has port 28218, so it gets a row of its own. The row
    // of "A" moves from index 1 to 0 and that of "C" from 0 to 2, both as the same objects.
    mode->devices_ = {renamed, device("B", 2), device("C", 3), device("C moved", 3, 28218)};
    mode->raiseChanged();
    ASSERT_EQ(model->devices().size(), 4);
    EXPECT_EQ(model->devices()[0], a);
    EXPECT_EQ(model->devices()[2], c);
    EXPECT_EQ(a->name(), QStringLiteral("A2"));
    EXPECT_TRUE(a->alreadyPaired());
    // Name and alreadyPaired both changed, but the record is replaced as a whole, which gives one
    // notice.
    EXPECT_EQ(aChanges, 1);
    EXPECT_EQ(model->devices()[1]->name(), QStringLiteral("B"));
    EXPECT_EQ(model->devices()[3]->detailsText(), QStringLiteral("Linux · 192.168.1.3:28218"));

    mode->raiseChanged(); // the same records: nothing notified
    EXPECT_EQ(aChanges, 1);

    // An empty list is reported as searching. `a` and `c` must not be used from here on, since
    // their rows have left the list.
    mode->devices_.clear();
    mode->raiseChanged();
    EXPECT_TRUE(model->isSearching());
}

TEST_F(PairingViewModelTest, TypedAddressIsCheckedBeforeDialing) {
    make();
    struct Case {
        const char* text;
        QString error;
    };
    const QString invalid = QStringLiteral("Enter an IPv4 address, for example 192.168.1.20, or an address with a "
                                           "port, for example 192.168.1.20:28218.");
    const Case cases[] = {
        {"desk", invalid},
        {"127.0.0.1", invalid},
        {"10.1.2.3", QStringLiteral("The address 10.1.2.3 is not on this computer's local network. Both computers "
                                    "must be on the same network.")},
    };
    for (const Case& c : cases) {
        model->setManualAddress(QString::fromLatin1(c.text));
        model->connectManualCommand()->execute();
        EXPECT_EQ(model->manualError(), c.error) << c.text;
        EXPECT_TRUE(mode->dialed.empty());
    }
    // Editing the text clears the error of the last try, without a new attempt to connect.
    model->setManualAddress(QStringLiteral("192.168.1.20"));
    EXPECT_FALSE(model->hasManualError());

    model->setManualAddress(QStringLiteral("bad"));
    model->connectManual();
    EXPECT_TRUE(model->hasManualError());
    // An error already shown is dropped on a language change, not translated.
    model->retranslate();
    EXPECT_FALSE(model->hasManualError());

    model->setManualAddress(QStringLiteral("192.168.1.20:28218"));
    model->connectManual();
    ASSERT_EQ(mode->dialed.size(), 1u);
    EXPECT_EQ(mode->dialed[0], (LanEndpoint{LanAddress::ipv4(192, 168, 1, 20), 28218}));
    EXPECT_EQ(model->manualAddress(), QStringLiteral("192.168.1.20:28218"));
    EXPECT_EQ(model->panel(), PairingPanel::Initiator);
    EXPECT_FALSE(model->connectManualCommand()->canExecute());
}

TEST_F(PairingViewModelTest, RefusedDialShowsTheErrorOrNothingWhenBusy) {
    make();
    // Busy is passed over silently and leaves Browse in place, while OffLink below is an error the
    // user has to see.
    mode->refusal = LanError::Busy;
    // The returned session is ignored, because a refused dial starts none.
    dial();
    EXPECT_EQ(model->panel(), PairingPanel::Browse);

    mode->refusal = LanError::OffLink;
    dial();
    EXPECT_EQ(model->panel(), PairingPanel::Failure);
    EXPECT_EQ(model->stageText(), QStringLiteral("The address 192.168.1.20 is not on this computer's local network. "
                                                 "Both computers must be on the same network."));
    // A refused dial has no session and no cooldown, so going back and trying again are possible
    // at once.
    EXPECT_TRUE(model->canGoBack());
    EXPECT_TRUE(model->canPair());
}

TEST_F(PairingViewModelTest, DisposalCancelsTheSessionAndClosesTheWindowOnce) {
    ensureApplication();
    make();
    auto session = dial();
    // waitFor() runs an event loop until the coroutine ends, which needs the application object.
    // The second call checks that disposal can be repeated: cancels and disposals stay at 1.
    QCoro::waitFor(model->disposeAsync());
    QCoro::waitFor(model->disposeAsync());
    EXPECT_EQ(session->cancels, 1);
    EXPECT_FALSE(session->hasListeners());
    EXPECT_FALSE(mode->hasListeners());
    EXPECT_EQ(mode->disposals, 1);
    // A timer left in the scheduler could still call into the model after its disposal.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // The session is published to after its listener was removed, so the panel keeps its last
    // state instead of moving to Code.
    session->publish(at(PairingStage::Code));
    EXPECT_EQ(model->panel(), PairingPanel::Initiator);
    EXPECT_EQ(closeRequests, 0);
}

TEST_F(PairingViewModelTest, EventsFromOtherThreadsAreAppliedOnTheUiThread) {
    ensureApplication();
    make();
    auto session = dial();
    // Changed before the thread starts, so this list is not written on one thread while another
    // reads it.
    mode->devices_ = {device("Desk", 20), device("Other", 21)};
    std::thread([&] {
        session->publish(at(PairingStage::WaitingForAccept));
        mode->raiseChanged();
    }).join();
    // join() waits for the events to be raised, not for them to be handled. This thread has not
    // run its event loop since, so the model must still show the old text and a single row.
    EXPECT_EQ(model->stageText(), QStringLiteral("Connecting to 192.168.1.20..."));
    EXPECT_EQ(model->devices().size(), 1);
    // Waiting lets the queued events run. The snapshot was raised before the device change, so its
    // text is in place once the second row appears.
    QB_WAIT_EQ(model->devices().size(), 2, 30000);
    EXPECT_TRUE(model->stageText().startsWith(QStringLiteral("Waiting for someone to click")));
}

TEST_F(PairingViewModelTest, LanguageChangeRereadsEveryText) {
    make();
    auto session = dial();
    session->publish(at(PairingStage::Failed, LanError::Declined));
    PairingDeviceViewModel* row = model->devices().first();
    QStringList notified;
    QObject::connect(model.get(), &PairingViewModel::propertyChanged,
                     [&](const QString& name) { notified.append(name); });
    int rowNotified = 0;
    QObject::connect(row, &PairingDeviceViewModel::propertyChanged, [&](const QString& name) {
        if (name == QStringLiteral("PairName"))
            ++rowNotified;
    });
    const QString english = model->stageText();
    const QString englishPair = row->pairName();
    {
        // No new snapshot is published: the model has to build the failure text again from the
        // error it kept.
        LanguageScope german("de");
        model->retranslate();
        EXPECT_NE(model->stageText(), english);
        EXPECT_NE(row->pairName(), englishPair);
    }
    for (const char* name : {"StageText", "SuccessHintText", "LocalNameText", "AddressText", "AttemptText"})
        EXPECT_TRUE(notified.contains(QString::fromLatin1(name))) << name;
    // A row has its own signal, so the model must pass the language change on to it, and one
    // retranslate() gives exactly one notice.
    EXPECT_EQ(rowNotified, 1);
}

TEST_F(PairingViewModelTest, MacOSSwitchShowsTheKeychainHint) {
    // Built without make() so that the options can be chosen, which lets the macOS hints be
    // checked on other platforms. The later make() replaces this model with one on default
    // options, and both hints disappear.
    model = std::make_unique<PairingViewModel>(mode, &scheduler, PairingOptions{true, true});
    EXPECT_TRUE(model->showsKeychainHint());
    EXPECT_TRUE(model->showsFirewallHint());
    EXPECT_FALSE(model->showsLocalNetworkWarning()); // no such warning without discovery
    EXPECT_EQ(model->localNetworkWarningText().contains(QStringLiteral("“Refresh”")), true);
    make();
    EXPECT_FALSE(model->showsKeychainHint());
    EXPECT_FALSE(model->showsFirewallHint());
}

TEST_F(PairingViewModelTest, DiscoveryWarningsShowWithoutAnInterface) {
    QTemporaryDir dir;
    TransferLog log(dir.path() + QStringLiteral("/transfers.log"));
    test::ManualTimeProvider clock;
    auto network = std::make_shared<test::FakeLanNetwork>(std::make_shared<test::FakeLanHub>(), 1);
    network->setHasInterface(false);
    LanDiscoveryOptions options;
    options.network = network;
    options.bindAddress = LanAddress::ipv4(0);
    options.ownFingerprint = QByteArray(32, 'k');
    options.ownName = QStringLiteral("Laptop");
    options.ownPlatform = QStringLiteral("linux");
    options.peers = [] { return QList<LanPeer>{}; };
    options.time = &clock;
    options.log = &log;
    mode->discovery_ = std::make_shared<LanDiscovery>(options);
    mode->discovery_->start(28217);
    ASSERT_EQ(mode->discovery_->warnings(), LanPairingWarnings::NoInterfaces);

    make();
    // Address line and warning have different sources: the addresses come from the mode's
    // interface list, the warning from the discovery, whose network has no interface. Both can
    // therefore be true together.
    EXPECT_TRUE(model->hasAddresses()); // the window's own list still has one
    EXPECT_TRUE(model->showsNoNetwork());
    EXPECT_FALSE(model->showsNoBroadcast());
    // The fixture's mode still holds the discovery when this function ends. It has to be stopped
    // before `clock` and `log`, whose addresses it was given, are destroyed.
    mode->discovery_->dispose();
}

} // namespace
} // namespace qb
