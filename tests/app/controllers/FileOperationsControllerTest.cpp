/*
 * Runs the file operations controller on a real temporary folder, with scripted dialogs and a fake
 * window in place of the UI. A test fills the work folder, opens the panel on it, queues the
 * dialog answers, waits for a controller coroutine and then checks the disk, the recorded messages
 * and the status lines. The order counts: the panel lists the folder when it is opened, so files
 * meant to be selected have to exist before that. Tests about slow deletions put a blocking file
 * system under the panel and move a manual clock, so the hang and the delay happen exactly where
 * the test wants them.
 */
#include "app/controllers/FileOperationsController.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/PreparationWait.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/platform/PlatformActions.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"
#include "support/RecordingProcessRunner.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace qb;
using namespace qb::test;

namespace {

// The parent folders are made first, so a test can name a nested path straight away. A failed
// assertion leaves only this helper: the test is marked as failed, but its body goes on.
void writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

class FileOperationsControllerTest : public ::testing::Test {
protected:
    // Runs before the first fixture is constructed, so the application exists before the panel and
    // controller members are built.
    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(dir());
        // Both sides are the same panel, which is enough for tests about one folder. A test that
        // needs another panel points these at its own before it calls the controller.
        window.left = &left;
        window.right = &left;
        window.active = &left;
    }

    QString dir() const { return root.filePath(QStringLiteral("work")); }
    // Blocks until the listing has ended, so selections made right after it find their rows. Call
    // it after writing the files.
    void open() { ASSERT_TRUE(QCoro::waitFor(left.navigateToAsync(dir()))); }

    // Members are built from top to bottom and destroyed in reverse. The panel's initializer uses
    // root, fs and scheduler, and the controller gets the addresses of window and dialogs, so they
    // all have to be declared before their users. The language comes first because the tests
    // compare English texts.
    LanguageScope english{"en"};
    QTemporaryDir root;
    FileSystemPtr fs = std::make_shared<LocalFileSystem>();
    std::shared_ptr<ManualDelayScheduler> scheduler = std::make_shared<ManualDelayScheduler>();
    FilePanelViewModel left{PanelSide::Left, fs, [] {}, scheduler, root.path()};
    FakeWindow window;
    ScriptedDialogs dialogs;
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    // The controller gets the same manual scheduler the tests advance, so its delays pass only
    // when a test moves the clock.
    FileOperationsController controller{&window, &dialogs, std::make_shared<PlatformActions>(runner),
                                        scheduler.get()};
};

TEST_F(FileOperationsControllerTest, DeletingElevenEntriesListsTenAndRemovesALinkNotItsTarget) {
    for (int i = 1; i <= 10; ++i)
        writeFile(dir() + QStringLiteral("/f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    // The link's target lies beside the work folder, so an emptied work folder and a surviving
    // target can be checked separately.
    const QString outside = root.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(QFile::link(outside, dir() + QStringLiteral("/zlink")));
    open();
    ASSERT_TRUE(left.selectAllEntries());
    // Ten files and one link make 11, one more than the question lists by name, which is where the
    // "(+1)" below comes from.
    ASSERT_EQ(left.selectedEntries().size(), 11);
    // Answer 0 confirms the deletion and answer 1 refuses it.
    dialogs.answers = {0};

    QCoro::waitFor(controller.deleteAsync());

    ASSERT_EQ(dialogs.messages.size(), 1);
    const ShownMessage& question = dialogs.messages.first();
    EXPECT_EQ(question.title, QStringLiteral("Delete"));
    EXPECT_TRUE(question.text.startsWith(QStringLiteral("Delete 11 items?\n\n")))
        << question.text.toStdString();
    EXPECT_TRUE(question.text.endsWith(QStringLiteral("\n... (+1)"))) << question.text.toStdString();
    // The preselected button is the refusing one, so simply accepting the default deletes nothing.
    EXPECT_EQ(question.defaultIndex, 1);
    EXPECT_EQ(question.icon, MessageIcon::Warning);
    // Hidden and System widen the listing to dot files and broken links; without them such a
    // leftover would go unnoticed.
    EXPECT_EQ(QDir(dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
              QStringList());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Deleted 11 items")});
    EXPECT_EQ(dialogs.preparations.size(), 1) << "a link to a directory counts as a directory";
    EXPECT_TRUE(dialogs.preparations.first()->isFinished());
    // The controls go off once and come back on once, so the window is not left disabled after the
    // deletion.
    EXPECT_EQ(dialogs.controls, (QList<bool>{false, true}));
    // No row for a deleted file means the panel was brought up to date by the deletion itself; the
    // test never asks for a refresh.
    EXPECT_EQ(left.rowOf(dir() + QStringLiteral("/f01.txt")), -1);
}

TEST_F(FileOperationsControllerTest, PlainFilesNeedNoProgressAndNoAnswerDeletesNothing) {
    writeFile(dir() + QStringLiteral("/a.txt"));
    open();
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("a.txt")));
    dialogs.answers = {1};
    QCoro::waitFor(controller.deleteAsync());
    EXPECT_TRUE(QFileInfo::exists(dir() + QStringLiteral("/a.txt")));

    // Nothing is selected again here, so the refused deletion has to leave the panel's choice as
    // it was.
    dialogs.answers = {0};
    QCoro::waitFor(controller.deleteAsync());
    EXPECT_FALSE(QFileInfo::exists(dir() + QStringLiteral("/a.txt")));
    // The clock is never advanced, so the delay before a progress window cannot run out for a
    // plain file. The single status below also shows that the refused run reported nothing.
    EXPECT_TRUE(dialogs.preparations.isEmpty());
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Deleted 1 item")});
}

// F8 on a plain file of a mount that stops answering and does not hear cancellation:
// once the deletion has lasted 300 ms it shows its window, and Cancel there ends it for
// the user at once; the deletion's late end brings up nothing.
TEST_F(FileOperationsControllerTest, AHungDeletionShowsItsWindowAndCancelLeavesIt) {
    writeFile(dir() + QStringLiteral("/a.txt"));
    auto hung = std::make_shared<BlockingFileSystem>();
    hung->gate()->deaf = true;
    // Frees the worker on every way out, including an assertion that returns early. The lambda
    // holds its own shared pointer, so the file system is still alive when it runs.
    const auto release = qScopeGuard([hung] { hung->gate()->release(); });
    FilePanelViewModel panel{PanelSide::Left, hung, [] {}, scheduler, root.path()};
    ASSERT_TRUE(QCoro::waitFor(panel.navigateToAsync(dir())));
    window.left = window.right = window.active = &panel;
    hung->blockDeletes = true;
    ASSERT_TRUE(panel.selectEntryByName(QStringLiteral("a.txt")));
    dialogs.answers = {0};

    // The task is kept and not waited for, because the test has to act while the deletion hangs.
    // The clock may move only after the worker has entered the held call; otherwise the delay
    // could pass before there is a hang to show.
    auto deleting = controller.deleteAsync();
    QB_WAIT_TRUE(hung->gate()->entered() == 1, 10000);
    // 299 ms and then 1 ms more test both sides of the 300 ms limit without any real waiting.
    scheduler->advance(std::chrono::milliseconds(299));
    EXPECT_TRUE(dialogs.preparations.isEmpty()) << "a short deletion shows nothing";
    scheduler->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(dialogs.preparations.size(), 1);
    const std::shared_ptr<TransferPreparationViewModel> shown = dialogs.preparations.first();
    EXPECT_EQ(shown->title(), QStringLiteral("Deleting"));
    EXPECT_TRUE(shown->cancelEnabled());

    shown->requestCancel();
    QB_WAIT_TRUE(deleting.isReady(), 10000);
    EXPECT_TRUE(shown->isFinished());
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Delete cancelled")});
    EXPECT_EQ(dialogs.controls, (QList<bool>{false, true}));
    // Zero here proves that the task ended by itself and not because the file system call gave
    // way.
    EXPECT_EQ(hung->gate()->cancelled(), 0) << "the call underneath is still held";

    hung->gate()->release();
    // Order matters: the worker is let go, the pool runs empty, and then a short turn of the event
    // loop delivers whatever the worker queued for the UI thread. Only after that do unchanged
    // counts show that the late end stays silent.
    ASSERT_TRUE(BlockingWorkPool::instance()->waitForDone(10000));
    QTest::qWait(20);
    EXPECT_EQ(window.statuses.size(), 1);
    EXPECT_EQ(dialogs.messages.size(), 1) << "only the question";
}

// F8 on a long selection of plain files deletes the whole list in one walk on the pool:
// with the UI thread held here, as a busy window holds it, every file still goes. A
// walk that came back to the UI thread after each entry would stop after the first.
TEST_F(FileOperationsControllerTest, ALongSelectionIsDeletedInOneWalkThatNeedsNoTurnOfTheUiThread) {
    constexpr int count = 500;
    for (int i = 0; i < count; ++i)
        writeFile(dir() + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
    open();
    ASSERT_TRUE(left.selectAllEntries());
    ASSERT_EQ(left.selectedEntries().size(), count);
    dialogs.answers = {0};

    // The scripted question is answered inside this call, so the walk has to be on its way to the
    // pool when it returns. The loop below handles no event that could start it later.
    auto deleting = controller.deleteAsync();
    // No event is handled in this loop: the UI thread is busy until the folder is empty.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The time limit only keeps a stuck walk from hanging the test run; the check after the loop
    // tells which of the two conditions ended it.
    while (!QDir(dir()).isEmpty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files).size(), 0) << "the walk waited for the UI thread";

    // Events are handled again from here on, which lets the coroutine resume, write its status and
    // refresh the panel.
    QB_WAIT_TRUE(deleting.isReady(), 10000);
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Deleted 500 items")});
    EXPECT_EQ(dialogs.controls, (QList<bool>{false, true}));
    EXPECT_EQ(left.rows().size(), 1) << "only the row that leads up is left";
}

// A long selection whose walk takes its time shows the progress window with the count
// so far; Cancel there stops the walk, and the entries it has not reached stay.
TEST_F(FileOperationsControllerTest, ALongSelectionShowsItsProgressAndCancelKeepsTheRest) {
    for (int i = 1; i <= 5; ++i)
        writeFile(dir() + QStringLiteral("/f%1.txt").arg(i));
    auto slow = std::make_shared<BlockingFileSystem>();
    const auto release = qScopeGuard([slow] { slow->gate()->release(); });
    // The third file is where the walk stops and waits.
    slow->hangPrefix = dir() + QStringLiteral("/f3.txt");
    FilePanelViewModel panel{PanelSide::Left, slow, [] {}, scheduler, root.path()};
    ASSERT_TRUE(QCoro::waitFor(panel.navigateToAsync(dir())));
    window.left = window.right = window.active = &panel;
    ASSERT_TRUE(panel.selectAllEntries());
    dialogs.answers = {0};

    auto deleting = controller.deleteAsync();
    QB_WAIT_TRUE(slow->gate()->entered() == 1, 10000);
    // Uses the controller's own delay constant, so the window is due exactly now, while the third
    // file is held.
    scheduler->advance(PreparationWait::showDelay);
    ASSERT_EQ(dialogs.preparations.size(), 1);
    const std::shared_ptr<TransferPreparationViewModel> shown = dialogs.preparations.first();
    // f1 and f2 are gone and f3 is held, hence "2 deleted" with the path of f3: an entry is
    // announced before it is deleted and counted afterwards. The text comes from a walk on another
    // thread, so it is waited for and not read once.
    QB_WAIT_EQ(shown->message(), QStringLiteral("Deleting item (2 deleted)..."), 10000);
    EXPECT_EQ(shown->details(), dir() + QStringLiteral("/f3.txt"));
    EXPECT_TRUE(shown->cancelEnabled());

    shown->requestCancel();
    QB_WAIT_TRUE(deleting.isReady(), 10000);
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Delete cancelled")});
    // Five files less the two counted ones: the held f3 stays as well as f4 and f5, which were
    // never reached.
    EXPECT_EQ(QDir(dir()).entryList(QDir::Files),
              (QStringList{QStringLiteral("f3.txt"), QStringLiteral("f4.txt"), QStringLiteral("f5.txt")}));
}

TEST_F(FileOperationsControllerTest, NewFolderChecksTheNameAndPutsTheCursorOnIt) {
    open();
    // A name of blanks only counts as no name: the command ends without a message and without a
    // folder.
    dialogs.textAnswer = QStringLiteral("   ");
    QCoro::waitFor(controller.newFolderAsync());
    EXPECT_TRUE(dialogs.messages.isEmpty());

    dialogs.textAnswer = QStringLiteral("a/b");
    QCoro::waitFor(controller.newFolderAsync());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages.first().text, QStringLiteral("The provided file name is invalid."));
    EXPECT_EQ(dialogs.messages.first().icon, MessageIcon::Warning);

    // Surrounding blanks are cut off, so "  made " gives the folder "made" and the same name in
    // the status.
    dialogs.textAnswer = QStringLiteral("  made ");
    QCoro::waitFor(controller.newFolderAsync());
    EXPECT_TRUE(QFileInfo(dir() + QStringLiteral("/made")).isDir());
    ASSERT_TRUE(left.entryUnderCursor().has_value());
    EXPECT_EQ(left.entryUnderCursor()->name, QStringLiteral("made"));
    // One status after three calls: the blank and the refused name left none.
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Created folder: made")});

    // A plain file holds the name this time. It is written after the panel listed the folder, and
    // the outcome is an error, not a quiet success.
    writeFile(dir() + QStringLiteral("/plain"));
    dialogs.textAnswer = QStringLiteral("plain");
    QCoro::waitFor(controller.newFolderAsync());
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages.last().title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.messages.last().icon, MessageIcon::Critical);
    // Four calls and four restores: the focus comes back after the blank name, the invalid one,
    // the success and the error alike.
    EXPECT_EQ(dialogs.focusRestores, 4);
}

// F7 says what happened: a folder that is already there is told as such, not as made;
// a panel whose folder another program removed gets an error, and the folder does not
// come back with the new one inside it.
TEST_F(FileOperationsControllerTest, NewFolderTellsAnExistingFolderAndAGoneParent) {
    QDir().mkpath(dir() + QStringLiteral("/there"));
    writeFile(dir() + QStringLiteral("/there/inside.txt"));
    open();
    dialogs.textAnswer = QStringLiteral("there");
    QCoro::waitFor(controller.newFolderAsync());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages.first().title, QStringLiteral("New Folder"));
    EXPECT_EQ(dialogs.messages.first().text, QStringLiteral("An item named 'there' already exists."));
    EXPECT_EQ(dialogs.messages.first().icon, MessageIcon::Warning);
    EXPECT_EQ(window.statuses, QStringList());
    EXPECT_TRUE(QFileInfo::exists(dir() + QStringLiteral("/there/inside.txt")));

    // The folder goes behind the panel's back, so the panel still points at a path that no longer
    // exists.
    ASSERT_TRUE(QDir(dir()).removeRecursively());
    dialogs.textAnswer = QStringLiteral("new");
    QCoro::waitFor(controller.newFolderAsync());
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages.last().title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.messages.last().icon, MessageIcon::Critical);
    EXPECT_TRUE(dialogs.messages.last().text.contains(dir())) << dialogs.messages.last().text.toStdString();
    // Creating the missing parents along with the new folder would bring the path back, so the
    // creation has to fail when the parent is gone.
    EXPECT_FALSE(QFileInfo::exists(dir())) << "the removed folder came back";
    EXPECT_EQ(window.statuses, QStringList());
    EXPECT_EQ(dialogs.focusRestores, 2);
}

// Move to Trash tells the move, not a deletion, and the entry is in the freedesktop trash.
TEST_F(FileOperationsControllerTest, MoveToTrashSaysTheEntryWentToTheTrash) {
    // Both variables point into the temporary folder, so the test never touches the user's own
    // trash. The freedesktop home trash is the Trash folder below XDG_DATA_HOME, which gives the
    // data/Trash/files path checked at the end.
    ScopedEnvironment environment("HOME", root.path().toUtf8());
    environment.set("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    writeFile(dir() + QStringLiteral("/old.txt"));
    open();
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("old.txt")));
    const std::optional<FileEntry> entry = left.entryUnderCursor();
    ASSERT_TRUE(entry.has_value());
    QCoro::waitFor(controller.moveToTrashAsync(&left, entry));
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Moved 1 item to the Trash")});
    EXPECT_FALSE(QFileInfo::exists(dir() + QStringLiteral("/old.txt")));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("data/Trash/files/old.txt"))));
}

// F8 or F7 in one panel while the other one shows the same folder, or a folder inside
// the one deleted: the other panel lists again at once (keeping its cursor, or showing
// the nearest folder left), so its next command never acts on names that are gone.
TEST_F(FileOperationsControllerTest, TheOtherPanelShowingAChangedFolderListsAgain) {
    FilePanelViewModel right{PanelSide::Right, fs, [] {}, scheduler, root.path()};
    window.right = &right;
    // Names are sorted here, so the expected lists do not depend on the order the panel sorts its
    // rows in.
    const auto shown = [](const FilePanelViewModel& panel) {
        QStringList names;
        for (const FileEntry& entry : panel.listing().entries())
            names.append(entry.name);
        names.sort();
        return names;
    };
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    const struct {
        const char* name;
        // Where the other panel is, below the work folder ("" for the folder itself).
        const char* otherAt;
        // Delete the entry named, or make a folder of that name.
        bool remove;
        const char* entry;
        QString otherPathAfter;
        QStringList otherNamesAfter;
    } cases[] = {
        {"F8 beside the same folder", "", true, "gone", dir(), {QStringLiteral("kept.txt")}},
        {"F8 of the folder the other panel is inside",
         "gone/deeper",
         true,
         "gone",
         dir(),
         {QStringLiteral("kept.txt")}},
        {"F7 beside the same folder",
         "",
         false,
         "made",
         dir(),
         {QStringLiteral("gone"), QStringLiteral("kept.txt"), QStringLiteral("made")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from a rebuilt folder, since the round before deleted or added entries
        // in it.
        QDir(dir()).removeRecursively();
        writeFile(dir() + QStringLiteral("/gone/deeper/inside.txt"));
        writeFile(dir() + QStringLiteral("/kept.txt"));
        open();
        const QString otherAt =
            *c.otherAt ? dir() + QLatin1Char('/') + QString::fromLatin1(c.otherAt) : dir();
        // The cursor is asked to stand on kept.txt. That name exists only in the work folder
        // itself, so the cursor is checked below only when the other panel is there.
        ASSERT_TRUE(QCoro::waitFor(right.navigateToAsync(otherAt, QStringLiteral("kept.txt"))));
        const QString name = QString::fromLatin1(c.entry);
        if (c.remove) {
            ASSERT_TRUE(left.selectEntryByName(name));
            dialogs.answers = {0};
            QCoro::waitFor(controller.deleteAsync());
            ASSERT_FALSE(QFileInfo::exists(dir() + QLatin1Char('/') + name));
        } else {
            dialogs.textAnswer = name;
            QCoro::waitFor(controller.newFolderAsync());
            ASSERT_TRUE(QFileInfo(dir() + QLatin1Char('/') + name).isDir());
        }
        // Second case traced: the other panel stands in gone/deeper, deleting "gone" takes both
        // levels away, and the nearest folder left is the work folder, which now lists only
        // kept.txt.
        EXPECT_EQ(right.path(), c.otherPathAfter);
        EXPECT_EQ(shown(right), c.otherNamesAfter);
        if (!*c.otherAt) {
            ASSERT_TRUE(right.entryUnderCursor().has_value());
            EXPECT_EQ(right.entryUnderCursor()->name, QStringLiteral("kept.txt"));
        }
        // A panel elsewhere is not listed again.
        ASSERT_TRUE(QCoro::waitFor(right.navigateToAsync(elsewhere)));
        // The file is added after the panel listed the empty folder, so it shows up only if the
        // panel lists again. An empty result therefore proves that it was left alone.
        writeFile(elsewhere + QStringLiteral("/late.txt"));
        dialogs.textAnswer = QStringLiteral("other");
        QCoro::waitFor(controller.newFolderAsync());
        EXPECT_EQ(shown(right), QStringList()) << "a panel elsewhere listed again";
        // Without this the next round would list late.txt on arrival, and its check for an empty
        // listing would fail.
        QFile::remove(elsewhere + QStringLiteral("/late.txt"));
    }
}

} // namespace
