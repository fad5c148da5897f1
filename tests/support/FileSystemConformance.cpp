/*
 * One set of googletest cases runs against each registered file system, so that all of them keep
 * the same contract. Registration fills a list, the instantiation at the end turns it into test
 * parameters, and SetUp has the target build a fixture that supplies the file system and a root
 * folder. The cases act through fs_ below that root and use the fixture for what the interface
 * does not offer, such as links, modes and special files. Where file systems may differ, the
 * fixture's answers and its protocol() facts choose the expected result or skip the case.
 */
#include "FileSystemConformance.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "support/Unprivileged.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qb::test {

namespace {

// A static inside a function is built on first use, so static initialisers in other source files
// can register targets whatever order they run in.
std::vector<FileSystemConformanceTarget>& targets() {
    static std::vector<FileSystemConformanceTarget> list;
    return list;
}

// Bytes that depend on their position, so a shifted or repeated block shows up in a comparison.
// The first term alone would repeat every 256 bytes; i / 251 breaks that: byte 0 is 0, while byte
// 256 is (1792 + 1) & 0xff = 1.
QByteArray pattern(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// Turns the expected exception into a value for EXPECT_EQ. Exceptions of other types pass through
// and fail the test by themselves.
template <typename Call> FileSystemExceptionKind kindOf(Call&& call) {
    try {
        call();
    } catch (const FileSystemException& error) {
        return error.kind();
    }
    // ADD_FAILURE and not FAIL, since FAIL returns without a value and so cannot be used in a
    // function that has a result. The kind returned next is a mere filler; the test has failed
    // already.
    ADD_FAILURE() << "expected a FileSystemException";
    return FileSystemExceptionKind::ConnectionFailed;
}

template <typename Call> QString messageOf(Call&& call) {
    try {
        call();
    } catch (const FileSystemException& error) {
        return error.message();
    }
    ADD_FAILURE() << "expected a FileSystemException";
    return {};
}

} // namespace

// Makes a socket file at the path and leaves it there: closing the descriptor does not remove the
// name that bind created.
bool FileSystemConformanceFixture::bindUnixSocket(const QByteArray& localPath) {
    sockaddr_un address{};
    // The comparison keeps one byte for the terminating zero, which the zeroed structure provides.
    // With the 108 bytes of Linux the longest path is 107 bytes. Longer ones are reported as not
    // possible instead of being cut to another name.
    if (size_t(localPath.size()) >= sizeof address.sun_path)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, localPath.constData(), size_t(localPath.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The constant result lets a call initialise a static variable, which is how a target can get on
// the list before the tests are set up.
bool registerFileSystemConformance(FileSystemConformanceTarget target) {
    targets().push_back(std::move(target));
    return true;
}

// Each test gets a new fixture, so files left by one case are not met by the next.
void FileSystemConformance::SetUp() {
    fixture_ = GetParam().make();
    fs_ = fixture_->fileSystem();
    root_ = fixture_->root();
}

// The file system is let go before the fixture that supplied it and its root.
void FileSystemConformance::TearDown() {
    fs_.reset();
    fixture_.reset();
}

// Joined by the file system under test, so the path gets that system's own separator.
QString FileSystemConformance::path(const QString& name) const {
    return fs_->join(root_, {name});
}

QString FileSystemConformance::path(const QStringList& names) const {
    return fs_->join(root_, names);
}

void FileSystemConformance::write(const QString& fullPath, const QByteArray& content) {
    fs_->writeFile(fullPath, content, {}, none_);
}

// Hidden names are included, so leftovers starting with a dot are seen too. Sorted because the
// cases do not rely on listing order.
QStringList FileSystemConformance::names(const QString& directory) {
    QStringList result;
    for (const FileEntry& entry : fs_->list(directory, true, none_))
        result.append(entry.name);
    result.sort();
    return result;
}

void FileSystemConformance::runUnprivileged() {
    // The shared re-run gives the other user a temporary folder it can write: the one
    // this run was given may be closed to it.
    runCurrentTestUnprivileged();
}

TEST_P(FileSystemConformance, WrittenBytesReadBackWholeAndInRanges) {
    const QString file = path(QStringLiteral("data.bin"));
    const QByteArray content = pattern(50);
    write(file, content);
    EXPECT_EQ(fs_->readFile(file, {}, none_), content);

    struct Case {
        qint64 offset;
        qint32 count;
        QByteArray expected;
    };
    // The file has 50 bytes. A range is cut at the end (10, 100 gives the last 40), is empty at or
    // past the end, and is empty for a count of zero or less. A negative offset counts as 0, so
    // -5, 3 gives bytes 0 to 2. The last row ends exactly at the end of the file.
    const Case cases[] = {
        {10, 100, content.mid(10)},
        {50, 10, {}},
        {60, 10, {}},
        {0, 0, {}},
        {5, -1, {}},
        {-5, 3, content.left(3)},
        {48, 2, content.mid(48)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fs_->readFileRange(file, c.offset, c.count, none_), c.expected)
            << "offset " << c.offset << " count " << c.count;
    // A count of zero never opens the file, so even a missing one gives no bytes.
    EXPECT_TRUE(fs_->readFileRange(path(QStringLiteral("missing")), 0, 0, none_).isEmpty());
    // One byte is enough to make the file needed, so here the missing path must be reported.
    EXPECT_EQ(kindOf([&] { fs_->readFileRange(path(QStringLiteral("missing")), 0, 1, none_); }),
              FileSystemExceptionKind::NotFound);
    EXPECT_EQ(kindOf([&] { fs_->readFile(path(QStringLiteral("missing")), {}, none_); }),
              FileSystemExceptionKind::NotFound);
}

TEST_P(FileSystemConformance, WritingCreatesParentsReplacesWholeFileAndReportsProgress) {
    const QString file = path({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("f.txt")});
    // Written into two folders that do not exist yet. The 1000 bytes are there to be replaced by
    // 5: a write that did not cut the file would leave 995 old bytes behind.
    write(file, pattern(1000));
    QList<BytesProgress> reports;
    const QByteArray shorter("short");
    fs_->writeFile(
        file, shorter, [&](const BytesProgress& p) { reports.append(p); }, none_);
    EXPECT_EQ(fs_->readFile(file, {}, none_), shorter);
    ASSERT_FALSE(reports.isEmpty());
    // However many reports arrive, the last must show the write as finished, with both numbers at
    // the 5 bytes of the content.
    EXPECT_EQ(reports.last(), (BytesProgress{5, 5}));

    reports.clear();
    // An empty write is still a write: it must bring the file from 5 bytes to 0 and not be skipped
    // for want of data.
    fs_->writeFile(
        file, QByteArray(), [&](const BytesProgress& p) { reports.append(p); }, none_);
    EXPECT_TRUE(fs_->readFile(file, {}, none_).isEmpty());
    EXPECT_EQ(fs_->stat(file, none_).size, 0);
    // Only the file itself is left: no temporary sibling survives a write.
    EXPECT_EQ(names(fs_->parent(file)), QStringList{QStringLiteral("f.txt")});
}

TEST_P(FileSystemConformance, StatDescribesEntriesAndMissingPaths) {
    const QString file = path(QStringLiteral("Photo.JPG"));
    write(file, pattern(123));
    const FileEntry entry = fs_->stat(file, none_);
    EXPECT_EQ(entry.name, QStringLiteral("Photo.JPG"));
    EXPECT_EQ(entry.path, file);
    EXPECT_EQ(entry.size, 123);
    EXPECT_EQ(entry.fileType, FileType::File);
    EXPECT_TRUE(entry.modified.has_value());
    // The extension is lowered and keeps its dot, while the name above keeps its spelling.
    EXPECT_EQ(entry.extension(), QStringLiteral(".jpg"));

    const QString directory = path(QStringLiteral("dir"));
    fs_->createDirectory(directory, none_);
    const FileEntry dirEntry = fs_->stat(directory, none_);
    EXPECT_EQ(dirEntry.fileType, FileType::Directory);
    // Directories report 0, not the space that their own entries take on disk.
    EXPECT_EQ(dirEntry.size, 0);

    EXPECT_EQ(kindOf([&] { fs_->stat(path(QStringLiteral("missing")), none_); }),
              FileSystemExceptionKind::NotFound);
    // The same missing path throws from stat but is an ordinary answer for tryStat, exists and
    // isDirectory.
    EXPECT_FALSE(fs_->tryStat(path(QStringLiteral("missing")), none_).has_value());
    EXPECT_TRUE(fs_->exists(file, none_));
    EXPECT_TRUE(fs_->exists(directory, none_));
    EXPECT_FALSE(fs_->exists(path(QStringLiteral("missing")), none_));
    EXPECT_TRUE(fs_->isDirectory(directory, none_));
    EXPECT_FALSE(fs_->isDirectory(file, none_));
    EXPECT_FALSE(fs_->isDirectory(path(QStringLiteral("missing")), none_));
}

TEST_P(FileSystemConformance, ListingLeavesOutExactlyDotNamesUnlessAskedAndCounts) {
    write(path(QStringLiteral(".hidden")), "h");
    write(path(QStringLiteral("visible")), "v");
    // Ends with a dot instead of starting with one, so it must stay visible: just a leading dot
    // hides a name.
    write(path(QStringLiteral("x.")), "x");
    fs_->createDirectory(path(QStringLiteral(".config")), none_);

    QStringList shown;
    for (const FileEntry& entry : fs_->list(root_, false, none_))
        shown.append(entry.name);
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("visible"), QStringLiteral("x.")}));

    QList<qint64> counts;
    const auto all = fs_->list(
        root_, true, [&](const qint64& n) { counts.append(n); }, none_);
    EXPECT_EQ(all.size(), 4);
    for (const FileEntry& entry : all)
        EXPECT_EQ(entry.isHidden, entry.name.startsWith(QLatin1Char('.'))) << entry.name.toStdString();
    // A file system may list without reporting counts, but if it reports, the last count must be
    // the full 4.
    if (!counts.isEmpty()) {
        EXPECT_EQ(counts.last(), 4);
    }
    EXPECT_EQ(kindOf([&] { fs_->list(path(QStringLiteral("missing")), true, none_); }),
              FileSystemExceptionKind::NotFound);
}

TEST_P(FileSystemConformance, CreatingDirectoriesMakesParentsAndRefusesFiles) {
    const QString deep = path({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    fs_->createDirectory(deep, none_);
    EXPECT_TRUE(fs_->isDirectory(deep, none_));
    // Creating a directory that is already there is no error; a file of that name, tested below,
    // is.
    fs_->createDirectory(deep, none_);
    const QString file = path(QStringLiteral("file"));
    write(file, "1");
    EXPECT_EQ(kindOf([&] { fs_->createDirectory(file, none_); }), FileSystemExceptionKind::AlreadyExists);
}

TEST_P(FileSystemConformance, DeletingRemovesTreesAndLinksButNeverLinkTargets) {
    const QString tree = path(QStringLiteral("tree"));
    write(fs_->join(tree, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c.txt")}), "c");
    write(fs_->join(tree, {QStringLiteral("top.txt")}), "t");
    const QString kept = path(QStringLiteral("kept"));
    write(fs_->join(kept, {QStringLiteral("inside.txt")}), "i");
    // The link sits inside the tree to be deleted and points out of it. Deletion must remove the
    // link without entering it, or inside.txt in the other folder would be lost. The result also
    // tells whether links can be made here at all.
    const bool links = fixture_->makeSymlink(fs_->join(tree, {QStringLiteral("to-kept")}), kept);

    fs_->deletePath(tree, none_);
    EXPECT_FALSE(fs_->exists(tree, none_));
    EXPECT_TRUE(fs_->exists(fs_->join(kept, {QStringLiteral("inside.txt")}), none_));

    if (links) {
        const QString link = path(QStringLiteral("link-to-kept"));
        ASSERT_TRUE(fixture_->makeSymlink(link, kept));
        // Now the link is itself the path to delete, which must not be resolved to its target
        // first.
        fs_->deletePath(link, none_);
        EXPECT_FALSE(fs_->tryStat(link, none_).has_value());
        EXPECT_TRUE(fs_->exists(fs_->join(kept, {QStringLiteral("inside.txt")}), none_));
        const QString dangling = path(QStringLiteral("dangling"));
        ASSERT_TRUE(fixture_->makeSymlink(dangling, path(QStringLiteral("nowhere"))));
        // The target does not exist, so an implementation that follows the link would report
        // NotFound and leave the link in place.
        fs_->deletePath(dangling, none_);
        EXPECT_THAT(names(root_), ::testing::Not(::testing::Contains(QStringLiteral("dangling"))));
    }
    const QString missing = path(QStringLiteral("missing"));
    EXPECT_EQ(kindOf([&] { fs_->deletePath(missing, none_); }), FileSystemExceptionKind::NotFound);
}

TEST_P(FileSystemConformance, RenamingReplacesFilesButNotDirectories) {
    const QString a = path(QStringLiteral("a.txt"));
    const QString b = path(QStringLiteral("b.txt"));
    write(a, "new");
    write(b, "old");
    fs_->rename(a, b, none_);
    EXPECT_FALSE(fs_->exists(a, none_));
    EXPECT_EQ(fs_->readFile(b, {}, none_), QByteArray("new"));

    const QString first = path(QStringLiteral("first"));
    const QString second = path(QStringLiteral("second"));
    write(fs_->join(first, {QStringLiteral("1")}), "1");
    write(fs_->join(second, {QStringLiteral("2")}), "2");
    // Unlike a file, an existing directory is not replaced, and the refusal must leave both trees
    // complete.
    EXPECT_EQ(kindOf([&] { fs_->rename(first, second, none_); }), FileSystemExceptionKind::AlreadyExists);
    EXPECT_TRUE(fs_->exists(fs_->join(first, {QStringLiteral("1")}), none_));
    EXPECT_TRUE(fs_->exists(fs_->join(second, {QStringLiteral("2")}), none_));

    const QString third = path(QStringLiteral("third"));
    // The same directory moves with its content once the new name is free.
    fs_->rename(first, third, none_);
    EXPECT_TRUE(fs_->exists(fs_->join(third, {QStringLiteral("1")}), none_));
    EXPECT_EQ(kindOf([&] { fs_->rename(path(QStringLiteral("missing")), third, none_); }),
              FileSystemExceptionKind::NotFound);
}

TEST_P(FileSystemConformance, CaseOnlyRenameNeverDestroysAnotherFile) {
    const QString lower = path(QStringLiteral("a"));
    const QString upper = path(QStringLiteral("A"));
    write(lower, "lower");
    // With just "a" written, finding "A" shows that the volume ignores case, so both spellings
    // mean one file.
    if (fs_->exists(upper, none_)) {
        // One name on a case-insensitive volume: the rename only changes the spelling.
        fs_->rename(lower, upper, none_);
        EXPECT_EQ(names(root_), QStringList{QStringLiteral("A")});
        EXPECT_EQ(fs_->readFile(upper, {}, none_), QByteArray("lower"));
        return;
    }
    write(upper, "upper");
    // On a case-sensitive volume these are two files. The rename may refuse with AlreadyExists or
    // return, but the contents checked below must be untouched either way, though an ordinary
    // rename onto another file replaces it.
    try {
        fs_->rename(lower, upper, none_);
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AlreadyExists);
    }
    EXPECT_EQ(fs_->readFile(lower, {}, none_), QByteArray("lower"));
    EXPECT_EQ(fs_->readFile(upper, {}, none_), QByteArray("upper"));
}

TEST_P(FileSystemConformance, RenamingAcrossVolumesFailsWithCrossDeviceText) {
    const auto other = fixture_->otherVolumeRoot();
    if (!other)
        GTEST_SKIP() << "this file system has no second volume";
    const QString source = path(QStringLiteral("moving.txt"));
    write(source, "m");
    const QString destination = fs_->join(*other, {QStringLiteral("moved.txt")});
    try {
        fs_->rename(source, destination, none_);
        FAIL() << "a rename across volumes must not succeed";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::IoError);
        EXPECT_EQ(error.path(), source);
        // The exact text is part of the contract, with both paths in source-to-destination order,
        // while path() names the source alone.
        EXPECT_EQ(error.message(),
                  QStringLiteral("Cross-device link: ") + source + QStringLiteral(" -> ") + destination);
    }
    // A refused move must not be half done: the source stays and nothing appears at the
    // destination.
    EXPECT_TRUE(fs_->exists(source, none_));
    EXPECT_FALSE(fs_->exists(destination, none_));
}

TEST_P(FileSystemConformance, OverwritingKeepsTheTargetsPermissions) {
    const QString file = path(QStringLiteral("secret.txt"));
    write(file, "first");
    // The call both sets the mode and finds out whether the file system has modes at all.
    if (!fixture_->setMode(file, 0600))
        GTEST_SKIP() << "this file system has no permission bits";
    // A write that goes through a new file and a rename would bring that file's default mode
    // along; the owner-only mode must outlast it.
    write(file, "second");
    EXPECT_EQ(fs_->stat(file, none_).permissions, QStringLiteral("rw-------"));

    const QString source = path(QStringLiteral("source.txt"));
    write(source, "copied");
    // The source is given a wider mode than the target, so the check below tells whether the copy
    // kept the target's 0600 or carried 0644 over.
    ASSERT_TRUE(fixture_->setMode(source, 0644));
    fs_->copy(source, fs_, file, {}, none_);
    EXPECT_EQ(fs_->readFile(file, {}, none_), QByteArray("copied"));
    EXPECT_EQ(fs_->stat(file, none_).permissions, QStringLiteral("rw-------"));
}

TEST_P(FileSystemConformance, CopiesFilesAndTreesWithProgress) {
    // 3145745 bytes: large enough for several chunks, and an odd number, so a copy in even-sized
    // blocks ends with a partial one.
    const QByteArray content = pattern(3 * 1024 * 1024 + 17);
    const QString source = path(QStringLiteral("big.bin"));
    write(source, content);
    const QString target = path(QStringLiteral("copy.bin"));
    QList<BytesProgress> reports;
    fs_->copy(
        source, fs_, target, [&](const BytesProgress& p) { reports.append(p); }, none_);
    EXPECT_EQ(fs_->readFile(target, {}, none_), content);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), (BytesProgress{content.size(), content.size()}));

    const QString tree = path(QStringLiteral("tree"));
    write(fs_->join(tree, {QStringLiteral("sub"), QStringLiteral("deep.txt")}), "deep");
    write(fs_->join(tree, {QStringLiteral(".dot")}), "dot");
    // An empty folder has no file whose writing would create it as a parent, so the copy has to
    // make it explicitly. The dot file checks that copying uses the full listing.
    fs_->createDirectory(fs_->join(tree, {QStringLiteral("empty")}), none_);
    const QString treeCopy = path(QStringLiteral("tree-copy"));
    fs_->copy(tree, fs_, treeCopy, {}, none_);
    EXPECT_EQ(
        fs_->readFile(fs_->join(treeCopy, {QStringLiteral("sub"), QStringLiteral("deep.txt")}), {}, none_),
        QByteArray("deep"));
    EXPECT_EQ(fs_->readFile(fs_->join(treeCopy, {QStringLiteral(".dot")}), {}, none_), QByteArray("dot"));
    EXPECT_TRUE(fs_->isDirectory(fs_->join(treeCopy, {QStringLiteral("empty")}), none_));
    // A missing target file system is a caller's mistake, reported with a different exception type
    // from file system errors.
    EXPECT_THROW(fs_->copy(source, nullptr, target, {}, none_), ArgumentNullException);
}

TEST_P(FileSystemConformance, CancelledCopyLeavesTargetAndNoTemporaryFile) {
    const QString source = path(QStringLiteral("big.bin"));
    write(source, pattern(4 * 1024 * 1024));
    const QString directory = path(QStringLiteral("out"));
    const QString target = fs_->join(directory, {QStringLiteral("target.bin")});
    write(target, "previous");
    // Taken before the copy, so any name that is there afterwards and not here is a leftover of
    // the cancelled copy.
    const QStringList before = names(directory);

    CancellationSource source_;
    int reports = 0;
    // The copy is cancelled from inside its own progress callback, when it is already under way.
    // It must end with OperationCanceled, not with a finished copy or a file system error.
    EXPECT_THROW(fs_->copy(
                     source, fs_, target,
                     [&](const BytesProgress&) {
                         ++reports;
                         source_.cancel();
                     },
                     source_.token()),
                 OperationCanceled);
    EXPECT_EQ(names(directory), before);
    // The old content must survive whole, so the target may not be emptied or written in place
    // while a copy can still be cancelled.
    EXPECT_EQ(fs_->readFile(target, {}, none_), QByteArray("previous"));

    // A token cancelled beforehand must stop the copy before it creates anything, so not even an
    // empty "never" may appear.
    CancellationSource already;
    already.cancel();
    EXPECT_THROW(fs_->copy(source, fs_, fs_->join(directory, {QStringLiteral("never")}), {}, already.token()),
                 OperationCanceled);
    EXPECT_EQ(names(directory), before);
}

TEST_P(FileSystemConformance, ModifiedTimeIsSetAndReadBack) {
    if (!fixture_->canSetModifiedTime())
        GTEST_SKIP() << "this file system takes no modification times";
    const QString file = path(QStringLiteral("dated.txt"));
    write(file, "d");
    // The text has no zone, so Qt reads it as local time. The comparison below uses seconds since
    // the epoch, which leaves out both the zone of the returned value and fractions that a file
    // system may not store.
    const QDateTime time = QDateTime::fromString(QStringLiteral("2021-03-04T05:06:07"), Qt::ISODate);
    fs_->setModifiedTime(file, time, none_);
    const auto modified = fs_->stat(file, none_).modified;
    ASSERT_TRUE(modified.has_value());
    EXPECT_EQ(modified->toSecsSinceEpoch(), time.toSecsSinceEpoch());
    EXPECT_EQ(kindOf([&] { fs_->setModifiedTime(path(QStringLiteral("missing")), time, none_); }),
              FileSystemExceptionKind::NotFound);
}

TEST_P(FileSystemConformance, LinksAreListedWithTargetFactsAndWrittenThrough) {
    const QString directory = path(QStringLiteral("real-dir"));
    write(fs_->join(directory, {QStringLiteral("x")}), "x");
    const QString file = path(QStringLiteral("real.txt"));
    write(file, "12345");
    // The first link doubles as the test for support; once it works, failing to make the others is
    // an error and no reason to skip.
    if (!fixture_->makeSymlink(path(QStringLiteral("dir-link")), directory))
        GTEST_SKIP() << "this file system has no symbolic links";
    ASSERT_TRUE(fixture_->makeSymlink(path(QStringLiteral("file-link")), file));
    ASSERT_TRUE(fixture_->makeSymlink(path(QStringLiteral("dangling")), path(QStringLiteral("nowhere"))));

    // Kept by name, as the listing order is not fixed. value() gives a default entry for a missing
    // name, so the type checks fail instead of crashing.
    QHash<QString, FileEntry> byName;
    for (const FileEntry& entry : fs_->list(root_, true, none_))
        byName.insert(entry.name, entry);
    const FileEntry dirLink = byName.value(QStringLiteral("dir-link"));
    const FileEntry fileLink = byName.value(QStringLiteral("file-link"));
    EXPECT_EQ(dirLink.fileType, FileType::Symlink);
    EXPECT_EQ(fileLink.fileType, FileType::Symlink);
    EXPECT_FALSE(fileLink.targetIsDir);
    // Two models are allowed: links shown as they are stored, or links resolved to facts about
    // their target. In both the type stays Symlink.
    if (fixture_->protocol().linksAsStored) {
        // The link itself: no directory to enter, a dangling one listed and found.
        EXPECT_FALSE(dirLink.targetIsDir);
        EXPECT_FALSE(dirLink.isDir());
        ASSERT_TRUE(byName.contains(QStringLiteral("dangling")));
        EXPECT_EQ(byName.value(QStringLiteral("dangling")).fileType, FileType::Symlink);
        const auto dangling = fs_->tryStat(path(QStringLiteral("dangling")), none_);
        ASSERT_TRUE(dangling.has_value());
        EXPECT_EQ(dangling->fileType, FileType::Symlink);
        // A link text a server sends names the target as the link holds it.
        if (dirLink.linkTarget && !dirLink.linkTarget->isEmpty()) {
            EXPECT_TRUE(dirLink.linkTarget->endsWith(QStringLiteral("real-dir")))
                << dirLink.linkTarget->toStdString();
        }
    } else {
        // In the resolved model a link is described by its target, so one without a target is left
        // out of listings and lookups. The directory link can be entered and has size 0; the file
        // link has the 5 bytes of "12345".
        EXPECT_FALSE(byName.contains(QStringLiteral("dangling")));
        EXPECT_TRUE(dirLink.targetIsDir);
        EXPECT_TRUE(dirLink.isDir());
        EXPECT_EQ(dirLink.size, 0);
        EXPECT_EQ(dirLink.linkTarget, std::optional<QString>(directory));
        EXPECT_EQ(fileLink.size, 5);
        EXPECT_FALSE(fs_->tryStat(path(QStringLiteral("dangling")), none_).has_value());
    }

    // Writing to the link must change real.txt and leave the link a link. Renaming a temporary
    // file over the link's own path would turn it into a regular file and leave the target
    // unchanged.
    fs_->writeFile(path(QStringLiteral("file-link")), "through", {}, none_);
    EXPECT_EQ(fs_->readFile(file, {}, none_), QByteArray("through"));
    EXPECT_EQ(fs_->stat(path(QStringLiteral("file-link")), none_).fileType, FileType::Symlink);
}

TEST_P(FileSystemConformance, SpecialFilesAreListedAsOtherAndDanglingLinksLeftOut) {
    const bool fifo = fixture_->makeFifo(path(QStringLiteral("pipe")));
    const bool socket = fixture_->makeSocket(path(QStringLiteral("socket")));
    const bool dangling =
        fixture_->makeSymlink(path(QStringLiteral("dangling")), path(QStringLiteral("gone")));
    // Each kind may be unsupported by itself, so the case is skipped when none could be made, and
    // each check below depends on its own flag.
    if (!fifo && !socket && !dangling)
        GTEST_SKIP() << "this file system has no special files";
    write(path(QStringLiteral("plain")), "p");
    const auto protocol = fixture_->protocol();
    // Some protocols cannot tell a pipe or socket from a regular file; for those the expected type
    // is File.
    const FileType special = protocol.specialFilesAsFiles ? FileType::File : FileType::Other;

    QHash<QString, FileEntry> byName;
    for (const FileEntry& entry : fs_->list(root_, true, none_))
        byName.insert(entry.name, entry);
    EXPECT_TRUE(byName.contains(QStringLiteral("plain")));
    if (fifo) {
        EXPECT_EQ(byName.value(QStringLiteral("pipe"), FileEntry{}).fileType, special);
    }
    if (socket) {
        EXPECT_EQ(byName.value(QStringLiteral("socket"), FileEntry{}).fileType, special);
    }
    // The link must be listed exactly when it could be made and links are shown as stored; in the
    // other model it must be absent.
    EXPECT_EQ(byName.contains(QStringLiteral("dangling")), dangling && protocol.linksAsStored);
    // Reading is left out where the protocol says that a pipe would block the server.
    if (fifo && !protocol.fifoBlocksTheServer) {
        // Reading a FIFO would wait for a writer that never comes.
        EXPECT_EQ(kindOf([&] { fs_->readFile(path(QStringLiteral("pipe")), {}, none_); }),
                  FileSystemExceptionKind::IoError);
    }
}

TEST_P(FileSystemConformance, UnreadableDirectoryListsEmptyForPanelsButFailsForTheEngine) {
    const QString locked = path(QStringLiteral("locked"));
    write(fs_->join(locked, {QStringLiteral("inside.txt")}), "i");
    // The mode changes nothing that matters yet; the call finds out whether there are permission
    // bits to test with.
    if (!fixture_->setMode(locked, 0755))
        GTEST_SKIP() << "this file system has no permission bits";
    // A user whom permissions do not stop would read the locked folder anyway, so the case is run
    // again as another user and this run ends here.
    if (fixture_->permissionsIgnored()) {
        runUnprivileged();
        return;
    }
    const auto protocol = fixture_->protocol();
    ASSERT_TRUE(fixture_->setMode(locked, 0000));
    // Some file systems report the closed folder from both calls, with the kind given by the
    // protocol. The others give list() an empty result, while listStrict() must still fail, so its
    // caller cannot take a locked folder for an empty one.
    if (protocol.unreadableDirectoryFails) {
        EXPECT_EQ(kindOf([&] { fs_->list(locked, true, none_); }), *protocol.unreadableDirectoryFails);
        EXPECT_EQ(kindOf([&] { fs_->listStrict(locked, true, {}, none_); }),
                  *protocol.unreadableDirectoryFails);
    } else {
        EXPECT_TRUE(fs_->list(locked, true, none_).isEmpty());
        EXPECT_EQ(kindOf([&] { fs_->listStrict(locked, true, {}, none_); }),
                  FileSystemExceptionKind::AccessDenied);
    }

    // Names readable, entries not searchable: the engine must not take it for empty.
    // (A server that leaves out what it cannot inspect shows it as empty; nothing on
    // this side can tell.)
    ASSERT_TRUE(fixture_->setMode(locked, 0444));
    if (!protocol.unsearchableDirectoryListsEmpty) {
        EXPECT_EQ(kindOf([&] { fs_->listStrict(locked, true, {}, none_); }),
                  FileSystemExceptionKind::AccessDenied);
    }
    // Opened again so that the strict listing can be seen to work on the same folder, and so that
    // nothing closed is left for the clean-up.
    ASSERT_TRUE(fixture_->setMode(locked, 0755));
    EXPECT_EQ(fs_->listStrict(locked, true, {}, none_).entries.size(), 1);
}

// Googletest evaluates the list when it is initialised, not when this line's static objects are
// built, so targets registered by static initialisers are all included.
INSTANTIATE_TEST_SUITE_P(FileSystems, FileSystemConformance, ::testing::ValuesIn(targets()),
                         [](const ::testing::TestParamInfo<FileSystemConformanceTarget>& info) {
                             // Becomes part of the test name, so names must be unique and made of
                             // letters, digits and underscores.
                             return info.param.name;
                         });

// A program may link these cases without registering a target; googletest would otherwise add a
// failing test for the empty list.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FileSystemConformance);

} // namespace qb::test
