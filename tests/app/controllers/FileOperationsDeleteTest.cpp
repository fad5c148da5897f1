/*
 * Calls the controller's static helpers directly, with no window, dialog or coroutine: the name
 * check, the list of names in the delete question and the recursive delete walk. The walk runs on
 * a real folder where symbolic links matter and on an in-memory file system where entries vanish
 * or the token is cancelled. It reports paths through a callback and adds its count to a state the
 * caller owns, so one state can span several calls.
 */
#include "app/controllers/FileOperationsController.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "support/MemoryFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// Asks the file system for the entry, so its kind is the real one. A path that does not exist is
// built with named() instead.
FileEntry entryOf(IFileSystem& fs, const QString& path) {
    return fs.stat(path, {});
}

// Another program removes one file just before we delete it.
class VanishingFileSystem : public test::MemoryFileSystem {
public:
    QString vanishing;
    // The entry is really removed before the error is thrown, so the caller sees what it would
    // after losing the race: NotFound, and nothing on the disk. Clearing the path first limits the
    // failure to a single deletion.
    void deletePath(const QString& path, const CancellationToken& token) override {
        MemoryFileSystem::deletePath(path, token);
        if (path == vanishing) {
            vanishing.clear();
            throw FileSystemException(FileSystemExceptionKind::NotFound, path, QStringLiteral("gone"));
        }
    }
};

// Only the name and the path are set; the other fields keep their defaults.
FileEntry named(const QString& name, const QString& path) {
    FileEntry entry;
    entry.name = name;
    entry.path = path;
    return entry;
}

QList<FileEntry> namedEntries(int count) {
    QList<FileEntry> entries;
    for (int i = 1; i <= count; ++i)
        entries.append(named(QStringLiteral("f%1").arg(i), QStringLiteral("/p/f%1").arg(i)));
    return entries;
}

TEST(FileOperationsDeleteTest, NameCheckRefusesDotsAndSeparatorsOnly) {
    // Dots are refused only when they are the whole name, so "..." and "x.." pass. The empty name
    // passes too, so a caller has to deal with it separately.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {{".", false},  {"..", false},     {"a/b", false}, {"a\\b", false}, {"/", false},
                 {"...", true}, {".hidden", true}, {"a b", true},  {"", true},      {"x..", true}};
    for (const auto& c : cases)
        EXPECT_EQ(FileOperationsController::isValidEntryName(QString::fromUtf8(c.name)), c.valid) << c.name;
}

TEST(FileOperationsDeleteTest, DeleteNamesListTenAndCountTheRest) {
    // Exactly ten names still fit: ten lines and no tail. With eleven, the last name is replaced
    // by a count, 11 - 10 = 1.
    const QString ten = FileOperationsController::formatDeleteNames(namedEntries(10));
    EXPECT_EQ(ten.split(QLatin1Char('\n')).size(), 10);
    EXPECT_FALSE(ten.contains(QStringLiteral("...")));
    const QString eleven = FileOperationsController::formatDeleteNames(namedEntries(11));
    EXPECT_TRUE(eleven.endsWith(QStringLiteral("f10\n... (+1)"))) << eleven.toStdString();
    EXPECT_FALSE(eleven.contains(QStringLiteral("f11")));
}

TEST(FileOperationsDeleteTest, ALinkToADirectoryIsRemovedAndItsTargetSurvives) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inner")));
    QFile file(target + QStringLiteral("/inner/keep.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree));
    ASSERT_TRUE(QFile::link(target, tree + QStringLiteral("/link")));
    // One link is met inside the walk and this one is chosen directly, as the two may take
    // different ways through the code.
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral("toplink"))));

    LocalFileSystem fs;
    FileOperationsController::DeleteState state;
    QStringList shown;
    const auto progress = [&](qint32, const QString& path) { shown.append(path); };
    FileOperationsController::deleteEntryWithProgress(fs, entryOf(fs, tree), progress, state, true, {});
    FileOperationsController::deleteEntryWithProgress(
        fs, entryOf(fs, dir.filePath(QStringLiteral("toplink"))), progress, state, true, {});
    EXPECT_FALSE(QFileInfo::exists(tree));
    // exists() follows a link to its target, so the link itself is asked about instead.
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("toplink"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/inner/keep.txt")));
    // The tree, the link inside it and the top link make 3. Following a link would also have
    // counted "inner" and keep.txt.
    EXPECT_EQ(state.count.load(), 3);
    // A directory is announced before its contents, although it can only be removed after them.
    EXPECT_EQ(shown,
              (QStringList{tree, tree + QStringLiteral("/link"), dir.filePath(QStringLiteral("toplink"))}));
}

TEST(FileOperationsDeleteTest, EntriesVanishingBelowAChosenDirectoryAreSkippedButAMissingChoiceFails) {
    VanishingFileSystem fs;
    fs.addDirectory(QStringLiteral("/d"));
    fs.addFile(QStringLiteral("/d/gone.txt"));
    fs.addFile(QStringLiteral("/d/stays.txt"));
    fs.vanishing = QStringLiteral("/d/gone.txt");
    FileOperationsController::DeleteState state;
    // The progress callback may be empty; the walk then reports nothing.
    FileOperationsController::deleteEntryWithProgress(fs, entryOf(fs, QStringLiteral("/d")), {}, state, true,
                                                      {});
    EXPECT_FALSE(fs.exists(QStringLiteral("/d"), {}));
    // Three entries are gone but only two are counted, stays.txt and the directory: the one that
    // vanished was not this walk's work.
    EXPECT_EQ(state.count.load(), 2);

    // The user chose this entry, so its absence is an error and is not skipped.
    const FileEntry missing = named(QStringLiteral("nope"), QStringLiteral("/nope"));
    EXPECT_THROW(FileOperationsController::deleteEntryWithProgress(fs, missing, {}, state, true, {}),
                 FileSystemException);
}

TEST(FileOperationsDeleteTest, ACancelledTokenStopsBeforeDeletingAnything) {
    test::MemoryFileSystem fs;
    fs.addFile(QStringLiteral("/f"));
    // The token is cancelled before the call, so the walk has to notice it before its first
    // deletion.
    CancellationSource source;
    source.cancel();
    FileOperationsController::DeleteState state;
    EXPECT_THROW(FileOperationsController::deleteEntryWithProgress(fs, entryOf(fs, QStringLiteral("/f")), {},
                                                                   state, true, source.token()),
                 OperationCanceled);
    EXPECT_TRUE(fs.exists(QStringLiteral("/f"), {}));
}

} // namespace
