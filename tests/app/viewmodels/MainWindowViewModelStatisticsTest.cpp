/*
 * Runs the entry statistics flow of a real main window view model over a small temporary directory
 * tree, with the dialogs replaced by doubles that record what they are asked to show. The fixture
 * builds the tree and puts the left panel on it. A test then attaches the doubles, starts the flow
 * through the controllers or the command registry, and reads back the recorded working windows,
 * reports and focus restores. Callbacks on the doubles have to be set before the flow starts,
 * because they stand for what the user does while it runs.
 */
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qb;

namespace {

// Gives a void task a result. An exception thrown by the inner task leaves through the co_await,
// so whoever runs the wrapper sees it.
qb::Task<bool> completed(qb::Task<void> task) {
    co_await std::move(task);
    co_return true;
}

class MainWindowViewModelStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        tree_ = root_.filePath(QStringLiteral("tree"));
        // mkpath also creates the missing parents, so this one call makes tree, sub and deeper.
        ASSERT_TRUE(QDir().mkpath(tree_ + QStringLiteral("/sub/deeper")));
        // Three files on three levels, of 5, 10 and 1 bytes. The recursive count of 3 and the size
        // of 5 B expected below come from these lines.
        write(tree_ + QStringLiteral("/a.txt"), "12345");
        write(tree_ + QStringLiteral("/sub/b.txt"), "1234567890");
        write(tree_ + QStringLiteral("/sub/deeper/c.bin"), "1");

        Settings settings = Settings::defaults();
        // The tests compare English text, so the window must not pick its language from the
        // machine.
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_, local_,
                                                    root_.path(), standard);
        // The navigation has to be over before a test begins, because the panel's path is what
        // gets measured when no entry is passed.
        ASSERT_TRUE(test::start(vm_->leftPanel()->navigateToAsync(tree_)).wait());
    }

    // Returns void because ASSERT_TRUE needs that; a failed assertion leaves this helper but not
    // SetUp. The file is flushed and closed when QFile goes out of scope, so the full size is on
    // disk on return.
    static void write(const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // An empty result passed on to the controller would mean the panel's directory, not the named
    // entry.
    std::optional<FileEntry> entry(const QString& name) {
        return local_->stat(QDir(tree_).filePath(name), CancellationToken::none());
    }

    // Needs a recorded report, so callers first assert that requested_ holds one.
    std::shared_ptr<EntryStatsViewModel> report() const { return requested_.at(0); }

    // The statistics window of the main window belongs to the statistics controller.
    void attach() {
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        vm_->parts().controllers->attachFunctions(functionDialogs_.all());
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString tree_;
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    test::FunctionDialogsDouble functionDialogs_;
    // Refers to the list inside functionDialogs_, so it has to be declared after it; reports
    // recorded later show up here.
    const QList<std::shared_ptr<EntryStatsViewModel>>& requested_ = functionDialogs_.statistics;
    // Declared last and therefore destroyed first, while the doubles whose addresses it was given
    // and the temporary directory still exist.
    std::unique_ptr<MainWindowViewModel> vm_;
};

TEST_F(MainWindowViewModelStatisticsTest, RefusedQuietlyUntilTheFunctionDialogsAreAttached) {
    test::finish(vm_->parts().controllers->showEntryStatisticsAsync(vm_->leftPanel(), std::nullopt));
    EXPECT_EQ(requested_.size(), 0);
    // A null panel is an error even with no dialogs attached, whereas a valid panel in that state
    // just ends without a report.
    EXPECT_THROW(
        test::runTask(completed(vm_->parts().controllers->showEntryStatisticsAsync(nullptr, std::nullopt))),
        ArgumentNullException);
}

TEST_F(MainWindowViewModelStatisticsTest, ThePanelsDirectoryIsMeasuredBehindAWorkingWindow) {
    attach();
    // No entry means the directory the panel shows, here tree_, counted through sub and deeper.
    test::finish(vm_->parts().controllers->showEntryStatisticsAsync(vm_->leftPanel(), std::nullopt));
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_EQ(dialogs_.preparations[0]->title(), QStringLiteral("Calculating directory statistics"));
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
    ASSERT_EQ(requested_.size(), 1);
    const auto model = report();
    EXPECT_EQ(model->path(), tree_);
    EXPECT_EQ(model->entryName(), QStringLiteral("tree"));
    EXPECT_EQ(model->title(), QStringLiteral("Directory statistics — tree"));
    EXPECT_TRUE(model->reportText().contains(QStringLiteral("Files (recursive): 3")))
        << model->reportText().toStdString();
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(MainWindowViewModelStatisticsTest, AFileIsMeasuredWithoutAWorkingWindow) {
    attach();
    test::finish(
        vm_->parts().controllers->showEntryStatisticsAsync(vm_->leftPanel(), entry(QStringLiteral("a.txt"))));
    EXPECT_TRUE(dialogs_.preparations.isEmpty());
    ASSERT_EQ(requested_.size(), 1);
    EXPECT_EQ(report()->title(), QStringLiteral("File statistics — a.txt"));
    EXPECT_TRUE(report()->reportText().contains(QStringLiteral("Size: 5 B")))
        << report()->reportText().toStdString();
}

TEST_F(MainWindowViewModelStatisticsTest, CancellingReportsOnTheStatusLineAndOpensNoReport) {
    attach();
    // Cancels from inside the working window. The entry has to be a directory for this, since a
    // file gets no such window.
    dialogs_.onPreparation = [](TransferPreparationViewModel& model) { model.requestCancel(); };
    test::finish(
        vm_->parts().controllers->showEntryStatisticsAsync(vm_->leftPanel(), entry(QStringLiteral("sub"))));
    EXPECT_EQ(requested_.size(), 0);
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Statistics calculation cancelled"));
    // The focus goes back to the panel although no report was opened.
    EXPECT_EQ(dialogs_.focusRestores, 1);
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
}

TEST_F(MainWindowViewModelStatisticsTest, ActivatingASubdirectoryOpensItInTheSourcePanel) {
    attach();
    // The right panel is moved elsewhere and made active, so that opening the directory in the
    // active panel instead of the source panel would fail the test.
    ASSERT_TRUE(test::start(vm_->rightPanel()->navigateToAsync(root_.path())).wait());
    vm_->setActive(vm_->rightPanel());
    bool activated = false;
    functionDialogs_.onStatistics = [&activated](EntryStatsViewModel& model) {
        for (EntryStatsRowViewModel* row : model.rows()) {
            // Row targets are relative to the measured directory: sub/deeper stands for
            // tree_/sub/deeper.
            if (row->targetPath() == QStringLiteral("sub/deeper")) {
                model.activateRow(row);
                activated = true;
            }
        }
    };
    // Compared as a difference, so restores made before the flow do not count.
    const int focusBefore = dialogs_.focusRestores;
    test::finish(vm_->parts().controllers->showEntryStatisticsAsync(vm_->leftPanel(), std::nullopt));
    ASSERT_EQ(requested_.size(), 1);
    ASSERT_TRUE(activated);
    const QString expected = tree_ + QStringLiteral("/sub/deeper");
    // The navigation may end after the statistics task does, so events are pumped until the path
    // changes.
    ASSERT_TRUE(test::pumpEventsUntil([&] { return vm_->leftPanel()->path() == expected; }))
        << vm_->leftPanel()->path().toStdString();
    EXPECT_EQ(vm_->activePanel(), vm_->leftPanel());
    EXPECT_TRUE(test::pumpEventsUntil([&] { return dialogs_.focusRestores == focusBefore + 1; }));
}

TEST_F(MainWindowViewModelStatisticsTest, ClosingTheWindowWithoutActivatingOnlyReturnsTheFocus) {
    attach();
    // Makes the right panel active, so a wrong switch to the measured left panel would be noticed.
    vm_->setActive(vm_->rightPanel());
    const QString before = vm_->leftPanel()->path();
    test::finish(vm_->parts().controllers->showEntryStatisticsAsync(vm_->leftPanel(), std::nullopt));
    ASSERT_EQ(requested_.size(), 1);
    EXPECT_EQ(dialogs_.focusRestores, 1);
    EXPECT_EQ(vm_->activePanel(), vm_->rightPanel());
    EXPECT_EQ(vm_->leftPanel()->path(), before);
}

TEST_F(MainWindowViewModelStatisticsTest, AVanishedSubdirectoryIsReportedOnTheStatusLine) {
    attach();
    const QString deeper = tree_ + QStringLiteral("/sub/deeper");
    functionDialogs_.onStatistics = [&deeper](EntryStatsViewModel& model) {
        // The directory goes after it was measured: its row is still in the report, but opening it
        // must fail.
        ASSERT_TRUE(QDir(deeper).removeRecursively());
        for (EntryStatsRowViewModel* row : model.rows()) {
            if (row->targetPath() == QStringLiteral("sub/deeper"))
                model.activateRow(row);
        }
    };
    test::finish(vm_->parts().controllers->showEntryStatisticsAsync(vm_->leftPanel(), std::nullopt));
    ASSERT_EQ(requested_.size(), 1);
    const QString expected = QStringLiteral("Could not open directory: ") + deeper;
    ASSERT_TRUE(test::pumpEventsUntil([&] { return vm_->statusText() == expected; }))
        << vm_->statusText().toStdString();
}

TEST_F(MainWindowViewModelStatisticsTest, TheShortcutMeasuresTheCursorEntryOfTheActivePanel) {
    attach();
    FilePanelViewModel* panel = vm_->leftPanel();
    vm_->setActive(panel);
    bool placed = false;
    // Searches for the row by name, so the test does not depend on how the panel sorts its rows.
    for (int row = 0; row < int(panel->rows().size()); ++row) {
        panel->setCursor(row);
        const auto cursor = panel->entryUnderCursor();
        if (cursor && cursor->name == QStringLiteral("a.txt")) {
            placed = true;
            break;
        }
    }
    ASSERT_TRUE(placed);
    // The command gets no panel and no entry; both come from the active panel and its cursor.
    test::finish(vm_->commands().runAsync(QStringLiteral("entry_statistics")));
    ASSERT_EQ(requested_.size(), 1);
    EXPECT_EQ(report()->entryName(), QStringLiteral("a.txt"));
}

} // namespace
