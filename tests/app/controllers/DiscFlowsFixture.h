#pragma once

// The window of the directory-properties and Burn to Disc tests: a main window view model
// over a temporary folder with a "disc" directory, the function dialogs with a burn that
// answers once its options have settled, and a burner that records what it writes.

#include "app/controllers/BurnDiscController.h"
#include "app/controllers/DiscTemplatesController.h"
#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/viewmodels/BurnProgressViewModel.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/Exception.h"
#include "core/burning/IDiscBurner.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/MemoryFileSystem.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>
#include <thread>

namespace qb {
namespace {

// The function dialogs double with a burn that answers once its options have settled.
class ScriptedFunctionDialogs : public test::FunctionDialogsDouble {
public:
    // Waits for the options to settle, then answers; the progress window closes once the
    // burn has ended. A wait that runs out fails the test rather than answering early.
    bool acceptBurn = true;
    // What the user does in the settled options before Burn (typing a label, say).
    std::function<void(BurnDiscViewModel&)> onBurnOptions;
    std::function<void()> onBurnDialogClosed;
    QList<std::shared_ptr<BurnDiscViewModel>> burnDialogs;
    QList<std::shared_ptr<BurnProgressViewModel>> progressWindows;
    // Called every 10 ms while the progress window is open and the burn runs.
    std::function<void(BurnProgressViewModel&)> whileBurning;
    // Called once the burn has ended, before the user closes the window.
    std::function<void(BurnProgressViewModel&)> beforeClosing;
    qb::Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) override {
        burnDialogs << model;
        for (int i = 0; model->isChecking() || !model->estimate(); ++i) {
            if (i == 3000) {
                ADD_FAILURE() << "the burn options never settled";
                break;
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        if (onBurnOptions)
            onBurnOptions(*model);
        if (onBurnDialogClosed)
            onBurnDialogClosed();
        co_return acceptBurn;
    }
    qb::Task<void> showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel> model) override {
        progressWindows << model;
        for (int i = 0; !model->isFinished(); ++i) {
            if (i == 3000) {
                ADD_FAILURE() << "the burn never ended";
                break;
            }
            if (whileBurning)
                whileBurning(*model);
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        if (beforeClosing)
            beforeClosing(*model);
    }
};

// A drive with a blank disc; burns report a little and are recorded. A holding burner
// keeps writing until its burn is cancelled.
class RecordingBurner : public IDiscBurner {
public:
    QList<DiscBurnRequest> burns;
    std::atomic<int> driveLists{0};
    // The spare-area option as the burner saw it when the dialog first listed drives.
    std::optional<bool> spareAreasAtFirstList;
    bool hold = false;
    DiscMedia media{DiscMediaState::Blank, QStringLiteral("DVD+R"), 4700372992LL, 4700372992LL, false, {}};

    QList<DiscDrive> listDrives(const CancellationToken&) override {
        if (driveLists++ == 0)
            spareAreasAtFirstList = spareAreas();
        return {{QStringLiteral("/dev/sr0"), QStringLiteral("Fake Burner")}};
    }
    DiscMedia inspectMedia(const DiscDrive&, const CancellationToken&) override { return media; }
    void burn(const DiscBurnRequest& request, const ProgressSink<DiscBurnProgress>& progress,
              const CancellationToken& token) override {
        burns << request;
        progress({DiscBurnStage::Writing, 50, QStringLiteral("writing"), 1000});
        if (hold) {
            for (int i = 0; i < 3000 && !token.isCancellationRequested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            token.throwIfCancelled();
            ADD_FAILURE() << "the held burn was never cancelled";
        }
        progress({DiscBurnStage::Finishing, 100, std::nullopt, -1});
    }
};

class DiscFlowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        disc_ = root_.filePath(QStringLiteral("disc"));
        ASSERT_TRUE(QDir().mkpath(disc_));
        createWindow(false);
    }

    void createWindow(bool spareAreas) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.general.burnBdSpareAreas = spareAreas;
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_, local_,
                                                    root_.path(), standard);
        ASSERT_TRUE(test::start(vm_->leftPanel()->navigateToAsync(root_.path())).wait());
    }

    FileEntry entry(const QString& path) { return local_->stat(path, CancellationToken::none()); }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString disc_;
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    ScriptedFunctionDialogs functionDialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
};

} // namespace
} // namespace qb
