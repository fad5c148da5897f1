/*
 * Tests the local network part of the settings window's sync tab: its peer rows, problem banner,
 * status row with the Stop button, and pairing dialog. Each test opens a real settings window
 * whose section view model talks to a fake service and a recording sync controller. The tests
 * change the fakes or click widgets, then check the widgets, the shared busy state in the settings
 * model and the calls the service recorded. The section view model must be handed to the settings
 * model before the window is created, since a window opened without it has no such section.
 */
#include "app/views/settings/LanSyncSectionView.h"

#include "app/LanSectionFakes.h"
#include "app/ShellTestApplication.h"
#include "app/viewmodels/LanPeerRowViewModel.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/views/PairingWindow.h"
#include "app/views/SettingsWindow.h"
#include "app/views/settings/LanPeerRowView.h"
#include "app/views/settings/WrappingCheckBox.h"
#include "core/configuration/Settings.h"
#include "core/loc/Loc.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

using namespace qb;

namespace {

// Builds a paired peer with a fixed platform. The digit goes into the fake's identity data, so
// peers in one test need different digits; 'b' given again later stands for the same Birch.
LanPeerInfo peer(char digit, const QString& name, bool sharePasswords = false) {
    return test::pairedPeer(digit, name, QStringLiteral("macos"), sharePasswords);
}

class LanSyncSectionViewTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void SetUp() override {
        LanServiceStatus status;
        status.state = LanServiceState::Running;
        service->setStatus(status);
        // Ash keeps passwords to itself and Birch shares them, so one list covers both states of
        // the check box.
        service->setPeers({peer('a', QStringLiteral("Ash")), peer('b', QStringLiteral("Birch"), true)});
        owner = std::make_unique<QWidget>();
        owner->resize(900, 700);
        owner->show();
        model->setSyncController(&controller);
    }
    // The window goes first, while the objects its views point to still exist. Draining the pool
    // then makes sure no background work is running when the fakes are destroyed with the fixture.
    void TearDown() override {
        if (window)
            delete window.data();
        BlockingWorkPool::instance()->waitForDone();
    }

    // The settings window with its sync tab shown, as the main window opens it.
    SettingsWindow* openWindow(bool withLan = true) {
        if (withLan) {
            // The view model gets plain pointers to the service, the controller and the scheduler.
            // The fixture declares these three before lan, so they are destroyed after the
            // fixture's reference to it.
            lan = std::make_shared<LanSyncSectionViewModel>(service.get(), &controller, &scheduler,
                                                            PairingOptions{});
            model->setLan(lan);
        }
        window = SettingsWindow::create(owner.get(), model);
        // Rows count from zero, so 7 is the eighth entry. A tab inserted before the sync tab
        // shifts this number.
        window->tabList()->setCurrentRow(7);
        window->show();
        // Keyboard focus belongs to the active window, so the window is activated and the pending
        // events are handled before a test looks at focus or sends keys.
        QApplication::setActiveWindow(window);
        window->activateWindow();
        QCoreApplication::processEvents();
        return window;
    }
    // Returns null both when the window is gone and when it has no such child. The test without
    // the section relies on the second case.
    template <typename T> T* child(const char* name) const {
        return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    test::LanguageScope english{"en"};
    std::shared_ptr<test::FakeLanService> service = std::make_shared<test::FakeLanService>();
    test::RecordingPeerSyncController controller;
    test::ManualDelayScheduler scheduler;
    std::shared_ptr<SettingsViewModel> model = std::make_shared<SettingsViewModel>(Settings::defaults());
    std::shared_ptr<LanSyncSectionViewModel> lan;
    std::unique_ptr<QWidget> owner;
    QPointer<SettingsWindow> window;
};

} // namespace

TEST_F(LanSyncSectionViewTest, TheSyncTabEndsWithTheLanSectionAndItsHiddenStatusRow) {
    openWindow();
    // Opening the window also makes it the owner of the section's dialogs. The cast turns the
    // pointer into the interface type that dialogOwner is compared as.
    EXPECT_EQ(lan->dialogOwner(), static_cast<ILanSectionDialogs*>(window.data()));
    ASSERT_NE(child<QWidget>("LanSection"), nullptr);
    EXPECT_EQ(child<QLabel>("LanSectionHeading")->text(), QStringLiteral("Computers on the local network"));
    ASSERT_NE(child<QWidget>("LanSectionContent"), nullptr);
    EXPECT_NE(child<QWidget>("LanSectionContent")->findChild<LanSyncSectionView*>(), nullptr);
    EXPECT_FALSE(child<QWidget>("SyncStatusRow")->isVisible());
    EXPECT_EQ(child<QPushButton>("SyncCancelButton")->text(), QStringLiteral("Stop"));

    auto* section = child<LanSyncSectionView>("LanSyncSection");
    ASSERT_EQ(section->rowViews().size(), 2);
    EXPECT_FALSE(child<QWidget>("LanProblemBanner")->isVisible());
    EXPECT_FALSE(child<QLabel>("LanEmptyText")->isVisible());
    EXPECT_TRUE(child<QPushButton>("LanPairButton")->isEnabled());
    EXPECT_TRUE(child<QWidget>("LanRefreshPasswords")->isVisible()) << "Birch shares passwords";
    LanPeerRowView* ashRow = section->rowViews()[0];
    EXPECT_EQ(ashRow->syncNowButton()->accessibleName(), QStringLiteral("Synchronize now with “Ash”"));
    EXPECT_EQ(ashRow->sharePasswordsCheck()->box()->accessibleName(),
              QStringLiteral("Share server passwords with “Ash”"));
    EXPECT_FALSE(ashRow->sharePasswordsCheck()->isChecked());
    EXPECT_TRUE(section->rowViews()[1]->sharePasswordsCheck()->isChecked());
}

TEST_F(LanSyncSectionViewTest, WithoutLanTheTabHasNoSectionNoStatusRowAndNoStop) {
    openWindow(false);
    EXPECT_EQ(child<QWidget>("LanSection"), nullptr);
    EXPECT_EQ(child<QWidget>("SyncStatusRow"), nullptr);
    EXPECT_EQ(child<QPushButton>("SyncCancelButton"), nullptr);
    EXPECT_EQ(child<QWidget>("LanSyncSection"), nullptr);
}

// Ash leaves, Birch moves from index 1 to 0 and Cedar arrives. Comparing the view pointer shows
// that the existing row view was moved and not built anew, which would lose state such as focus.
TEST_F(LanSyncSectionViewTest, RowViewsFollowTheRowsAndTheBannerTheProblem) {
    openWindow();
    auto* section = child<LanSyncSectionView>("LanSyncSection");
    LanPeerRowView* birch = section->rowViews()[1];
    LanServiceStatus status;
    status.state = LanServiceState::Running;
    status.problem = LanProblem::PortsBusy;
    status.busyPorts = {28217, 28219};
    service->setStatus(status);
    service->setPeers({peer('b', QStringLiteral("Birch"), true), peer('c', QStringLiteral("Cedar"))});
    // The section takes over the new status and peers here; the checks right after it expect the
    // views to have followed without a wait.
    lan->refresh();
    ASSERT_EQ(section->rowViews().size(), 2);
    EXPECT_EQ(section->rowViews()[0], birch) << "the view of a row that stayed is kept";
    EXPECT_EQ(section->rowViews()[1]->viewModel()->name(), QStringLiteral("Cedar"));

    EXPECT_TRUE(child<QWidget>("LanProblemBanner")->isVisible());
    EXPECT_TRUE(child<QLabel>("LanProblemText")->text().contains(QStringLiteral("(28217, 28219)")));
    EXPECT_TRUE(child<QPushButton>("LanRetryButton")->isVisible());
    EXPECT_FALSE(child<QPushButton>("LanRemoveAllButton")->isVisible());
    // Busy ports block pairing alone among these controls: the serving switch and synchronizing
    // with a known peer stay usable.
    EXPECT_FALSE(child<QPushButton>("LanPairButton")->isEnabled());
    auto* serving = child<WrappingCheckBox>("LanServingCheck");
    ASSERT_NE(serving, nullptr);
    EXPECT_TRUE(serving->isEnabled());
    EXPECT_TRUE(birch->syncNowButton()->isEnabled());

    // A click on the serving switch asks the service and shows its answer.
    QTest::mouseClick(serving->box(), Qt::LeftButton);
    QB_WAIT_TRUE(!model->isSyncBusy() && service->calls().contains(QStringLiteral("setServing 0")), 30000);
    EXPECT_FALSE(serving->isChecked());
}

TEST_F(LanSyncSectionViewTest, AStoppablePullGivesTheStopButtonTheFocusOnceAndEscapeStopsIt) {
    openWindow();
    // The fake keeps the pull unfinished until it is stopped, which holds the busy state long
    // enough to check it.
    controller.holdPull = true;
    auto* section = child<LanSyncSectionView>("LanSyncSection");
    QTest::mouseClick(section->rowViews()[0]->syncNowButton(), Qt::LeftButton);
    ASSERT_TRUE(model->isSyncBusy());
    auto* stop = child<QPushButton>("SyncCancelButton");
    QB_WAIT_TRUE(child<QWidget>("SyncStatusRow")->isVisible(), 30000);
    EXPECT_EQ(child<QLabel>("SyncStatusLabel")->text(), QStringLiteral("pulling Ash"));
    QB_WAIT_TRUE(window->focusWidget() == stop, 30000);
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(window->okButton()->isEnabled());
    EXPECT_FALSE(section->rowViews()[1]->syncNowButton()->isEnabled());

    // A second status does not take the focus back.
    window->okButton()->setFocus();
    // Moves the focus away from Stop, so the check below would notice a status text that pulls it
    // back.
    window->tabList()->setFocus();
    model->setSyncStatusText(QStringLiteral("still pulling"));
    QCoreApplication::processEvents();
    EXPECT_NE(window->focusWidget(), stop);

    // The modified key comes first, while the pull is still running; after a plain Escape there
    // would be nothing left to stop.
    QTest::keyClick(window, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(model->isSyncBusy()) << "Escape with a modifier stops nothing";
    QTest::keyClick(window, Qt::Key_Escape);
    QB_WAIT_TRUE(!model->isSyncBusy(), 30000);
    EXPECT_TRUE(window->isVisible()) << "Escape stopped the pull, it did not close the window";
    EXPECT_FALSE(child<QWidget>("SyncStatusRow")->isVisible());
}

TEST_F(LanSyncSectionViewTest, ClosingDisposesTheSectionAndALanguageChangeRelabelsIt) {
    openWindow();
    {
        test::LanguageScope german("de");
        EXPECT_EQ(child<QLabel>("LanSectionHeading")->text(),
                  Loc::tr(QStringLiteral("settings.section.sync_lan")));
        EXPECT_EQ(child<QPushButton>("LanPairButton")->text(),
                  Loc::tr(QStringLiteral("settings.sync.lan_pair")));
        auto* section = child<LanSyncSectionView>("LanSyncSection");
        EXPECT_EQ(section->rowViews()[0]->syncNowButton()->accessibleName(),
                  section->rowViews()[0]->viewModel()->syncNowName());
        // The checks above compare with Loc::tr and would also pass if both sides had stayed
        // English. This one shows that the text really changed.
        EXPECT_NE(child<QPushButton>("LanPairButton")->text(), QStringLiteral("Pair a Computer..."));
    }
    EXPECT_EQ(child<QPushButton>("LanPairButton")->text(), QStringLiteral("Pair a Computer..."));
    window->cancelButton()->click();
    EXPECT_TRUE(lan->isDisposed());
    // The service outlives the section, so a handler left behind would be called on a disposed
    // view model.
    EXPECT_EQ(service->handlerCount(), 0);
}

TEST_F(LanSyncSectionViewTest, PairOpensThePairingDialogOverTheSettingsWindowAndClosesThePairingWindowAfter) {
    openWindow();
    // This shared pointer keeps the mode alive after the dialog has let go of it, so its counter
    // can be read at the end.
    auto mode = std::static_pointer_cast<test::QuietPairingMode>(service->pairingMode);
    QTest::mouseClick(child<QPushButton>("LanPairButton"), Qt::LeftButton);
    QPointer<PairingWindow> pairing;
    QB_WAIT_TRUE((pairing = window->findChild<PairingWindow*>()) && pairing->isVisible(), 30000);
    EXPECT_TRUE(model->isSyncBusy());
    EXPECT_FALSE(window->cancelButton()->isEnabled());
    pairing->reject();
    QB_WAIT_TRUE(!model->isSyncBusy(), 30000);
    // Exactly one disposal: zero would leave the computer in pairing mode, and two would mean that
    // it was ended twice.
    EXPECT_EQ(mode->disposals.load(), 1);
    EXPECT_TRUE(service->calls().contains(QStringLiteral("enterPairingMode")));
}
