/*
 * Drives the directory properties and disc burning flows of FunctionsController through a real
 * MainWindowViewModel over a temporary directory, with scripted dialogs and a recording burner in
 * place of windows and hardware. A test attaches the transfer dialogs first and the function
 * dialogs second, puts the panel's cursor on an entry, runs the flow and then reads what the
 * doubles recorded. During a burn the options dialog answers, the burner is called, and the
 * progress window stays open until its model is finished. The callbacks on the dialogs double let
 * a test act between those steps, and the count of focus returns shows that a flow has ended.
 */
#include "app/controllers/FunctionsController.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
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
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <thread>
#include <qcoro/qcorotimer.h>

using namespace qb;

namespace {

// The function dialogs double with a burn that answers once its options have settled.
class ScriptedFunctionDialogs : public test::FunctionDialogsDouble {
public:
    // Waits for the options to settle, then answers; the progress window closes once the
    // burn has ended. A wait that runs out fails the test rather than answering early.
    bool acceptBurn = true;
    // What the user does in the settled options before Burn (typing a label, say).
    std::function<void(BurnDiscViewModel&)> onBurnOptions;
    // Runs after the options have settled and before the answer is returned, so a test can change
    // the disc in the gap between the dialog and the burn.
    std::function<void()> onBurnDialogClosed;
    // Holding the models by shared pointer keeps them alive after the flow, so a test can still
    // inspect them once the windows are gone.
    QList<std::shared_ptr<BurnDiscViewModel>> burnDialogs;
    QList<std::shared_ptr<BurnProgressViewModel>> progressWindows;
    // Called every 10 ms while the progress window is open and the burn runs.
    std::function<void(BurnProgressViewModel&)> whileBurning;
    // Called once the burn has ended, before the user closes the window.
    std::function<void(BurnProgressViewModel&)> beforeClosing;
    qb::Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) override {
        burnDialogs << model;
        // Both conditions matter: a model that has stopped checking but has no estimate yet is
        // still not ready to be answered.
        for (int i = 0; model->isChecking() || !model->estimate(); ++i) {
            // 3000 rounds of 10 ms allow at least 30 seconds. ADD_FAILURE is used because the
            // ASSERT macros expand to a plain return, which a coroutine does not allow; the loop
            // then ends so that the flow can finish instead of hanging.
            if (i == 3000) {
                ADD_FAILURE() << "the burn options never settled";
                break;
            }
            // Suspends the coroutine instead of blocking the thread, so the event loop keeps
            // running and the model can go on updating.
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        if (onBurnOptions)
            onBurnOptions(*model);
        if (onBurnDialogClosed)
            onBurnDialogClosed();
        co_return acceptBurn;
    }
    // Stands in for the open progress window: the returned task completes only after the model has
    // finished and beforeClosing has run, which is what keeps the calling flow waiting. If the
    // model is already finished on entry, whileBurning is not called at all.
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
    // Filled as soon as burn is entered, before progress is reported, so a burn that is cancelled
    // later still counts here. A burn refused before it reaches the burner leaves the list empty.
    QList<DiscBurnRequest> burns;
    // Atomic so that the count can be read from the test whichever thread lists the drives.
    std::atomic<int> driveLists{0};
    // The spare-area option as the burner saw it when the dialog first listed drives.
    std::optional<bool> spareAreasAtFirstList;
    // Set before the flow starts; burn then waits for cancellation after its first progress
    // report.
    bool hold = false;
    // Handed out as it stands at the time of each inspection, so changing it after the options
    // dialog makes the next inspection see a different disc.
    DiscMedia media{DiscMediaState::Blank, QStringLiteral("DVD+R"), 4700372992LL, 4700372992LL, false, {}};

    QList<DiscDrive> listDrives(const CancellationToken&) override {
        // The post-increment yields 0 on the first call only, so later listings cannot overwrite
        // the recorded option.
        if (driveLists++ == 0)
            spareAreasAtFirstList = spareAreas();
        return {{QStringLiteral("/dev/sr0"), QStringLiteral("Fake Burner")}};
    }
    DiscMedia inspectMedia(const DiscDrive&, const CancellationToken&) override { return media; }
    // Reports one writing step and one finishing step. With hold set it blocks its thread between
    // the two, so it has to run on a different thread from the one polling whileBurning, or the
    // cancel request would never be made.
    void burn(const DiscBurnRequest& request, const ProgressSink<DiscBurnProgress>& progress,
              const CancellationToken& token) override {
        burns << request;
        // The text "writing" ends up in the progress log, where tests look for it as proof that
        // the burn has reached the burner.
        progress({DiscBurnStage::Writing, 50, QStringLiteral("writing"), 1000});
        if (hold) {
            for (int i = 0; i < 3000 && !token.isCancellationRequested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Leaves by exception when the wait ended through cancellation. The failure below is
            // therefore reached only when about 30 seconds have passed without a cancel request.
            token.throwIfCancelled();
            ADD_FAILURE() << "the held burn was never cancelled";
        }
        progress({DiscBurnStage::Finishing, 100, std::nullopt, -1});
    }
};

// Gives each test a fresh temporary directory with a "disc" subdirectory and a window whose left
// panel shows that root. No dialogs are attached here, because the tests differ in the order and
// the burner they attach with.
class FunctionsControllerTest : public ::testing::Test {
protected:
    // The directory is created before the window, so the panel's first listing already contains
    // it. A fatal failure in here makes GoogleTest skip the test body.
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        disc_ = root_.filePath(QStringLiteral("disc"));
        ASSERT_TRUE(QDir().mkpath(disc_));
        createWindow(false);
    }

    // Can be called again within a test to replace the window. The new one starts without dialogs,
    // so the transfer and function dialogs must then be attached anew.
    void createWindow(bool spareAreas) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.general.burnBdSpareAreas = spareAreas;
        // All three standard directories point at the temporary root, which keeps the test
        // independent of the user's own folders.
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_, local_,
                                                    root_.path(), standard);
        ASSERT_TRUE(test::start(vm_->leftPanel()->navigateToAsync(root_.path())).wait());
    }

    // Reads the entry from the real disk, so callers create the file or directory first.
    FileEntry entry(const QString& path) { return local_->stat(path, CancellationToken::none()); }

    // Members are destroyed in reverse order of declaration: the window goes first, while the
    // dialogs it was given as raw pointers, the file system and the temporary directory still
    // exist. Keep vm_ last.
    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString disc_;
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    ScriptedFunctionDialogs functionDialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
};

// Attaching functions without transfers is an invalid operation, while a null dialogs pointer is
// an argument error; the two are told apart by exception type.
TEST_F(FunctionsControllerTest, AttachingNeedsTheTransferSeamFirst) {
    EXPECT_THROW(vm_->attachFunctions(&functionDialogs_), InvalidOperationException);
    vm_->attachTransfers(&dialogs_, &dialogs_);
    EXPECT_THROW(vm_->attachFunctions(nullptr), ArgumentNullException);
    vm_->attachFunctions(&functionDialogs_);
    ASSERT_NE(vm_->functionsController(), nullptr);
    // A new transfer seam keeps the function dialogs, and the burner given with them.
    vm_->attachTransfers(&dialogs_, &dialogs_);
    EXPECT_NE(vm_->functionsController(), nullptr);
    auto burner = std::make_shared<RecordingBurner>();
    FunctionsController* attached = vm_->attachFunctions(&functionDialogs_, burner);
    EXPECT_EQ(attached, vm_->functionsController());
    EXPECT_EQ(attached->burner(), burner);
    vm_->attachTransfers(&dialogs_, &dialogs_);
    // Attaching transfers again builds a new controller, so a pointer obtained earlier is used
    // here only for comparison and has to be fetched again before use. The burner is carried over
    // to the new controller.
    ASSERT_NE(vm_->functionsController(), attached);
    EXPECT_EQ(vm_->functionsController()->burner(), burner);
}

TEST_F(FunctionsControllerTest, AnAcceptedMarkIsStoredAndKeepsItsOtherKeys) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    functionDialogs_.onProperties = [](DirectoryPropertiesViewModel& model) {
        model.setIsDiscTemplate(true);
        // Index 1 follows one preset through the whole round trip: it is stored under the key
        // "cd-700" with 737280000 as its size, and is shown as "CD-R 700 MB" when the dialog opens
        // again.
        model.setSelectedPresetIndex(1);
        return true;
    };
    test::runTask(vm_->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(disc_)));
    ASSERT_EQ(functionDialogs_.properties.size(), 1);
    EXPECT_EQ(functionDialogs_.properties[0]->title(), QStringLiteral("Properties — disc"));
    const auto stored = DirectoryMarks::find(vm_->settings().directoryMarks, disc_);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->discTemplate(), (DiscTemplate{QStringLiteral("cd-700"), 737280000LL}));
    // One focus return for one closed dialog.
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
        // False stands for Cancel: the change made to the model just before must not reach the
        // settings, yet focus still goes back to the panel.
        return false;
    };
    test::runTask(vm_->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(disc_)));
    EXPECT_TRUE(vm_->settings().directoryMarks.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // A file entry opens nothing, not even a focus return.
    const QString file = root_.filePath(QStringLiteral("f.txt"));
    // Opening for writing creates the empty file, and the temporary QFile closes it again at the
    // end of the statement, before it is looked up.
    QFile(file).open(QIODevice::WriteOnly);
    test::runTask(vm_->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(file)));
    // Both counts still hold the value 1 from the cancelled dialog above, so the file added
    // nothing to either.
    EXPECT_EQ(functionDialogs_.properties.size(), 1);
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(FunctionsControllerTest, NoEntryMeansThePanelsDirectory) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    // Without an entry the panel's current directory is the subject, here the temporary root
    // itself.
    test::runTask(vm_->showDirectoryPropertiesAsync(vm_->leftPanel(), std::nullopt));
    ASSERT_EQ(functionDialogs_.properties.size(), 1);
    EXPECT_EQ(functionDialogs_.properties[0]->path(), root_.path());
    EXPECT_EQ(functionDialogs_.properties[0]->name(), QDir(root_.path()).dirName());
    // The root has no last component, so its whole path serves as the name. A trailing slash is
    // ignored: "/a/b/" gives "b", not an empty name.
    EXPECT_EQ(FunctionsController::directoryName(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(FunctionsController::directoryName(QStringLiteral("/a/b/")), QStringLiteral("b"));
}

TEST_F(FunctionsControllerTest, OtherFileSystemsOpenNothing) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    // A controller built directly on the same window and doubles lets the test call it without
    // going through the window's own route.
    FunctionsController controller(vm_.get(), &dialogs_, &functionDialogs_);
    FilePanelViewModel* panel = vm_->rightPanel();
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(memory, QStringLiteral("/m"))));
    test::runTask(controller.showDirectoryPropertiesAsync(panel, std::nullopt));
    EXPECT_TRUE(functionDialogs_.properties.isEmpty());
    // A missing panel is an error and throws, whereas a panel on another file system is passed
    // over quietly.
    EXPECT_THROW(test::runTask(controller.showDirectoryPropertiesAsync(nullptr, std::nullopt)),
                 ArgumentNullException);
}

TEST_F(FunctionsControllerTest, BurnsTheSelectionWithTheProposedLabel) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    vm_->attachFunctions(&functionDialogs_);
    auto burner = std::make_shared<RecordingBurner>();
    vm_->functionsController()->setBurner(burner);
    // Refreshing with a name also places the cursor on that entry, which makes it the burn's
    // subject. The next assertion checks this, since otherwise the label and source path below
    // would belong to something else.
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
    ASSERT_EQ(vm_->leftPanel()->entryUnderCursor()->name, QStringLiteral("disc"));
    // Returns only after the options dialog, the burn and the progress window are all done, so the
    // records can be read straight away.
    test::runTask(vm_->commands().runAsync(QStringLiteral("burn_disc")));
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
    // The disc was blank while the options were shown and is closed when the burn begins. The burn
    // must therefore inspect the disc again and not rely on what the dialog saw.
    functionDialogs_.onBurnDialogClosed = [burner] { burner->media.state = DiscMediaState::Closed; };
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
    test::runTask(vm_->commands().runAsync(QStringLiteral("burn_disc")));
    // The refusal comes before the burner is asked to write, but the progress window still opens
    // and carries the reason.
    EXPECT_TRUE(burner->burns.isEmpty());
    ASSERT_EQ(functionDialogs_.progressWindows.size(), 1);
    EXPECT_TRUE(functionDialogs_.progressWindows[0]->hasError());
    EXPECT_TRUE(functionDialogs_.progressWindows[0]->summaryText().endsWith(
        QStringLiteral("The disc cannot be written (it is closed, read-only or unrecognized).")));
}

// A single directory lends its own name; otherwise the name of the panel's directory is used. When
// that is the root, which has no usable name, the label falls back to "QuillBarrow".
TEST_F(FunctionsControllerTest, DefaultBurnLabels) {
    const QString pictures = root_.filePath(QStringLiteral("Pictures"));
    const QString holiday = pictures + QStringLiteral("/Holiday");
    ASSERT_TRUE(QDir().mkpath(holiday));
    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}) {
        QFile file(pictures + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const FileEntry a = entry(pictures + QStringLiteral("/a.jpg"));
    const FileEntry b = entry(pictures + QStringLiteral("/b.jpg"));
    const FileEntry holidayEntry = entry(holiday);
    const struct {
        const char* name;
        QString panelPath;
        QList<FileEntry> entries;
        QString expected;
    } cases[] = {
        {"one directory", pictures, {holidayEntry}, QStringLiteral("Holiday")},
        {"two entries", pictures, {a, holidayEntry}, QStringLiteral("Pictures")},
        // One file: the panel's directory, not the file.
        {"one file", pictures, {b}, QStringLiteral("Pictures")},
        {"the root", QStringLiteral("/"), {a, b}, QStringLiteral("QuillBarrow")},
    };
    FilePanelViewModel* panel = vm_->leftPanel();
    // The entries need not lie in the panel's directory: in the root case the panel shows "/"
    // while the files are still those in Pictures, because only the panel's path and the kind and
    // number of entries decide the label.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::runTask(panel->navigateToAsync(c.panelPath, std::nullopt, std::nullopt, true)));
        EXPECT_EQ(FunctionsController::defaultBurnLabel(*panel, c.entries), c.expected);
    }
}

TEST_F(FunctionsControllerTest, ATypedLabelIsBurnedCleanWithTheSpareAreaSetting) {
    for (const bool spareAreas : {true, false}) {
        SCOPED_TRACE(spareAreas ? "spare areas on" : "spare areas off");
        // Each pass needs a new window because the setting is handed over when the window is
        // built.
        createWindow(spareAreas);
        vm_->attachTransfers(&dialogs_, &dialogs_);
        auto burner = std::make_shared<RecordingBurner>();
        // The burner starts with the opposite value, so a correct result can only come from the
        // settings. In the first pass it starts at false and must read true by the first drive
        // listing.
        burner->setSpareAreas(!spareAreas);
        vm_->attachFunctions(&functionDialogs_, burner);
        // The doubles outlive the window and still hold the previous pass, so the records checked
        // below are reset.
        functionDialogs_.progressWindows.clear();
        dialogs_.focusRestores = 0;
        functionDialogs_.onBurnOptions = [spareAreas](BurnDiscViewModel& model) {
            EXPECT_EQ(model.spareAreas(), spareAreas);
            // The colon and the slash are dropped from the label, which turns "Holiday:2024/1"
            // into "Holiday20241". The burn request, the progress window and the status text must
            // all show that same form.
            model.setLabel(QStringLiteral("Holiday:2024/1"));
        };
        test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
        // The route of Functions > Burn to Disc...
        vm_->commands().command(QStringLiteral("burn_disc"))->execute();
        // The command is started here without a task to await, so the focus return, which comes
        // after the progress window has closed, marks the end of the flow. The counter was reset
        // above, so 1 belongs to this pass.
        QB_WAIT_TRUE(dialogs_.focusRestores == 1, 30000);
        // Set before the dialog's model looked for drives.
        EXPECT_EQ(burner->spareAreasAtFirstList, std::optional<bool>(spareAreas));
        ASSERT_EQ(burner->burns.size(), 1);
        EXPECT_EQ(burner->burns[0].label, QStringLiteral("Holiday20241"));
        EXPECT_EQ(burner->burns[0].spareAreas, spareAreas);
        ASSERT_EQ(functionDialogs_.progressWindows.size(), 1);
        EXPECT_EQ(functionDialogs_.progressWindows[0]->label(), QStringLiteral("Holiday20241"));
        EXPECT_EQ(vm_->statusText(), QStringLiteral("Disc burned: Holiday20241"));
    }
}

TEST_F(FunctionsControllerTest, ADiscRemovedAfterTheDialogFailsInTheWindowOnly) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    auto burner = std::make_shared<RecordingBurner>();
    vm_->attachFunctions(&functionDialogs_, burner);
    functionDialogs_.onBurnDialogClosed = [burner] {
        // Replaces the whole disc description, as if the drive had been emptied between the
        // dialog's answer and the burn.
        burner->media = DiscMedia{DiscMediaState::None, QString(), 0, 0, false, {}};
    };
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
    test::runTask(vm_->commands().runAsync(QStringLiteral("burn_disc")));
    EXPECT_TRUE(burner->burns.isEmpty());
    ASSERT_EQ(functionDialogs_.progressWindows.size(), 1);
    const auto progress = functionDialogs_.progressWindows[0];
    EXPECT_TRUE(progress->hasError());
    EXPECT_TRUE(progress->summaryText().endsWith(QStringLiteral("There is no disc in the drive.")))
        << progress->summaryText().toStdString();
    // A failed burn leaves the status text empty, unlike a cancelled one, which writes its own
    // status.
    EXPECT_EQ(vm_->statusText(), QString());
    // The window is the only report.
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(FunctionsControllerTest, CancellingWhileWritingKeepsTheWindowUntilClosed) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    auto burner = std::make_shared<RecordingBurner>();
    burner->hold = true;
    vm_->attachFunctions(&functionDialogs_, burner);
    functionDialogs_.whileBurning = [](BurnProgressViewModel& model) {
        // Waiting for the log line ensures that the burner has already been entered. Cancelling
        // earlier could end the flow before the burn is recorded, and the count of one below would
        // fail. The request may be repeated on later polls until the model finishes.
        if (model.logText().contains(QStringLiteral("writing")))
            model.requestCancel();
    };
    // Closing comes after the cancelled burn has ended: the status is already there and
    // the flow still waits for the window.
    QString statusWhileOpen;
    // Starts at -1 so that a callback that never ran cannot be mistaken for the expected 0.
    int focusWhileOpen = -1;
    // Capturing the locals by reference works because the whole flow completes inside runTask,
    // while they are still in scope.
    functionDialogs_.beforeClosing = [&](BurnProgressViewModel&) {
        statusWhileOpen = vm_->statusText();
        focusWhileOpen = dialogs_.focusRestores;
    };
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
    test::runTask(vm_->commands().runAsync(QStringLiteral("burn_disc")));
    ASSERT_EQ(burner->burns.size(), 1);
    EXPECT_EQ(statusWhileOpen, QStringLiteral("Disc burning cancelled."));
    EXPECT_EQ(focusWhileOpen, 0);
    // Focus returns once, and only after the window has closed: the count was still 0 while it was
    // open.
    EXPECT_EQ(dialogs_.focusRestores, 1);
    ASSERT_EQ(functionDialogs_.progressWindows.size(), 1);
    const auto progress = functionDialogs_.progressWindows[0];
    EXPECT_TRUE(progress->isFinished());
    // A cancelled burn counts as finished and as an error, so the summary must not claim success.
    EXPECT_TRUE(progress->hasError());
    EXPECT_FALSE(progress->summaryText().contains(QStringLiteral("has been burned")));
}

TEST_F(FunctionsControllerTest, ARemotePanelIsWarnedBeforeAnyDialog) {
    vm_->attachTransfers(&dialogs_, &dialogs_);
    auto burner = std::make_shared<RecordingBurner>();
    vm_->attachFunctions(&functionDialogs_, burner);
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    memory->addDirectory(QStringLiteral("/m/Holiday"));
    FilePanelViewModel* panel = vm_->leftPanel();
    // The panel is moved to an in-memory file system, which stands for a server or an archive: its
    // entries have no local path that could be burned.
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(memory, QStringLiteral("/m"))));
    test::runTask(panel->refreshAsync(QStringLiteral("Holiday")));
    ASSERT_EQ(panel->entryUnderCursor()->name, QStringLiteral("Holiday"));
    test::runTask(vm_->commands().runAsync(QStringLiteral("burn_disc")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Burning Disc"));
    EXPECT_EQ(dialogs_.messages[0].text,
              QStringLiteral("Only files from a local disk can be burned. Copy them from the server or archive "
                             "first."));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(functionDialogs_.burnDialogs.isEmpty());
    // The check comes before any search for drives, so the burner is not touched at all.
    EXPECT_EQ(burner->driveLists.load(), 0);
    // Focus goes back to the panel even though the flow ended at the warning.
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

} // namespace
