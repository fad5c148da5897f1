/*
 * Drives copy and move through TransferController against temporary folders, with the window, the
 * dialogs and the delay clock replaced by doubles that record what they are shown and give
 * scripted answers. A typical test writes files, opens the panels on them, picks an entry by
 * selection or cursor, runs the coroutine to its end, and then checks the disk, the recorded
 * messages and the status texts. Panels are opened after the files are written, since the later
 * steps look entries up in the listing. Some tests pass a TransferRequest straight to
 * transferAsync instead, and the last one checks the static text helpers alone. The tests about
 * unmounted volumes need a private mount namespace or root with loop devices, and one test starts
 * an SFTP server.
 */
#include "app/controllers/TransferController.h"
#include "core/logging/TransferLog.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "network/sftp/SftpTestServer.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/PrivateMountNamespace.h"
#include "support/QtWait.h"
#include "support/ToolOutput.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace qb;
using namespace qb::test;

namespace {

// Makes the parent folders first, because QFile does not create them on open. WriteOnly truncates,
// so a second call with the same path replaces the content, and the file is closed on return,
// before a transfer can read it. A failed assertion leaves only this helper; the calling test goes
// on.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Member order matters here: members are built from top to bottom and destroyed in reverse, so the
// file system and scheduler exist before the panels that take them, and the controller goes before
// the window, dialogs and scheduler it is given pointers to.
class TransferControllerTest : public ::testing::Test {
protected:
    // The view models are members, built together with the fixture and so ahead of SetUp. The
    // application has to exist by then, which is why it is set up here, once for the suite.
    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(src());
        QDir().mkpath(dst());
        // Starts from default settings; a test that needs another conflict default sets it
        // afterwards, before it starts the transfer.
        window.general = GeneralSettings{};
        window.left = &left;
        window.right = &right;
        // The active panel is the source, so copyAsync and moveAsync go from left to right in
        // these tests.
        window.active = &left;
    }

    QString src() const { return root.filePath(QStringLiteral("src")); }
    QString dst() const { return root.filePath(QStringLiteral("dst")); }

    // Blocks until the navigation has ended, so the listing is ready for selectEntryByName or
    // rowOf on the next line. The panel keeps this listing when the disk changes later, which the
    // tests about vanished folders rely on.
    void open(FilePanelViewModel& panel, const QString& path) {
        ASSERT_TRUE(QCoro::waitFor(panel.navigateToAsync(path)));
    }

    // Lets a table of cases run the same steps for F5 and F6. The task is handed back unawaited,
    // so the caller has to wait for it.
    Task<> run(TransferOperation operation) {
        if (operation == TransferOperation::Copy)
            return controller.copyAsync();
        return controller.moveAsync();
    }

    // What F5 or F6 asks for with the target panel on a file system of its own.
    TransferRequest requestInto(const FileSystemPtr& targetFileSystem, TransferOperation operation,
                                const QString& name) {
        TransferRequest request;
        request.operation = operation;
        request.sourceFileSystem = fs;
        // The entry is read from disk at this point, so the source file must be written before the
        // request is built.
        request.entries = {fs->stat(src() + QLatin1Char('/') + name, {})};
        request.targetFileSystem = targetFileSystem;
        request.targetDirectory = dst();
        // Keeps the copy dialog in the flow, so onCopyDialog can still change the target although
        // the request already names a directory.
        request.askTarget = true;
        return request;
    }

    void makeTree(int directories, int filesPerDirectory) {
        // Gives the files different contents, so that a mix-up between two of them shows as a
        // difference: directory 3, file 7 holds "content 3007". The numbers stay unique as long as
        // a directory has at most 1000 files.
        for (int d = 0; d < directories; ++d)
            for (int f = 0; f < filesPerDirectory; ++f)
                writeFile(src() + QStringLiteral("/tree/d%1/f%2.txt").arg(d).arg(f),
                          QByteArray("content ") + QByteArray::number(d * 1000 + f));
    }

    // The tests compare whole English sentences. As the first member it is in force before the
    // view models are built and is undone after they are gone.
    LanguageScope english{"en"};
    QTemporaryDir root;
    FileSystemPtr fs = std::make_shared<LocalFileSystem>();
    // Time stands still until a test calls advance, so a slow machine cannot bring up a delayed
    // window by accident.
    std::shared_ptr<ManualDelayScheduler> scheduler = std::make_shared<ManualDelayScheduler>();
    FilePanelViewModel left{PanelSide::Left, fs, [] {}, scheduler, root.path()};
    FilePanelViewModel right{PanelSide::Right, fs, [] {}, scheduler, root.path()};
    FakeWindow window;
    ScriptedDialogs dialogs;
    // Declared last so that it is destroyed first, while the objects behind its three pointers are
    // still alive.
    TransferController controller{&window, &dialogs, scheduler.get()};
};

TEST_F(TransferControllerTest, ScriptedCopyOfATreeMatchesTheSourceAndSelectsTheCopy) {
    makeTree(10, 20);
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("tree")));

    QCoro::waitFor(controller.copyAsync());

    // An outside tool does the comparison: diff -r walks both trees and exits with 0 only when
    // names and contents agree. Its output goes into the failure text.
    QProcess diff;
    diff.start(QStringLiteral("diff"),
               {QStringLiteral("-r"), src() + QStringLiteral("/tree"), dst() + QStringLiteral("/tree")});
    ASSERT_TRUE(diff.waitForFinished(30000));
    EXPECT_EQ(diff.exitCode(), 0) << diff.readAllStandardOutput().toStdString();
    // Folders count as items too: 10 directories of 20 files give 200 files, plus the 10
    // directories and tree itself, so 211.
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Copied 211 items")});
    // Only the copied top folder ends up selected in the target panel, not what lies inside it.
    ASSERT_EQ(right.selectedEntries().size(), 1);
    EXPECT_EQ(right.selectedEntries().first().path, dst() + QStringLiteral("/tree"));

    ASSERT_EQ(dialogs.copyDialogs.size(), 1);
    // With one entry the suggested target is the full path of the copy, name included, and not
    // just the target folder.
    EXPECT_EQ(dialogs.copyDialogs.first()->target(), dst() + QStringLiteral("/tree"));
    EXPECT_EQ(dialogs.copyDialogs.first()->question(),
              QStringLiteral("Copy 1 item from:\n%1\nto:").arg(src() + QStringLiteral("/tree")));
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.preparations.isEmpty()) << "local disks need no preparation window";
    ASSERT_EQ(dialogs.progressWindows.size(), 1);
    EXPECT_TRUE(dialogs.progressWindows.first()->isFinished());
    // The file total leaves folders out, hence 200 here against 211 in the status text.
    EXPECT_EQ(dialogs.progressWindows.first()->totalFilesMaximum(), 200);
    // The exact sequence is checked: two off and on pairs, ending on true. A flow that returned
    // early without its second half would leave the controls off.
    EXPECT_EQ(dialogs.controls, (QList<bool>{false, true, false, true}));
    EXPECT_TRUE(dialogs.failedWindows.isEmpty());
    // The running mark has to be cleared at the end, or the next request would be dropped as a
    // second one.
    EXPECT_FALSE(controller.isRunning());
}

TEST_F(TransferControllerTest, CopyIntoItsOwnSubdirectoryWarnsAndWritesNothing) {
    makeTree(1, 2);
    open(left, src());
    // The target panel is two levels inside the folder to be copied. A recursive copy into it
    // could run into its own output.
    open(right, src() + QStringLiteral("/tree/d0"));
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("tree")));

    QCoro::waitFor(controller.copyAsync());

    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages.first().title, QStringLiteral("Copy Error"));
    EXPECT_EQ(dialogs.messages.first().text,
              QStringLiteral("Cannot place 'tree' into itself or one of its subdirectories."));
    EXPECT_EQ(dialogs.messages.first().icon, MessageIcon::Warning);
    EXPECT_FALSE(QFileInfo::exists(src() + QStringLiteral("/tree/d0/tree")));
    // The refusal comes before a progress window is shown, and it is reported by the message
    // alone, with no status text beside it.
    EXPECT_TRUE(dialogs.progressWindows.isEmpty());
    EXPECT_TRUE(window.statuses.isEmpty());
}

TEST_F(TransferControllerTest, CancelInTheProgressWindowEndsWithTheCancelledStatusAndNoFailureList) {
    makeTree(2, 5);
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("tree")));
    // Cancels through the model that the progress window gets, in place of a click on its button,
    // so the copy is already under way as far as the user can see.
    dialogs.onProgress = [](TransferProgressViewModel& model) { model.requestCancel(); };

    QCoro::waitFor(controller.copyAsync());

    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Copy cancelled")});
    // Files left uncopied by a cancel are not failures, so neither the failure list nor a message
    // may appear.
    EXPECT_TRUE(dialogs.failedWindows.isEmpty());
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // A cancelled flow has to switch the controls on again just like one that finished.
    EXPECT_EQ(dialogs.controls.last(), true);
}

TEST_F(TransferControllerTest, ConflictQuestionDefaultsFromTheSettingAndCancelStops) {
    writeFile(src() + QStringLiteral("/a.txt"), "new");
    writeFile(dst() + QStringLiteral("/a.txt"), "old");
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("a.txt")));
    // Mixed case and a trailing blank, to show that a setting edited by hand is still understood.
    window.general.transferConflictDefaultAction = QStringLiteral("OverWrite_All ");
    // Picks the button at index 3, Cancel. This differs from the default, so the outcome cannot
    // come from the default being taken by mistake.
    dialogs.answers = {3};

    QCoro::waitFor(controller.copyAsync());

    ASSERT_EQ(dialogs.messages.size(), 1);
    const ShownMessage& question = dialogs.messages.first();
    EXPECT_EQ(question.title, QStringLiteral("File Conflicts"));
    // Index 0 is Overwrite All, which the setting above asks for.
    EXPECT_EQ(question.defaultIndex, 0);
    EXPECT_EQ(question.cancelIndex, 3);
    EXPECT_EQ(question.buttons,
              (QStringList{"Overwrite All", "Overwrite Older", "Skip Duplicates", "Cancel"}));
    EXPECT_TRUE(question.text.contains(dst() + QStringLiteral("/a.txt")));
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Copy cancelled")});
    QFile kept(dst() + QStringLiteral("/a.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The old content proves that nothing was written to the target before the question was
    // answered.
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
}

TEST_F(TransferControllerTest, ASecondRequestWhileOneRunsIsDropped) {
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("a.txt")));

    // Keeps the copy dialog open for as long as the test wants: the future stays unfinished until
    // finish is called, and the first copy is held at that point.
    QPromise<void> dialogClosed;
    dialogClosed.start();
    dialogs.copyDialogOpen = dialogClosed.future();
    // Runs up to the open dialog before it returns, so the controller is already busy on the next
    // line without a turn of the event loop.
    auto first = controller.copyAsync();
    EXPECT_TRUE(controller.isRunning());
    auto second = controller.copyAsync();
    // The dropped request must end at once. If it queued behind the first one it would not be
    // ready here, since the dialog is still open.
    EXPECT_TRUE(second.isReady());
    // Dropped, but not in silence.
    EXPECT_EQ(window.statuses,
              QStringList{
                  QStringLiteral("Close the open window or wait for the current operation to finish first")});
    // Has to come before the wait below, which would otherwise wait for a dialog that nobody
    // closes.
    dialogClosed.finish();
    QCoro::waitFor(first);
    // One dialog for two requests: the second was not kept for later either.
    EXPECT_EQ(dialogs.copyDialogs.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(dst() + QStringLiteral("/a.txt")));
    EXPECT_FALSE(controller.isRunning());
}

TEST_F(TransferControllerTest, CursorEntryIsCopiedWithoutTouchingTheSelectionAndMoveRefreshesTheSource) {
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    writeFile(src() + QStringLiteral("/b.txt"), "b");
    open(left, src());
    open(right, dst());
    // No entry is selected, so the one under the cursor is taken. With a.txt in the same folder,
    // the "1 item" in the status also shows that only the cursor's entry went.
    ASSERT_TRUE(left.setCursor(left.rowOf(src() + QStringLiteral("/b.txt"))));

    QCoro::waitFor(controller.moveAsync());

    EXPECT_FALSE(QFileInfo::exists(src() + QStringLiteral("/b.txt")));
    EXPECT_TRUE(QFileInfo::exists(dst() + QStringLiteral("/b.txt")));
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Moved 1 item")});
    EXPECT_EQ(left.rowOf(src() + QStringLiteral("/b.txt")), -1) << "the source panel is listed again";
    // A valid row is 0 or more and a missing path gives -1, so this checks that the target panel
    // was listed again as well.
    EXPECT_GE(right.rowOf(dst() + QStringLiteral("/b.txt")), 0);
}

// A folder moved away (a drop from another window, say) while a panel is inside it: that
// panel lists again and shows the nearest folder left, not the names that went.
TEST_F(TransferControllerTest, AMoveTakesAPanelInsideTheMovedFolderToTheNearestFolderLeft) {
    writeFile(src() + QStringLiteral("/box/inner/a.txt"), "a");
    writeFile(src() + QStringLiteral("/kept.txt"), "k");
    // Neither panel lists src itself, where the moved folder lies. The request therefore goes
    // straight to transferAsync, and the panel to be corrected is one that is neither source nor
    // target of the move.
    open(left, dst());
    open(right, src() + QStringLiteral("/box/inner"));

    QCoro::waitFor(controller.transferAsync(requestInto(fs, TransferOperation::Move, QStringLiteral("box"))));

    ASSERT_TRUE(QFileInfo::exists(dst() + QStringLiteral("/box/inner/a.txt")));
    ASSERT_FALSE(QFileInfo::exists(src() + QStringLiteral("/box")));
    // Both box/inner and box are gone, so the search upwards passes two levels and stops at src.
    EXPECT_EQ(right.path(), src());
    EXPECT_EQ(right.rowOf(src() + QStringLiteral("/box")), -1);
    EXPECT_GE(right.rowOf(src() + QStringLiteral("/kept.txt")), 0);
}

TEST_F(TransferControllerTest, EverythingFilteredByIgnoreRulesReportsTheRulesStatus) {
    // The rule file and its settings lie in a folder beside the file they apply to, so they belong
    // to the source side of the copy.
    writeFile(src() + QStringLiteral("/.quillbarrow/.qbignore.txt"), "*.log\n");
    // Makes the dialog's ignore box start out checked. The test leaves the box alone, so the rule
    // takes effect through this default.
    writeFile(src() + QStringLiteral("/.quillbarrow/.qbconfig.txt"), "{\"qbignore_default\": true}");
    writeFile(src() + QStringLiteral("/a.log"), "x");
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("a.log")));

    QCoro::waitFor(controller.copyAsync());

    ASSERT_EQ(dialogs.copyDialogs.size(), 1);
    EXPECT_TRUE(dialogs.copyDialogs.first()->qbignoreVisible());
    EXPECT_TRUE(dialogs.copyDialogs.first()->qbignoreChecked());
    // A transfer emptied by the rules ends without an error, so the status names the likely reason
    // instead of reporting zero copied items.
    EXPECT_EQ(window.statuses,
              QStringList{QStringLiteral(
                  "Nothing was copied. Check whether rules in .qbignore.txt blocked the transfer.")});
    EXPECT_FALSE(QFileInfo::exists(dst() + QStringLiteral("/a.log")));
}

TEST_F(TransferControllerTest, AVanishedTargetFolderStopsCopyAndMoveAndNothingIsMadeOrMoved) {
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    const QString gone = dst() + QStringLiteral("/sub");
    ASSERT_TRUE(QDir().mkpath(gone));
    open(left, src());
    open(right, gone);
    // Deleted after the panel showed it, as an unmounted volume's folder vanishes.
    ASSERT_TRUE(QDir(gone).removeRecursively());
    const struct {
        TransferOperation operation;
        const char* title;
    } cases[] = {{TransferOperation::Copy, "Copy Error"}, {TransferOperation::Move, "Move Error"}};
    // Both operations run on the same fixture and stop before they change the disk, so the second
    // case finds the same files. What the doubles recorded is cleared first, or the counts below
    // would include the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        dialogs.messages.clear();
        dialogs.progressWindows.clear();
        window.statuses.clear();
        ASSERT_TRUE(left.setCursor(left.rowOf(src() + QStringLiteral("/a.txt"))));

        QCoro::waitFor(run(c.operation));

        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_EQ(dialogs.messages.first().title, QString::fromLatin1(c.title));
        EXPECT_EQ(dialogs.messages.first().text,
                  QStringLiteral("The target folder no longer exists: ") + gone);
        EXPECT_EQ(dialogs.messages.first().icon, MessageIcon::Warning);
        // Making the missing path again would put files on the disk beneath an unmounted volume,
        // where the user would not look for them.
        EXPECT_FALSE(QFileInfo::exists(gone)) << "the vanished folder was made again";
        // Matters most for the move, which must not give up its source when there is no target.
        EXPECT_TRUE(QFileInfo::exists(src() + QStringLiteral("/a.txt")));
        EXPECT_TRUE(dialogs.progressWindows.isEmpty());
        EXPECT_TRUE(window.statuses.isEmpty());
        EXPECT_FALSE(controller.isRunning());
    }
}

TEST_F(TransferControllerTest, ANewFolderTypedAsTheDestinationIsStillMade) {
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    writeFile(src() + QStringLiteral("/b.txt"), "b");
    const QString other = root.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    open(left, src());
    open(right, dst());
    // The number of names decides how the typed path is read. One name makes it the path of the
    // copy itself, so a.txt becomes other/renamed.txt. Two make it a folder for both, so other/new
    // receives a.txt and b.txt.
    const struct {
        QStringList names;
        QString typed;
        QStringList made;
    } cases[] = {
        // Below the target panel's folder, however deep.
        {{"a.txt", "b.txt"},
         dst() + "/new/deeper",
         {dst() + "/new/deeper/a.txt", dst() + "/new/deeper/b.txt"}},
        // Elsewhere: a new name in a folder that exists.
        {{"a.txt"}, other + "/renamed.txt", {other + "/renamed.txt"}},
        {{"a.txt", "b.txt"}, other + "/new", {other + "/new/a.txt", other + "/new/b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        dialogs.messages.clear();
        window.statuses.clear();
        left.clearSelection();
        QStringList paths;
        for (const QString& name : c.names)
            paths.append(src() + QLatin1Char('/') + name);
        // The returned count has to match the request, or a case would quietly run with fewer
        // entries and change how the typed path is read.
        ASSERT_EQ(left.selectEntriesByPaths(paths), paths.size());
        const QString typed = c.typed;
        // Holds its own copy of the path, because the hook stays stored in dialogs after this pass
        // of the loop. Returning true accepts the dialog.
        dialogs.onCopyDialog = [typed](CopyViewModel& model) {
            model.setTarget(typed);
            return true;
        };

        QCoro::waitFor(controller.copyAsync());

        EXPECT_TRUE(dialogs.messages.isEmpty());
        for (const QString& path : c.made)
            EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        // Exactly one status text per transfer, whichever form the destination had.
        EXPECT_EQ(window.statuses.size(), 1);
    }
}

// A destination typed in the copy dialog whose folder was never there is not a folder
// that "no longer exists": the box says it does not exist, and nothing is made.
TEST_F(TransferControllerTest, ATypedDestinationInAFolderThatNeverExistedSaysItDoesNotExist) {
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    writeFile(src() + QStringLiteral("/b.txt"), "b");
    open(left, src());
    open(right, dst());
    const QString never = root.filePath(QStringLiteral("never"));
    // The missing folder is the parent of the typed path in all three cases: never/renamed.txt and
    // never/new are both refused because of never, and that is the name the message gives.
    const struct {
        QStringList names;
        QString typed;
        TransferOperation operation;
        const char* title;
    } cases[] = {
        {{"a.txt"}, never + "/renamed.txt", TransferOperation::Copy, "Copy Error"},
        {{"a.txt", "b.txt"}, never + "/new", TransferOperation::Copy, "Copy Error"},
        {{"a.txt", "b.txt"}, never + "/new", TransferOperation::Move, "Move Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        dialogs.messages.clear();
        window.statuses.clear();
        left.clearSelection();
        QStringList paths;
        for (const QString& name : c.names)
            paths.append(src() + QLatin1Char('/') + name);
        ASSERT_EQ(left.selectEntriesByPaths(paths), paths.size());
        const QString typed = c.typed;
        // The panel's own folder dst exists throughout, so the refusal can only come from the path
        // typed here.
        dialogs.onCopyDialog = [typed](CopyViewModel& model) {
            model.setTarget(typed);
            return true;
        };

        QCoro::waitFor(run(c.operation));

        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_EQ(dialogs.messages.first().title, QString::fromLatin1(c.title));
        // Compared as std::string so that a mismatch is printed as readable text.
        EXPECT_EQ(dialogs.messages.first().text.toStdString(),
                  (QStringLiteral("The target folder does not exist: ") + never).toStdString());
        EXPECT_FALSE(QFileInfo::exists(never));
        EXPECT_TRUE(window.statuses.isEmpty());
        // For the move case this shows that the sources were kept.
        for (const QString& path : paths)
            EXPECT_TRUE(QFileInfo::exists(path));
    }
}

// Everything below a folder, relative to it, sorted.
std::vector<std::string> treeBelow(const QString& folder) {
    QStringList found;
    // Hidden and system entries are included so that a leftover part file with a dot name, or a
    // broken link, is found too.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator gives no fixed order, so the names are sorted to make lists comparable.
    found.sort();
    // Standard strings, because googletest prints them readably when two lists differ.
    std::vector<std::string> names;
    for (const QString& name : found)
        names.push_back(name.toStdString());
    return names;
}

// The right panel shows a folder of a removable volume (or the volume's root) holding
// l1.txt; F5 or F6 of l1.txt from the left brings up "File Conflicts"; while it is up the
// volume is unmounted; then the user answers. The transfer writes nothing, neither where
// the folder was nor in the empty mount point on the disk beneath, and says why.
TEST_F(TransferControllerTest, AVolumeUnmountedWhileTheConflictQuestionIsUpGetsNothingWritten) {
    // Mounts made here must not show up in the rest of the system. Outside a private namespace the
    // test hands itself over to the helper and returns without mounting anything.
    if (!inPrivateMountNamespace()) {
        runCurrentTestInPrivateMountNamespace();
        return;
    }
    writeFile(src() + QStringLiteral("/l1.txt"), "new");
    const QString volume = root.filePath(QStringLiteral("media/stick"));
    ASSERT_TRUE(QDir().mkpath(volume));
    // Answers 0 and 2 are Overwrite All and Skip Duplicates. An empty folder stands for the
    // volume's root, the harder case: after the unmount that path still exists as the bare mount
    // point, so asking whether the folder exists is not enough to notice the loss.
    const struct {
        const char* name;
        const char* folder;
        TransferOperation operation;
        int answer;
        const char* title;
    } cases[] = {
        {"F5 into a folder, Overwrite All", "/dir", TransferOperation::Copy, 0, "Copy Error"},
        {"F5 into a folder, Skip Duplicates", "/dir", TransferOperation::Copy, 2, "Copy Error"},
        {"F6 into a folder, Overwrite All", "/dir", TransferOperation::Move, 0, "Move Error"},
        {"F5 to the root, Overwrite All", "", TransferOperation::Copy, 0, "Copy Error"},
        {"F6 to the root, Overwrite All", "", TransferOperation::Move, 0, "Move Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // A fresh, empty volume for each case, since the one before was unmounted while its
        // question was up and its content went with it.
        ASSERT_TRUE(mountTmpfs(volume, &error)) << error.toStdString();
        const QString folder = volume + QLatin1String(c.folder);
        // The old file of the same name is what brings up the conflict question.
        writeFile(folder + QStringLiteral("/l1.txt"), "old");
        open(left, src());
        open(right, folder);
        ASSERT_TRUE(left.setCursor(left.rowOf(src() + QStringLiteral("/l1.txt"))));
        dialogs.messages.clear();
        window.statuses.clear();
        dialogs.answers = {c.answer};
        // Pulls the volume out in the middle of the flow, after the checks that led to the
        // question and before the answer is acted on. A check made only at the start would miss
        // it.
        dialogs.onMessage = [&](const ShownMessage& shown) {
            // The error message passes through the same hook later. Without this test the hook
            // would then try to unmount a second time and fail.
            if (shown.title == QStringLiteral("File Conflicts")) {
                QString why;
                EXPECT_TRUE(unmount(volume, &why)) << why.toStdString();
            }
        };

        QCoro::waitFor(run(c.operation));
        // The hook refers to locals of this test body, while dialogs belongs to the fixture and
        // lives longer.
        dialogs.onMessage = {};

        // The question and then the refusal, in this order, whatever the answer was: with Skip
        // Duplicates too the lost volume is reported rather than a skipped file.
        ASSERT_EQ(dialogs.messages.size(), 2);
        EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("File Conflicts"));
        EXPECT_EQ(dialogs.messages[1].title, QString::fromLatin1(c.title));
        EXPECT_EQ(dialogs.messages[1].text.toStdString(),
                  (QStringLiteral("The target folder no longer exists: ") + folder).toStdString());
        EXPECT_EQ(dialogs.messages[1].icon, MessageIcon::Warning);
        EXPECT_TRUE(window.statuses.isEmpty()) << window.statuses.join(QLatin1Char('\n')).toStdString();
        // The volume is gone by now, so this looks at the folder on the disk beneath it.
        EXPECT_EQ(treeBelow(volume), std::vector<std::string>{})
            << "written on the disk beneath the mount point";
        EXPECT_TRUE(QFileInfo::exists(src() + QStringLiteral("/l1.txt")));
        EXPECT_FALSE(controller.isRunning());
    }
}

// The right panel still shows the root of a volume that has been unmounted: its path is
// now the empty mount point on the disk beneath, a folder of the same name on another
// device. F5 and F6 into it are refused before anything is asked or written.
TEST_F(TransferControllerTest, AnUnmountedVolumesRootThatThePanelStillShowsIsRefused) {
    if (!inPrivateMountNamespace()) {
        runCurrentTestInPrivateMountNamespace();
        return;
    }
    writeFile(src() + QStringLiteral("/l1.txt"), "new");
    writeFile(src() + QStringLiteral("/other.txt"), "other");
    const QString volume = root.filePath(QStringLiteral("media/stick"));
    ASSERT_TRUE(QDir().mkpath(volume));
    // One name that was also on the volume and one that was not, so the refusal is checked both
    // where a conflict question could have come up and where nothing would have clashed.
    const struct {
        TransferOperation operation;
        const char* entry;
        const char* title;
    } cases[] = {{TransferOperation::Copy, "l1.txt", "Copy Error"},
                 {TransferOperation::Copy, "other.txt", "Copy Error"},
                 {TransferOperation::Move, "other.txt", "Move Error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.entry);
        QString error;
        ASSERT_TRUE(mountTmpfs(volume, &error)) << error.toStdString();
        writeFile(volume + QStringLiteral("/l1.txt"), "old");
        open(left, src());
        open(right, volume);
        // The panel listed the volume just before, so from here on it shows entries that the path
        // no longer holds.
        ASSERT_TRUE(unmount(volume, &error)) << error.toStdString();
        ASSERT_TRUE(left.setCursor(left.rowOf(src() + QLatin1Char('/') + QLatin1String(c.entry))));
        dialogs.messages.clear();
        window.statuses.clear();

        QCoro::waitFor(run(c.operation));

        // A single message, even for l1.txt: the refusal comes ahead of the conflict question.
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_EQ(dialogs.messages[0].title, QString::fromLatin1(c.title));
        EXPECT_EQ(dialogs.messages[0].text.toStdString(),
                  (QStringLiteral("The target folder no longer exists: ") + volume).toStdString());
        EXPECT_TRUE(window.statuses.isEmpty()) << window.statuses.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(treeBelow(volume), std::vector<std::string>{}) << "written into the empty mount point";
        EXPECT_TRUE(QFileInfo::exists(src() + QLatin1Char('/') + QLatin1String(c.entry)));
    }
}

// A real ext4 volume on a loop device, mounted in the test's folder and unmounted while
// the target panel shows a folder on it; undone whatever the test's end.
class LoopVolume {
public:
    // Builds the volume in steps: image file, ext4 inside it, loop device, mount. When a step
    // cannot be done it returns null and puts the reason into whyNot, which must not be null; the
    // test then skips itself.
    static std::unique_ptr<LoopVolume> mount(const QString& image, const QString& mountPoint,
                                             QString* whyNot) {
        if (::geteuid() != 0)
            return *whyNot = QStringLiteral("needs root"), nullptr;
        if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")) ||
            findTool(QStringLiteral("losetup")).isEmpty() || findTool(QStringLiteral("mkfs.ext4")).isEmpty())
            return *whyNot = QStringLiteral("no loop devices or tools"), nullptr;
        QFile file(image);
        // Resizing gives the image its 8 MiB (8 * 1024 * 1024 bytes) without writing them out.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(8 * 1024 * 1024))
            return *whyNot = QStringLiteral("cannot make the image"), nullptr;
        file.close();
        QString error;
        // The -F option is needed because the target is a plain file and not a block device, and
        // -q keeps the tool quiet.
        if (!toolOutput(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image},
                        &error))
            return *whyNot = QStringLiteral("mkfs.ext4: ") + error, nullptr;
        // Takes the first free loop device and prints its path. The output ends in a line break,
        // hence the trimming below.
        const auto device = toolOutput(QStringLiteral("losetup"),
                                       {QStringLiteral("--find"), QStringLiteral("--show"), image}, &error);
        if (!device)
            return *whyNot = QStringLiteral("losetup: ") + error, nullptr;
        // Owned from here on, before the mount is tried, so a failure below still detaches the
        // loop device through the destructor. The constructor is private, which rules out
        // std::make_unique.
        std::unique_ptr<LoopVolume> volume(
            new LoopVolume(QString::fromLocal8Bit(*device).trimmed(), mountPoint));
        if (!QDir().mkpath(mountPoint) || !volume->remount(&error))
            return *whyNot = QStringLiteral("mount: ") + error, nullptr;
        return volume;
    }
    // Unmounts before it detaches, because the device is in use while mounted. The lazy -l lets
    // the unmount go through even if something still has a file open there. Errors are ignored, as
    // nothing is left to report them to.
    ~LoopVolume() {
        if (mounted_)
            toolOutput(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint_});
        toolOutput(QStringLiteral("losetup"), {QStringLiteral("-d"), device_});
    }
    // Serves both for the first mount and for mounting again after unmount. The content stays in
    // the image file, so a later mount shows what was on the volume before.
    bool remount(QString* error) {
        mounted_ = toolOutput(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("ext4"), device_, mountPoint_}, error)
                       .has_value();
        return mounted_;
    }
    // A plain unmount without -l, so a busy volume is reported as an error. On failure mounted_
    // stays true and the destructor tries again.
    bool unmount(QString* error) {
        mounted_ = !toolOutput(QStringLiteral("umount"), {mountPoint_}, error).has_value();
        return !mounted_;
    }

private:
    LoopVolume(QString device, QString mountPoint)
        : device_(std::move(device)), mountPoint_(std::move(mountPoint)) {}
    QString device_;
    QString mountPoint_;
    // Follows the last mount or unmount, and tells the destructor whether there is anything to
    // unmount.
    bool mounted_ = false;
};

TEST_F(TransferControllerTest, AMoveOntoAnUnmountedVolumeLeavesTheFileAndTheDiskBeneathAlone) {
    const QString mountPoint = root.filePath(QStringLiteral("media/qbloop"));
    QString whyNot;
    // A local of the test, so it is unmounted before the fixture removes the temporary folder that
    // holds the mount point and the image.
    const std::unique_ptr<LoopVolume> volume =
        LoopVolume::mount(root.filePath(QStringLiteral("volume.img")), mountPoint, &whyNot);
    if (!volume)
        GTEST_SKIP() << whyNot.toStdString();
    const QString sub = mountPoint + QStringLiteral("/sub");
    ASSERT_TRUE(QDir().mkpath(sub));
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    open(left, src());
    open(right, sub);
    ASSERT_TRUE(left.setCursor(left.rowOf(src() + QStringLiteral("/a.txt"))));
    QString error;
    // Done after the panel was opened and the cursor set, so the move starts from a listing that
    // was right a moment ago.
    ASSERT_TRUE(volume->unmount(&error)) << error.toStdString();

    QCoro::waitFor(controller.moveAsync());

    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages.first().text, QStringLiteral("The target folder no longer exists: ") + sub);
    EXPECT_TRUE(QFileInfo::exists(src() + QStringLiteral("/a.txt")));
    // With the volume away, this path is the plain folder on the disk beneath, where a move that
    // recreated the path would have left sub.
    EXPECT_TRUE(QDir(mountPoint).isEmpty()) << "made on the disk beneath the mount point";
    EXPECT_TRUE(window.statuses.isEmpty());
    // Mounted again to look from the other side: sub on the volume itself must be empty too,
    // hidden entries included.
    ASSERT_TRUE(volume->remount(&error)) << error.toStdString();
    EXPECT_TRUE(QDir(sub).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// A destination that stops answering and does not hear cancellation, like a dead
// network mount: the wait shows the preparation window after 300 ms, and its Cancel
// ends the flow at once; the answer that comes later brings up nothing.
TEST_F(TransferControllerTest, AHungDestinationShowsThePreparationWindowAndCancelLeavesItForGood) {
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    const QString hung = root.filePath(QStringLiteral("hung"));
    ASSERT_TRUE(QDir().mkpath(hung));
    const struct {
        const char* name;
        TransferOperation operation;
        // Where the destination hangs: under the target panel's folder, so that F5 waits
        // before its dialog, or under a folder typed in the dialog, so that it waits after.
        bool afterDialog;
        const char* cancelled;
    } cases[] = {{"before the dialog", TransferOperation::Copy, false, "Copy cancelled"},
                 {"after the dialog", TransferOperation::Move, true, "Move cancelled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.preparations.clear();
        dialogs.copyDialogs.clear();
        dialogs.messages.clear();
        window.statuses.clear();
        auto target = std::make_shared<BlockingFileSystem>();
        // Only paths under this prefix hang, which decides where the flow gets stuck: at dst
        // before the dialog is shown, or at the typed folder after it was accepted.
        target->hangPrefix = c.afterDialog ? hung : dst();
        // The gate ignores cancellation, so the flow has to let go of the call by itself instead
        // of waiting for it to return.
        target->gate()->deaf = true;
        // Opens the gate even when an assertion leaves the test early; otherwise a worker thread
        // would stay held in the call. It shares ownership of the file system, so the gate still
        // exists then.
        const auto release = qScopeGuard([target] { target->gate()->release(); });
        const QString typed = hung + QStringLiteral("/a.txt");
        const bool afterDialog = c.afterDialog;
        dialogs.onCopyDialog = [afterDialog, typed](CopyViewModel& model) {
            if (afterDialog)
                model.setTarget(typed);
            return true;
        };

        // Not waited for yet: the test has to act while the flow hangs.
        auto running = controller.transferAsync(requestInto(target, c.operation, QStringLiteral("a.txt")));
        // The call has to be inside the gate before the clock moves, so that the delay is measured
        // against a wait that is really going on.
        QB_WAIT_TRUE(target->gate()->entered() == 1, 10000);
        // Goes to one millisecond short of the limit and then over it: at 299 nothing may show,
        // and at 300 the window must be there.
        scheduler->advance(std::chrono::milliseconds(299));
        EXPECT_TRUE(dialogs.preparations.isEmpty()) << "a short wait shows nothing";
        scheduler->advance(std::chrono::milliseconds(1));
        ASSERT_EQ(dialogs.preparations.size(), 1);
        const std::shared_ptr<TransferPreparationViewModel> shown = dialogs.preparations.first();
        EXPECT_FALSE(shown->isFinished());
        EXPECT_TRUE(shown->cancelEnabled());
        // Tells the two cases apart: no dialog has been shown yet in the first, and it is already
        // answered in the second.
        EXPECT_EQ(dialogs.copyDialogs.size(), c.afterDialog ? 1 : 0);

        shown->requestCancel();
        // The flow must end while the gate is still closed, so the cancel cannot depend on the
        // destination answering.
        QB_WAIT_TRUE(running.isReady(), 10000);
        EXPECT_TRUE(shown->isFinished());
        EXPECT_EQ(window.statuses, QStringList{QString::fromLatin1(c.cancelled)});
        EXPECT_FALSE(controller.isRunning());
        EXPECT_EQ(target->gate()->cancelled(), 0) << "the call underneath is still held";

        // The mount answers at last: the abandoned call's result is dropped.
        target->gate()->release();
        // First lets the held worker finish, then gives the event loop a short turn, because a
        // late result would be delivered through it. Without that turn the checks below could pass
        // before a wrong dialog had a chance to appear.
        ASSERT_TRUE(BlockingWorkPool::instance()->waitForDone(10000));
        QTest::qWait(20);
        EXPECT_EQ(dialogs.copyDialogs.size(), c.afterDialog ? 1 : 0) << "a dialog came after the user left";
        EXPECT_TRUE(dialogs.messages.isEmpty());
        EXPECT_EQ(dialogs.preparations.size(), 1);
        EXPECT_EQ(window.statuses.size(), 1);
        EXPECT_TRUE(QFileInfo::exists(src() + QStringLiteral("/a.txt")));
        // Neither the panel's folder nor the typed path may hold the file, whichever of the two
        // the case was about.
        EXPECT_FALSE(QFileInfo::exists(dst() + QStringLiteral("/a.txt")));
        EXPECT_FALSE(QFileInfo::exists(typed));
    }
}

// F6 of a folder onto the test sshd where one of its files cannot be placed (a folder
// of that name is in the way): the folder stays whole in the source and the copy made
// of its other file stays on the server, listed as being in both places. Neither the
// status line nor the summary may call that a move that finished.
TEST_F(TransferControllerTest, AMoveWithAFailureOntoAServerSaysTheSourceWasKept) {
    test::SftpTestServer server;
    QB_START_SFTP_SERVER(server);
    const FileSystemPtr remote = server.fileSystem();
    const QString home = server.sshd.home();
    // The server works on a local folder, so the obstacle can be made directly on disk: a folder
    // named b.txt where the move wants to put a file.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/pack/b.txt")));
    writeFile(src() + QStringLiteral("/pack/a.txt"), "a");
    writeFile(src() + QStringLiteral("/pack/b.txt"), "b");
    open(left, src());
    // Belongs to this test because it needs the server's file system. It is declared after the
    // server, so it is destroyed before it.
    FilePanelViewModel onServer{PanelSide::Right, remote, [] {}, scheduler, root.path()};
    ASSERT_TRUE(QCoro::waitFor(onServer.navigateToAsync(home)));
    window.right = &onServer;
    // Overwriting makes the move try to replace the folder b.txt and fail. A skipped conflict
    // would be counted apart from the failures.
    window.general.transferConflictDefaultAction = QStringLiteral("overwrite_all");
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("pack")));

    QCoro::waitFor(controller.moveAsync());

    EXPECT_TRUE(QFileInfo::exists(src() + QStringLiteral("/pack/a.txt")));
    EXPECT_TRUE(QFileInfo::exists(src() + QStringLiteral("/pack/b.txt")));
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/pack/a.txt")).isFile());
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/pack/b.txt")).isDir());
    // One blocked file gives two failures: b.txt itself, and a.txt because it is now in both
    // places. The one item that reached the target is that same a.txt; pack was already there and
    // adds nothing.
    EXPECT_EQ(window.statuses,
              QStringList{QStringLiteral("Move incomplete: 2 items failed, so the source of those items was "
                                         "kept; 1 item reached the target")});
    ASSERT_FALSE(dialogs.messages.isEmpty());
    // Takes the last message, since the summary comes at the end and others may have been shown
    // before it.
    const ShownMessage& summary = dialogs.messages.last();
    EXPECT_EQ(summary.title, QStringLiteral("Transfer Summary"));
    EXPECT_TRUE(summary.text.startsWith(QStringLiteral("Moving finished with errors:")))
        << summary.text.toStdString();
    EXPECT_TRUE(summary.text.contains(QStringLiteral("Failed items: 2"))) << summary.text.toStdString();
    EXPECT_EQ(summary.icon, MessageIcon::Warning);
    ASSERT_EQ(dialogs.failedWindows.size(), 1);
    // The server's side of it is in the log.
    EXPECT_TRUE(dialogs.failedWindows.first()->logHint().startsWith(
        QStringLiteral("Details of the server conversation are stored in the log: ")))
        << dialogs.failedWindows.first()->logHint().toStdString();
    // Closed down by hand while the server it talks to is still running.
    onServer.dispose();
}

// The same failure between two local folders: no server took part, so the failure list's
// hint about the log must not speak of a server conversation.
TEST_F(TransferControllerTest, ALocalCopysFailureListDoesNotSpeakOfAServer) {
    // The same obstacle as in the server test, a folder in the way of b.txt, so that only the kind
    // of file system differs.
    ASSERT_TRUE(QDir().mkpath(dst() + QStringLiteral("/pack/b.txt")));
    writeFile(src() + QStringLiteral("/pack/a.txt"), "a");
    writeFile(src() + QStringLiteral("/pack/b.txt"), "b");
    open(left, src());
    open(right, dst());
    window.general.transferConflictDefaultAction = QStringLiteral("overwrite_all");
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("pack")));

    QCoro::waitFor(controller.copyAsync());

    ASSERT_EQ(dialogs.failedWindows.size(), 1);
    const QString hint = dialogs.failedWindows.first()->logHint();
    EXPECT_FALSE(hint.contains(QStringLiteral("server"))) << hint.toStdString();
    // The whole text is compared, so the hint must also name the log file that the shared
    // TransferLog writes to.
    EXPECT_EQ(hint, QStringLiteral("Details are stored in the log: ") + TransferLog::shared().path());
}

TEST(TransferControllerTextsTest, NamesStatusAndStrategyTables) {
    // This test does not use the fixture, so it needs a language scope of its own for the English
    // texts.
    LanguageScope english("en");
    QList<FileEntry> six;
    for (int i = 1; i <= 6; ++i) {
        FileEntry entry;
        entry.name = QStringLiteral("n%1").arg(i);
        six.append(entry);
    }
    // At most five names are spelled out and the rest become a count: six entries leave 6 - 5 = 1,
    // shown as (+1). Exactly five get no suffix.
    EXPECT_EQ(TransferController::transferNames(six), QStringLiteral("n1, n2, n3, n4, n5 ... (+1)"));
    EXPECT_EQ(TransferController::transferNames(six.mid(0, 5)), QStringLiteral("n1, n2, n3, n4, n5"));

    // Case and surrounding blanks do not matter. An unknown or empty text falls back to skipping
    // duplicates, the choice that overwrites nothing.
    const struct {
        const char* text;
        CopyConflictStrategy strategy;
    } strategies[] = {{"OverWrite_All ", CopyConflictStrategy::OverwriteAll},
                      {"overwrite_older", CopyConflictStrategy::OverwriteOlder},
                      {" CANCEL", CopyConflictStrategy::Cancel},
                      {"skip_duplicates", CopyConflictStrategy::SkipDuplicates},
                      {"whatever", CopyConflictStrategy::SkipDuplicates},
                      {"", CopyConflictStrategy::SkipDuplicates}};
    for (const auto& c : strategies)
        EXPECT_EQ(TransferController::defaultConflictStrategy(QString::fromLatin1(c.text)), c.strategy)
            << c.text;

    // Sets only the counters that the text depends on; the failure list stays empty until the last
    // case fills it.
    const auto result = [](int files, int dirs, int skipped) {
        CopyExecutionResult r;
        r.copiedFiles = files;
        r.createdDirectories = dirs;
        r.skippedConflicts = skipped;
        return r;
    };
    // Files and created folders are added up, 2 + 1 = 3. The flag is true for a copy and false for
    // a move. When nothing was transferred the text speaks of the skipped items alone, and a count
    // of 1 takes the singular.
    EXPECT_EQ(TransferController::transferStatusText(result(2, 1, 0), true),
              QStringLiteral("Copied 3 items"));
    EXPECT_EQ(TransferController::transferStatusText(result(0, 0, 2), false),
              QStringLiteral("Skipped 2 items during move"));
    EXPECT_EQ(TransferController::transferStatusText(result(1, 0, 1), true),
              QStringLiteral("Copied 1 item, skipped 1 item"));

    // With failures a move kept the source of what failed; a copy reports as before and
    // lists the failures in their window.
    CopyExecutionResult failed = result(9, 1, 0);
    failed.failedFiles.append(
        FailedTransfer{QStringLiteral("/s/d/x"), QStringLiteral("/t/d/x"), QStringLiteral("no")});
    EXPECT_EQ(
        TransferController::transferStatusText(failed, false),
        QStringLiteral("Move incomplete: 1 item failed, so the source of those items was kept; 10 items "
                       "reached the target"));
    // The failure does not appear in a copy's status, because a copy leaves its source in place
    // anyway.
    EXPECT_EQ(TransferController::transferStatusText(failed, true), QStringLiteral("Copied 10 items"));
}

} // namespace
