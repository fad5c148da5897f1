#include "app/controllers/FunctionsController.h"
#include "app/controllers/IFunctionDialogs.h"
#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/viewmodels/BurnProgressViewModel.h"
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

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

using namespace qb;

namespace {

// The function dialogs double with a burn that answers once its options have settled.
class ScriptedFunctionDialogs : public test::FunctionDialogsDouble {
public:
    // Waits for the options to settle, then answers; the progress window closes once the
    // burn has ended. A wait that runs out fails the test rather than answering early.
    bool acceptBurn = true;
    std::function<void()> onBurnDialogClosed;
    QList<std::shared_ptr<BurnDiscViewModel>> burnDialogs;
    QList<std::shared_ptr<BurnProgressViewModel>> progressWindows;
    QCoro::Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) override {
        burnDialogs << model;
        for (int i = 0; model->isChecking() || !model->estimate(); ++i) {
            if (i == 3000) {
                ADD_FAILURE() << "the burn options never settled";
                break;
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        if (onBurnDialogClosed)
            onBurnDialogClosed();
        co_return acceptBurn;
    }
    QCoro::Task<void> showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel> model) override {
        progressWindows << model;
        for (int i = 0; !model->isFinished(); ++i) {
            if (i == 3000) {
                ADD_FAILURE() << "the burn never ended";
                break;
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
    }
};

// A drive with a blank disc; burns report a little and are recorded.
class RecordingBurner : public IDiscBurner {
public:
    QList<DiscBurnRequest> burns;
    DiscMedia media{DiscMediaState::Blank, QStringLiteral("DVD+R"), 4700372992LL, 4700372992LL, false, {}};

    QList<DiscDrive> listDrives(const CancellationToken&) override {
        return {{QStringLiteral("/dev/sr0"), QStringLiteral("Fake Burner")}};
    }
    DiscMedia inspectMedia(const DiscDrive&, const CancellationToken&) override { return media; }
    void burn(const DiscBurnRequest& request, const ProgressSink<DiscBurnProgress>& progress,
              const CancellationToken&) override {
        burns << request;
        progress({DiscBurnStage::Writing, 50, QStringLiteral("writing"), -1});
        progress({DiscBurnStage::Finishing, 100, std::nullopt, -1});
    }
};

class FunctionsControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        disc_ = root_.filePath(QStringLiteral("disc"));
        ASSERT_TRUE(QDir().mkpath(disc_));
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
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

TEST_F(FunctionsControllerTest, AttachingNeedsTheTransferSeamFirst) {
    EXPECT_THROW(vm_->attachFunctions(&functionDialogs_), InvalidOperationException);
    vm_->attachTransfers(&dialogs_, &dialogs_);
    EXPECT_THROW(vm_->attachFunctions(nullptr), ArgumentNullException);
    vm_->attachFunctions(&functionDialogs_);
    ASSERT_NE(vm_->functionsController(), nullptr);
    // A new transfer seam keeps the function dialogs.
    vm_->attachTransfers(&dialogs_, &dialogs_);
    EXPECT_NE(vm_->functionsController(), nullptr);
}

TEST_F(FunctionsControllerTest, AnAcceptedMarkIsStoredAndKeepsItsOtherKeys) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    functionDialogs_.onProperties = [](DirectoryPropertiesViewModel& model) {
        model.setIsDiscTemplate(true);
        model.setSelectedPresetIndex(1);
        return true;
    };
    test::runTask(vm_->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(disc_)));
    ASSERT_EQ(functionDialogs_.properties.size(), 1);
    EXPECT_EQ(functionDialogs_.properties[0]->title(), QStringLiteral("Properties — disc"));
    const auto stored = DirectoryMarks::find(vm_->settings().directoryMarks, disc_);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->discTemplate(), (DiscTemplate{QStringLiteral("cd-700"), 737280000LL}));
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // Opened again, the dialog starts from the stored mark; unchecking removes it.
    functionDialogs_.onProperties = [](DirectoryPropertiesViewModel& model) {
        EXPECT_TRUE(model.isDiscTemplate());
        EXPECT_EQ(model.presetLabels().at(model.selectedPresetIndex()), QStringLiteral("CD-R 700 MB"));
        model.setIsDiscTemplate(false);
        return true;
    };
    test::runTask(vm_->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(disc_)));
    EXPECT_FALSE(DirectoryMarks::find(vm_->settings().directoryMarks, disc_).has_value());
}

TEST_F(FunctionsControllerTest, CancelledOrRefusedDialogsStoreNothing) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    functionDialogs_.onProperties = [](DirectoryPropertiesViewModel& model) {
        model.setIsDiscTemplate(true);
        return false;
    };
    test::runTask(vm_->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(disc_)));
    EXPECT_TRUE(vm_->settings().directoryMarks.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // A file entry opens nothing, not even a focus return.
    const QString file = root_.filePath(QStringLiteral("f.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    test::runTask(vm_->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(file)));
    EXPECT_EQ(functionDialogs_.properties.size(), 1);
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(FunctionsControllerTest, NoEntryMeansThePanelsDirectory) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    test::runTask(vm_->showDirectoryPropertiesAsync(vm_->leftPanel(), std::nullopt));
    ASSERT_EQ(functionDialogs_.properties.size(), 1);
    EXPECT_EQ(functionDialogs_.properties[0]->path(), root_.path());
    EXPECT_EQ(functionDialogs_.properties[0]->name(), QDir(root_.path()).dirName());
    EXPECT_EQ(FunctionsController::directoryName(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(FunctionsController::directoryName(QStringLiteral("/a/b/")), QStringLiteral("b"));
}

TEST_F(FunctionsControllerTest, OtherFileSystemsOpenNothing) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    FunctionsController controller(vm_.get(), &dialogs_, &functionDialogs_);
    FilePanelViewModel* panel = vm_->rightPanel();
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(memory, QStringLiteral("/m"))));
    test::runTask(controller.showDirectoryPropertiesAsync(panel, std::nullopt));
    EXPECT_TRUE(functionDialogs_.properties.isEmpty());
    EXPECT_THROW(test::runTask(controller.showDirectoryPropertiesAsync(nullptr, std::nullopt)),
                 ArgumentNullException);
}

TEST_F(FunctionsControllerTest, BurnsTheSelectionWithTheProposedLabel) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    auto burner = std::make_shared<RecordingBurner>();
    vm_->functionsController()->setBurner(burner);
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
    ASSERT_EQ(vm_->leftPanel()->entryUnderCursor()->name, QStringLiteral("disc"));
    test::runTask(vm_->burnDiscAsync());
    ASSERT_EQ(functionDialogs_.burnDialogs.size(), 1);
    EXPECT_EQ(functionDialogs_.burnDialogs[0]->label(), QStringLiteral("disc"));
    ASSERT_EQ(burner->burns.size(), 1);
    EXPECT_EQ(burner->burns[0].label, QStringLiteral("disc"));
    EXPECT_EQ(burner->burns[0].sourcePaths, QStringList{disc_});
    ASSERT_EQ(functionDialogs_.progressWindows.size(), 1);
    const auto progress = functionDialogs_.progressWindows[0];
    EXPECT_TRUE(progress->isFinished());
    EXPECT_FALSE(progress->hasError());
    EXPECT_TRUE(progress->summaryText().startsWith(QStringLiteral("The disc “disc” has been burned.")));
    EXPECT_TRUE(progress->logText().contains(QStringLiteral("writing")));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Disc burned: disc"));
}

TEST_F(FunctionsControllerTest, ADiscClosedSinceTheDialogFailsTheBurn) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    auto burner = std::make_shared<RecordingBurner>();
    vm_->functionsController()->setBurner(burner);
    functionDialogs_.onBurnDialogClosed = [burner] { burner->media.state = DiscMediaState::Closed; };
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
    test::runTask(vm_->burnDiscAsync());
    EXPECT_TRUE(burner->burns.isEmpty());
    ASSERT_EQ(functionDialogs_.progressWindows.size(), 1);
    EXPECT_TRUE(functionDialogs_.progressWindows[0]->hasError());
    EXPECT_TRUE(functionDialogs_.progressWindows[0]->summaryText().endsWith(
        QStringLiteral("The disc cannot be written (it is closed, read-only or unrecognized).")));
}

TEST_F(FunctionsControllerTest, DefaultBurnLabels) {
    FilePanelViewModel* panel = vm_->leftPanel();
    EXPECT_EQ(FunctionsController::defaultBurnLabel(*panel, {entry(disc_)}), QStringLiteral("disc"));
    const QString file = root_.filePath(QStringLiteral("f.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_EQ(FunctionsController::defaultBurnLabel(*panel, {entry(file)}), QDir(root_.path()).dirName());
    EXPECT_EQ(FunctionsController::defaultBurnLabel(*panel, {entry(file), entry(disc_)}),
              QDir(root_.path()).dirName());
}

} // namespace
