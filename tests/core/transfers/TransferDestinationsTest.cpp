/*
 * Checks the decisions made about paths before a transfer starts: the normal form of a path, the
 * destination of each entry, refused targets, ignore rules and the need for a preparation step.
 * Entries and destination paths are passed as parallel lists, and the order of the results is part
 * of what is compared. Most tests use an in-memory file system; the mount tests use local file
 * system objects with an injected mount lookup, so they need no real network mount.
 */
#include "core/transfers/TransferDestinations.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/mounts/MountTable.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qb;
using qb::test::MemoryFileSystem;

namespace {

// The name is the text after the last slash, or the whole path if there is none, since lastIndexOf
// then gives -1. A path ending in a slash would get an empty name. The flag targetIsDir is meant
// for links that point to a directory.
FileEntry entryAt(const QString& path, FileType type = FileType::File, bool targetIsDir = false) {
    FileEntry entry;
    entry.path = path;
    entry.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    entry.fileType = type;
    entry.targetIsDir = targetIsDir;
    return entry;
}

FileEntry directoryAt(const QString& path) {
    return entryAt(path, FileType::Directory);
}

// A file system with "\" paths, for the separator rules of the normal form.
class BackslashFileSystem : public MemoryFileSystem {
public:
    QChar separator() const override { return QLatin1Char('\\'); }
};

// A leading double separator is kept, and a ".." with nothing before it to cancel stays. A path
// that cancels out completely becomes ".", as does the empty one. On the backslash file system a
// forward slash is also read as a separator and is written back as a backslash.
TEST(TransferDestinationsTest, NormalizePathKeepsTheRootAndResolvesDots) {
    MemoryFileSystem slash;
    BackslashFileSystem backslash;
    const struct {
        const IFileSystem* fs;
        const char* path;
        const char* normal;
    } cases[] = {
        {&slash, "/", "/"},
        {&slash, "/a/b/", "/a/b"},
        {&slash, "/a/./b/../c", "/a/c"},
        {&slash, "", "."},
        {&slash, "a/..", "."},
        {&slash, "../x", "../x"},
        {&slash, "//srv/a", "//srv/a"},
        {&backslash, "C:/a/b/", "C:\\a\\b"},
        {&backslash, "\\\\h\\s\\.\\x", "\\\\h\\s\\x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferDestinations::normalizePath(c.fs, QString::fromLatin1(c.path)),
                  QString::fromLatin1(c.normal))
            << c.path;
}

// A path counts as its own descendant, and "/ab" is not below "/a" although the text begins alike.
// Both sides are normalized first: "/a/./b/.." becomes "/a" and so matches the parent "/a".
TEST(TransferDestinationsTest, IsDescendantPathComparesWholeComponents) {
    MemoryFileSystem fs;
    const struct {
        const char* parent;
        const char* path;
        bool descendant;
    } cases[] = {
        {"/a", "/ab", false}, {"/a", "/a/b", true},  {"/a/", "/a/b", true},     {"/", "/x", true},
        {"/a", "/a", true},   {"/a/b", "/a", false}, {"/a", "/a/./b/..", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferDestinations::isDescendantPath(&fs, QString::fromLatin1(c.parent),
                                                         QString::fromLatin1(c.path)),
                  c.descendant)
            << c.parent << " " << c.path;
}

TEST(TransferDestinationsTest, OneEntryGoesIntoAnExistingDirectoryOrTakesANewName) {
    MemoryFileSystem fs;
    fs.addDirectory(QStringLiteral("/x"));
    fs.addDirectory(QStringLiteral("/x/a"));
    const QList<FileEntry> one{directoryAt(QStringLiteral("/src/a"))};
    const CancellationToken none;
    // The existing target already ends in the name of the entry, so the result is not /x/a/a.
    EXPECT_EQ(TransferDestinations::resolveDestinations(one, &fs, QStringLiteral("/x/a"), none),
              QStringList{QStringLiteral("/x/a")});
    // Outer spaces are removed, but the trailing slash is kept in the result.
    EXPECT_EQ(TransferDestinations::resolveDestinations(one, &fs, QStringLiteral(" /x/a/ "), none),
              QStringList{QStringLiteral("/x/a/")});
    EXPECT_EQ(TransferDestinations::resolveDestinations(one, &fs, QStringLiteral("/x"), none),
              QStringList{QStringLiteral("/x/a")});
    // Nothing exists at /y, so the text is taken as the new name of the entry.
    EXPECT_EQ(TransferDestinations::resolveDestinations(one, &fs, QStringLiteral("/y"), none),
              QStringList{QStringLiteral("/y")});
    // The root has to exist to count as a directory; joining must then give "/a" and not "//a".
    fs.addDirectory(QStringLiteral("/"));
    EXPECT_EQ(TransferDestinations::resolveDestinations(one, &fs, QStringLiteral("/"), none),
              QStringList{QStringLiteral("/a")});
}

TEST(TransferDestinationsTest, SeveralEntriesAlwaysJoinTheTextWithTheirNames) {
    MemoryFileSystem fs;
    const QList<FileEntry> two{entryAt(QStringLiteral("/s/f1")), directoryAt(QStringLiteral("/s/d"))};
    // The target does not exist and the names are still appended, unlike with a single entry. The
    // results follow the order of the entries.
    EXPECT_EQ(TransferDestinations::resolveDestinations(two, &fs, QStringLiteral("/missing"), {}),
              (QStringList{QStringLiteral("/missing/f1"), QStringLiteral("/missing/d")}));
    // Several entries get the directory itself as the suggestion, while a single one gets its name
    // added, ready to be changed.
    EXPECT_EQ(TransferDestinations::defaultTarget(two, &fs, QStringLiteral("/t")), QStringLiteral("/t"));
    EXPECT_EQ(TransferDestinations::defaultTarget({two.first()}, &fs, QStringLiteral("/t")),
              QStringLiteral("/t/f1"));
}

// Existence questions fail with the error the test puts in.
class FailingExistsFileSystem : public MemoryFileSystem {
public:
    // Has to be set before the first call of exists, because calling an empty std::function throws
    // std::bad_function_call.
    std::function<void()> thrower;
    bool exists(const QString& path, const CancellationToken& token) override {
        thrower();
        return MemoryFileSystem::exists(path, token);
    }
};

TEST(TransferDestinationsTest, AFailingExistenceCheckMeansNoDirectory) {
    FailingExistsFileSystem fs;
    fs.addDirectory(QStringLiteral("/x"));
    // A file system error is read as "no such directory". The target /x is then taken as a new
    // name and the result is /x instead of /x/a, although the directory was added above.
    fs.thrower = [] {
        throw FileSystemException(FileSystemExceptionKind::AccessDenied, QStringLiteral("/x"),
                                  QStringLiteral("no"));
    };
    EXPECT_FALSE(TransferDestinations::existsDirectory(&fs, QStringLiteral("/x"), {}));
    EXPECT_EQ(TransferDestinations::resolveDestinations({directoryAt(QStringLiteral("/s/a"))}, &fs,
                                                        QStringLiteral("/x"), {}),
              QStringList{QStringLiteral("/x")});
    // Other exceptions are not swallowed and reach the caller.
    fs.thrower = [] { throw InvalidOperationException(QStringLiteral("boom")); };
    EXPECT_THROW(TransferDestinations::existsDirectory(&fs, QStringLiteral("/x"), {}),
                 InvalidOperationException);
    // With the error gone the same directory is found, so the earlier answer came from the
    // exception alone.
    fs.thrower = [] {};
    EXPECT_TRUE(TransferDestinations::existsDirectory(&fs, QStringLiteral("/x"), {}));
}

TEST(TransferDestinationsTest, IgnoreRootsArePairedWithEntries) {
    MemoryFileSystem fs;
    const QList<FileEntry> entries{entryAt(QStringLiteral("/s/f")), directoryAt(QStringLiteral("/s/d")),
                                   entryAt(QStringLiteral("/s/link"), FileType::Symlink, true),
                                   entryAt(QStringLiteral("/o/g"))};
    // The parents of the sources are listed once each, in the order of first use.
    EXPECT_EQ(TransferDestinations::sourceIgnoreRoots(entries, &fs), (QStringList{"/s", "/o"}));
    // Each destination gives its parent, and a directory or a link to one also gives the
    // destination itself. Repeats are kept here. There are four entries but three destinations, so
    // the last entry has no partner and adds nothing.
    EXPECT_EQ(TransferDestinations::destinationIgnoreRoots(entries, {"/t/f", "/t/d", "/t/link"}, &fs),
              (QStringList{"/t", "/t", "/t/d", "/t", "/t/link"}));
}

TEST(TransferDestinationsTest, SameLocationAndIntoItselfAreRefusedOnOneFileSystemOnly) {
    // The messages are compared as English text, so the language is fixed while the test runs.
    test::LanguageScope english("en");
    auto fs = std::make_shared<MemoryFileSystem>();
    auto other = std::make_shared<MemoryFileSystem>();
    const QList<FileEntry> entries{entryAt(QStringLiteral("/s/f")), directoryAt(QStringLiteral("/s/d"))};
    const QString title = QStringLiteral("error.copy");

    // The first pair is fine and the second is refused, so the check must not stop at the first
    // entry. "/s/d/" equals "/s/d" once the trailing slash is dropped.
    const auto same = TransferDestinations::transferTargetError(entries, fs, fs, {"/t/f", "/s/d/"}, title);
    EXPECT_EQ(same, (TransferTargetCheck{true, QStringLiteral("Copy Error"),
                                         QStringLiteral("Cannot copy a file to the same location.")}));
    const auto inside =
        TransferDestinations::transferTargetError(entries, fs, fs, {"/t/f", "/s/d/sub/d"}, title);
    EXPECT_EQ(inside.message, QStringLiteral("Cannot place 'd' into itself or one of its subdirectories."));
    // The same paths on another file system object are different places, so nothing is refused.
    EXPECT_FALSE(
        TransferDestinations::transferTargetError(entries, fs, other, {"/t/f", "/s/d/sub/d"}, title).isError);
    // "/s/dd" only shares its first letters with "/s/d" and is not inside it.
    EXPECT_FALSE(
        TransferDestinations::transferTargetError(entries, fs, fs, {"/t/f", "/s/dd"}, title).isError);
}

TEST(TransferDestinationsTest, ScopedIgnoreReadsEachRootOnceAndAppliesOnlyBelowIt) {
    MemoryFileSystem fs;
    fs.addDirectory(QStringLiteral("/dst"));
    fs.addDirectory(QStringLiteral("/dst/.quillbarrow"));
    fs.addFile(QStringLiteral("/dst/.quillbarrow/.qbignore.txt"), "*.log\n");
    fs.addFile(QStringLiteral("/dst/.quillbarrow/.qbconfig.txt"), "{\"qbignore_default\": true}");
    fs.addDirectory(QStringLiteral("/src"));

    // Three spellings of /dst are passed beside /src, which has no rule files; the files in /dst
    // alone are enough to set both flags.
    const CopyRulesState state =
        TransferDestinations::collectCopyRulesState(&fs, {"/src", "/dst", "/dst/", "/dst/./"}, {});
    EXPECT_EQ(state, (CopyRulesState{true, true}));
    // No predicate is returned when the switch is off, even though /dst has rules, nor when it is
    // on but the root has none. Callers have to test the result before using it.
    EXPECT_FALSE(TransferDestinations::buildScopedIgnore(&fs, {"/dst"}, false, {}));
    EXPECT_FALSE(TransferDestinations::buildScopedIgnore(&fs, {"/src"}, true, {}));

    const PathPredicate ignore =
        TransferDestinations::buildScopedIgnore(&fs, {"/src", "/dst", "/dst/"}, true, {});
    ASSERT_TRUE(ignore);
    EXPECT_TRUE((*ignore)(QStringLiteral("/dst/a.log")));
    // The pattern would fit this name, but the path is outside the root the rule came from.
    EXPECT_FALSE((*ignore)(QStringLiteral("/elsewhere/a.log")));
    EXPECT_FALSE((*ignore)(QStringLiteral("/dst/a.txt")));

    const QList<FileEntry> entries{entryAt(QStringLiteral("/src/a.log")),
                                   entryAt(QStringLiteral("/src/b.txt"))};
    // The predicate covers only paths below /dst, so a.log is dropped because of its destination,
    // not its source. The entry and its destination path go together, which keeps the two lists
    // paired.
    const FilteredTransfer kept =
        TransferDestinations::filterIgnored(entries, {"/dst/a.log", "/dst/b.txt"}, {}, ignore);
    EXPECT_EQ(kept.entries, QList<FileEntry>{entries[1]});
    EXPECT_EQ(kept.destinationPaths, QStringList{QStringLiteral("/dst/b.txt")});
}

TEST(TransferDestinationsTest, PreparationIsNeededForLocalPathsOnNetworkMounts) {
    auto local = std::make_shared<LocalFileSystem>();
    auto memory = std::make_shared<MemoryFileSystem>();
    // The lookup is replaced by one that puts paths beginning with /net on nfs and all others on
    // ext4.
    MountTable mounts([](const QString& path) -> std::optional<MountInfo> {
        MountInfo info;
        info.mountPoint =
            path.startsWith(QStringLiteral("/net")) ? QStringLiteral("/net") : QStringLiteral("/");
        info.fileSystemType =
            path.startsWith(QStringLiteral("/net")) ? QStringLiteral("nfs") : QStringLiteral("ext4");
        return info;
    });
    EXPECT_FALSE(TransferDestinations::needsPreparation(local, local, {"/home/a"}, {"/tmp/a"}, mounts));
    EXPECT_TRUE(TransferDestinations::needsPreparation(local, local, {"/home/a"}, {"/net/a"}, mounts));
    EXPECT_TRUE(TransferDestinations::needsPreparation(local, memory, {"/net/a"}, {"/x"}, mounts));
    // The paths look like the network mount but belong to the in-memory file system, so the mount
    // table has no bearing on them.
    EXPECT_FALSE(TransferDestinations::needsPreparation(memory, memory, {"/net/a"}, {"/net/b"}, mounts));
}

TEST(TransferDestinationsTest, AMountTableThatCannotBeReadShowsThePreparationAndSaysWhy) {
    QTemporaryDir directory;
    TransferLog log(directory.filePath(QStringLiteral("transfers.log")));
    auto local = std::make_shared<LocalFileSystem>();
    // A lookup that throws must not end the check. The answer becomes true, although these two
    // paths needed no preparation with a working table.
    MountTable broken([](const QString&) -> std::optional<MountInfo> {
        throw InvalidDataException(QStringLiteral("mountinfo unreadable"));
    });
    EXPECT_TRUE(TransferDestinations::needsPreparation(local, local, {"/home/a"}, {"/tmp/a"}, broken, &log));
    QFile file(log.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only the end of the entry is compared, so whatever the log puts in front does not matter.
    // The entry must already be in the file while the log object is still alive.
    EXPECT_TRUE(
        file.readAll().trimmed().endsWith("[warning] mount table not readable: mountinfo unreadable"));
}

} // namespace
