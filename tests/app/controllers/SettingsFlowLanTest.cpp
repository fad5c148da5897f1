/*
 * Checks that the settings dialog gets a LAN section when the window has a LAN service, and none
 * otherwise. The dialog double runs a callback on the settings model while the dialog counts as
 * open and then cancels, so a test can look inside at that moment. The fake service counts its
 * listeners, which shows whether the section unsubscribed after the dialog closed.
 */
#include "app/controllers/SettingsFlow.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "app/viewmodels/StartupRestore.h"

#include "app/LanSectionFakes.h"
#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ISettingsDialogs.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThreadPool>

namespace qb {
namespace {

// The settings dialog as the flow sees it: looks at the model while "open", then cancels.
class PeekingSettingsDialogs final : public ISettingsDialogs {
public:
    explicit PeekingSettingsDialogs(std::function<void(SettingsViewModel&)> peek) : peek_(std::move(peek)) {}
    qb::Task<bool> showSettingsAsync(std::shared_ptr<SettingsViewModel> model) override {
        // The callback runs to its end before the dialog returns, so whatever it captures is set
        // once showSettingsAsync is done.
        peek_(*model);
        co_return false;
    }
    qb::Task<bool> showShortcutsAsync(std::shared_ptr<ShortcutsViewModel>) override { co_return false; }
    std::optional<QStringList> availableFontFamilies() override { return std::nullopt; }

private:
    std::function<void(SettingsViewModel&)> peek_;
};

class SettingsFlowLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        LanServiceStatus status;
        status.state = LanServiceState::Running;
        // The service reports itself as running before any window model can attach to it.
        service->setStatus(status);
        Settings settings = store.load();
        settings.panels.leftPath = home.path();
        settings.panels.rightPath = home.path();
        window = std::make_unique<MainWindowViewModel>(settings, &store, scheduler,
                                                       std::make_shared<LocalFileSystem>(), home.path());
        test::runTask(window->parts().startup->restoreAsync());
    }
    void TearDown() override {
        // The window goes first and the pool is drained next, so no background work is left when
        // the service, the store and the folders are destroyed.
        window.reset();
        BlockingWorkPool::instance()->waitForDone();
    }

    test::LanguageScope english{"en"};
    QTemporaryDir config;
    QTemporaryDir home;
    SettingsStore store{config.path()};
    std::shared_ptr<test::ManualDelayScheduler> scheduler = std::make_shared<test::ManualDelayScheduler>();
    std::shared_ptr<test::FakeLanService> service = std::make_shared<test::FakeLanService>();
    std::unique_ptr<MainWindowViewModel> window;
};

} // namespace

TEST_F(SettingsFlowLanTest, TheDialogGetsAnAttachedLanSectionThatIsDisposedAfterwards) {
    window->parts().controllers->attachLanSync(service);
    // Sharing ownership keeps the section alive after the dialog has dropped its model, so it can
    // still be asked whether it was disposed.
    std::shared_ptr<LanSyncSectionViewModel> seen;
    bool attached = false;
    // Read after attachLanSync, so it already includes the window's own listener. With one such
    // listener the count goes 1, 2 while open, and 1 again.
    const int listeners = service->handlerCount();
    int listenersWhileOpen = 0;
    SettingsFlow* flow = window->parts().runtimeSettings->attachSettings(
        std::make_unique<PeekingSettingsDialogs>([&](SettingsViewModel& model) {
            seen = model.lan();
            attached = seen && seen->settings() == &model;
            listenersWhileOpen = service->handlerCount();
        }));
    test::runTask(flow->showSettingsAsync());
    ASSERT_TRUE(seen);
    EXPECT_TRUE(attached);
    EXPECT_TRUE(seen->isDisposed());
    EXPECT_EQ(listenersWhileOpen, listeners + 1);
    EXPECT_EQ(service->handlerCount(), listeners) << "the window's own listener stays";
}

TEST_F(SettingsFlowLanTest, WithoutTheLanServiceTheDialogHasNoLanSection) {
    // Starts as true, so the test also fails if the dialog is never shown.
    bool hasLan = true;
    SettingsFlow* flow = window->parts().runtimeSettings->attachSettings(
        std::make_unique<PeekingSettingsDialogs>([&](SettingsViewModel& model) { hasLan = model.hasLan(); }));
    test::runTask(flow->showSettingsAsync());
    EXPECT_FALSE(hasLan);
}

} // namespace qb
