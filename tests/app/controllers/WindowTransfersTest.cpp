// Two transfers of one window at once, an F5 and the compare window's Synchronize, each
// held at a gate of its own: each has its own progress window and its own cancel, the
// window's panels and command bar stay off until the last of them has ended, and a
// second F5 meanwhile is refused with a word on the status line.

#include "app/controllers/TransferController.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/TransferProgressViewModel.h"

#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;

namespace {

class WindowTransfersTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(root_.isValid());
        for (const QString& folder : {left(), right(), f5Source(), f5Target()})
            ASSERT_TRUE(QDir().mkpath(folder));
        write(f5Source() + QStringLiteral("/f5.bin"));
        write(left() + QStringLiteral("/only-left.bin"));
        settings_.general.language = QStringLiteral("en");
        functionDialogs_.onCompareOptions = [](CompareOptionsViewModel&) { return true; };
        // The first result window asks for Synchronize; the one after the sync closes.
        functionDialogs_.onCompareResult = [this](CompareResultViewModel& model) {
            if (functionDialogs_.compareResults.size() == 1)
                model.requestSynchronize();
        };
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(settings_, nullptr, scheduler_, panels_, root_.path(),
                                                    standard);
        transfers_ = vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        vm_->parts().controllers->attachFunctions(functionDialogs_.all());
        ASSERT_TRUE(
            test::runTask(vm_->leftPanel()->navigateToAsync(left(), std::nullopt, std::nullopt, true)));
        ASSERT_TRUE(
            test::runTask(vm_->rightPanel()->navigateToAsync(right(), std::nullopt, std::nullopt, true)));
        vm_->setActive(vm_->leftPanel());
    }

    void TearDown() override {
        f5Files_->gate()->release();
        panels_->gate()->release();
        (void)QTest::qWaitFor([this] { return !transfers_ || !transfers_->isRunning(); }, 10000);
    }

    QString left() const { return root_.filePath(QStringLiteral("L")); }
    QString right() const { return root_.filePath(QStringLiteral("R")); }
    QString f5Source() const { return root_.filePath(QStringLiteral("S")); }
    QString f5Target() const { return root_.filePath(QStringLiteral("T")); }

    static void write(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(256 * 1024));
    }

    // F5 as the panels' keys would ask for it, from a folder no panel shows.
    TransferRequest f5Request() const {
        TransferRequest request;
        request.operation = TransferOperation::Copy;
        request.sourceFileSystem = f5Files_;
        request.entries = {f5Files_->stat(f5Source() + QStringLiteral("/f5.bin"), {})};
        request.targetFileSystem = panels_;
        request.targetDirectory = f5Target();
        request.askTarget = true;
        return request;
    }

    bool controlsEnabled() const { return dialogs_.controls.isEmpty() || dialogs_.controls.last(); }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    Settings settings_ = Settings::defaults();
    std::shared_ptr<test::BlockingFileSystem> panels_ = std::make_shared<test::BlockingFileSystem>();
    std::shared_ptr<test::BlockingFileSystem> f5Files_ = std::make_shared<test::BlockingFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    test::FunctionDialogsDouble functionDialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
    QPointer<TransferController> transfers_;
};

} // namespace

// Parameter: true cancels the F5 and lets the sync finish, false the other way round.
TEST_P(WindowTransfersTest, EachTransferHasItsOwnProgressCancelAndEndAndTheControlsRestUntilBothEnded) {
    const bool cancelF5 = GetParam();
    f5Files_->blockCopies = true;
    panels_->blockCopies = true;

    auto f5 = transfers_->transferAsync(f5Request());
    QB_WAIT_TRUE(f5Files_->gate()->entered() == 1, 10000);
    ASSERT_EQ(dialogs_.progressWindows.size(), 1);
    const std::shared_ptr<TransferProgressViewModel> f5Progress = dialogs_.progressWindows[0];
    EXPECT_FALSE(controlsEnabled());

    // Synchronize, "Don't Replace" (nothing to replace: the default answer).
    auto comparing = vm_->commands().runAsync(QStringLiteral("compare_directories"));
    QB_WAIT_TRUE(panels_->gate()->entered() == 1, 10000);
    ASSERT_EQ(dialogs_.progressWindows.size(), 2);
    const std::shared_ptr<TransferProgressViewModel> syncProgress = dialogs_.progressWindows[1];
    ASSERT_NE(syncProgress, f5Progress);
    EXPECT_FALSE(controlsEnabled());

    // A second F5 while the first runs: refused, and the user is told.
    const int copyDialogs = int(dialogs_.copyDialogs.size());
    auto second = transfers_->transferAsync(f5Request());
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(dialogs_.copyDialogs.size(), copyDialogs);
    EXPECT_EQ(vm_->statusText(),
              QStringLiteral("Close the open window or wait for the current operation to finish first"));

    const std::shared_ptr<TransferProgressViewModel> cancelled = cancelF5 ? f5Progress : syncProgress;
    const std::shared_ptr<TransferProgressViewModel> kept = cancelF5 ? syncProgress : f5Progress;
    const std::shared_ptr<test::FileSystemGate> cancelledGate = cancelF5 ? f5Files_->gate() : panels_->gate();
    const std::shared_ptr<test::FileSystemGate> keptGate = cancelF5 ? panels_->gate() : f5Files_->gate();
    cancelled->requestCancel();
    QB_WAIT_TRUE(cancelledGate->cancelled() == 1, 10000);
    QB_WAIT_TRUE(cancelled->isFinished(), 10000);
    if (cancelF5)
        QB_WAIT_TRUE(f5.isReady(), 10000);
    else
        QB_WAIT_TRUE(comparing.isReady(), 10000);
    QTest::qWait(50);
    // The other one runs on, with nothing of the cancel, and the controls stay off.
    EXPECT_FALSE(kept->isCancelRequested());
    EXPECT_FALSE(kept->isFinished());
    EXPECT_EQ(keptGate->cancelled(), 0);
    EXPECT_FALSE(controlsEnabled()) << "the panels came back while a transfer still runs";
    EXPECT_TRUE(transfers_->isRunning());

    keptGate->release();
    QB_WAIT_TRUE(kept->isFinished(), 10000);
    QB_WAIT_TRUE(f5.isReady() && comparing.isReady(), 10000);
    EXPECT_TRUE(controlsEnabled());
    EXPECT_FALSE(transfers_->isRunning());
    EXPECT_EQ(QFileInfo::exists(f5Target() + QStringLiteral("/f5.bin")), !cancelF5);
    EXPECT_EQ(QFileInfo::exists(right() + QStringLiteral("/only-left.bin")), cancelF5);
}

INSTANTIATE_TEST_SUITE_P(WhichIsCancelled, WindowTransfersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("CancelF5") : std::string("CancelSync");
                         });
