/*
 * Drives the disc burning command of a window's view model with a recording burner in place of a
 * real drive. The flow tests attach the transfer seam, then the function dialogs, and have the
 * burner in place before the command starts. Refreshing the panel with a name puts the cursor on
 * the entry to burn. Hooks on the dialogs then change the label, the disc or the running burn at
 * set moments, and the recorded burns, progress windows, messages and focus restores tell how far
 * the flow came. The proposed labels are checked apart, without a burn.
 */
#include "app/controllers/DiscFlowsFixture.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"

using namespace qb;

namespace {

using BurnDiscControllerTest = DiscFlowsTest;

// The steps build on each other: each refused call must leave the controllers as they were, or the
// next attachment would not give the expected result.
TEST_F(BurnDiscControllerTest, AttachingNeedsTheTransferSeamFirstAndHappensOnce) {
    EXPECT_THROW(vm_->parts().controllers->attachFunctions(functionDialogs_.all()),
                 InvalidOperationException);
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    // Empty dialogs are refused with an error of their own, and that refusal does not use up the
    // one attachment: the next call succeeds.
    EXPECT_THROW(vm_->parts().controllers->attachFunctions(FunctionDialogs{}), ArgumentNullException);
    auto burner = std::make_shared<RecordingBurner>();
    BurnDiscController* attached =
        vm_->parts().controllers->attachFunctions(functionDialogs_.all(), burner).get<BurnDiscController>();
    ASSERT_NE(attached, nullptr);
    // The set returned by attaching and the one asked for later must lead to the same controller
    // object.
    EXPECT_EQ(attached, vm_->parts().controllers->functionControllers().get<BurnDiscController>());
    EXPECT_EQ(attached->burner(), burner);
    // The controllers are made once, with the window: attaching either seam again is
    // refused and leaves the controller and its burner as they were.
    EXPECT_THROW(vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_), InvalidOperationException);
    EXPECT_THROW(vm_->parts().controllers->attachFunctions(functionDialogs_.all()),
                 InvalidOperationException);
    // Comparing pointers shows that the refused calls did not swap in a new controller.
    EXPECT_EQ(vm_->parts().controllers->functionControllers().get<BurnDiscController>(), attached);
    EXPECT_EQ(attached->burner(), burner);
}

TEST_F(BurnDiscControllerTest, BurnsTheSelectionWithTheProposedLabel) {
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    vm_->parts().controllers->attachFunctions(functionDialogs_.all());
    auto burner = std::make_shared<RecordingBurner>();
    // Here the burner is exchanged after attaching, while other tests hand it to attachFunctions.
    // It must be set before the command runs, as the flow burns with the one it finds.
    vm_->parts().controllers->functionControllers().get<BurnDiscController>()->setBurner(burner);
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
    ASSERT_EQ(vm_->leftPanel()->entryUnderCursor()->name, QStringLiteral("disc"));
    test::runTask(vm_->commands().runAsync(QStringLiteral("burn_disc")));
    ASSERT_EQ(functionDialogs_.burnDialogs.size(), 1);
    EXPECT_EQ(functionDialogs_.burnDialogs[0]->label(), QStringLiteral("disc"));
    ASSERT_EQ(burner->burns.size(), 1);
    EXPECT_EQ(burner->burns[0].label, QStringLiteral("disc"));
    // The folder under the cursor is passed as one source path, not as a list of its contents.
    EXPECT_EQ(burner->burns[0].sourcePaths, QStringList{disc_});
    ASSERT_EQ(functionDialogs_.progressWindows.size(), 1);
    const auto progress = functionDialogs_.progressWindows[0];
    EXPECT_TRUE(progress->isFinished());
    EXPECT_FALSE(progress->hasError());
    EXPECT_TRUE(progress->summaryText().startsWith(QStringLiteral("The disc “disc” has been burned.")));
    EXPECT_TRUE(progress->logText().contains(QStringLiteral("writing")));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Disc burned: disc"));
}

TEST_F(BurnDiscControllerTest, ADiscClosedSinceTheDialogFailsTheBurn) {
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    vm_->parts().controllers->attachFunctions(functionDialogs_.all());
    auto burner = std::make_shared<RecordingBurner>();
    vm_->parts().controllers->functionControllers().get<BurnDiscController>()->setBurner(burner);
    // Runs between the dialog's closing and the burn. The lambda shares the burner with the flow,
    // so the disc that was writable in the dialog is closed when the flow looks at it again.
    functionDialogs_.onBurnDialogClosed = [burner] { burner->media.state = DiscMediaState::Closed; };
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
    test::runTask(vm_->commands().runAsync(QStringLiteral("burn_disc")));
    // The refusal comes before the burner is given any work, yet a progress window opens to report
    // it.
    EXPECT_TRUE(burner->burns.isEmpty());
    ASSERT_EQ(functionDialogs_.progressWindows.size(), 1);
    EXPECT_TRUE(functionDialogs_.progressWindows[0]->hasError());
    EXPECT_TRUE(functionDialogs_.progressWindows[0]->summaryText().endsWith(
        QStringLiteral("The disc cannot be written (it is closed, read-only or unrecognized).")));
}

TEST_F(BurnDiscControllerTest, DefaultBurnLabels) {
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
    // The label is the name of a single chosen directory. Otherwise it is the name of the panel's
    // folder, so a.jpg and Holiday together give Pictures. The root has no name and gets a fixed
    // label.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The label depends on where the panel stands, so a failed navigation has to end the test:
        // the label would be worked out from the previous case's folder.
        ASSERT_TRUE(test::runTask(panel->navigateToAsync(c.panelPath, std::nullopt, std::nullopt, true)));
        EXPECT_EQ(BurnDiscController::defaultBurnLabel(*panel, c.entries), c.expected);
    }
}

TEST_F(BurnDiscControllerTest, ATypedLabelIsBurnedCleanWithTheSpareAreaSetting) {
    for (const bool spareAreas : {true, false}) {
        SCOPED_TRACE(spareAreas ? "spare areas on" : "spare areas off");
        createWindow(spareAreas);
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        auto burner = std::make_shared<RecordingBurner>();
        // The burner starts with the opposite value, so it can match the setting later just if the
        // flow has passed the setting on.
        burner->setSpareAreas(!spareAreas);
        vm_->parts().controllers->attachFunctions(functionDialogs_.all(), burner);
        // The dialogs outlive each round while the burner is made anew, so the recorders are reset
        // by hand. A focus count left at 1 would end the wait below before the second burn had
        // run.
        functionDialogs_.progressWindows.clear();
        dialogs_.focusRestores = 0;
        functionDialogs_.onBurnOptions = [spareAreas](BurnDiscViewModel& model) {
            EXPECT_EQ(model.spareAreas(), spareAreas);
            // The colon and the slash are dropped when the label is cleaned: Holiday:2024/1
            // becomes Holiday20241. The burner, the progress window and the status line must all
            // show the cleaned form.
            model.setLabel(QStringLiteral("Holiday:2024/1"));
        };
        test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
        // The route of Functions > Burn to Disc...
        vm_->commands().command(QStringLiteral("burn_disc"))->execute();
        // execute() hands back no task to wait for, so the restored focus, which comes after the
        // progress window has closed, marks the end of the flow.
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

TEST_F(BurnDiscControllerTest, ADiscRemovedAfterTheDialogFailsInTheWindowOnly) {
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    auto burner = std::make_shared<RecordingBurner>();
    vm_->parts().controllers->attachFunctions(functionDialogs_.all(), burner);
    functionDialogs_.onBurnDialogClosed = [burner] {
        // No disc at all, in contrast to a closed one, must give its own reason in the summary.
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
    // A failed burn leaves the status line empty, where a cancelled one writes to it.
    EXPECT_EQ(vm_->statusText(), QString());
    // The window is the only report.
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    // The focus goes back to the panel after a failure too, and just once.
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(BurnDiscControllerTest, CancellingWhileWritingKeepsTheWindowUntilClosed) {
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    auto burner = std::make_shared<RecordingBurner>();
    burner->hold = true;
    vm_->parts().controllers->attachFunctions(functionDialogs_.all(), burner);
    // Waits for the log to show that writing has begun, so that the cancel meets a running burn
    // and not its preparation.
    functionDialogs_.whileBurning = [](BurnProgressViewModel& model) {
        if (model.logText().contains(QStringLiteral("writing")))
            model.requestCancel();
    };
    // Closing comes after the cancelled burn has ended: the status is already there and
    // the flow still waits for the window.
    QString statusWhileOpen;
    // Starts at -1 because 0 is the expected value: if the hook never ran, the check below would
    // fail instead of passing by chance.
    int focusWhileOpen = -1;
    functionDialogs_.beforeClosing = [&](BurnProgressViewModel&) {
        statusWhileOpen = vm_->statusText();
        focusWhileOpen = dialogs_.focusRestores;
    };
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("disc")));
    test::runTask(vm_->commands().runAsync(QStringLiteral("burn_disc")));
    // The burn was handed over before the cancel, so it is recorded although it did not complete.
    ASSERT_EQ(burner->burns.size(), 1);
    EXPECT_EQ(statusWhileOpen, QStringLiteral("Disc burning cancelled."));
    EXPECT_EQ(focusWhileOpen, 0);
    // Was 0 while the window was open and is 1 now: the flow gives the focus back after the window
    // has closed.
    EXPECT_EQ(dialogs_.focusRestores, 1);
    ASSERT_EQ(functionDialogs_.progressWindows.size(), 1);
    const auto progress = functionDialogs_.progressWindows[0];
    EXPECT_TRUE(progress->isFinished());
    // A cancelled burn counts as finished and as an error, so the window cannot be taken for a
    // success.
    EXPECT_TRUE(progress->hasError());
    EXPECT_FALSE(progress->summaryText().contains(QStringLiteral("has been burned")));
}

TEST_F(BurnDiscControllerTest, ARemotePanelIsWarnedBeforeAnyDialog) {
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    auto burner = std::make_shared<RecordingBurner>();
    vm_->parts().controllers->attachFunctions(functionDialogs_.all(), burner);
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    memory->addDirectory(QStringLiteral("/m/Holiday"));
    FilePanelViewModel* panel = vm_->leftPanel();
    // The panel now shows a file system held in memory. Holiday is a plain directory, which a
    // local panel could burn, so the kind of file system alone causes the refusal.
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(memory, QStringLiteral("/m"))));
    test::runTask(panel->refreshAsync(QStringLiteral("Holiday")));
    ASSERT_EQ(panel->entryUnderCursor()->name, QStringLiteral("Holiday"));
    test::runTask(vm_->commands().runAsync(QStringLiteral("burn_disc")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Burning Disc"));
    EXPECT_EQ(
        dialogs_.messages[0].text,
        QStringLiteral("Only files from a local disk can be burned. Copy them from the server or archive "
                       "first."));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(functionDialogs_.burnDialogs.isEmpty());
    // The check comes so early that the burner is not even asked for its drives.
    EXPECT_EQ(burner->driveLists.load(), 0);
    // The warning path restores the focus as well, although no burn dialog or progress window was
    // opened.
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

} // namespace
