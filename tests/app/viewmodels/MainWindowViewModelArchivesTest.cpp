/*
 * Drives a main window over real archives made with zip, tar and 7z, and checks how they are
 * opened in a panel, changed, written back and left. Opening swaps the panel's file system for the
 * archive's own, and nested archives form a chain that is left from the inside out. What reached
 * the disk is checked with the same tools, outside the program. The fixture sends the archives'
 * work directories into a temporary folder, and its TearDown fails any test that leaves one
 * behind. Files made after SetUp need a refresh before the panel knows them.
 */
#include "app/controllers/IPreviewDialogs.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/PanelNavigation.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/Exception.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/RefusingWritesFileSystem.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace qb;

namespace {

// Runs a peer tool in a directory; its standard output, or a failure naming it.
QByteArray tool(const QString& directory, const QString& program, const QStringList& arguments) {
    // EXPECT is used below because a function that returns a value cannot contain ASSERT. After a
    // failure the output is still returned, and the caller's own checks then run on it.
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(program, arguments);
    // Gives the tool up to 60 seconds; a timeout or a tool that is not installed ends up in the
    // failure below.
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
        << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Creates the missing parent folders and replaces the content of an existing file. A failed ASSERT
// leaves this function but not the calling test.
void write(const QString& path, const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The atomic write replaces the file: a rewrite shows as a new inode.
ino_t inodeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_ino;
}

// Gives a task without a result the value true, so that it can stand inside ASSERT_TRUE. The task
// is taken by value and so lives in the coroutine's frame while it is awaited; an exception from
// it passes through.
qb::Task<bool> completed(qb::Task<void> task) {
    co_await std::move(task);
    co_return true;
}

using RecordingSource = test::RefusingWritesFileSystem;

// Preview dialogs that count the name prompts of a new text file and answer none.
class CountingPreviewDialogs : public IPreviewDialogs {
public:
    int prompts = 0;
    Task<void> showPreviewAsync(std::shared_ptr<PreviewViewModel>) override { co_return; }
    void showDownload(std::shared_ptr<DownloadProgressViewModel>) override {}
    Task<void> showEditAsync(std::shared_ptr<EditViewModel>) override { co_return; }
    // Answers as if the user had cancelled, and counts the call, so a test can show that a command
    // never got as far as asking.
    Task<std::optional<QString>> askTextAsync(QString, QString, QString) override {
        ++prompts;
        co_return std::nullopt;
    }
};

// Each test gets a window with the left panel on files_, where the archives are made, and the
// right one on home_. Dialog answers are scripted in dialogs_, which also records what was shown.
class MainWindowViewModelArchivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        // Apart from home_ and files_, so that work directories do not appear in a panel and can
        // be counted on their own.
        work_ = root_.filePath(QStringLiteral("tmp"));
        home_ = root_.filePath(QStringLiteral("home"));
        files_ = root_.filePath(QStringLiteral("files"));
        for (const QString& dir : {work_, home_, files_})
            ASSERT_TRUE(QDir().mkpath(dir));
        // The archives' work directories land here, where the test can count them.
        environment_.set("TMPDIR", work_.toLocal8Bit());

        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        // Sends the window's standard folders into the temporary tree, away from the real home of
        // the user running the test.
        const StandardDirectories standard{home_, home_, home_};
        // The window gets the very object in local_, which is why tests can tell that a panel is
        // back on the disk by comparing pointers.
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_, local_, home_,
                                                    standard);
        // Collects messages raised by the window itself, as opposed to those shown through
        // dialogs_.
        QObject::connect(vm_.get(), &MainWindowViewModel::messageRequested, vm_.get(),
                         [this](const MessageRequest& request) { boxes_.append(request); });
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        ASSERT_TRUE(test::start(left()->navigateToAsync(files_)).wait());
        ASSERT_TRUE(test::start(right()->navigateToAsync(home_)).wait());
    }

    // The window goes first, because it may still hold archives open; then the work folder must be
    // empty. This runs after every test, including those that do not look at the folder
    // themselves.
    void TearDown() override {
        vm_.reset();
        EXPECT_EQ(workDirectories(), QStringList()) << "an archive left its work directory";
    }

    FilePanelViewModel* left() const { return vm_->leftPanel(); }
    FilePanelViewModel* right() const { return vm_->rightPanel(); }

    // The filter is needed since other files may use TMPDIR too; hidden names are included so that
    // none is missed.
    QStringList workDirectories() const {
        return QDir(work_).entryList({QStringLiteral("quillbarrow-archive-*")}, QDir::Dirs | QDir::Hidden);
    }

    // Asks the panel's current file system, so it works inside an archive as well as on the disk.
    FileEntry entry(FilePanelViewModel* panel, const QString& name) {
        const FileSystemPtr fs = panel->fileSystem();
        return fs->stat(fs->join(panel->path(), {name}), CancellationToken::none());
    }

    // An empty name stands for no entry under the cursor.
    QString cursorName(FilePanelViewModel* panel) const {
        const std::optional<FileEntry> under = panel->entryUnderCursor();
        return under ? under->name : QString();
    }

    // True means that the entry was taken as an archive, not that it is now open: a cancelled,
    // refused or broken opening gives true as well. False is for entries that are no archive, such
    // as a folder or a text file. Tests therefore also look at the panel's file system.
    bool open(FilePanelViewModel* panel, const QString& name) {
        return test::runTask(vm_->parts().archives->openArchiveEntryAsync(panel, entry(panel, name)));
    }

    // Leaves one level. False comes back when the panel is not in an archive, or when the user
    // answers No to a question on the way out.
    bool exit(FilePanelViewModel* panel) {
        return test::runTask(vm_->parts().archives->exitArchivePanelAsync(panel));
    }

    // zip of a tree made in files_/<name>.d
    QString zipTree(const QString& name, const QMap<QString, QByteArray>& files,
                    const QStringList& extra = {}) {
        // The tree is packed from inside, so entry names are relative: "a/one.jpg" stays just
        // that. It is removed afterwards, which leaves the archive alone in files_.
        const QString tree = files_ + QStringLiteral("/") + name + QStringLiteral(".d");
        for (auto it = files.begin(); it != files.end(); ++it)
            write(tree + QStringLiteral("/") + it.key(), it.value());
        const QString zip = files_ + QStringLiteral("/") + name;
        tool(tree, QStringLiteral("zip"),
             QStringList{QStringLiteral("-r"), QStringLiteral("-q")} + extra +
                 QStringList{zip, QStringLiteral(".")});
        QDir(tree).removeRecursively();
        return zip;
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    test::ScopedEnvironment environment_;
    QString work_, home_, files_;
    // Compared by pointer in the tests, so it must stay the same object for the whole test.
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    // Handed to the window by address, so it must outlive vm_. Being declared earlier, it is
    // destroyed later.
    test::ScriptedDialogs dialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
    QList<MessageRequest> boxes_;
};

} // namespace

// The name decides, without regard to case and including double endings such as .tar.gz, but a
// folder named x.zip is still a folder.
TEST_F(MainWindowViewModelArchivesTest, WhatOpensAsAnArchive) {
    zipTree(QStringLiteral("Photos.ZIP"),
            {{QStringLiteral("a/one.jpg"), "1"}, {QStringLiteral("two.jpg"), "22"}});
    write(files_ + QStringLiteral("/t/inside/x.txt"), "x");
    tool(files_, QStringLiteral("tar"),
         {QStringLiteral("-czf"), QStringLiteral("backup.tar.gz"), QStringLiteral("-C"),
          files_ + QStringLiteral("/t"), QStringLiteral(".")});
    ASSERT_TRUE(QDir().mkpath(files_ + QStringLiteral("/x.zip")));
    write(files_ + QStringLiteral("/notes.txt"), "n");
    // The panel listed files_ in SetUp, before any of these files existed.
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));

    EXPECT_FALSE(open(left(), QStringLiteral("x.zip")));
    EXPECT_FALSE(open(left(), QStringLiteral("notes.txt")));
    // A refused entry must not even flash the preparation window.
    EXPECT_TRUE(dialogs_.preparations.isEmpty());
    // A missing panel is a caller's mistake and throws, unlike an unsuitable entry, which just
    // gives false.
    EXPECT_THROW(test::runTask(vm_->parts().archives->openArchiveEntryAsync(
                     nullptr, entry(left(), QStringLiteral("notes.txt")))),
                 ArgumentNullException);

    ASSERT_TRUE(open(left(), QStringLiteral("Photos.ZIP")));
    EXPECT_TRUE(vm_->parts().archives->hasOpenArchives());
    // One archive deep. Inside it paths start again at the root, hence "/" instead of a path on
    // the disk.
    EXPECT_EQ(PanelArchives::chainOf(left()->fileSystem()).size(), 1);
    EXPECT_EQ(left()->path(), QStringLiteral("/"));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Opened archive: Photos.ZIP"));
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_EQ(dialogs_.preparations[0]->title(), QStringLiteral("Opening Archive"));
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
    // Sorted before comparing, as the panel's sort order is not the subject here. The file
    // a/one.jpg shows up as its folder "a".
    QStringList names;
    for (const FileEntry& e : left()->listing().entries())
        names.append(e.name);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("two.jpg")}));
    ASSERT_TRUE(exit(left()));
    EXPECT_FALSE(vm_->parts().archives->hasOpenArchives());

    // Packing "." makes tar store names such as ./inside/x.txt; they must still be found under
    // /inside.
    ASSERT_TRUE(open(left(), QStringLiteral("backup.tar.gz")));
    EXPECT_TRUE(left()->fileSystem()->isDirectory(QStringLiteral("/inside"), CancellationToken::none()));
    EXPECT_EQ(left()->fileSystem()->readFile(QStringLiteral("/inside/x.txt"), {}, CancellationToken::none()),
              QByteArray("x"));
    ASSERT_TRUE(exit(left()));
    // Neither channel may have shown anything in the whole test, so opening and leaving are free
    // of questions when all goes well.
    EXPECT_TRUE(boxes_.isEmpty());
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(MainWindowViewModelArchivesTest, LeavingWritesAChangedArchiveBackAndLeavesAnUnchangedOneAlone) {
    const QString zip = zipTree(QStringLiteral("Photos.ZIP"), {{QStringLiteral("one.jpg"), "1"}});
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));
    // Time and inode are both kept: a rewrite within the clock's resolution could leave the time
    // alike, while replacing the file shows in the inode.
    const QDateTime before = QFileInfo(zip).lastModified();
    const ino_t inode = inodeOf(zip);

    ASSERT_TRUE(open(left(), QStringLiteral("Photos.ZIP")));
    ASSERT_TRUE(exit(left()));
    EXPECT_EQ(QFileInfo(zip).lastModified(), before);
    EXPECT_EQ(inodeOf(zip), inode) << "an unchanged archive was rewritten";

    ASSERT_TRUE(open(left(), QStringLiteral("Photos.ZIP")));
    // An empty folder is enough to count as a change and must survive the packing.
    left()->fileSystem()->createDirectory(QStringLiteral("/made"), CancellationToken::none());
    ASSERT_TRUE(exit(left()));
    // The panel returns to the same folder, with the cursor on the archive it came out of.
    EXPECT_EQ(left()->fileSystem(), local_);
    EXPECT_EQ(left()->path(), files_);
    EXPECT_EQ(cursorName(left()), QStringLiteral("Photos.ZIP"));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Closed archive: Photos.ZIP"));
    // Read from the disk by unzip, so the folder is known to be in the file and not just in the
    // program's view of it.
    EXPECT_TRUE(QString::fromUtf8(tool(files_, QStringLiteral("unzip"), {QStringLiteral("-l"), zip}))
                    .contains(QStringLiteral("made/")));
    // The panel is on the local disk again, so there is nothing left to leave.
    EXPECT_FALSE(test::runTask(vm_->parts().archives->exitArchivePanelAsync(left())));
}

TEST_F(MainWindowViewModelArchivesTest, NestedArchivesAreStoredInsideOut) {
    const QString inner = zipTree(QStringLiteral("inner.zip"), {{QStringLiteral("a.txt"), "old"}});
    ASSERT_TRUE(QDir().mkpath(files_ + QStringLiteral("/outer.d")));
    // Moved, not copied, so the one inner.zip the test can open is the one inside the outer
    // archive.
    ASSERT_TRUE(QFile::rename(inner, files_ + QStringLiteral("/outer.d/inner.zip")));
    const QString outer = files_ + QStringLiteral("/outer.zip");
    tool(files_ + QStringLiteral("/outer.d"), QStringLiteral("zip"),
         {QStringLiteral("-q"), outer, QStringLiteral("inner.zip")});
    QDir(files_ + QStringLiteral("/outer.d")).removeRecursively();
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));

    ASSERT_TRUE(open(left(), QStringLiteral("outer.zip")));
    // The panel is now inside outer.zip, so this entry is looked up and opened there, one level
    // deeper.
    ASSERT_TRUE(open(left(), QStringLiteral("inner.zip")));
    EXPECT_EQ(PanelArchives::chainOf(left()->fileSystem()).size(), 2);
    left()->fileSystem()->writeFile(QStringLiteral("/a.txt"), "changed", {}, CancellationToken::none());

    // Leaves inner.zip alone. The chain drops from 2 to 1, and the cursor lands on inner.zip in
    // the outer archive's root.
    ASSERT_TRUE(exit(left()));
    EXPECT_EQ(PanelArchives::chainOf(left()->fileSystem()).size(), 1);
    EXPECT_EQ(cursorName(left()), QStringLiteral("inner.zip"));
    // Stored into the outer archive's tree only: the file on the disk is as it was.
    const QString extracted = root_.filePath(QStringLiteral("inner-check.zip"));
    // Two steps, as unzip cannot look into a nested archive: -p prints inner.zip as raw bytes,
    // these are saved outside files_, and a.txt is then read from that copy.
    write(extracted,
          tool(files_, QStringLiteral("unzip"), {QStringLiteral("-p"), outer, QStringLiteral("inner.zip")}));
    EXPECT_EQ(
        tool(files_, QStringLiteral("unzip"), {QStringLiteral("-p"), extracted, QStringLiteral("a.txt")}),
        QByteArray("old"));

    // Now outer.zip itself is written, and the changed inner.zip goes with it.
    ASSERT_TRUE(exit(left()));
    EXPECT_EQ(left()->fileSystem(), local_);
    EXPECT_EQ(cursorName(left()), QStringLiteral("outer.zip"));
    write(extracted,
          tool(files_, QStringLiteral("unzip"), {QStringLiteral("-p"), outer, QStringLiteral("inner.zip")}));
    EXPECT_EQ(
        tool(files_, QStringLiteral("unzip"), {QStringLiteral("-p"), extracted, QStringLiteral("a.txt")}),
        QByteArray("changed"));

    // Going home from inside inner.zip saves both before the panel moves.
    ASSERT_TRUE(open(left(), QStringLiteral("outer.zip")));
    ASSERT_TRUE(open(left(), QStringLiteral("inner.zip")));
    left()->fileSystem()->writeFile(QStringLiteral("/a.txt"), "home", {}, CancellationToken::none());
    // The command for standard folders acts on the active panel, so the left one has to be made
    // active first.
    vm_->setActive(left());
    // Jumping out of two levels at once must do what two exits did above: the inner archive is
    // stored in the outer one first, then the outer one on the disk. In the other order the change
    // would be lost.
    ASSERT_TRUE(test::runTask(completed(vm_->parts().navigation->goToStandardLocalDirectoryAsync(home_))));
    EXPECT_EQ(left()->fileSystem(), local_);
    EXPECT_EQ(left()->path(), home_);
    write(extracted,
          tool(files_, QStringLiteral("unzip"), {QStringLiteral("-p"), outer, QStringLiteral("inner.zip")}));
    EXPECT_EQ(
        tool(files_, QStringLiteral("unzip"), {QStringLiteral("-p"), extracted, QStringLiteral("a.txt")}),
        QByteArray("home"));
}

TEST_F(MainWindowViewModelArchivesTest, EncryptedZipAsksAgainAfterAWrongPasswordAndKeepsAes) {
    write(files_ + QStringLiteral("/s.d/a.txt"), "alpha");
    write(files_ + QStringLiteral("/s.d/b.txt"), "beta");
    // Made with 7z to get AES-256 entries. The password follows -p without a space, as 7z expects
    // it.
    tool(files_ + QStringLiteral("/s.d"), QStringLiteral("7z"),
         {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
          QStringLiteral("-pSECRET"), files_ + QStringLiteral("/secret.zip"), QStringLiteral("a.txt"),
          QStringLiteral("b.txt")});
    QDir(files_ + QStringLiteral("/s.d")).removeRecursively();
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));

    // Escape: nothing shown, nothing left, the panel where it was.
    EXPECT_TRUE(open(left(), QStringLiteral("secret.zip")));
    EXPECT_EQ(left()->fileSystem(), local_);
    EXPECT_EQ(dialogs_.passwordQuestions.size(), 1);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_TRUE(workDirectories().isEmpty());

    // Emptied so that the count of 2 below covers the second opening alone.
    dialogs_.passwordQuestions.clear();
    dialogs_.passwordAnswers = {QStringLiteral("wrong"), QStringLiteral("SECRET")};
    ASSERT_TRUE(open(left(), QStringLiteral("secret.zip")));
    ASSERT_EQ(dialogs_.passwordQuestions.size(), 2);
    // The flag says whether the question follows a wrong password: false at first, true after
    // "wrong" was refused.
    EXPECT_EQ(dialogs_.passwordQuestions[0], std::make_pair(QStringLiteral("secret.zip"), false));
    EXPECT_EQ(dialogs_.passwordQuestions[1], std::make_pair(QStringLiteral("secret.zip"), true));
    EXPECT_EQ(left()->fileSystem()->readFile(QStringLiteral("/a.txt"), {}, CancellationToken::none()),
              QByteArray("alpha"));

    // A rename makes the archive changed, which forces a rewrite on leaving. No password is asked
    // again, so the one given at opening has to serve for the encryption too.
    left()->fileSystem()->rename(QStringLiteral("/a.txt"), QStringLiteral("/renamed.txt"),
                                 CancellationToken::none());
    ASSERT_TRUE(exit(left()));
    // The -slt listing prints a "Method = " line for each entry. Zip keeps its names unencrypted,
    // so 7z can list them without the password.
    const QString listing = QString::fromUtf8(
        tool(files_, QStringLiteral("7z"),
             {QStringLiteral("l"), QStringLiteral("-slt"), files_ + QStringLiteral("/secret.zip")}));
    const QStringList methods = listing.split(QLatin1Char('\n')).filter(QStringLiteral("Method = "));
    // Two files, so two lines; the count also guards the loop below, which would pass on an empty
    // list.
    ASSERT_EQ(methods.size(), 2) << listing.toStdString();
    for (const QString& method : methods)
        EXPECT_TRUE(method.contains(QStringLiteral("AES-256"))) << method.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("Path = renamed.txt")));
}

TEST_F(MainWindowViewModelArchivesTest, CancellingTheOpeningLeavesNoTrace) {
    zipTree(QStringLiteral("a.zip"), {{QStringLiteral("one.txt"), "1"}});
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));
    // Cancels as soon as the preparation window is announced, while the opening is still under
    // way.
    dialogs_.onPreparation = [](TransferPreparationViewModel& model) { model.requestCancel(); };
    // Handled, though cancelled: the panel must be where it was, with no error box, since the user
    // asked for this.
    EXPECT_TRUE(open(left(), QStringLiteral("a.zip")));
    EXPECT_EQ(left()->fileSystem(), local_);
    EXPECT_EQ(left()->path(), files_);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_TRUE(workDirectories().isEmpty());
    // A cancelled preparation must still reach its finished state, as a completed one does.
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
}

TEST_F(MainWindowViewModelArchivesTest, ABrokenArchiveShowsTheOpeningError) {
    // The ending alone makes this an archive; that the content is not one comes out during the
    // opening.
    write(files_ + QStringLiteral("/broken.zip"), "this is no zip");
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));
    // True again, as the failure has been reported to the user and the caller need not do more
    // with the entry.
    EXPECT_TRUE(open(left(), QStringLiteral("broken.zip")));
    EXPECT_EQ(left()->fileSystem(), local_);
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Archive Error"));
    EXPECT_TRUE(dialogs_.messages[0].text.contains(QStringLiteral("broken.zip")));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
}

TEST_F(MainWindowViewModelArchivesTest, ClosingTheWindowSavesLeftThenRight) {
    // Stands in for the disk under both panels. It can be told to refuse writes and keeps a list
    // of them, from which the order of saving can be read.
    auto source = std::make_shared<RecordingSource>();
    source->addDirectory(QStringLiteral("/d"));
    const QString a = zipTree(QStringLiteral("a.zip"), {{QStringLiteral("one.txt"), "1"}});
    const QString b = zipTree(QStringLiteral("b.zip"), {{QStringLiteral("two.txt"), "2"}});
    // Not opened by either panel, so it must not appear among the writes at the end.
    const QString c = zipTree(QStringLiteral("c.zip"), {{QStringLiteral("three.txt"), "3"}});
    for (const QString& zip : {a, b, c}) {
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        source->addFile(QStringLiteral("/d/") + QFileInfo(zip).fileName(), file.readAll());
    }
    // Both panels share one source, so the writes of left and right land in the same list.
    ASSERT_TRUE(test::runTask(left()->setFileSystemAsync(source, QStringLiteral("/d"))));
    ASSERT_TRUE(test::runTask(right()->setFileSystemAsync(source, QStringLiteral("/d"))));
    ASSERT_TRUE(open(left(), QStringLiteral("a.zip")));
    ASSERT_TRUE(open(right(), QStringLiteral("b.zip")));
    // Both archives need a change, or there would be nothing to save on closing.
    left()->fileSystem()->writeFile(QStringLiteral("/new.txt"), "n", {}, CancellationToken::none());
    right()->fileSystem()->writeFile(QStringLiteral("/new.txt"), "n", {}, CancellationToken::none());

    // A source that refuses: the box, then the question; No keeps the archives open.
    source->setRefuse(true);
    // One answer for each box in order: 0 closes the error box, and 1 is No to closing without
    // saving.
    dialogs_.answers = {0, 1};
    EXPECT_FALSE(test::runTask(vm_->parts().archives->closeChainsAsync()));
    // Two boxes in all, though both archives are unsaved: the error comes first and is followed by
    // a single question.
    ASSERT_EQ(dialogs_.messages.size(), 2);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Archive Save Error"));
    EXPECT_EQ(dialogs_.messages[1].title, QStringLiteral("Close without saving?"));
    // No is the default, so a hasty Enter does not throw away the changes.
    EXPECT_EQ(dialogs_.messages[1].defaultIndex, 1);
    EXPECT_TRUE(vm_->parts().archives->hasOpenArchives());
    // The change made before the failed save can still be read, so the user can try again.
    EXPECT_EQ(left()->fileSystem()->readFile(QStringLiteral("/new.txt"), {}, CancellationToken::none()),
              QByteArray("n"));

    source->setRefuse(false);
    // Marks where the list stands, so the comparison below sees just the writes of the second
    // attempt.
    const int writesBefore = source->writes().size();
    EXPECT_TRUE(test::runTask(vm_->parts().archives->closeChainsAsync()));
    EXPECT_FALSE(vm_->parts().archives->hasOpenArchives());
    // The left archive before the right one, and each written once.
    EXPECT_EQ(source->writes().mid(writesBefore),
              (QStringList{QStringLiteral("/d/a.zip"), QStringLiteral("/d/b.zip")}));
    EXPECT_TRUE(workDirectories().isEmpty());
}

// Saving works on the left and fails on the right, which shows what a half-finished closing leaves
// behind and what giving up removes.
TEST_F(MainWindowViewModelArchivesTest, GivingUpUnsavableArchivesRemovesTheirWork) {
    auto source = std::make_shared<RecordingSource>();
    source->addDirectory(QStringLiteral("/d"));
    const QString a = zipTree(QStringLiteral("a.zip"), {{QStringLiteral("one.txt"), "1"}});
    const QString b = zipTree(QStringLiteral("b.zip"), {{QStringLiteral("two.txt"), "2"}});
    for (const QString& zip : {a, b}) {
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        source->addFile(QStringLiteral("/d/") + QFileInfo(zip).fileName(), file.readAll());
    }
    // The left panel works on the real disk, which accepts writes; only the right one depends on
    // the refusing source.
    ASSERT_TRUE(test::runTask(left()->setFileSystemAsync(local_, files_)));
    ASSERT_TRUE(test::runTask(right()->setFileSystemAsync(source, QStringLiteral("/d"))));
    ASSERT_TRUE(open(left(), QStringLiteral("a.zip")));
    ASSERT_TRUE(open(right(), QStringLiteral("b.zip")));
    left()->fileSystem()->writeFile(QStringLiteral("/new.txt"), "n", {}, CancellationToken::none());
    right()->fileSystem()->writeFile(QStringLiteral("/new.txt"), "n", {}, CancellationToken::none());
    source->setRefuse(true);

    // No: the left archive was saved, so that panel goes back to the disk.
    dialogs_.answers = {0, 1};
    // False keeps the window open. The left archive was already saved by then and is not opened
    // again.
    EXPECT_FALSE(test::runTask(vm_->parts().archives->closeChainsAsync()));
    EXPECT_EQ(left()->fileSystem(), local_);
    EXPECT_EQ(left()->path(), files_);
    EXPECT_EQ(cursorName(left()), QStringLiteral("a.zip"));
    // Now due to the right panel alone, as the left one has left its archive.
    EXPECT_TRUE(vm_->parts().archives->hasOpenArchives());

    // The same error box, then 0 for Yes: the unsaved change is dropped, the closing may go on,
    // and the work directory has to go with it.
    dialogs_.answers = {0, 0};
    EXPECT_TRUE(test::runTask(vm_->parts().archives->closeChainsAsync()));
    EXPECT_TRUE(workDirectories().isEmpty());
    EXPECT_FALSE(vm_->parts().archives->hasOpenArchives());
}

TEST_F(MainWindowViewModelArchivesTest, ArchiveExitRequestFromThePanelLeavesTheArchive) {
    zipTree(QStringLiteral("a.zip"), {{QStringLiteral("sub/one.txt"), "1"}});
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));
    ASSERT_TRUE(open(left(), QStringLiteral("a.zip")));
    // The panel stands at the archive's root, where there is no parent, so it asks the window to
    // leave the archive instead of moving up.
    test::finish(left()->navigateToParentAsync());
    // The window handles that request in a task of its own. The panel's task can end earlier, so
    // checking without this wait would be a race.
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    EXPECT_EQ(left()->fileSystem(), local_);
    EXPECT_EQ(cursorName(left()), QStringLiteral("a.zip"));

    // Enter on the archive file goes through the panel's own file-open request.
    ASSERT_TRUE(left()->selectEntryByName(QStringLiteral("a.zip")));
    test::finish(left()->activateCursorAsync());
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    EXPECT_TRUE(vm_->parts().archives->hasOpenArchives());
    // Leaves the archive again, as the opening has done its part in the test.
    ASSERT_TRUE(exit(left()));
}

TEST_F(MainWindowViewModelArchivesTest, ACommitThatWouldDropEntriesAsksFirst) {
    write(files_ + QStringLiteral("/l.d/real.txt"), "real");
    // A relative link, which stays valid wherever the archive is unpacked.
    ASSERT_TRUE(QFile::link(QStringLiteral("real.txt"), files_ + QStringLiteral("/l.d/link.txt")));
    // The files are named one by one, so the entries carry no leading "./".
    tool(files_ + QStringLiteral("/l.d"), QStringLiteral("tar"),
         {QStringLiteral("-cf"), files_ + QStringLiteral("/links.tar"), QStringLiteral("real.txt"),
          QStringLiteral("link.txt")});
    QDir(files_ + QStringLiteral("/l.d")).removeRecursively();
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));
    ASSERT_TRUE(open(left(), QStringLiteral("links.tar")));
    // The change matters: an unchanged archive is not written back on leaving, so no question
    // would come up.
    left()->fileSystem()->writeFile(QStringLiteral("/new.txt"), "n", {}, CancellationToken::none());

    // No: the archive and the panel stay as they are, without an error box.
    dialogs_.answers = {1};
    // No gives false, and the one box shown is the question itself, with the entry that would be
    // lost named in it.
    EXPECT_FALSE(exit(left()));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    // Index 1 is No, so the default answer keeps the link.
    EXPECT_EQ(dialogs_.messages[0].defaultIndex, 1);
    EXPECT_TRUE(dialogs_.messages[0].text.contains(QStringLiteral("link.txt")));
    EXPECT_TRUE(vm_->parts().archives->hasOpenArchives());
    // Read from the disk with tar, since the panel would show new.txt in either case.
    EXPECT_FALSE(QString::fromUtf8(tool(files_, QStringLiteral("tar"),
                                        {QStringLiteral("-tf"), QStringLiteral("links.tar")}))
                     .contains(QStringLiteral("new.txt")));

    // Yes: written without the link.
    dialogs_.answers = {0};
    // The change kept after No is still there, so the second exit saves it without new.txt being
    // written again.
    EXPECT_TRUE(exit(left()));
    const QString listed = QString::fromUtf8(
        tool(files_, QStringLiteral("tar"), {QStringLiteral("-tf"), QStringLiteral("links.tar")}));
    // The new file is in and the link is gone, which is what the question warned about.
    EXPECT_TRUE(listed.contains(QStringLiteral("new.txt"))) << listed.toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("link.txt"))) << listed.toStdString();
}

// Sync beside a panel inside an archive: the archive's tree is that panel's own, so the
// active panel goes to the folder holding the archive (the outermost one when archives
// nest), with the cursor on it, never to the archive's inner path on the local disk.
TEST_F(MainWindowViewModelArchivesTest, SyncBesideAnArchiveGoesToTheFolderHoldingIt) {
    zipTree(QStringLiteral("Photos.ZIP"), {{QStringLiteral("a/one.jpg"), "1"}});
    // Built by hand from here on, like the nested pair above, because zipTree packs just one
    // level.
    const QString inner = zipTree(QStringLiteral("inner.zip"), {{QStringLiteral("b.txt"), "b"}});
    ASSERT_TRUE(QDir().mkpath(files_ + QStringLiteral("/outer.d")));
    ASSERT_TRUE(QFile::rename(inner, files_ + QStringLiteral("/outer.d/inner.zip")));
    tool(files_ + QStringLiteral("/outer.d"), QStringLiteral("zip"),
         {QStringLiteral("-q"), files_ + QStringLiteral("/outer.zip"), QStringLiteral("inner.zip")});
    QDir(files_ + QStringLiteral("/outer.d")).removeRecursively();
    // Gives the cursor somewhere else to start from, so the move onto the archive is visible even
    // if the panel does not change folder.
    write(files_ + QStringLiteral("/notes.txt"), "n");
    // A local folder named like the archive's inner folder: never the target.
    ASSERT_TRUE(QDir().mkpath(home_ + QStringLiteral("/a")));
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));

    struct Case {
        const char* name;
        // From the outermost inwards, in the order of opening; the first name is the one expected
        // on the disk.
        QStringList opened;
        QString innerPath;
        // In the second case the panel is already in the right folder, so the sync has just the
        // cursor to move.
        QString rightStart;
    };
    const Case cases[] = {
        {"a folder of an archive", {QStringLiteral("Photos.ZIP")}, QStringLiteral("/a"), home_},
        {"an archive inside another, beside its folder",
         {QStringLiteral("outer.zip"), QStringLiteral("inner.zip")},
         QStringLiteral("/"),
         files_},
    };
    for (const Case& c : cases) {
        for (const QString& name : c.opened)
            ASSERT_TRUE(open(left(), name)) << c.name;
        ASSERT_TRUE(test::runTask(left()->navigateToAsync(c.innerPath))) << c.name;
        ASSERT_TRUE(test::runTask(right()->navigateToAsync(c.rightStart))) << c.name;
        // The result is ignored on purpose: home_ has no notes.txt, so in the first case the
        // cursor stays where it is.
        right()->selectEntryByName(QStringLiteral("notes.txt"));
        // The sync moves the active panel and takes its target from the other one, so the right
        // panel must be active.
        vm_->setActive(right());

        test::finish(vm_->parts().navigation->syncActivePanelAsync());

        EXPECT_EQ(right()->fileSystem(), local_) << c.name;
        EXPECT_EQ(right()->path(), files_) << c.name;
        // For inner.zip within outer.zip this is outer.zip, because inner.zip has no place of its
        // own on the disk.
        EXPECT_EQ(cursorName(right()), c.opened.first()) << c.name;
        EXPECT_EQ(vm_->statusText(),
                  QStringLiteral("The panel now shows the folder holding %1").arg(c.opened.first()))
            << c.name;
        // The archive stays open where it was.
        EXPECT_EQ(PanelArchives::chainOf(left()->fileSystem()).size(), c.opened.size()) << c.name;
        // The panel that served as the model must not move.
        EXPECT_EQ(left()->path(), c.innerPath) << c.name;
        // Leaves the whole chain in one call, where exit() would leave one level. The next case
        // needs the left panel back on the disk.
        ASSERT_TRUE(test::runTask(vm_->parts().archives->leaveStackAsync(left()))) << c.name;
    }
    EXPECT_FALSE(vm_->parts().archives->hasOpenArchives());
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

// A 7z opens read-only: every command that would change it says so at once, in words,
// before it asks for a name, a target or a confirmation; copying out of it still works.
TEST_F(MainWindowViewModelArchivesTest, AReadOnlyArchiveRefusesChangesBeforeAskingAnything) {
    write(files_ + QStringLiteral("/a.txt"), "alpha");
    tool(files_, QStringLiteral("7z"),
         {QStringLiteral("a"), QStringLiteral("Photos.7z"), QStringLiteral("a.txt")});
    // Removed so that the a.txt found in home_ at the end can have come just from the archive.
    QFile::remove(files_ + QStringLiteral("/a.txt"));
    // Gives the right panel a file to send towards the archive in the last two cases.
    write(home_ + QStringLiteral("/b.txt"), "beta");
    ASSERT_TRUE(test::runTask(left()->refreshAsync()));
    ASSERT_TRUE(test::runTask(right()->refreshAsync()));
    ASSERT_TRUE(open(left(), QStringLiteral("Photos.7z")));
    // The cases below mean nothing if the archive opened as writable, so the test stops here in
    // that event.
    ASSERT_FALSE(left()->fileSystem()->capabilities().writable);
    CountingPreviewDialogs preview;
    vm_->parts().controllers->attachPreview(&preview);
    // A name is ready, so a command that did ask would go on with it instead of stopping for want
    // of an answer.
    dialogs_.textAnswer = QStringLiteral("made");

    struct Case {
        const char* command;
        // Sets the direction too. Moving out of the archive is refused because it would delete the
        // source in it, while copying out is absent from this list as it is allowed.
        bool fromArchive; // the archive's panel is the active one
        const char* title;
    };
    const Case cases[] = {
        {"new_folder", true, "New Folder"},
        {"delete", true, "Delete Error"},
        {"new_text_file", true, "File Creation Error"},
        {"move", true, "Move Error"},
        {"copy", false, "Copy Error"},
        {"move", false, "Move Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.fromArchive ? " in the archive" : " into the archive"));
        vm_->setActive(c.fromArchive ? left() : right());
        // Emptied for each case, so that a count of 1 means this command's own message.
        dialogs_.messages.clear();
        dialogs_.copyDialogs.clear();
        test::finish(vm_->commands().runAsync(QString::fromLatin1(c.command)));
        ASSERT_EQ(dialogs_.messages.size(), 1);
        EXPECT_EQ(dialogs_.messages[0].title, QString::fromLatin1(c.title));
        // One text for the six cases, with just the title naming the command. It gives the file's
        // name as the user sees it.
        EXPECT_EQ(dialogs_.messages[0].text,
                  QStringLiteral("The archive Photos.7z is read-only: files can be copied out of it, but "
                                 "nothing can be added, changed or deleted in it."));
        // The internal name of the format must not reach the user.
        EXPECT_FALSE(dialogs_.messages[0].text.contains(QStringLiteral("sevenzip")));
        EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);
        EXPECT_TRUE(dialogs_.copyDialogs.isEmpty());
        // No target dialog was opened and no name was asked for, so the refusal came first.
        EXPECT_EQ(preview.prompts, 0);
    }
    // The change flag belongs to ArchiveFileSystem, not to the general interface, hence the cast.
    const auto archive = std::dynamic_pointer_cast<ArchiveFileSystem>(left()->fileSystem());
    ASSERT_TRUE(archive);
    // A refused command must not mark the archive as changed, or leaving it would try to write it
    // back.
    EXPECT_FALSE(archive->isChanged());

    // The counterpart of the refusals: from the same read-only archive, a copy shows its dialog
    // and puts the file into the right panel's folder.
    vm_->setActive(left());
    left()->selectEntryByName(QStringLiteral("a.txt"));
    ASSERT_EQ(cursorName(left()), QStringLiteral("a.txt"));
    dialogs_.messages.clear();
    test::finish(vm_->commands().runAsync(QStringLiteral("copy")));
    EXPECT_EQ(dialogs_.copyDialogs.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(home_ + QStringLiteral("/a.txt")));
}
