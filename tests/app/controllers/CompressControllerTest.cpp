/*
 * Drives the compress command from start to finish: files are written to a scratch directory, rows
 * are selected, the scripted compress dialog fills in its model, and the result is read back from
 * the status text, the cursor, the recorded messages and the disk. The archives are checked with
 * outside tools (unzip, zipinfo, tar, find), so the writer is not judged by its own reader. In a
 * test that runs the command, the hooks and canned answers have to be in place before runAsync,
 * because the flow calls them while it runs. Two tests call the controller's static helpers
 * directly instead.
 */
#include "app/controllers/FunctionFlowsFixture.h"

using namespace qb;

namespace {

using CompressControllerTest = FunctionFlowsTest;

TEST_F(CompressControllerTest, DefaultNamesAndStems) {
    select({});
    const FilePanelViewModel* panel = vm_->leftPanel();
    // The entries live in memory alone, with /x/ as a made-up parent. The name expected below for
    // two entries is "work", so it comes from neither the entries nor their path.
    auto file = [](const QString& name) {
        FileEntry entry;
        entry.name = name;
        entry.path = QStringLiteral("/x/") + name;
        return entry;
    };
    FileEntry directory = file(QStringLiteral("src"));
    directory.fileType = FileType::Directory;
    // Both suffixes go: report.tar.gz gives "report". The plain stem rule tested further down cuts
    // at the last dot alone (a.b.c gives a.b), so the default name treats the double suffix as
    // one.
    EXPECT_EQ(CompressController::defaultCompressName(panel, {file(QStringLiteral("report.tar.gz"))}),
              QStringLiteral("report"));
    EXPECT_EQ(CompressController::defaultCompressName(panel, {file(QStringLiteral("photo.jpg"))}),
              QStringLiteral("photo"));
    EXPECT_EQ(CompressController::defaultCompressName(panel, {directory}), QStringLiteral("src"));
    EXPECT_EQ(CompressController::defaultCompressName(panel,
                                                      {file(QStringLiteral("a")), file(QStringLiteral("b"))}),
              QStringLiteral("work"));
    EXPECT_THROW(CompressController::defaultCompressName(nullptr, {}), ArgumentNullException);
    // The cut is at the last dot, unless that dot is the first or the last character. So ".bashrc"
    // and "name." stay whole instead of giving an empty stem or losing their dot.
    const std::pair<const char*, const char*> stems[] = {{"notes.txt", "notes"},
                                                         {".bashrc", ".bashrc"},
                                                         {"name.", "name."},
                                                         {"a.b.c", "a.b"},
                                                         {"plain", "plain"}};
    for (const auto& [name, stem] : stems)
        EXPECT_EQ(CompressController::pathStem(QString::fromUtf8(name)), QString::fromUtf8(stem)) << name;
}

TEST_F(CompressControllerTest, NothingToCompressDoesNothingAtAll) {
    select({});
    vm_->leftPanel()->clearSelection();
    // The ".." row is under the cursor in a fresh listing at most; it never counts.
    vm_->leftPanel()->setCursor(0);
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    // With no entries the flow returns before it opens the compress dialog. It also leaves the
    // focus alone, whereas the flows below that fail or are cancelled restore it once.
    EXPECT_TRUE(functionDialogs_.compressDialogs.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 0);
}

TEST_F(CompressControllerTest, OneArchivePerEntryAsZipAndTarGzListsWhatFindLists) {
    write(QStringLiteral("one.txt"), "first");
    write(QStringLiteral("two/inner/deep.txt"), "second");
    write(QStringLiteral("two/empty/.keep"), "");
    write(QStringLiteral("three.bin"), QByteArray(100000, 'x'));
    // Both rounds share one directory, so the .zip files of the first round are still there in the
    // second. They do not disturb the comparison, since find is given a single source entry and
    // not the whole directory.
    for (const QString& extension : {QStringLiteral(".zip"), QStringLiteral(".tar.gz")}) {
        SCOPED_TRACE(extension.toStdString());
        const int format = formatIndex(extension);
        ASSERT_GE(format, 0);
        // Stands in for the user: the hook changes the model as the dialog would, and returning
        // true accepts it. Three selected entries are enough for separate archives to be offered.
        functionDialogs_.onCompress = [format](CompressViewModel& model) {
            EXPECT_TRUE(model.canSeparate());
            model.setSelectedFormatIndex(format);
            model.setSeparateArchives(true);
            return true;
        };
        select({QStringLiteral("one.txt"), QStringLiteral("two"), QStringLiteral("three.bin")});
        test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
        EXPECT_EQ(vm_->statusText(), QStringLiteral("Archives created: 3"));
        // The first job is the first entry in row order: the folder.
        EXPECT_EQ(cursorName(), QStringLiteral("two") + extension);
        for (const QString& stem : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
            const QString archive = dir_ + QLatin1Char('/') + stem + extension;
            ASSERT_TRUE(QFileInfo::exists(archive)) << archive.toStdString();
            // The archive's name loses the suffix but the entry inside keeps it: one.zip holds
            // one.txt. The folder has no suffix, so its stem and its entry are the same.
            const QString entry = stem == QLatin1String("two")   ? stem
                                  : stem == QLatin1String("one") ? QStringLiteral("one.txt")
                                                                 : QStringLiteral("three.bin");
            // For "two", find prints the folder itself, two/inner, two/empty and both files,
            // including the hidden .keep. The archive has to list the directories as entries of
            // their own to match. Sorting both sides takes the order out of the comparison.
            const QStringList found = sortedLines(run(QStringLiteral("find"), {entry}, dir_).output);
            if (extension == QLatin1String(".zip")) {
                // The -t option reads every member and checks its CRC, so exit code 0 covers the
                // data as well as the directory of names that zipinfo lists.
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

TEST_F(CompressControllerTest, DecliningOneOverwriteLeavesTheOthers) {
    write(QStringLiteral("a.txt"), "a");
    write(QStringLiteral("b.txt"), "b");
    write(QStringLiteral("c.txt"), "c");
    write(QStringLiteral("b.zip"), "old");
    functionDialogs_.onCompress = [](CompressViewModel& model) {
        model.setSelectedFormatIndex(formatIndex(QStringLiteral(".zip")));
        model.setSeparateArchives(true);
        return true;
    };
    // One answer is enough, because b.zip is the one target that exists beforehand. The number is
    // the index of the button: 1 is No here, 0 is Yes in the overwrite test below.
    dialogs_.answers = {1}; // No
    select({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].text, QStringLiteral("File b.zip already exists. Overwrite it?"));
    // The count is of archives written, not of entries selected: three jobs less the declined one.
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Archives created: 2"));
    QFile old(dir_ + QStringLiteral("/b.zip"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    EXPECT_TRUE(QFileInfo::exists(dir_ + QStringLiteral("/a.zip")));
    EXPECT_TRUE(QFileInfo::exists(dir_ + QStringLiteral("/c.zip")));
}

TEST_F(CompressControllerTest, CoincidingArchiveNamesAreNumbered) {
    write(QStringLiteral("a.txt"), "text");
    write(QStringLiteral("a.pdf"), "pdf");
    functionDialogs_.onCompress = [](CompressViewModel& model) {
        model.setSelectedFormatIndex(formatIndex(QStringLiteral(".zip")));
        model.setSeparateArchives(true);
        return true;
    };
    select({QStringLiteral("a.txt"), QStringLiteral("a.pdf")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    // Both sources have the stem "a", but the clash is between two targets of the same run and not
    // with a file on disk. The second target gets a number, so there is nothing to ask.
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
    // The two lists are joined without sorting again, so this also fixes which archive holds which
    // file: a.zip has a.pdf and "a (2).zip" has a.txt. The numbers follow the row order, not the
    // order given to select.
    EXPECT_EQ(inFirst + inSecond, (QStringList{QStringLiteral("a.pdf"), QStringLiteral("a.txt")}))
        << "each archive holds one of the two files";
}

// A target whose existence check fails may be an archive that exists: the flow shows the
// failure the way it shows a failed build, asks nothing and writes nothing.
TEST_F(CompressControllerTest, AFailedExistenceCheckStopsWithItsErrorAndWritesNothing) {
    const struct {
        const char* name;
        QStringList sources;
        bool separate;
        // Archives there before, with the content they keep.
        QStringList existing;
        // The name of the one archive whose existence check is made to fail. In the last case it
        // is the numbered name, so candidates made up by the flow are checked as well.
        QString failing;
    } cases[] = {
        {"one archive over an existing one", {"x.txt", "y.txt"}, false, {"work.zip"}, "work.zip"},
        {"one per entry, a target that exists", {"a.txt", "b.txt", "c.txt"}, true, {"b.zip"}, "b.zip"},
        {"one per entry, a numbered name", {"a.txt", "a.pdf"}, true, {}, "a (2).zip"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Starts from an empty directory, since the listing at the end of the loop is compared
        // exactly and files of the previous case would show up in it.
        ASSERT_TRUE(QDir(dir_).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(dir_));
        // The recorder is shared by all cases. Without the reset the counts of one message and one
        // focus restore would hold for the first case alone.
        dialogs_.messages.clear();
        dialogs_.preparations.clear();
        dialogs_.focusRestores = 0;
        for (const QString& source : each.sources)
            write(source, source.toUtf8());
        for (const QString& archive : each.existing)
            write(archive, "old");
        const bool separate = each.separate;
        functionDialogs_.onCompress = [separate](CompressViewModel& model) {
            model.setSelectedFormatIndex(formatIndex(QStringLiteral(".zip")));
            model.setSeparateArchives(separate);
            return true;
        };
        const QString failing = dir_ + QLatin1Char('/') + each.failing;
        // Set after the files are written and lifted again right after the run, so that the
        // failure is confined to the command and does not reach the next case.
        statFailing_->failOn({failing});
        select(each.sources);
        test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
        statFailing_->failOn({});

        ASSERT_EQ(dialogs_.messages.size(), 1) << "no overwrite question, only the failure";
        EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Compression"));
        // The failure names the target twice: first by its file name, then by its full path within
        // the error text.
        EXPECT_EQ(dialogs_.messages[0].text,
                  QStringLiteral("Could not create archive %1:\nInput/output error: %2")
                      .arg(each.failing, failing));
        EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
        // No progress window was opened, so the checks come before the build starts.
        EXPECT_TRUE(dialogs_.preparations.isEmpty());
        EXPECT_EQ(dialogs_.focusRestores, 1);
        // In the second case a.zip is missing from the expected list although its own check
        // succeeds and it comes before b.zip. One failed check therefore stops the whole run
        // before the first archive is built.
        QStringList expected = each.sources + each.existing;
        expected.sort();
        // Hidden files are listed too, so a temporary file with a leading dot would also break the
        // comparison.
        EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        for (const QString& archive : each.existing) {
            QFile old(dir_ + QLatin1Char('/') + archive);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), QByteArray("old"));
        }
    }
}

TEST_F(CompressControllerTest, OneArchiveOfTheSelectionWithOverwriteAndProgress) {
    write(QStringLiteral("x.txt"), "x");
    write(QStringLiteral("y/z.txt"), "z");
    write(QStringLiteral("work.zip"), "old");
    // Format and separation are left as the dialog presents them, so the expected name also shows
    // the defaults: a single zip, named "work" because two entries are selected.
    functionDialogs_.onCompress = [](CompressViewModel& model) {
        EXPECT_EQ(model.targetName(), QStringLiteral("work.zip"));
        return true;
    };
    dialogs_.answers = {0}; // Yes, overwrite
    select({QStringLiteral("x.txt"), QStringLiteral("y")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Overwrite archive?"));
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_EQ(dialogs_.preparations[0]->title(), QStringLiteral("Compressing"));
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Created archive: work.zip"));
    EXPECT_EQ(cursorName(), QStringLiteral("work.zip"));
    const QString archive = dir_ + QStringLiteral("/work.zip");
    // The file held the text "old" before, which is no zip. Passing the test of unzip means that
    // it was really replaced.
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}, dir_).exitCode, 0);
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(CompressControllerTest, AnInvalidNameIsRefusedAndNothingIsWritten) {
    write(QStringLiteral("x.txt"), "x");
    functionDialogs_.onCompress = [](CompressViewModel& model) {
        // The slash would make the name a path into another directory. The flow refuses it with a
        // warning after the dialog is accepted, and no progress window appears.
        model.setTargetName(QStringLiteral("x/y"));
        return true;
    };
    select({QStringLiteral("x.txt")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Compression"));
    EXPECT_EQ(dialogs_.messages[0].text, QStringLiteral("The provided file name is invalid."));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(dialogs_.preparations.isEmpty());
    // The one file left is the source x.txt.
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(CompressControllerTest, CancellingLeavesNoArchive) {
    for (int i = 0; i < 50; ++i)
        write(QStringLiteral("tree/d%1/f.txt").arg(i), "data");
    functionDialogs_.onCompress = [](CompressViewModel&) { return true; };
    // Cancels from the hook for the progress window, so the request is made while the command is
    // still running. The flow has to notice it and leave no partial tree.zip behind.
    dialogs_.onPreparation = [](TransferPreparationViewModel& model) { model.requestCancel(); };
    select({QStringLiteral("tree")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("compress")));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Compression cancelled."));
    EXPECT_FALSE(QFileInfo::exists(dir_ + QStringLiteral("/tree.zip")));
    // A cancel is reported in the status text alone, not as a failure in a message box.
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(CompressControllerTest, PackingProgressTexts) {
    TransferPreparationViewModel model(QStringLiteral("Compressing"));
    // The trailing separator is ignored when the last part is taken for the message, so
    // "/w/dir/file.bin/" gives file.bin, while the details keep the path as it came. 512 of 1024
    // bytes gives 50%, and 2.0 seconds gives 00:02.
    CompressController::updateCompressProgress(&model, {QStringLiteral("/w/dir/file.bin/"), 3, 512}, 10, 1024,
                                               QLatin1Char('/'), 2.0);
    EXPECT_EQ(model.message(), QStringLiteral("File 3 of 10: file.bin"));
    EXPECT_TRUE(
        model.details().startsWith(QStringLiteral("/w/dir/file.bin/\nCompressed 512 B of 1.0 KB (50%)")))
        << model.details().toStdString();
    EXPECT_TRUE(model.details().endsWith(QStringLiteral("Time: 00:02"))) << model.details().toStdString();
    // An empty total shows 100 %.
    CompressController::updateCompressProgress(&model, {QStringLiteral("e"), 1, 0}, 1, 0, QLatin1Char('/'),
                                               0);
    EXPECT_TRUE(model.details().contains(QStringLiteral("(100%)"))) << model.details().toStdString();
    // After a cancel request the texts stay.
    model.requestCancel();
    const QString message = model.message();
    CompressController::updateCompressProgress(&model, {QStringLiteral("other"), 2, 0}, 1, 0,
                                               QLatin1Char('/'), 0);
    EXPECT_EQ(model.message(), message);
    EXPECT_THROW(CompressController::updateCompressProgress(nullptr, {}, 0, 0, QLatin1Char('/'), 0),
                 ArgumentNullException);
}

} // namespace
