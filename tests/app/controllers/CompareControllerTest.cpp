/*
 * Runs the directory comparison through a complete main window model on real folders below a
 * temporary root, with doubles standing in for the dialogs. A test writes its two trees, adjusts
 * settings_ if needed, calls build(), queues window steps in results_ and button indexes in
 * dialogs_.answers, and then calls compare(). The doubles record the window models and messages
 * shown, so the checks read those records, the status line and the files on disk. The closing
 * tests call the static text and path helpers of CompareController directly and need no window.
 */
#include "app/controllers/CompareController.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace qb;

namespace {

using Kind = DirectoryDifferenceKind;

// Members are destroyed in reverse order of declaration: vm_ goes first, while the dialogs and the
// scheduler it was given still exist, and the temporary folder goes after it. Keep vm_ last when
// adding members.
class CompareControllerTest : public ::testing::Test {
protected:
    // A fatal ASSERT here makes GoogleTest skip the test body, so the tests can rely on both
    // folders existing. The view model is not made here but in build(), which leaves a test room
    // to change settings_ first.
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(root_.isValid());
        left_ = root_.filePath(QStringLiteral("L"));
        right_ = root_.filePath(QStringLiteral("R"));
        ASSERT_TRUE(QDir().mkpath(left_));
        ASSERT_TRUE(QDir().mkpath(right_));
        settings_.general.language = QStringLiteral("en");
        // The result windows answer from this script, one step per opening; without a
        // step the window closes without an action.
        functionDialogs_.onCompareResult = [this](CompareResultViewModel& model) {
            // Calling front() on an empty deque is undefined, so this check must come before the
            // step is taken.
            if (results_.empty())
                return;
            // The step is moved out and removed before it runs, so a window opened as its
            // consequence gets the next step and not the same one again.
            auto step = std::move(results_.front());
            results_.pop_front();
            step(model);
        };
        // recursive_ is read at each opening, not captured now. Returning true accepts the
        // options; a test that wants a cancel puts in a handler returning false.
        functionDialogs_.onCompareOptions = [this](CompareOptionsViewModel& model) {
            model.setIsRecursive(recursive_);
            return true;
        };
    }

    // Runs after a failed ASSERT too, so a test that took away a directory's permissions and then
    // ended early still leaves a folder that can be removed.
    void TearDown() override {
        // Nothing of the tree may stay unreadable for the folder's removal.
        QProcess::execute(QStringLiteral("chmod"),
                          {QStringLiteral("-R"), QStringLiteral("u+rwx"), root_.path()});
    }

    // Call this once per test, after settings_ is final and before compare() or any use of vm_. An
    // ASSERT that fails in here leaves only this helper; the test body goes on.
    void build() {
        // All three standard directories are the temporary root, so the test does not depend on
        // the folders of the user running it.
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(settings_, nullptr, scheduler_, local_, root_.path(),
                                                    standard);
        // The dialogs must be attached before a command runs, because the tests answer and observe
        // the flow only through them. One double fills both transfer roles.
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        vm_->parts().controllers->attachFunctions(functionDialogs_.all());
        ASSERT_TRUE(
            test::runTask(vm_->leftPanel()->navigateToAsync(left_, std::nullopt, std::nullopt, true)));
        ASSERT_TRUE(
            test::runTask(vm_->rightPanel()->navigateToAsync(right_, std::nullopt, std::nullopt, true)));
        // The active side matters when a result row is opened: the jump happens in the active
        // panel. Tests start from the left one and switch themselves.
        vm_->setActive(vm_->leftPanel());
    }

    // Creates missing parent directories, so a nested path such as sub/deep/a.txt needs no
    // preparation. The age is set after close(), because flushing the buffered data would set the
    // modification time back to now.
    static void write(const QString& path, const QByteArray& content, qint64 secondsAgo = 3600) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        setAge(path, secondsAgo);
    }
    // Sets access and modification time in whole seconds, counted back from now. Ages of 60 and
    // 7200 put two files 7140 seconds apart, so a clock tick between two calls cannot change which
    // one is newer.
    static void setAge(const QString& path, qint64 secondsAgo) {
        const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
        const struct utimbuf times { when, when };
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }
    QString L(const char* relative) const { return left_ + QLatin1Char('/') + QString::fromUtf8(relative); }
    QString R(const char* relative) const { return right_ + QLatin1Char('/') + QString::fromUtf8(relative); }

    // Returns an empty array when the file cannot be opened. A real digest has 32 hex characters,
    // so a missing file never equals one.
    static QByteArray md5(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
    }
    // Result 0 means diff ran and found the same names and contents in both trees. Differences
    // give 1, and trouble or a failed start gives another non-zero value, so only 0 may count as
    // equal. Modification times are not compared.
    int diffR() const {
        return QProcess::execute(QStringLiteral("diff"), {QStringLiteral("-r"), left_, right_});
    }

    // Covers the whole flow, not just the comparison: the scripted answers, a synchronisation or
    // deletion they ask for, and the window opening again all happen before this returns.
    void compare() { test::runTask(vm_->commands().runAsync(QStringLiteral("compare_directories"))); }

    // A tree pair without type clashes or same-second conflicts.
    void makeSyncFixture() {
        // Entries present on one side only, one per direction. The sub/deep directory exists on
        // both sides, so there only the files a.txt and b.txt are missing, each on the other side.
        write(L("only-left.txt"), "left");
        write(R("only-right.txt"), "right");
        write(L("sub/deep/a.txt"), "a");
        write(R("sub/deep/b.txt"), "bb");
        // Each of these two pairs has its newer copy on a different side, so a synchronisation
        // must replace once in each direction.
        write(L("newer-left.txt"), "new content", 60);
        write(R("newer-left.txt"), "old", 7200);
        // Both contents are one byte long, so size alone cannot tell this pair apart.
        write(L("newer-right.txt"), "o", 7200);
        write(R("newer-right.txt"), "n", 60);
        // The control pair, with equal content and age; it must not appear among the differences.
        write(L("same.txt"), "same", 100);
        write(R("same.txt"), "same", 100);
        // Directories without files, one of them nested, show that a synchronisation carries
        // directories for their own sake and not just as parents of files.
        ASSERT_TRUE(QDir().mkpath(L("empty-left")));
        ASSERT_TRUE(QDir().mkpath(R("empty-right/inner")));
    }

    // window counts the openings from 0 over the whole test, not per compare() call, and must
    // already exist. The paths keep the order of the result, so comparing the list checks the
    // order too.
    QStringList resultPaths(int window) const {
        QStringList paths;
        for (const DirectoryDifference& d : functionDialogs_.compareResults.at(window)->result().differences)
            paths << d.relativePath;
        return paths;
    }

    // The checks compare whole English sentences, so the language must be fixed for the whole life
    // of the fixture; as the first member it is destroyed last.
    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString left_;
    QString right_;
    bool recursive_ = true;
    Settings settings_ = Settings::defaults();
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    // answers holds button indexes counted from 0, in the order of the buttons shown. messages,
    // preparations and focusRestores keep what the flow did, for the checks afterwards.
    test::ScriptedDialogs dialogs_;
    test::FunctionDialogsDouble functionDialogs_;
    // One entry per expected opening of the result window. An action that leaves differences opens
    // the window again, so a queue with one step ends there.
    std::deque<std::function<void(CompareResultViewModel&)>> results_;
    std::unique_ptr<MainWindowViewModel> vm_;
};

TEST_F(CompareControllerTest, TheCommandOpensTheOptionsAndCancelGivesFocusBack) {
    build();
    // Replaces the accepting handler from SetUp after the dialogs were attached, which relies on
    // the double using whatever handler is set at the time of the call.
    functionDialogs_.onCompareOptions = [](CompareOptionsViewModel&) { return false; };
    compare();
    ASSERT_EQ(functionDialogs_.compareOptions.size(), 1);
    EXPECT_EQ(functionDialogs_.compareOptions[0]->prompt(),
              QStringLiteral("Compare directories:\n%1\n%2").arg(left_, right_));
    EXPECT_TRUE(functionDialogs_.compareResults.isEmpty());
    // No working window was made, so the comparison itself did not start.
    EXPECT_TRUE(dialogs_.preparations.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

// Even without differences the result window opens, to say so, and it opens just once.
TEST_F(CompareControllerTest, EqualTreesShowNoDifferencesOnce) {
    write(L("a.txt"), "same", 100);
    write(R("a.txt"), "same", 100);
    build();
    compare();
    ASSERT_EQ(functionDialogs_.compareResults.size(), 1);
    EXPECT_EQ(functionDialogs_.compareResults[0]->summary(), QStringLiteral("No differences found."));
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_EQ(dialogs_.preparations[0]->title(), QStringLiteral("Comparing Directories"));
    // The working window must be finished by the end of the flow, or it would stay open beside the
    // result.
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(CompareControllerTest, ACancelledCompareSaysSoOnTheStatusLine) {
    write(L("a.txt"), "a");
    build();
    // The cancel is requested from within the hook for the working window, so it comes while the
    // comparison is under way and not after its result.
    dialogs_.onPreparation = [](TransferPreparationViewModel& model) { model.requestCancel(); };
    compare();
    EXPECT_TRUE(functionDialogs_.compareResults.isEmpty());
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Directory comparison cancelled"));
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(CompareControllerTest, SynchronizeAllAndReplaceLeavesTreesThatDiffCallsEqual) {
    makeSyncFixture();
    build();
    // No row is selected before the request, and the request then covers every row.
    results_.push_back([](CompareResultViewModel& model) { model.requestSynchronize(); });
    dialogs_.answers = {0}; // Synchronize and Replace
    compare();
    // One question covers the whole synchronisation; there is no second one per file.
    ASSERT_EQ(dialogs_.messages.size(), 1);
    const test::ShownMessage& question = dialogs_.messages[0];
    EXPECT_EQ(question.title, QStringLiteral("Directory Synchronization"));
    EXPECT_EQ(question.icon, MessageIcon::Question);
    ASSERT_TRUE(question.buttons.has_value());
    EXPECT_EQ(*question.buttons, (QStringList{QStringLiteral("Synchronize and Replace"),
                                              QStringLiteral("Don't Replace"), QStringLiteral("Cancel")}));
    // "skip_duplicates", the default setting, makes Don't Replace the default.
    EXPECT_EQ(question.defaultIndex, 1);
    EXPECT_EQ(question.cancelIndex, 2);
    // The arrow gives the direction of the copy: → goes from left to right, so it stands before
    // the file whose newer version is on the left.
    EXPECT_TRUE(question.text.contains(QStringLiteral("→ newer-left.txt")));
    EXPECT_TRUE(question.text.contains(QStringLiteral("← newer-right.txt")));
    // Everything was copied: the window does not open again.
    EXPECT_EQ(functionDialogs_.compareResults.size(), 1);
    // Checked with an outside program, so the equality does not rest on the comparison being
    // tested.
    EXPECT_EQ(diffR(), 0);

    results_.clear();
    compare();
    // The first run's window is still on record, so the second run adds the entry with index 1.
    ASSERT_EQ(functionDialogs_.compareResults.size(), 2);
    EXPECT_EQ(functionDialogs_.compareResults[1]->summary(), QStringLiteral("No differences found."));
}

TEST_F(CompareControllerTest, DontReplaceCopiesOnlyTheMissingAndCountsTheRestAsSkipped) {
    makeSyncFixture();
    build();
    // Taken before the run, since these are the contents that must survive it.
    const QByteArray olderRight = md5(R("newer-left.txt"));
    const QByteArray olderLeft = md5(L("newer-right.txt"));
    results_.push_back([](CompareResultViewModel& model) { model.requestSynchronize(); });
    dialogs_.answers = {1}; // Don't Replace
    compare();
    EXPECT_EQ(md5(R("newer-left.txt")), olderRight);
    EXPECT_EQ(md5(L("newer-right.txt")), olderLeft);
    EXPECT_TRUE(QFile::exists(R("only-left.txt")));
    EXPECT_TRUE(QFile::exists(L("only-right.txt")));
    EXPECT_TRUE(QFileInfo(L("empty-right/inner")).isDir());
    EXPECT_TRUE(QFileInfo(R("empty-left")).isDir());
    // The two are newer-left.txt and newer-right.txt, the only entries that exist on both sides
    // with different contents. What was missing on one side is copied and not counted.
    EXPECT_TRUE(vm_->statusText().endsWith(QStringLiteral("skipped 2 items")))
        << vm_->statusText().toStdString();
    // The window opens again on what is left, with nothing selected.
    ASSERT_EQ(functionDialogs_.compareResults.size(), 2);
    EXPECT_EQ(resultPaths(1),
              (QStringList{QStringLiteral("newer-left.txt"), QStringLiteral("newer-right.txt")}));
    EXPECT_FALSE(functionDialogs_.compareResults[1]->hasSelection());
}

// Two things are checked in one run: the setting moves the default button to index 0, and a
// cancelled question brings the window back as it was, unlike a finished synchronisation, which
// clears the selection.
TEST_F(CompareControllerTest, OverwriteAllMakesReplaceTheDefaultAndCancelKeepsTheSelection) {
    write(L("x.txt"), "newer", 60);
    write(R("x.txt"), "old", 7200);
    write(L("y.txt"), "y");
    // Must be set before build(), which hands settings_ to the view model.
    settings_.general.transferConflictDefaultAction = QStringLiteral("overwrite_all");
    build();
    results_.push_back([](CompareResultViewModel& model) {
        // Row 0 is x.txt, as the check of selectedPaths() further down confirms; y.txt stays
        // unselected.
        model.setRowSelected(0, true);
        model.requestSynchronize();
    });
    dialogs_.answers = {2}; // Cancel
    compare();
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].defaultIndex, 0);
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Copy cancelled"));
    ASSERT_EQ(functionDialogs_.compareResults.size(), 2);
    EXPECT_EQ(functionDialogs_.compareResults[1]->selectedPaths(), QStringList{QStringLiteral("x.txt")});
    // The right file still holds its old content, so nothing was copied before the cancel.
    EXPECT_EQ(md5(R("x.txt")), QCryptographicHash::hash("old", QCryptographicHash::Md5).toHex());
}

// A file on one side and a directory of the same name on the other cannot be synchronised. With no
// other row left, an information box takes the place of the question, and no answer is scripted
// for it.
TEST_F(CompareControllerTest, ATypeClashAloneIsNothingToCopy) {
    write(L("clash"), "file");
    ASSERT_TRUE(QDir().mkpath(R("clash")));
    build();
    results_.push_back([](CompareResultViewModel& model) { model.requestSynchronize(); });
    compare();
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(dialogs_.messages[0].text,
              QStringLiteral("There is nothing to copy.\n\nSkipped (1):\nclash — Different type"));
    // Nothing was changed, so the window returns with the same single row.
    ASSERT_EQ(functionDialogs_.compareResults.size(), 2);
    EXPECT_EQ(resultPaths(1), QStringList{QStringLiteral("clash")});
}

TEST_F(CompareControllerTest, DeletingASizeMismatchOnTheLeftLeavesItMissingThere) {
    write(L("s.txt"), "1");
    write(R("s.txt"), "22");
    build();
    results_.push_back([](CompareResultViewModel& model) {
        model.selectAll();
        model.requestDelete();
    });
    dialogs_.answers = {0}; // From Left Panel
    compare();
    ASSERT_EQ(dialogs_.messages.size(), 1);
    // The file exists on both sides, so each side and both together are offered, with Cancel last.
    EXPECT_EQ(*dialogs_.messages[0].buttons,
              (QStringList{QStringLiteral("From Left Panel"), QStringLiteral("From Right Panel"),
                           QStringLiteral("From Both Panels"), QStringLiteral("Cancel")}));
    // Cancel, index 3, is the default, so confirming without choosing deletes nothing.
    EXPECT_EQ(dialogs_.messages[0].defaultIndex, 3);
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);
    EXPECT_FALSE(QFile::exists(L("s.txt")));
    EXPECT_TRUE(QFile::exists(R("s.txt")));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Deleted 1 item"));
    // A file on local disks needs no working window.
    EXPECT_TRUE(dialogs_.preparations.size() == 1);
    ASSERT_EQ(functionDialogs_.compareResults.size(), 2);
    // The row is not dropped but rewritten: "1" against "22" was a size mismatch, and with the
    // left file gone it becomes MissingLeft with an empty left value and 2 B on the right.
    const QList<DirectoryDifference> expected{
        {QStringLiteral("s.txt"), Kind::MissingLeft, QString(), QStringLiteral("2 B")}};
    EXPECT_EQ(functionDialogs_.compareResults[1]->result().differences, expected);
    EXPECT_FALSE(functionDialogs_.compareResults[1]->hasSelection());
}

TEST_F(CompareControllerTest, ADirectoryRowTakesItsChildRowsAlong) {
    write(L("only/x.txt"), "x");
    write(L("only/y/z.txt"), "z");
    build();
    results_.push_back([](CompareResultViewModel& model) {
        // Only the first row, the directory "only", is selected; the rows of its contents are not.
        model.setRowSelected(0, true);
        model.requestDelete();
    });
    dialogs_.answers = {0};
    compare();
    // The deletion took all four rows with it. With no difference left the window does not open
    // again, so the count stays at 1.
    ASSERT_EQ(functionDialogs_.compareResults.size(), 1);
    // A directory comes before its contents, and a missing directory gets a row of its own besides
    // the rows of what it contains.
    EXPECT_EQ(resultPaths(0), (QStringList{QStringLiteral("only"), QStringLiteral("only/x.txt"),
                                           QStringLiteral("only/y"), QStringLiteral("only/y/z.txt")}));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    // Nothing of this exists on the right, so neither the right panel nor both panels are offered
    // and Cancel moves up to index 1.
    EXPECT_EQ(*dialogs_.messages[0].buttons,
              (QStringList{QStringLiteral("From Left Panel"), QStringLiteral("Cancel")}));
    EXPECT_EQ(dialogs_.messages[0].defaultIndex, 1);
    EXPECT_FALSE(QFileInfo::exists(L("only")));
    // A directory gets the working window with Cancel.
    ASSERT_EQ(dialogs_.preparations.size(), 2);
    EXPECT_EQ(dialogs_.preparations[1]->title(), QStringLiteral("Deleting"));
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(CompareControllerTest, DeletionNeverReachesThroughALink) {
    // Lies beside the two trees, under neither of them, so it can be reached from the left tree
    // only through the link.
    write(root_.filePath(QStringLiteral("target/inner.txt")), "keep");
    // A relative link target is resolved from the folder holding the link, so ../target seen from
    // L is the target folder directly below the root.
    ASSERT_EQ(::symlink("../target", QFile::encodeName(L("link")).constData()), 0);
    write(R("link/inner.txt"), "other");
    build();
    // The deletion is called directly with handmade rows, so these cases do not depend on how a
    // comparison reports links.
    CompareController* functions = vm_->parts().controllers->functionControllers().get<CompareController>();
    ASSERT_NE(functions, nullptr);
    // The sizes match the files: "keep" has 4 bytes and "other" has 5. The left path leads through
    // the link to the file outside.
    const DirectoryCompareResult result{left_,
                                        right_,
                                        {{QStringLiteral("link/inner.txt"), Kind::SizeMismatch,
                                          QStringLiteral("4 B"), QStringLiteral("5 B")}}};
    // A path below a link is left out: nothing is deleted through it.
    dialogs_.answers = {0};
    const CompareActionOutcome below =
        test::runTask(functions->deleteCompareRowsAsync(local_, local_, result, result.differences));
    EXPECT_TRUE(QFile::exists(root_.filePath(QStringLiteral("target/inner.txt"))));
    // The row comes back unchanged, because the difference still exists.
    EXPECT_EQ(below.result.differences, result.differences);

    // The link itself goes as a link; its target stays whole.
    const DirectoryCompareResult withLink{
        left_,
        right_,
        {{QStringLiteral("link"), Kind::TypeMismatch, QStringLiteral("4 B"), QStringLiteral("directory")}}};
    // Assigning replaces whatever the first call left in the script, so both calls start with the
    // same single answer.
    dialogs_.answers = {0};
    const CompareActionOutcome removed =
        test::runTask(functions->deleteCompareRowsAsync(local_, local_, withLink, withLink.differences));
    // Both checks are needed: exists() follows links and is false for a dangling one as well, so
    // only isSymLink() shows that the link itself is gone.
    EXPECT_FALSE(QFileInfo(L("link")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(L("link")));
    EXPECT_TRUE(QFile::exists(root_.filePath(QStringLiteral("target/inner.txt"))));
    EXPECT_TRUE(removed.performed);
    // The right side still has its directory, so the type clash turns into an entry missing on the
    // left.
    ASSERT_EQ(removed.result.differences.size(), 1);
    EXPECT_EQ(removed.result.differences[0].kind, Kind::MissingLeft);
    EXPECT_EQ(removed.result.differences[0].rightValue, QStringLiteral("directory"));
}

TEST_F(CompareControllerTest, AnUnreadableDirectoryEndsTheCompareWithTheErrorBox) {
    // Permission bits do not stop root from reading a directory, so the error could not occur
    // there; the test is run again without those rights and this run ends.
    if (::geteuid() == 0) {
        test::runCurrentTestUnprivileged();
        return;
    }
    write(L("sub/f"), "x");
    write(R("sub/f"), "x");
    // Comes after the files are written, since creating one inside needs access to the directory.
    // The mode is given back right after the comparison.
    ASSERT_EQ(::chmod(QFile::encodeName(R("sub")).constData(), 0), 0);
    build();
    compare();
    ::chmod(QFile::encodeName(R("sub")).constData(), 0700);
    // One unreadable directory ends the whole comparison; no partial result is shown.
    EXPECT_TRUE(functionDialogs_.compareResults.isEmpty());
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Directory Compare Error"));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
    EXPECT_FALSE(dialogs_.messages[0].text.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(CompareControllerTest, ADoubleClickedRowOpensItsDirectoryInTheActivePanel) {
    write(L("d/e/f.txt"), "1");
    write(R("d/e/f.txt"), "22");
    write(L("gone/x/y.txt"), "1");
    build();
    // The last row is gone/x/y.txt. Opening a row leads to the directory that holds the entry and
    // puts the cursor on the entry itself.
    results_.push_back(
        [](CompareResultViewModel& model) { model.activateRow(model.row(model.rowCount() - 1)); });
    compare();
    ASSERT_EQ(resultPaths(0).last(), QStringLiteral("gone/x/y.txt"));
    // The left panel is active, and the left has it.
    EXPECT_EQ(vm_->leftPanel()->path(), L("gone/x"));
    ASSERT_TRUE(vm_->leftPanel()->entryUnderCursor().has_value());
    EXPECT_EQ(vm_->leftPanel()->entryUnderCursor()->name, QStringLiteral("y.txt"));

    // The right panel active: its side lacks the directory.
    ASSERT_TRUE(test::runTask(vm_->leftPanel()->navigateToAsync(left_, std::nullopt, std::nullopt, true)));
    vm_->setActive(vm_->rightPanel());
    results_.push_back(
        [](CompareResultViewModel& model) { model.activateRow(model.row(model.rowCount() - 1)); });
    compare();
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Path not found in the active panel: gone/x/y.txt"));
    // Row 0 is d/e/f.txt: d and d/e exist on both sides and give no rows. The failed jump left the
    // right panel where it was, so the same trees are compared again.
    results_.push_back([](CompareResultViewModel& model) { model.activateRow(model.row(0)); });
    compare();
    EXPECT_EQ(vm_->rightPanel()->path(), R("d/e"));
    EXPECT_EQ(vm_->rightPanel()->entryUnderCursor()->name, QStringLiteral("f.txt"));
}

// --- Texts and helpers ------------------------------------------------------------------

TEST(CompareFlowTextsTest, NamesStopAfterTenWithTheOverflowCount) {
    // These tests do not use the fixture, so each one that compares texts fixes the language
    // itself.
    test::LanguageScope english("en");
    QStringList names;
    for (int i = 1; i <= 13; ++i)
        names << QStringLiteral("n%1").arg(i);
    const QString text = CompareController::formatCompareNames(names);
    // Ten names have nine breaks between them, and the overflow line adds the tenth. Of 13 names,
    // three are left for the count.
    EXPECT_EQ(text.count(QLatin1Char('\n')), 10);
    EXPECT_TRUE(text.startsWith(QStringLiteral("n1\nn2\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("n10\n... (+3)")));
    // A single name over the limit is still counted and not shown in place of the overflow line.
    EXPECT_TRUE(
        CompareController::formatCompareNames(names.mid(0, 11)).endsWith(QStringLiteral("\n... (+1)")));
    // Exactly ten names fit, so there are just the nine breaks and no overflow line.
    EXPECT_EQ(CompareController::formatCompareNames(names.mid(0, 10)).count(QLatin1Char('\n')), 9);
}

TEST(CompareFlowTextsTest, QuestionNamesEachDirectionAndTheSkips) {
    test::LanguageScope english("en");
    DirectorySyncPlan plan;
    // The side is where the copy comes from: Left is shown as → and Right as ←. The final true
    // puts an item in the list of replacements, which is why that list says 2 while each direction
    // counts 1.
    plan.items = {{QStringLiteral("a.txt"), CompareSide::Left, {}, QStringLiteral("/r/a.txt"), true},
                  {QStringLiteral("b.txt"), CompareSide::Right, {}, QStringLiteral("/l/b.txt"), true}};
    plan.skipped = {{QStringLiteral("c.txt"), DirectorySyncSkipReason::NoNewerVersion}};
    EXPECT_EQ(CompareController::syncQuestionText(plan),
              QStringLiteral("Copy items both ways?\nFrom the left panel to the right: 1 item\n"
                             "From the right panel to the left: 1 item\n\n"
                             "The newer version will replace the older one (2):\n→ a.txt\n← b.txt\n\n"
                             "Skipped (1):\nc.txt — no newer version"));
    // With nothing skipped the result is no value at all, not an empty text, so callers must test
    // for it.
    EXPECT_EQ(CompareController::skippedText(DirectorySyncPlan{}), std::nullopt);
}

TEST(CompareFlowTextsTest, ContainmentAndDirectoryTests) {
    struct Case {
        const char* path;
        const char* root;
        bool expected;
    };
    // A path counts as under itself. /a/bc begins with the characters of /a/b but no separator
    // follows them, so it is outside; a backslash counts as a separator too, and letter case
    // matters.
    for (const Case& c :
         {Case{"/a/b", "/a/b", true}, Case{"/a/b/c", "/a/b", true}, Case{"/a/bc", "/a/b", false},
          Case{"C:\\a\\b", "C:\\a", true}, Case{"/a", "/a/b", false}, Case{"/A/b", "/a", false}})
        EXPECT_EQ(
            CompareController::isSameOrUnderFsPath(QString::fromUtf8(c.path), QString::fromUtf8(c.root)),
            c.expected)
            << c.path << " under " << c.root;
    // The value on the asked side decides: with MissingRight the left value says directory, so
    // Left is true and Right, which has no entry, is false.
    const QString dir = QStringLiteral("directory");
    EXPECT_TRUE(CompareController::isDirectoryOn({QStringLiteral("x"), Kind::MissingRight, dir, {}},
                                                 CompareSide::Left));
    EXPECT_FALSE(CompareController::isDirectoryOn({QStringLiteral("x"), Kind::MissingRight, dir, {}},
                                                  CompareSide::Right));
    EXPECT_TRUE(CompareController::isDirectoryOn(
        {QStringLiteral("x"), Kind::TypeMismatch, QStringLiteral("1 B"), dir}, CompareSide::Right));
    // After a read error the answer is false even though both values say directory.
    EXPECT_FALSE(CompareController::isDirectoryOn({QStringLiteral("x"), Kind::ReadError, dir, dir},
                                                  CompareSide::Left));
}

} // namespace
