/*
 * Checks the ignore-file and compress commands from end to end, along with the static helpers
 * behind default names, progress texts and media menu scopes. A flow test writes real files into a
 * temporary folder, selects them in the left panel, scripts the answers and runs the command by
 * its identifier until its task completes. It then looks at three places: the files on disk, the
 * status text and cursor of the window, and the messages, progress models and focus restores
 * recorded by the dialog doubles. Where file contents matter, external programs such as git, unzip
 * and tar judge the result independently.
 */
#include "app/controllers/FunctionsController.h"
#include "app/viewmodels/CompressViewModel.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/Exception.h"
#include "core/archives/ArchiveFormats.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <mutex>

using namespace qb;

namespace {

// The default of -1 cannot be mistaken for success, so tests may compare with 0 without asking
// first whether the program started.
struct ToolRun {
    int exitCode = -1;
    QString output;
};

// Runs the program directly, without a shell, so names such as "*.log" reach it unexpanded. Errors
// are merged into the output and would therefore also appear as extra lines in a compared listing.
ToolRun run(const QString& program, const QStringList& arguments, const QString& directory) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot start or needs more than 60 seconds yields the default result; the
    // second wait collects the killed process before the QProcess goes away.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A crash has no meaningful exit code, so it is reported as -1 too.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The local disk, except that every status question about the paths it is told to fail
// on fails, as it does on a share that stops answering between the listing and a check.
class StatFailingFileSystem : public LocalFileSystem {
public:
    // Replaces the whole list; the existence-check test passes an empty one to restore normal
    // answers.
    void failOn(const QStringList& paths) {
        std::lock_guard lock(mutex_);
        failing_ = paths;
    }
    FileEntry stat(const QString& path, const CancellationToken& token) override {
        check(path);
        return LocalFileSystem::stat(path, token);
    }
    std::optional<FileEntry> tryStat(const QString& path, const CancellationToken& token) override {
        check(path);
        return LocalFileSystem::tryStat(path, token);
    }
    bool exists(const QString& path, const CancellationToken& token) override {
        check(path);
        return LocalFileSystem::exists(path, token);
    }

private:
    // Throws for an exact match of the path string. The message ends with the path, and the
    // existence-check test expects to find that text in the box.
    void check(const QString& path) const {
        std::lock_guard lock(mutex_);
        if (failing_.contains(path))
            throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                      QStringLiteral("Input/output error: ") + path);
    }

    mutable std::mutex mutex_;
    QStringList failing_;
};

// Makes listings comparable across tools: zipinfo and tar end folder names with a slash while find
// does not, and each tool has its own order.
QStringList sortedLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char('/')))
            line.chop(1);
        if (line.startsWith(QLatin1String("./")))
            line.remove(0, 2);
    }
    lines.removeAll(QStringLiteral("."));
    lines.sort();
    return lines;
}

// Every test gets a new instance, hence an empty folder, empty recordings and default dialog
// answers.
class FunctionsControllerFlowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        ASSERT_TRUE(root_.isValid());
        // The panel works in a subfolder rather than in the temporary root, which is given to the
        // window as its standard directories. The name also matters: "work" is the default archive
        // name for several entries.
        dir_ = root_.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(dir_));
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_, local_,
                                                    root_.path(), standard);
        // Dialogs are attached before any command runs, and the view model keeps using these
        // fixture members from then on.
        vm_->attachTransfers(&dialogs_, &dialogs_);
        vm_->attachFunctions(&functionDialogs_);
        vm_->setActive(vm_->leftPanel());
    }

    void write(const QString& relative, const QByteArray& content) {
        const QString path = QDir(dir_).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Lists the work directory in the left panel and selects the named entries.
    void select(const QStringList& names) {
        // Each call lists the folder anew, so files written since the last listing become
        // selectable. With no names it still lists the folder and leaves the selection empty.
        FilePanelViewModel* panel = vm_->leftPanel();
        ASSERT_TRUE(test::runTask(panel->navigateToAsync(dir_, std::nullopt, std::nullopt, true)));
        panel->clearSelection();
        int found = 0;
        for (int row = 0; row < int(panel->rows().size()); ++row) {
            // Moving the cursor is how a row's entry is read, so the cursor ends on the last row.
            // Later cursor checks therefore observe a move made by the command.
            panel->setCursor(row);
            const auto entry = panel->entryUnderCursor();
            if (entry && names.contains(entry->name)) {
                panel->setRowSelected(row, true);
                ++found;
            }
        }
        // A misspelled or unlisted name stops here with the names that were listed, instead of
        // letting the command run on a smaller selection.
        ASSERT_EQ(found, names.size()) << [&] {
            QStringList listed;
            for (int row = 0; row < int(panel->rows().size()); ++row) {
                panel->setCursor(row);
                if (const auto entry = panel->entryUnderCursor())
                    listed << entry->name;
            }
            return listed.join(QLatin1Char('|')).toStdString();
        }();
        // Confirms that the panel itself reports the same number of selected entries as were
        // marked.
        ASSERT_EQ(panel->selectedEntries().size(), names.size());
    }

    QString cursorName() const {
        const auto entry = vm_->leftPanel()->entryUnderCursor();
        return entry ? entry->name : QString();
    }

    static int formatIndex(const QString& extension) {
        const QList<ArchiveFormat>& formats = ArchiveFormats::creatable();
        for (int i = 0; i < formats.size(); ++i)
            if (ArchiveFormats::extensionFor(formats[i]) == extension)
                return i;
        return -1;
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString dir_;
    std::shared_ptr<StatFailingFileSystem> statFailing_ = std::make_shared<StatFailingFileSystem>();
    FileSystemPtr local_ = statFailing_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    test::FunctionDialogsDouble functionDialogs_;
    // Being the last member, the window is destroyed before the doubles, the scheduler and the
    // folder.
    std::unique_ptr<MainWindowViewModel> vm_;
};

// --- Ignore-rule files ------------------------------------------------------------------

TEST_F(FunctionsControllerFlowsTest, AddQbignoreWithNothingSelectedMakesTheThreeFiles) {
    write(QStringLiteral("a.txt"), "a");
    select({});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    const QString ignore = dir_ + QStringLiteral("/.quillbarrow/.qbignore.txt");
    const QString config = dir_ + QStringLiteral("/.quillbarrow/.qbconfig.txt");
    EXPECT_TRUE(QFileInfo(dir_ + QStringLiteral("/.quillbarrow")).isDir());
    EXPECT_TRUE(QFileInfo::exists(config));
    QFile file(ignore);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // With nothing selected, the one rule is the configuration folder's own name, so the folder
    // excludes itself.
    EXPECT_EQ(file.readAll(), QByteArray(".quillbarrow\n"));
    EXPECT_EQ(cursorName(), QStringLiteral(".quillbarrow"));
    // Both paths go into a single arg call, which fills the markers together; a percent sign
    // inside the first path could not be taken for a marker.
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Created or updated: %1 and %2").arg(ignore, config));
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(FunctionsControllerFlowsTest, SelectedEntriesBecomeRulesThatNameOnlyThemselves) {
    // The names come in pairs that reveal missing escapes: a bare "*.log" would also match
    // other.log, a leading "!" would negate a rule for keep, and a leading "#" would make the line
    // a comment.
    write(QStringLiteral("build/out.o"), "o");
    write(QStringLiteral("*.log"), "1");
    write(QStringLiteral("!keep"), "2");
    write(QStringLiteral("#notes"), "3");
    write(QStringLiteral("other.log"), "4");
    write(QStringLiteral("keep"), "5");
    write(QStringLiteral("notes"), "6");
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    select({QStringLiteral("build"), QStringLiteral("*.log"), QStringLiteral("!keep"),
            QStringLiteral("#notes")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    const QString ignore = dir_ + QStringLiteral("/.quillbarrow/.qbignore.txt");
    QFile file(ignore);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    file.close();
    // Comparing whole lines and counting them catches both an absent rule and a duplicate, which a
    // plain substring search would miss.
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.count(QStringLiteral(".quillbarrow")), 1);
    for (const QString& rule : {QStringLiteral("build/"), QStringLiteral("\\*.log"),
                                QStringLiteral("\\!keep"), QStringLiteral("\\#notes")})
        EXPECT_EQ(lines.count(rule), 1) << rule.toStdString() << "\n" << content.toStdString();

    // git reads the same rule syntax: each line leaves out its own entry and nothing else.
    ASSERT_EQ(run(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")}, dir_).exitCode, 0);
    // The last three names are the ones no rule may touch.
    const QStringList candidates{QStringLiteral("build"),     QStringLiteral("*.log"),
                                 QStringLiteral("!keep"),     QStringLiteral("#notes"),
                                 QStringLiteral("other.log"), QStringLiteral("keep"),
                                 QStringLiteral("notes")};
    // The rules live in a file git does not look for, so it is passed as the excludes file for
    // this one call. The "--no-index" option leaves tracked state out of the decision, and "--"
    // ends the options before the names.
    QStringList arguments{QStringLiteral("-c"), QStringLiteral("core.excludesFile=") + ignore,
                          QStringLiteral("check-ignore"), QStringLiteral("--no-index"), QStringLiteral("--")};
    arguments += candidates;
    const ToolRun checked = run(QStringLiteral("git"), arguments, dir_);
    // check-ignore prints the paths that are ignored, so the expected list is the four selected
    // entries, in sorted order, without their lookalikes.
    EXPECT_EQ(sortedLines(checked.output), (QStringList{QStringLiteral("!keep"), QStringLiteral("#notes"),
                                                        QStringLiteral("*.log"), QStringLiteral("build")}))
        << checked.output.toStdString();

    // A second run adds nothing.
    select({QStringLiteral("build"), QStringLiteral("*.log"), QStringLiteral("!keep"),
            QStringLiteral("#notes")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    QFile again(ignore);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The bytes are compared with the earlier content, so reordered or rewritten rules would fail
    // as well as added ones.
    EXPECT_EQ(again.readAll(), content);
}

TEST_F(FunctionsControllerFlowsTest, AnUnwritableDirectoryGivesTheCriticalBox) {
    // A file where the folder must go fails for every user, root included.
    write(QStringLiteral(".quillbarrow"), "not a folder");
    select({});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    // Exactly one box: the failure is reported once, and its text only has to be non-empty because
    // the system supplies the reason.
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral(".qbignore Configuration Error"));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
    EXPECT_FALSE(dialogs_.messages[0].text.isEmpty());
    // The focus has to return to the window after the error path too.
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(FunctionsControllerFlowsTest, AReadOnlyDirectoryGivesTheCriticalBox) {
    // Permission bits do not stop root, so the command would succeed there and the expectation
    // could not hold.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    // Read and execute rights still allow the folder to be listed, which select needs, while
    // creating an entry in it fails.
    ASSERT_TRUE(QFile::setPermissions(dir_, QFile::ReadOwner | QFile::ExeOwner));
    select({});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    // Write permission returns before the assertions, since a failed one leaves the test early and
    // the temporary folder could then not be emptied.
    QFile::setPermissions(dir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral(".qbignore Configuration Error"));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
}

// --- Compression ------------------------------------------------------------------------

TEST_F(FunctionsControllerFlowsTest, DefaultNamesAndStems) {
    select({});
    const FilePanelViewModel* panel = vm_->leftPanel();
    // These entries exist only in memory; the helper under test works from the name and type, so
    // no file is needed.
    auto file = [](const QString& name) {
        FileEntry entry;
        entry.name = name;
        entry.path = QStringLiteral("/x/") + name;
        return entry;
    };
    FileEntry directory = file(QStringLiteral("src"));
    directory.fileType = FileType::Directory;
    // The compound extension is removed as a whole here, giving "report" rather than "report.tar".
    EXPECT_EQ(FunctionsController::defaultCompressName(panel, {file(QStringLiteral("report.tar.gz"))}),
              QStringLiteral("report"));
    EXPECT_EQ(FunctionsController::defaultCompressName(panel, {file(QStringLiteral("photo.jpg"))}),
              QStringLiteral("photo"));
    EXPECT_EQ(FunctionsController::defaultCompressName(panel, {directory}), QStringLiteral("src"));
    // Two entries share no name of their own, so the name of the panel's folder is used. That is
    // why the panel had to be navigated to "work" first.
    EXPECT_EQ(FunctionsController::defaultCompressName(
                  panel, {file(QStringLiteral("a")), file(QStringLiteral("b"))}),
              QStringLiteral("work"));
    EXPECT_THROW(FunctionsController::defaultCompressName(nullptr, {}), ArgumentNullException);
    // Only the last suffix goes, so "a.b.c" gives "a.b". A dot at the very start or end does not
    // begin a suffix, which leaves ".bashrc" and "name." whole.
    const std::pair<const char*, const char*> stems[] = {{"notes.txt", "notes"},
                                                         {".bashrc", ".bashrc"},
                                                         {"name.", "name."},
                                                         {"a.b.c", "a.b"},
                                                         {"plain", "plain"}};
    for (const auto& [name, stem] : stems)
        EXPECT_EQ(FunctionsController::pathStem(QString::fromUtf8(name)), QString::fromUtf8(stem)) << name;
}

TEST_F(FunctionsControllerFlowsTest, NothingToCompressDoesNothingAtAll) {
    select({});
    vm_->leftPanel()->clearSelection();
    // The ".." row is under the cursor in a fresh listing at most; it never counts.
    vm_->leftPanel()->setCursor(0);
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    // No compress dialog may open, and since nothing took the focus, none has to be restored.
    EXPECT_TRUE(functionDialogs_.compressDialogs.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 0);
}

TEST_F(FunctionsControllerFlowsTest, OneArchivePerEntryAsZipAndTarGzListsWhatFindLists) {
    write(QStringLiteral("one.txt"), "first");
    // The tree has a nested folder and one whose sole file is empty and hidden, entries a packer
    // could easily leave out.
    write(QStringLiteral("two/inner/deep.txt"), "second");
    write(QStringLiteral("two/empty/.keep"), "");
    write(QStringLiteral("three.bin"), QByteArray(100000, 'x'));
    for (const QString& extension : {QStringLiteral(".zip"), QStringLiteral(".tar.gz")}) {
        SCOPED_TRACE(extension.toStdString());
        const int format = formatIndex(extension);
        ASSERT_GE(format, 0);
        // The format is captured by value because the fixture keeps this callback beyond the loop
        // round. EXPECT is used inside it since ASSERT needs a function that returns void.
        functionDialogs_.onCompress = [format](CompressViewModel& model) {
            EXPECT_TRUE(model.canSeparate());
            model.setSelectedFormatIndex(format);
            model.setSeparateArchives(true);
            return true;
        };
        // Archives from the first round are listed in the second but not selected, and their
        // different extension prevents a collision.
        select({QStringLiteral("one.txt"), QStringLiteral("two"), QStringLiteral("three.bin")});
        test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
        EXPECT_EQ(vm_->statusText(), QStringLiteral("Archives created: 3"));
        // The first job is the first entry in row order: the folder.
        EXPECT_EQ(cursorName(), QStringLiteral("two") + extension);
        for (const QString& stem : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
            const QString archive = dir_ + QLatin1Char('/') + stem + extension;
            ASSERT_TRUE(QFileInfo::exists(archive)) << archive.toStdString();
            // Goes back from the archive's stem to the entry it was made from: "one" came from
            // "one.txt", while the folder "two" has no extension to add.
            const QString entry = stem == QLatin1String("two")   ? stem
                                  : stem == QLatin1String("one") ? QStringLiteral("one.txt")
                                                                 : QStringLiteral("three.bin");
            // For "two", find gives five paths: two, two/empty, two/empty/.keep, two/inner and
            // two/inner/deep.txt. The archive has to list the folders as well as the files.
            const QStringList found = sortedLines(run(QStringLiteral("find"), {entry}, dir_).output);
            if (extension == QLatin1String(".zip")) {
                // This tests the stored data of each member, whereas the listing below reads only
                // names.
                EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}, dir_).exitCode, 0);
                const ToolRun listed = run(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive}, dir_);
                EXPECT_EQ(sortedLines(listed.output), found) << listed.output.toStdString();
            } else {
                const ToolRun listed = run(QStringLiteral("tar"), {QStringLiteral("-tzf"), archive}, dir_);
                EXPECT_EQ(listed.exitCode, 0);
                EXPECT_EQ(sortedLines(listed.output), found) << listed.output.toStdString();
            }
        }
    }
}

TEST_F(FunctionsControllerFlowsTest, DecliningOneOverwriteLeavesTheOthers) {
    write(QStringLiteral("a.txt"), "a");
    write(QStringLiteral("b.txt"), "b");
    write(QStringLiteral("c.txt"), "c");
    // Plain text in place of a real archive makes any write to the file visible in the comparison
    // at the end.
    write(QStringLiteral("b.zip"), "old");
    functionDialogs_.onCompress = [](CompressViewModel& model) {
        model.setSelectedFormatIndex(formatIndex(QStringLiteral(".zip")));
        model.setSeparateArchives(true);
        return true;
    };
    dialogs_.answers = {1}; // No
    select({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    // One question for three jobs: a.zip and c.zip have no existing target, so nothing is asked
    // for them.
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].text, QStringLiteral("File b.zip already exists. Overwrite it?"));
    // Three jobs less the declined one leave two; declining skips that job and does not stop the
    // run.
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Archives created: 2"));
    QFile old(dir_ + QStringLiteral("/b.zip"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    EXPECT_TRUE(QFileInfo::exists(dir_ + QStringLiteral("/a.zip")));
    EXPECT_TRUE(QFileInfo::exists(dir_ + QStringLiteral("/c.zip")));
}

TEST_F(FunctionsControllerFlowsTest, CoincidingArchiveNamesAreNumbered) {
    // Both names have the stem "a", so both jobs would aim at a.zip.
    write(QStringLiteral("a.txt"), "text");
    write(QStringLiteral("a.pdf"), "pdf");
    functionDialogs_.onCompress = [](CompressViewModel& model) {
        model.setSelectedFormatIndex(formatIndex(QStringLiteral(".zip")));
        model.setSeparateArchives(true);
        return true;
    };
    select({QStringLiteral("a.txt"), QStringLiteral("a.pdf")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    // A clash between two new archives is settled by numbering, not by an overwrite question.
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Archives created: 2"));
    const QString first = dir_ + QStringLiteral("/a.zip");
    const QString second = dir_ + QStringLiteral("/a (2).zip");
    ASSERT_TRUE(QFileInfo::exists(first));
    ASSERT_TRUE(QFileInfo::exists(second));
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), first}, dir_).exitCode, 0);
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), second}, dir_).exitCode, 0);
    const QStringList inFirst =
        sortedLines(run(QStringLiteral("zipinfo"), {QStringLiteral("-1"), first}, dir_).output);
    const QStringList inSecond =
        sortedLines(run(QStringLiteral("zipinfo"), {QStringLiteral("-1"), second}, dir_).output);
    // The two lists are joined without sorting again, so the order counts: a.zip holds a.pdf and a
    // (2).zip holds a.txt.
    EXPECT_EQ(inFirst + inSecond, (QStringList{QStringLiteral("a.pdf"), QStringLiteral("a.txt")}))
        << "each archive holds one of the two files";
}

// A target whose existence check fails may be an archive that exists: the flow shows the
// failure the way it shows a failed build, asks nothing and writes nothing.
TEST_F(FunctionsControllerFlowsTest, AFailedExistenceCheckStopsWithItsErrorAndWritesNothing) {
    // The cases cover the three ways a target is chosen: a single archive, one per entry, and a
    // number added after a clash. In the last, a.zip is free and the failure comes when "a
    // (2).zip" is checked.
    const struct {
        const char* name;
        QStringList sources;
        bool separate;
        // Archives there before, with the content they keep.
        QStringList existing;
        QString failing;
    } cases[] = {
        {"one archive over an existing one", {"x.txt", "y.txt"}, false, {"work.zip"}, "work.zip"},
        {"one per entry, a target that exists", {"a.txt", "b.txt", "c.txt"}, true, {"b.zip"}, "b.zip"},
        {"one per entry, a numbered name", {"a.txt", "a.pdf"}, true, {}, "a (2).zip"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // All cases share one fixture, so the folder and the recordings that are checked below are
        // reset for each.
        ASSERT_TRUE(QDir(dir_).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(dir_));
        dialogs_.messages.clear();
        dialogs_.preparations.clear();
        dialogs_.focusRestores = 0;
        for (const QString& source : each.sources)
            write(source, source.toUtf8());
        for (const QString& archive : each.existing)
            write(archive, "old");
        // A copy is captured, so the stored callback does not refer to the table of cases.
        const bool separate = each.separate;
        functionDialogs_.onCompress = [separate](CompressViewModel& model) {
            model.setSelectedFormatIndex(formatIndex(QStringLiteral(".zip")));
            model.setSeparateArchives(separate);
            return true;
        };
        const QString failing = dir_ + QLatin1Char('/') + each.failing;
        // The failure is set before the folder is listed, so the listing has to succeed without a
        // status question about this path. The path is joined with a slash, as the flow is
        // expected to spell it.
        statFailing_->failOn({failing});
        select(each.sources);
        test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
        // Lifted before the assertions, which may leave the test early.
        statFailing_->failOn({});

        ASSERT_EQ(dialogs_.messages.size(), 1) << "no overwrite question, only the failure";
        EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Compression"));
        // The box shows the bare archive name first and the full path within the underlying error,
        // which is the text built by check.
        EXPECT_EQ(dialogs_.messages[0].text,
                  QStringLiteral("Could not create archive %1:\nInput/output error: %2")
                      .arg(each.failing, failing));
        EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
        // No progress window was opened, so packing had not begun when the error stopped the flow.
        EXPECT_TRUE(dialogs_.preparations.isEmpty());
        EXPECT_EQ(dialogs_.focusRestores, 1);
        QStringList expected = each.sources + each.existing;
        expected.sort();
        // The whole folder is compared, hidden files included, so a leftover partial file or an
        // archive from an earlier job would show. In the first case the list is work.zip, x.txt,
        // y.txt.
        EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        for (const QString& archive : each.existing) {
            QFile old(dir_ + QLatin1Char('/') + archive);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), QByteArray("old"));
        }
    }
}

TEST_F(FunctionsControllerFlowsTest, OneArchiveOfTheSelectionWithOverwriteAndProgress) {
    write(QStringLiteral("x.txt"), "x");
    write(QStringLiteral("y/z.txt"), "z");
    write(QStringLiteral("work.zip"), "old");
    functionDialogs_.onCompress = [](CompressViewModel& model) {
        // The callback changes nothing: the folder's name and the zip format are already the
        // defaults for two selected entries.
        EXPECT_EQ(model.targetName(), QStringLiteral("work.zip"));
        return true;
    };
    dialogs_.answers = {0}; // Yes, overwrite
    select({QStringLiteral("x.txt"), QStringLiteral("y")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Overwrite archive?"));
    // One archive means one progress model, which has to have reached its finished state by the
    // time the command returns.
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_EQ(dialogs_.preparations[0]->title(), QStringLiteral("Compressing"));
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Created archive: work.zip"));
    EXPECT_EQ(cursorName(), QStringLiteral("work.zip"));
    const QString archive = dir_ + QStringLiteral("/work.zip");
    // The file began as the text "old", which is no zip, so passing this test shows that it was
    // replaced.
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}, dir_).exitCode, 0);
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(FunctionsControllerFlowsTest, AnInvalidNameIsRefusedAndNothingIsWritten) {
    write(QStringLiteral("x.txt"), "x");
    functionDialogs_.onCompress = [](CompressViewModel& model) {
        // A slash would point into another folder, so it is not accepted as part of a file name.
        model.setTargetName(QStringLiteral("x/y"));
        return true;
    };
    select({QStringLiteral("x.txt")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Compression"));
    EXPECT_EQ(dialogs_.messages[0].text, QStringLiteral("The provided file name is invalid."));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);
    // The refusal comes before any progress window, and the count below of one file leaves just
    // x.txt, with hidden files included.
    EXPECT_TRUE(dialogs_.preparations.isEmpty());
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(FunctionsControllerFlowsTest, CancellingLeavesNoArchive) {
    // Fifty folders with a file each give the packer many entries to work through, so there is
    // still something to cancel.
    for (int i = 0; i < 50; ++i)
        write(QStringLiteral("tree/d%1/f.txt").arg(i), "data");
    functionDialogs_.onCompress = [](CompressViewModel&) { return true; };
    // The request is made from the callback that receives the progress model, as if the user
    // pressed cancel there.
    dialogs_.onPreparation = [](TransferPreparationViewModel& model) { model.requestCancel(); };
    select({QStringLiteral("tree")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Compression cancelled."));
    // Cancelling has its own status text and shows no message box, unlike a failure, and the
    // target name stays free.
    EXPECT_FALSE(QFileInfo::exists(dir_ + QStringLiteral("/tree.zip")));
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(FunctionsControllerFlowsTest, PackingProgressTexts) {
    TransferPreparationViewModel model(QStringLiteral("Compressing"));
    // The trailing slash marks a folder entry: it is skipped when the last part is taken for the
    // message but kept in the details. 512 of 1024 bytes gives 50%, and 2.0 seconds gives "00:02".
    FunctionsController::updateCompressProgress(&model, {QStringLiteral("/w/dir/file.bin/"), 3, 512}, 10,
                                                1024, QLatin1Char('/'), 2.0);
    EXPECT_EQ(model.message(), QStringLiteral("File 3 of 10: file.bin"));
    EXPECT_TRUE(
        model.details().startsWith(QStringLiteral("/w/dir/file.bin/\nCompressed 512 B of 1.0 KB (50%)")))
        << model.details().toStdString();
    EXPECT_TRUE(model.details().endsWith(QStringLiteral("Time: 00:02"))) << model.details().toStdString();
    // An empty total shows 100 %.
    FunctionsController::updateCompressProgress(&model, {QStringLiteral("e"), 1, 0}, 1, 0, QLatin1Char('/'),
                                                0);
    // A total of zero bytes, as with empty files only, has no ratio to compute and counts as
    // complete.
    EXPECT_TRUE(model.details().contains(QStringLiteral("(100%)"))) << model.details().toStdString();
    // After a cancel request the texts stay.
    model.requestCancel();
    // The text is taken after the cancel request, so the comparison shows that the later update
    // for "other" was ignored.
    const QString message = model.message();
    FunctionsController::updateCompressProgress(&model, {QStringLiteral("other"), 2, 0}, 1, 0,
                                                QLatin1Char('/'), 0);
    EXPECT_EQ(model.message(), message);
    EXPECT_THROW(FunctionsController::updateCompressProgress(nullptr, {}, 0, 0, QLatin1Char('/'), 0),
                 ArgumentNullException);
}

// --- Entry-menu scopes ------------------------------------------------------------------

TEST_F(FunctionsControllerFlowsTest, MediaScopesOfTheEntryMenu) {
    // Empty files are enough, because these scopes are decided by name and type. The upper-case
    // name checks that the extension is compared without regard to case.
    write(QStringLiteral("one.mp4"), "");
    write(QStringLiteral("CLIP.MP4"), "");
    write(QStringLiteral("three.mkv"), "");
    write(QStringLiteral("folder/x"), "");
    select({QStringLiteral("one.mp4"), QStringLiteral("CLIP.MP4"), QStringLiteral("three.mkv")});
    const FilePanelViewModel* panel = vm_->leftPanel();
    // The entry is copied, so it remains usable after the later calls to select list the folder
    // again.
    const auto any = panel->selectedEntries().first();
    EXPECT_TRUE(FunctionsController::isVideoScope(panel, any));
    // The selection decides as a whole: the mkv is a video, yet a single file that is not mp4
    // rules out audio extraction.
    EXPECT_FALSE(FunctionsController::isAudioExtractionScope(panel, any));

    select({QStringLiteral("one.mp4"), QStringLiteral("CLIP.MP4")});
    EXPECT_TRUE(FunctionsController::isAudioExtractionScope(panel, any));

    select({QStringLiteral("one.mp4"), QStringLiteral("folder")});
    // A folder among the selected entries takes the selection out of both scopes, although one.mp4
    // alone would qualify.
    EXPECT_FALSE(FunctionsController::isVideoScope(panel, any));
    EXPECT_FALSE(FunctionsController::isAudioExtractionScope(panel, any));

    FileEntry clip;
    clip.name = QStringLiteral("CLIP.MP4");
    EXPECT_TRUE(FunctionsController::isMp4(clip));
    // The name still ends in .MP4, so the type alone turns the answer to false.
    clip.fileType = FileType::Directory;
    EXPECT_FALSE(FunctionsController::isMp4(clip));
    clip.fileType = FileType::File;
    // Only the final extension counts; "mp4" in the middle of a name does not.
    clip.name = QStringLiteral("movie.mp4.txt");
    EXPECT_FALSE(FunctionsController::isMp4(clip));
    // Without a selection the given entry decides.
    select({});
    clip.name = QStringLiteral("x.mp4");
    EXPECT_TRUE(FunctionsController::isAudioExtractionScope(panel, clip));
    // With neither a selection nor an entry there is nothing to judge, and the scope is false
    // rather than an error.
    EXPECT_FALSE(FunctionsController::isVideoScope(panel, std::nullopt));
}

} // namespace
