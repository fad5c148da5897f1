/*
 * Checks the directory-properties flow from the controller call to the marks kept in the window's
 * settings. Each test attaches the scripted dialogs first, runs the flow to its end, and then
 * compares the stored marks, the dialogs opened and, in some tests, the focus returns. The dialog
 * hook plays the user: it edits the model, and its result says whether the dialog was accepted.
 */
#include "app/controllers/DiscFlowsFixture.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"

using namespace qb;

namespace {

using DiscTemplatesControllerTest = DiscFlowsTest;

TEST_F(DiscTemplatesControllerTest, AnAcceptedMarkIsStoredAndKeepsItsOtherKeys) {
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    vm_->parts().controllers->attachFunctions(functionDialogs_.all());
    functionDialogs_.onProperties = [](DirectoryPropertiesViewModel& model) {
        model.setIsDiscTemplate(true);
        // Preset 1 is the entry that the checks below expect as key cd-700 with 737280000 bytes,
        // and under the label CD-R 700 MB when the dialog opens again.
        model.setSelectedPresetIndex(1);
        return true;
    };
    test::runTask(vm_->parts().controllers->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(disc_)));
    ASSERT_EQ(functionDialogs_.properties.size(), 1);
    EXPECT_EQ(functionDialogs_.properties[0]->title(), QStringLiteral("Properties — disc"));
    const auto stored = DirectoryMarks::find(vm_->settings().directoryMarks, disc_);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->discTemplate(), (DiscTemplate{QStringLiteral("cd-700"), 737280000LL}));
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // Opened again, the dialog starts from the stored mark; unchecking removes it.
    functionDialogs_.onProperties = [](DirectoryPropertiesViewModel& model) {
        // These checks run inside the dialog, before the hook changes anything, so they see the
        // state loaded from the settings.
        EXPECT_TRUE(model.isDiscTemplate());
        EXPECT_EQ(model.presetLabels().at(model.selectedPresetIndex()), QStringLiteral("CD-R 700 MB"));
        model.setIsDiscTemplate(false);
        return true;
    };
    test::runTask(vm_->parts().controllers->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(disc_)));
    EXPECT_FALSE(DirectoryMarks::find(vm_->settings().directoryMarks, disc_).has_value());
}

TEST_F(DiscTemplatesControllerTest, CancelledOrRefusedDialogsStoreNothing) {
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    vm_->parts().controllers->attachFunctions(functionDialogs_.all());
    functionDialogs_.onProperties = [](DirectoryPropertiesViewModel& model) {
        // The model is changed before the refusal, so an empty mark list proves that the edit
        // stayed in the dialog's model.
        model.setIsDiscTemplate(true);
        return false;
    };
    test::runTask(vm_->parts().controllers->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(disc_)));
    EXPECT_TRUE(vm_->settings().directoryMarks.isEmpty());
    // Focus goes back to the panel after a cancelled dialog just as after an accepted one.
    EXPECT_EQ(dialogs_.focusRestores, 1);

    // A file entry opens nothing, not even a focus return.
    const QString file = root_.filePath(QStringLiteral("f.txt"));
    // The file has to exist because entry() asks the file system for it. The temporary QFile
    // closes it at the end of the statement.
    QFile(file).open(QIODevice::WriteOnly);
    test::runTask(vm_->parts().controllers->showDirectoryPropertiesAsync(vm_->leftPanel(), entry(file)));
    // Both counts still stand at 1 from the cancelled dialog above, so the file entry added
    // nothing to either.
    EXPECT_EQ(functionDialogs_.properties.size(), 1);
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(DiscTemplatesControllerTest, NoEntryMeansThePanelsDirectory) {
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    vm_->parts().controllers->attachFunctions(functionDialogs_.all());
    test::runTask(vm_->parts().controllers->showDirectoryPropertiesAsync(vm_->leftPanel(), std::nullopt));
    ASSERT_EQ(functionDialogs_.properties.size(), 1);
    EXPECT_EQ(functionDialogs_.properties[0]->path(), root_.path());
    EXPECT_EQ(functionDialogs_.properties[0]->name(), QDir(root_.path()).dirName());
    // The root has no last component and is named by its own path, while a trailing slash is
    // ignored: "/a/b/" gives "b".
    EXPECT_EQ(DiscTemplatesController::directoryName(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(DiscTemplatesController::directoryName(QStringLiteral("/a/b/")), QStringLiteral("b"));
}

TEST_F(DiscTemplatesControllerTest, OtherFileSystemsOpenNothing) {
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    vm_->parts().controllers->attachFunctions(functionDialogs_.all());
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    // Built directly on the same window and dialogs, so the calls below reach this controller
    // without going through the window's own set.
    DiscTemplatesController controller(vm_.get(), &dialogs_, &functionDialogs_);
    FilePanelViewModel* panel = vm_->rightPanel();
    ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(memory, QStringLiteral("/m"))));
    test::runTask(controller.showDirectoryPropertiesAsync(panel, std::nullopt));
    EXPECT_TRUE(functionDialogs_.properties.isEmpty());
    // A null panel is an error, unlike a panel on another file system, which is passed over
    // quietly.
    EXPECT_THROW(test::runTask(controller.showDirectoryPropertiesAsync(nullptr, std::nullopt)),
                 ArgumentNullException);
}

} // namespace
