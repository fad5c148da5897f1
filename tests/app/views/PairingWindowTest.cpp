/*
 * Drives the pairing window with key presses and clicks over a PairingViewModel whose pairing mode
 * is a fake and whose delays run on a scheduler advanced by hand. A test sets up devices or a
 * refusal on the fake, opens the window, publishes snapshots on a fake session, and lets Qt
 * process its events before it looks up widgets by object name. Decisions, cancels, dialled
 * addresses and disposals are then read back from the fakes. The fixture keeps the model alive for
 * as long as its window exists, so teardown deletes the window first and drops the model
 * afterwards.
 */
#include "app/views/PairingWindow.h"

#include "app/viewmodels/PairingViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "support/FakePairingMode.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include "app/viewmodels/Task.h"
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace qb;
using namespace std::chrono_literals;

namespace {

using test::FakePairingMode;
using test::FakePairingSession;

LanDiscoveredDevice device(const QString& name, std::uint8_t last, int port = 28217, bool paired = false) {
    return LanDiscoveredDevice{name, QStringLiteral("linux"), LanAddress::ipv4(192, 168, 1, last), port,
                               paired};
}

// Fills in the stage's data as well as the stage itself: a code only for Code and WaitingForPeer,
// a peer only for Succeeded. The failure is passed through for whatever stage is asked, so the
// caller has to pair it with Failed.
PairingSnapshot at(PairingStage stage, std::optional<LanError> failure = std::nullopt) {
    PairingSnapshot snapshot;
    snapshot.stage = stage;
    snapshot.failure = failure;
    snapshot.claimedName = QStringLiteral("Desk");
    snapshot.remotePlatform = QStringLiteral("linux");
    if (stage == PairingStage::Code || stage == PairingStage::WaitingForPeer)
        snapshot.code = QStringLiteral("123 456");
    if (stage == PairingStage::Succeeded) {
        LanPeerInfo peer;
        peer.name = QStringLiteral("Desk");
        peer.platform = QStringLiteral("linux");
        snapshot.peer = peer;
    }
    return snapshot;
}

// The key is looked up in the language current at the time of the call, so a test that switches
// languages must call this after the switch, not keep an earlier result.
QString text(const char* key) {
    return Loc::tr(QString::fromLatin1(key));
}

// The model receives the raw address of scheduler_, which therefore has to outlive it. Tests read
// the effects of their clicks and keys from mode_, its sessions and closeRequests_.
class PairingWindowTest : public ::testing::Test {
protected:
    // The widget is made here and not in a member initialiser because a QWidget may only be
    // constructed once the application object exists. The two devices differ on purpose: Desk is
    // unpaired on the default port, Attic is already paired and on another port.
    void SetUp() override {
        test::ensureShellTestApplication();
        owner_ = std::make_unique<QWidget>();
        owner_->resize(900, 800);
        owner_->show();
        mode_->devices_ = {device(QStringLiteral("Desk"), 20),
                           device(QStringLiteral("Attic"), 21, 28218, true)};
    }

    // The window goes first, while the model it displays is still held. If the window is already
    // gone, or the test never filled window_, the QPointer is null and the delete does nothing.
    void TearDown() override {
        delete window_;
        model_.reset();
    }

    // The window over a fresh model, shown (not modal) and settled.
    void open() {
        // The 3000 ms is the pause before Pair can be pressed again after a session that reached
        // the code stage; the Escape test advances the scheduler by exactly this much.
        model_ = std::make_shared<PairingViewModel>(mode_, &scheduler_, PairingOptions{}, 3000ms);
        QObject::connect(model_.get(), &PairingViewModel::closeRequested, [this] { ++closeRequests_; });
        window_ = PairingWindow::create(owner_.get(), model_);
        window_->show();
        window_->activateWindow();
        settle();
    }

    // Handling one event can post others, such as layout requests or focus changes, so several
    // rounds are run. This does not move scheduler_: delayed steps happen only when a test calls
    // advance().
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // A miss is recorded as a failure under the widget's name, yet null is still returned, since
    // the fatal ASSERT macros cannot be used in a function that returns a value.
    template <typename T = QWidget> T* find(const char* name) const {
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // isVisibleTo() ignores whether the window itself is on screen but takes account of hidden
    // parents, so a label inside a hidden panel counts as not shown.
    bool shown(const char* name) const {
        QWidget* widget = find(name);
        return widget && widget->isVisibleTo(window_);
    }

    QString labelText(const char* name) const {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString();
    }

    // The key goes to the widget that holds the focus inside the window, as it would for a user,
    // and to the window itself when none does. What a key does therefore depends on the setFocus()
    // call before it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = window_->focusWidget() ? window_->focusWidget() : window_.data();
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    // A failed ASSERT leaves only this function; the calling test carries on. The check for an
    // enabled button matters because a click on a disabled one would be dropped silently.
    void click(const char* name) {
        auto* button = find<QPushButton>(name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // Saved only when asked for (QB_SCREENSHOT_DIR), so a test run writes nothing.
    void screenshot(const QString& fileName) {
        const QByteArray dir = qgetenv("QB_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        settle();
        ASSERT_TRUE(window_->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(fileName)));
    }

    // Every device row has a button with this name, and findChild() returns the first match. The
    // result is meaningful only if the dial was accepted; a test that sets a refusal ignores it.
    std::shared_ptr<FakePairingSession> dialFirstRow() {
        click("PairButton");
        return mode_->lastDialed();
    }

    // Declared first, so the language is in place before the other members are built and the scope
    // ends after they are destroyed.
    test::LanguageScope english{"en"};
    std::unique_ptr<QWidget> owner_;
    std::shared_ptr<FakePairingMode> mode_ = std::make_shared<FakePairingMode>();
    test::ManualDelayScheduler scheduler_;
    std::shared_ptr<PairingViewModel> model_;
    // A QPointer, because the window can be deleted by its owner too; it then turns null instead
    // of dangling.
    QPointer<PairingWindow> window_;
    int closeRequests_ = 0;
};

} // namespace

TEST_F(PairingWindowTest, MissingArgumentsAreRefused) {
    model_ = std::make_shared<PairingViewModel>(mode_, &scheduler_, PairingOptions{});
    try {
        // Just one argument is missing in each call, so the reported parameter name does not
        // depend on the order in which they are checked.
        PairingWindow::create(nullptr, model_);
        FAIL();
    } catch (const ArgumentNullException& e) {
        EXPECT_EQ(e.paramName(), QStringLiteral("owner"));
    }
    try {
        PairingWindow::create(owner_.get(), nullptr);
        FAIL();
    } catch (const ArgumentNullException& e) {
        EXPECT_EQ(e.paramName(), QStringLiteral("viewModel"));
    }

    // Opened without an owner, the service's pairing window is closed again all the same.
    QString refusal;
    bool done = false;
    // The coroutine gets what it needs as parameters, not captures: the closure is a temporary
    // that dies at the end of this statement, while parameters are kept in the coroutine frame.
    // The two references point at locals of the test, which waits for done before it goes on.
    auto showing = [](std::shared_ptr<FakePairingMode> mode, test::ManualDelayScheduler* scheduler,
                      QString& param, bool& finished) -> qb::Task<void> {
        try {
            auto task = PairingWindow::showAsync(nullptr, mode, scheduler);
            co_await std::move(task);
        } catch (const ArgumentNullException& e) {
            param = e.paramName();
        }
        // Set after the try block, so the wait also ends when nothing was thrown; the empty
        // refusal then fails the check below.
        finished = true;
    }(mode_, &scheduler_, refusal, done);
    QB_WAIT_TRUE(done, 30000);
    EXPECT_EQ(refusal, QStringLiteral("owner"));
    // The model built at the top shares this fake, so a count of 1 also shows that the two refused
    // create() calls disposed nothing.
    EXPECT_EQ(mode_->disposals, 1);
}

TEST_F(PairingWindowTest, BrowsePanelShowsThisComputerTheDevicesAndNoDefaultButton) {
    open();
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Pair Computers"));
    EXPECT_EQ(window_->size(), QSize(600, 660));
    EXPECT_EQ(window_->minimumSize(), QSize(460, 420));
    screenshot(QStringLiteral("pairing-browse.png"));
    // Asks for less than the minimum in both directions; the window has to stop at 460 by 420.
    window_->resize(300, 200);
    EXPECT_GE(window_->width(), 460);
    EXPECT_GE(window_->height(), 420);

    EXPECT_TRUE(shown("BrowsePanel"));
    EXPECT_FALSE(shown("SessionPanel"));
    // The focus starts on a text and not on a control, so an Enter pressed right after opening
    // triggers nothing.
    EXPECT_EQ(window_->focusWidget(), find("IntroText"));
    EXPECT_EQ(labelText("IntroText"), text("pairing.intro"));
    EXPECT_EQ(labelText("LocalNameText"), QStringLiteral("This computer: Laptop"));
    EXPECT_EQ(labelText("AddressText"), QStringLiteral("Address: 192.168.1.10"));
    EXPECT_FALSE(shown("NoNetworkWarning"));
    // No discovery in the fake: the window cannot hear announcements.
    EXPECT_TRUE(shown("NoBroadcastWarning"));
    EXPECT_FALSE(shown("LocalNetworkWarning"));
    EXPECT_FALSE(shown("FirewallHint"));
    EXPECT_FALSE(shown("SearchingText"));
    EXPECT_FALSE(shown("ManualError"));
    EXPECT_EQ(find<QLineEdit>("ManualAddressBox")->placeholderText(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(find<QLineEdit>("ManualAddressBox")->accessibleName(), text("pairing.manual_prompt"));

    // Object names repeat from row to row, so the lookups below start at the row and not at the
    // window.
    const QList<QFrame*> rows = window_->deviceRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("DeviceDetails"))->text(),
              QStringLiteral("Linux · 192.168.1.20"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("DeviceDetails"))->text(),
              QStringLiteral("Linux · 192.168.1.21:28218"));
    EXPECT_FALSE(rows[0]->findChild<QLabel*>(QStringLiteral("AlreadyPairedNote"))->isVisibleTo(window_));
    EXPECT_TRUE(rows[1]->findChild<QLabel*>(QStringLiteral("AlreadyPairedNote"))->isVisibleTo(window_));
    EXPECT_EQ(rows[0]->findChild<QPushButton*>(QStringLiteral("PairButton"))->accessibleName(),
              QStringLiteral("Pair with “Desk”"));

    // Qt makes push buttons in a QDialog autoDefault unless told otherwise, and Enter pressed in
    // another field would then click one. findChildren() also returns the buttons of hidden
    // panels, so those are covered as well.
    for (QPushButton* button : window_->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
}

TEST_F(PairingWindowTest, RowsFollowTheAnnouncingComputersInPlace) {
    // 33 characters repeated six times give 198, too long for the label, which must cut the name
    // with an ellipsis and keep the full one in its tooltip.
    const QString longName = QStringLiteral("A computer with a very long name ").repeated(6);
    mode_->devices_.append(device(longName, 22));
    open();
    QList<QFrame*> rows = window_->deviceRows();
    ASSERT_EQ(rows.size(), 3);
    // The frames are remembered so that the test can later tell a moved row from a rebuilt one.
    QFrame* desk = rows[0];
    QFrame* attic = rows[1];
    auto* longLabel = rows[2]->findChild<QLabel*>(QStringLiteral("DeviceName"));
    EXPECT_EQ(longLabel->toolTip(), longName);
    EXPECT_TRUE(longLabel->text().endsWith(QChar(0x2026)));
    EXPECT_LT(longLabel->text().size(), longName.size());

    // Attic moves first, Desk announces a new name, the long one leaves, a new one comes.
    mode_->devices_ = {device(QStringLiteral("Attic"), 21, 28218, true), device(QStringLiteral("Desk 2"), 20),
                       device(QStringLiteral("Cellar"), 23)};
    // Assigning the device list notifies nobody; the model learns of the change through this
    // signal.
    mode_->raiseChanged();
    settle();
    rows = window_->deviceRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], attic);
    EXPECT_EQ(rows[1], desk);
    // The tooltip is compared because the label's own text may be shortened.
    EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("DeviceName"))->toolTip(), QStringLiteral("Desk 2"));
    EXPECT_EQ(rows[2]->findChild<QLabel*>(QStringLiteral("DeviceName"))->toolTip(), QStringLiteral("Cellar"));

    mode_->devices_.clear();
    mode_->raiseChanged();
    settle();
    EXPECT_TRUE(window_->deviceRows().isEmpty());
    EXPECT_TRUE(shown("SearchingText"));
}

TEST_F(PairingWindowTest, EachStageShowsItsPanelButtonsAndFocus) {
    struct Case {
        PairingRole role;
        PairingStage stage;
        const char* group; // the one visible button group
        const char* focus;
    };
    // Connecting appears for both roles, as a dialled and an incoming session must look alike
    // there. The focus goes to the stage text everywhere except at Code, where it goes to the code
    // itself.
    const Case cases[] = {
        {PairingRole::Initiator, PairingStage::Connecting, "CancelButtons", "StageText"},
        {PairingRole::Responder, PairingStage::Connecting, "CancelButtons", "StageText"},
        {PairingRole::Initiator, PairingStage::WaitingForAccept, "CancelButtons", "StageText"},
        {PairingRole::Responder, PairingStage::Request, "RequestButtons", "StageText"},
        {PairingRole::Initiator, PairingStage::Code, "CodeButtons", "CodeText"},
        {PairingRole::Responder, PairingStage::WaitingForPeer, "CancelButtons", "StageText"},
        {PairingRole::Initiator, PairingStage::Succeeded, "SuccessButtons", "StageText"},
        {PairingRole::Responder, PairingStage::Failed, "FailureButtons", "StageText"},
    };
    const char* groups[] = {"CancelButtons", "RequestButtons", "CodeButtons", "SuccessButtons",
                            "FailureButtons"};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.stage));
        // open() overwrites window_, so the window of the previous case is deleted here first. The
        // fresh fake keeps the session of one case from reaching the next.
        delete window_;
        mode_ = std::make_shared<FakePairingMode>();
        mode_->devices_ = {device(QStringLiteral("Desk"), 20)};
        open();
        // An initiator session comes from pressing Pair, a responder session from an incoming
        // connection; the table's role decides which way the window gets there.
        std::shared_ptr<FakePairingSession> session =
            c.role == PairingRole::Initiator ? dialFirstRow()
                                             : mode_->raiseIncoming(LanAddress::ipv4(192, 168, 1, 30));
        ASSERT_TRUE(session);
        session->publish(
            at(c.stage, c.stage == PairingStage::Failed ? std::optional(LanError::Declined) : std::nullopt));
        settle();
        EXPECT_FALSE(shown("BrowsePanel"));
        EXPECT_TRUE(shown("SessionPanel"));
        // Going through all the groups proves that the expected one is visible and the other four
        // are hidden. The QByteArray makes this a comparison of characters, where two bare const
        // char* would compare addresses.
        for (const char* group : groups)
            EXPECT_EQ(shown(group), QByteArray(group) == c.group) << group;
        EXPECT_EQ(shown("CodeContent"), c.stage == PairingStage::Code);
        EXPECT_EQ(shown("RequestButtonsReadyText"), c.stage == PairingStage::Request);
        EXPECT_EQ(shown("SuccessContent"), c.stage == PairingStage::Succeeded);
        EXPECT_FALSE(shown("KeychainHint"));
        EXPECT_EQ(labelText("StageText"), model_->stageText());
        EXPECT_EQ(window_->focusWidget(), find(c.focus));
    }
    // Reads the window left over from the last table entry, so the Failed case has to stay last.
    EXPECT_EQ(labelText("StageText"), QStringLiteral("Pairing was declined on the other computer."));
}

TEST_F(PairingWindowTest, TheCodeIsShownAndTheDecisionsReachTheSession) {
    open();
    std::shared_ptr<FakePairingSession> session = dialFirstRow();
    session->publish(at(PairingStage::Code));
    settle();
    auto* code = find<QLabel>("CodeText");
    EXPECT_EQ(code->text(), QStringLiteral("123 456"));
    // The digits are spaced out so that a screen reader says them one by one and not as two
    // numbers.
    EXPECT_EQ(code->accessibleName(), QStringLiteral("1 2 3 4 5 6"));
    EXPECT_EQ(window_->focusWidget(), code);
    EXPECT_EQ(labelText("AttemptText"), QStringLiteral("Attempt 1 of 3"));
    EXPECT_EQ(labelText("CodePrompt"),
              QStringLiteral("Check that the other computer (192.168.1.20, Linux) shows the same code:"));

    // The decision buttons wait 1.5 s, then the ready text tells so.
    EXPECT_FALSE(find<QPushButton>("CodesMatchButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("CodesDifferButton")->isEnabled());
    EXPECT_TRUE(labelText("ButtonsReadyText").isEmpty());
    // 1499 ms and then 1 ms pin the delay to exactly 1500 ms: the button is still disabled one
    // step before and can be clicked right after.
    scheduler_.advance(1499ms);
    EXPECT_FALSE(find<QPushButton>("CodesMatchButton")->isEnabled());
    scheduler_.advance(1ms);
    EXPECT_EQ(labelText("ButtonsReadyText"), QStringLiteral("The code comparison buttons are now active."));
    // The stage stays at Code until the test publishes another snapshot, so both buttons can be
    // tried in one session.
    click("CodesMatchButton");
    click("CodesDifferButton");
    // Each decision is recorded with the stage it was made for, so an answer to the code cannot
    // pass for an answer to a request.
    const std::vector<std::pair<PairingStage, IPairingSession::Decision>> expected = {
        {PairingStage::Code, IPairingSession::Decision::Match},
        {PairingStage::Code, IPairingSession::Decision::Mismatch}};
    EXPECT_EQ(session->decisions, expected);
    screenshot(QStringLiteral("pairing-code.png"));

    session->publish(at(PairingStage::Succeeded));
    settle();
    // The name and platform match the published peer, and the address is that of the dialled row.
    EXPECT_EQ(labelText("StageText"), QStringLiteral("Paired with “Desk” (Linux, 192.168.1.20)."));
    click("PairAnotherButton");
    EXPECT_TRUE(shown("BrowsePanel"));
    EXPECT_EQ(window_->focusWidget(), find("IntroText"));
}

// The code can be focused and copied, but no text caret is drawn after its digits:
// the label's picture is the same with and without the focus.
TEST_F(PairingWindowTest, TheCodeIsFocusedAndCopiedWithoutACaret) {
    open();
    std::shared_ptr<FakePairingSession> session = dialFirstRow();
    session->publish(at(PairingStage::Code));
    settle();
    auto* code = find<QLabel>("CodeText");
    ASSERT_TRUE(code);
    ASSERT_EQ(window_->focusWidget(), code);
    // Taken before anything is selected, since a selection highlight would also make the two
    // pictures differ. That is why the copying part comes last.
    const QImage focused = code->grab().toImage();
    screenshot(QStringLiteral("pairing-code-focused.png"));
    code->clearFocus();
    settle();
    ASSERT_FALSE(code->hasFocus());
    const QImage unfocused = code->grab().toImage();
    EXPECT_EQ(focused, unfocused) << "the focused code is drawn differently (a caret)";

    // clearFocus() above took the focus away, and the copy shortcuts need it back.
    code->setFocus(Qt::TabFocusReason);
    settle();
    // Emptied first, so that text left from earlier cannot satisfy the check.
    QApplication::clipboard()->clear();
    QTest::keyClick(code, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(code, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("123 456"));
    EXPECT_TRUE(code->hasSelectedText());
}

TEST_F(PairingWindowTest, ContinueAndDeclineAnswerTheRequest) {
    open();
    std::shared_ptr<FakePairingSession> session = mode_->raiseIncoming(LanAddress::ipv4(192, 168, 1, 30));
    session->publish(at(PairingStage::Request));
    settle();
    // The address is the one given to raiseIncoming(), while "Desk" comes from claimedName in the
    // snapshot. The wording keeps them apart: the name is only what the other side says about
    // itself.
    EXPECT_EQ(labelText("StageText"),
              QStringLiteral(
                  "The computer at 192.168.1.30 (Linux) wants to pair with this computer. It calls itself "
                  "“Desk”. Continue only if it is your computer and you are starting the pairing on it "
                  "right now."));
    EXPECT_FALSE(find<QPushButton>("ContinueButton")->isEnabled());
    scheduler_.advance(1500ms);
    EXPECT_EQ(labelText("RequestButtonsReadyText"),
              QStringLiteral("The “Decline” and “Continue” buttons are now active."));
    click("ContinueButton");
    ASSERT_EQ(session->decisions.size(), 1u);
    EXPECT_EQ(session->decisions[0],
              std::make_pair(PairingStage::Request, IPairingSession::Decision::Accept));
    // Decline is pressed last because the outcome below depends on this computer having refused.
    click("DeclineButton");
    ASSERT_EQ(session->decisions.size(), 2u);
    EXPECT_EQ(session->decisions[1],
              std::make_pair(PairingStage::Request, IPairingSession::Decision::Decline));
    // The refusal this computer made ends on the browse panel, without a failure text.
    session->publish(at(PairingStage::Failed, LanError::Declined));
    settle();
    // The same Failed snapshot with Declined shows the failure panel in the stage test, where
    // nobody pressed Decline here. The local decision is what makes the difference.
    EXPECT_TRUE(shown("BrowsePanel"));
    EXPECT_EQ(closeRequests_, 0);
}

TEST_F(PairingWindowTest, EscapeClosesWithoutASessionAndCancelsDuringOne) {
    open();
    // Escape in the address box too is the window's.
    find<QLineEdit>("ManualAddressBox")->setFocus();
    // Escape counts only without modifiers; with Shift or Ctrl it must neither close the window
    // nor ask for it.
    press(Qt::Key_Escape, Qt::ShiftModifier);
    press(Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(closeRequests_, 0);

    std::shared_ptr<FakePairingSession> session = dialFirstRow();
    session->publish(at(PairingStage::Code));
    settle();
    press(Qt::Key_Escape);
    // Escape only passes the cancel on to the session. The panel changes when the session reports
    // Cancelled, which the test publishes itself.
    EXPECT_EQ(session->cancels, 1);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(closeRequests_, 0);
    session->publish(at(PairingStage::Failed, LanError::Cancelled));
    settle();
    EXPECT_TRUE(shown("BrowsePanel"));
    EXPECT_EQ(window_->focusWidget(), find("IntroText"));

    // The code stage was reached: Pair waits out the cooldown.
    auto* pair = window_->deviceRows().first()->findChild<QPushButton*>(QStringLiteral("PairButton"));
    EXPECT_FALSE(pair->isEnabled());
    // Exactly the 3000 ms handed to the model in open().
    scheduler_.advance(3s);
    EXPECT_TRUE(pair->isEnabled());

    // A failure panel (no session) closes on Escape; the window does not dispose the model.
    mode_->refusal = LanError::Unreachable;
    // This dial is refused, so the failure panel appears without any session. It has to come after
    // the cooldown, because click() insists on an enabled Pair button.
    dialFirstRow();
    EXPECT_TRUE(shown("FailureButtons"));
    press(Qt::Key_Escape);
    EXPECT_EQ(closeRequests_, 1);
    EXPECT_FALSE(window_->isVisible());
    // Closing only hides the window here. Disposal is up to whoever opened it, as the showAsync()
    // test at the end shows.
    EXPECT_EQ(mode_->disposals, 0);
    EXPECT_FALSE(model_->isDisposed());
}

TEST_F(PairingWindowTest, EnterConnectsOnlyFromTheAddressBox) {
    open();
    // The focus is still on the intro text, so this Return must do nothing; the empty dialed list
    // below covers it too.
    press(Qt::Key_Return);
    auto* box = find<QLineEdit>("ManualAddressBox");
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("10.0.0.5"));
    // A typed address shows its error only after Connect; the text stays in the box.
    find<QPushButton>("RefreshButton")->setFocus();
    // Return is the main key and Enter the one on the keypad; Qt reports them as different keys,
    // so both are tried. With the focus on Refresh, neither may refresh or connect.
    press(Qt::Key_Return);
    press(Qt::Key_Enter);
    EXPECT_TRUE(mode_->dialed.empty());
    EXPECT_EQ(mode_->refreshes, 0);
    EXPECT_FALSE(shown("ManualError"));

    box->setFocus();
    press(Qt::Key_Return);
    EXPECT_TRUE(mode_->dialed.empty());
    EXPECT_TRUE(shown("ManualError"));
    EXPECT_EQ(labelText("ManualError"),
              QStringLiteral("The address 10.0.0.5 is not on this computer's local network. "
                             "Both computers must be on the same network."));
    box->clear();
    QTest::keyClicks(box, QStringLiteral("192.168.1.40:28219"));
    // Editing the text is enough to remove the old error, without pressing Connect again.
    EXPECT_FALSE(shown("ManualError"));
    press(Qt::Key_Enter);
    ASSERT_EQ(mode_->dialed.size(), 1u);
    EXPECT_EQ(mode_->dialed[0].address, LanAddress::ipv4(192, 168, 1, 40));
    // The port is taken from the typed text after the colon. The stage text below names the
    // address alone, and the box keeps both.
    EXPECT_EQ(mode_->dialed[0].port, 28219);
    EXPECT_TRUE(shown("CancelButtons"));
    EXPECT_EQ(window_->focusWidget(), find("StageText"));
    EXPECT_EQ(labelText("StageText"), QStringLiteral("Connecting to 192.168.1.40..."));
    EXPECT_EQ(box->text(), QStringLiteral("192.168.1.40:28219"));
}

TEST_F(PairingWindowTest, ALanguageChangeRendersEveryTextAgainAndClearsTheAddressError) {
    open();
    auto* box = find<QLineEdit>("ManualAddressBox");
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("not an address"));
    press(Qt::Key_Return);
    ASSERT_TRUE(shown("ManualError"));

    Loc::instance().setLanguage(QStringLiteral("de"));
    settle();
    EXPECT_FALSE(shown("ManualError"));
    EXPECT_EQ(window_->windowTitle(), text("pairing.title"));
    // The comparison with text() alone would also pass if the language had not changed at all, so
    // the title must differ from the English one too.
    EXPECT_NE(window_->windowTitle(), QStringLiteral("Pair Computers"));
    EXPECT_EQ(labelText("IntroText"), text("pairing.intro"));
    EXPECT_EQ(labelText("LocalNameText"), model_->localNameText());
    EXPECT_EQ(labelText("DevicesHeader"), text("pairing.devices"));
    EXPECT_EQ(labelText("ManualPrompt"), text("pairing.manual_prompt"));
    EXPECT_EQ(box->accessibleName(), text("pairing.manual_prompt"));
    EXPECT_EQ(find<QPushButton>("RefreshButton")->text(), text("pairing.refresh"));
    EXPECT_EQ(find<QPushButton>("BrowseCloseButton")->text(), text("pairing.close"));
    // This button sits in a panel that is hidden at the moment; its text has to be renewed all the
    // same.
    EXPECT_EQ(find<QPushButton>("CodesMatchButton")->text(), text("pairing.codes_match"));
    QFrame* row = window_->deviceRows().first();
    EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("PairButton"))->text(), text("pairing.pair"));
    EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("PairButton"))->accessibleName(),
              window_->viewModel()->devices().first()->pairName());
    EXPECT_EQ(window_->deviceRows()[1]->findChild<QLabel*>(QStringLiteral("AlreadyPairedNote"))->text(),
              text("pairing.already_paired"));

    std::shared_ptr<FakePairingSession> session = dialFirstRow();
    session->publish(at(PairingStage::WaitingForPeer));
    settle();
    // Kept so that the French text can be shown to differ from it. The switch now happens during a
    // session, where the stage text comes from the model.
    const QString german = labelText("StageText");
    EXPECT_EQ(german, text("pairing.waiting_peer"));
    Loc::instance().setLanguage(QStringLiteral("fr"));
    settle();
    EXPECT_EQ(labelText("StageText"), text("pairing.waiting_peer"));
    EXPECT_NE(labelText("StageText"), german);
    EXPECT_EQ(find<QPushButton>("CancelButton")->text(), text("pairing.cancel"));
}

TEST_F(PairingWindowTest, ClosingFromTheModelAndTheOpenerDisposesOnce) {
    model_ = std::make_shared<PairingViewModel>(mode_, &scheduler_, PairingOptions{}, 3000ms);
    bool done = false;
    // Parameters instead of captures, because the closure is gone after this statement while the
    // coroutine is still suspended in showAsync().
    auto showing = [](QWidget* owner, std::shared_ptr<PairingViewModel> model,
                      bool& finished) -> qb::Task<void> {
        auto task = PairingWindow::showAsync(owner, std::move(model));
        co_await std::move(task);
        finished = true;
    }(owner_.get(), model_, done);
    settle();
    // showAsync() hands out no window, so it is found as a child of the owner. window_ stays null,
    // and teardown has nothing to delete.
    auto* window = owner_->findChild<PairingWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    std::shared_ptr<FakePairingSession> session = mode_->raiseIncoming(LanAddress::ipv4(192, 168, 1, 30));
    session->publish(at(PairingStage::Request));
    settle();

    // Ten idle minutes keep a dialog with a session open; the window's close control then
    // closes it and the opener's disposal cancels the session and closes the pairing window.
    scheduler_.advance(10min);
    EXPECT_TRUE(window->isVisible());
    window->close();
    QB_WAIT_TRUE(done, 30000);
    EXPECT_EQ(session->cancels, 1);
    EXPECT_EQ(mode_->disposals, 1);
    EXPECT_TRUE(model_->isDisposed());
    // The window may be destroyed only by a later event, after the awaiting coroutine has already
    // finished, so its removal is waited for separately.
    QB_WAIT_TRUE(owner_->findChild<PairingWindow*>() == nullptr, 30000);
}
