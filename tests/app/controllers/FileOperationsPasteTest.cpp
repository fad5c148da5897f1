/*
 * Pastes scripted clipboard contents into a temporary folder through the controller and checks the
 * bytes written, the names offered and the messages shown. The dialog double hands out the
 * clipboard and plays the user in the paste question: its callback may change the target name,
 * accept or decline. Replies to the replace question come from the queued answers, so they have to
 * be set before the paste. The last test leaves the window out and calls the exclusive file
 * creation directly, on a file system where a rival file appears during the write.
 */
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FileOperationsController.h"
#include "app/viewmodels/ClipboardForms.h"
#include "app/viewmodels/ClipboardPasteViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/platform/PlatformActions.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/RecordingProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qb;
using namespace qb::test;

namespace {

// The marker keeps a file that cannot be opened apart from an empty one, so a comparison with
// expected bytes fails readably.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The window's clipboard and paste question, answered from the test.
class PasteDialogs : public ScriptedDialogs {
public:
    ClipboardSnapshot clipboard;
    // By default the proposed name is accepted unchanged; a test replaces this to rename the
    // target or to decline.
    std::function<bool(ClipboardPasteViewModel&)> onPaste = [](ClipboardPasteViewModel&) { return true; };
    QStringList proposedNames;

    qb::Task<ClipboardSnapshot> readClipboardAsync() override { co_return clipboard; }
    qb::Task<bool> showClipboardPasteAsync(std::shared_ptr<ClipboardPasteViewModel> model) override {
        // Recorded before the callback runs, so the list holds the controller's proposals and not
        // the names a test typed in.
        proposedNames.append(model->targetName());
        co_return onPaste(*model);
    }
};

// A local disk on which another program creates the target while our copy is written.
class RacingLocalFileSystem : public LocalFileSystem {
public:
    QString intruder;
    // Our data is written first and the rival's right after it, so a check made before the write
    // cannot have seen the rival. Both writes name the base class, as a plain call would come back
    // into this override. An empty intruder path turns the race off.
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override {
        LocalFileSystem::writeFile(path, data, progress, token);
        if (!intruder.isEmpty()) {
            LocalFileSystem::writeFile(intruder, QByteArrayLiteral("theirs"), {}, token);
        }
    }
};

class FileOperationsPasteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        window.left = &left;
        window.right = &left;
        window.active = &left;
        // The panel lists the still empty folder here, so a test that creates files by itself has
        // to refresh before the panel knows them.
        ASSERT_TRUE(QCoro::waitFor(left.navigateToAsync(root.path())));
    }

    QString path(const QString& name) const { return root.filePath(name); }
    // Hidden and system entries are included, so a temporary copy left behind would show up in the
    // comparison.
    QStringList names() const {
        return QDir(root.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // Builds a snapshot with no files and a single text form, given as UTF-8 bytes along with the
    // text itself.
    void pasteText(const QString& text) {
        dialogs.clipboard =
            ClipboardSnapshot{{}, {ClipboardForm{ClipboardContentKind::Text, text.toUtf8()}}, text};
        QCoro::waitFor(controller.pasteFromClipboardAsync());
    }

    LanguageScope english{"en"};
    QTemporaryDir root;
    FileSystemPtr fs = std::make_shared<LocalFileSystem>();
    std::shared_ptr<ManualDelayScheduler> scheduler = std::make_shared<ManualDelayScheduler>();
    FilePanelViewModel left{PanelSide::Left, fs, [] {}, scheduler, root.path()};
    FakeWindow window;
    PasteDialogs dialogs;
    FileOperationsController controller{
        &window, &dialogs, std::make_shared<PlatformActions>(std::make_shared<RecordingProcessRunner>())};
};

} // namespace

TEST_F(FileOperationsPasteTest, TextIsSavedWithoutAMarkAndASecondPasteProposesTheNumberedName) {
    pasteText(QStringLiteral("hi"));
    // The comparison covers the whole file: exactly the two bytes of "hi", with no byte order mark
    // in front.
    EXPECT_EQ(readAll(path(QStringLiteral("clipboard.txt"))), QByteArrayLiteral("hi"));
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Pasted from clipboard: clipboard.txt")});
    ASSERT_TRUE(left.entryUnderCursor().has_value());
    EXPECT_EQ(left.entryUnderCursor()->name, QStringLiteral("clipboard.txt"));

    // clipboard.txt is taken by now, so the proposal moves on to "clipboard (2).txt" and the first
    // file keeps its contents.
    pasteText(QStringLiteral("again"));
    EXPECT_EQ(dialogs.proposedNames,
              (QStringList{QStringLiteral("clipboard.txt"), QStringLiteral("clipboard (2).txt")}));
    EXPECT_EQ(readAll(path(QStringLiteral("clipboard (2).txt"))), QByteArrayLiteral("again"));
    EXPECT_EQ(readAll(path(QStringLiteral("clipboard.txt"))), QByteArrayLiteral("hi"));
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.preparations.isEmpty()) << "a local target gets no progress window";
}

TEST_F(FileOperationsPasteTest, ATakenNameIsRefusedForAFolderAndAskedForAFile) {
    // A folder with a file-like name: what decides between refusing and asking is the kind of the
    // entry, not its extension.
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("notes.txt"))));
    writeBytes(path(QStringLiteral("kept.txt")), "old");
    QCoro::waitFor(left.refreshAsync());

    dialogs.onPaste = [](ClipboardPasteViewModel& model) {
        // The blanks around the name are cut off before the check, which is why the message quotes
        // 'notes.txt' without them.
        model.setTargetName(QStringLiteral(" notes.txt "));
        return true;
    };
    pasteText(QStringLiteral("new"));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Paste Error"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("An item named 'notes.txt' already exists."));
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);

    dialogs.onPaste = [](ClipboardPasteViewModel& model) {
        model.setTargetName(QStringLiteral("kept.txt"));
        return true;
    };
    dialogs.answers = {1}; // No
    pasteText(QStringLiteral("new"));
    // The replace question is recorded as a message too, so the count rises to two although the
    // answer left the file alone.
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages[1].title, QStringLiteral("Replace file?"));
    EXPECT_EQ(readAll(path(QStringLiteral("kept.txt"))), QByteArrayLiteral("old"));

    dialogs.answers = {0}; // Yes
    pasteText(QStringLiteral("new"));
    EXPECT_EQ(readAll(path(QStringLiteral("kept.txt"))), QByteArrayLiteral("new"));

    dialogs.onPaste = [](ClipboardPasteViewModel& model) {
        model.setTargetName(QStringLiteral("a/b.txt"));
        return true;
    };
    pasteText(QStringLiteral("new"));
    // The confirmed replacement added a question of its own, so the newest message is read rather
    // than a fixed index.
    EXPECT_EQ(dialogs.messages.last().text, QStringLiteral("The provided file name is invalid."));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("kept.txt"), QStringLiteral("notes.txt")}));
}

TEST_F(FileOperationsPasteTest, NothingToPasteAndNothingLeftToCopyAreSaid) {
    dialogs.clipboard = ClipboardSnapshot{};
    QCoro::waitFor(controller.pasteFromClipboardAsync());
    // This clipboard does name a file, but one that does not exist, so it gets another message
    // than the empty clipboard. Neither case reaches the paste question, as the empty list of
    // proposed names shows.
    dialogs.clipboard = ClipboardSnapshot{{path(QStringLiteral("gone.txt"))}, {}, std::nullopt};
    QCoro::waitFor(controller.pasteFromClipboardAsync());
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages[0].text, Loc::tr(QStringLiteral("dialog.paste_clipboard.empty")));
    EXPECT_EQ(dialogs.messages[1].text, Loc::tr(QStringLiteral("dialog.paste_clipboard.nothing_to_copy")));
    EXPECT_EQ(dialogs.messages[1].icon, MessageIcon::Information);
    EXPECT_TRUE(dialogs.proposedNames.isEmpty());
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(FileOperationsPasteTest, CancellingTheQuestionWritesNothing) {
    // Declining ends the paste before anything is written, and no status is given.
    dialogs.onPaste = [](ClipboardPasteViewModel&) { return false; };
    pasteText(QStringLiteral("hi"));
    EXPECT_TRUE(names().isEmpty());
    EXPECT_TRUE(window.statuses.isEmpty());
}

TEST_F(FileOperationsPasteTest, ANewFileNeverReplacesOneThatAppearedMeanwhile) {
    RacingLocalFileSystem racing;
    const QString target = path(QStringLiteral("clipboard.txt"));
    racing.intruder = target;
    try {
        // Reaching the FAIL line would mean that our data went over the rival's. The step that
        // puts the file in place has to refuse an existing target by itself, whatever was checked
        // earlier.
        FileOperationsController::createFileExclusively(racing, target, "ours", {}, CancellationToken());
        FAIL() << "the file that appeared was replaced";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AlreadyExists);
    }
    EXPECT_EQ(readAll(target), QByteArrayLiteral("theirs"));
    EXPECT_EQ(names(), QStringList{QStringLiteral("clipboard.txt")}) << "no hidden copy stays behind";

    // With the race off, the target exists from the start, and the call still has to throw.
    racing.intruder.clear();
    EXPECT_THROW(
        FileOperationsController::createFileExclusively(racing, target, "ours", {}, CancellationToken()),
        FileSystemException);
    // A free name succeeds, which shows that the refusals above came from the taken name and not
    // from the call as such.
    FileOperationsController::createFileExclusively(racing, path(QStringLiteral("new.txt")), "ours", {},
                                                    CancellationToken());
    EXPECT_EQ(readAll(path(QStringLiteral("new.txt"))), QByteArrayLiteral("ours"));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("clipboard.txt"), QStringLiteral("new.txt")}));
}
