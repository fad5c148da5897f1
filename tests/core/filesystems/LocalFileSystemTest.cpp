/*
 * Runs LocalFileSystem on real files in a temporary folder and checks what comes back, which
 * exceptions are thrown and what stays on disk. The fixture gives each test its own folder, so a
 * test can list that folder whole and catch a leftover sibling. Callbacks passed to the writes and
 * copies do much of the work: they record progress, look at the sibling while it is still being
 * filled, cancel midway or end the process. Failures are judged by their kind and path, and
 * cancellation has to surface as OperationCanceled with the old target intact.
 */
#include "core/filesystems/LocalFileSystem.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"
#include "core/mounts/MountTable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qb {
namespace {

// Googletest builds this fixture anew for each test, so no files carry over from one test to the
// next. The folder and its contents go when directory_ is destroyed.
class LocalFileSystemTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on paths below a
    // folder that was not made.
    void SetUp() override { ASSERT_TRUE(directory_.isValid()); }
    QString path(const QString& name) const { return directory_.path() + QLatin1Char('/') + name; }
    // Goes through the file system under test, so a fault in list() shows in the tests that use
    // this to look for leftovers.
    QStringList names(const QString& directory) {
        QStringList result;
        for (const FileEntry& entry : fs_.list(directory, true, none_))
            result.append(entry.name);
        // Sorted because a listing has no order to rely on; callers compare the result with
        // literal lists, which therefore have to be in sorted order too.
        result.sort();
        return result;
    }
    // Gives only the nine permission bits, so set-ID and sticky bits never show here. The status
    // starts zeroed and the result of stat is not checked: a missing file reads as mode 0.
    static mode_t modeOf(const QString& file) {
        struct ::stat st {};
        ::stat(LocalPath::encode(file).constData(), &st);
        return st.st_mode & 0777;
    }

    QTemporaryDir directory_;
    LocalFileSystem fs_;
    // Nothing here can cancel this token; tests of cancellation make a CancellationSource of their
    // own.
    CancellationToken none_;
};

TEST_F(LocalFileSystemTest, ParentAndJoinFollowTheLocalRules) {
    struct ParentCase {
        const char* path;
        const char* parent;
    };
    // A trailing slash does not count as a level: "/a/b/" gives "/a", not "/a/b". The root is its
    // own parent, and a path without a slash, even an empty one, has "." as its parent.
    const ParentCase parents[] = {{"", "."},       {"/", "/"},  {"name", "."},
                                  {"/a/b/", "/a"}, {"/a", "/"}, {"a/b", "a"}};
    for (const ParentCase& c : parents)
        EXPECT_EQ(fs_.parent(QString::fromUtf8(c.path)), QString::fromUtf8(c.parent)) << c.path;

    EXPECT_EQ(fs_.join(QStringLiteral("/a"), {}), QStringLiteral("/a"));
    EXPECT_EQ(fs_.join(QStringLiteral("/a"), {QStringLiteral("b"), QStringLiteral("c")}),
              QStringLiteral("/a/b/c"));
    // A base that already ends in a slash gets no second one.
    EXPECT_EQ(fs_.join(QStringLiteral("/a/"), {QStringLiteral("b")}), QStringLiteral("/a/b"));
    // An absolute part drops what came before it: "/a" is discarded at "/abs", and "x" is then
    // joined to that.
    EXPECT_EQ(fs_.join(QStringLiteral("/a"), {QStringLiteral("/abs"), QStringLiteral("x")}),
              QStringLiteral("/abs/x"));
    EXPECT_EQ(fs_.separator(), QLatin1Char('/'));
}

TEST_F(LocalFileSystemTest, MissingPathsUseTheFixedMessage) {
    const QString missing = path(QStringLiteral("nothing"));
    // Below a plain file nothing can be found either (ENOTDIR), and the file stays.
    const QString file = path(QStringLiteral("plain.txt"));
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    for (const QString& gone : {missing, file + QStringLiteral("/child")}) {
        try {
            // Deleting something that is not there has to throw; a silent success would reach the
            // failure below.
            fs_.deletePath(gone, none_);
            ADD_FAILURE() << gone.toStdString();
        } catch (const FileSystemException& error) {
            EXPECT_EQ(error.kind(), FileSystemExceptionKind::NotFound);
            EXPECT_EQ(error.message(), QStringLiteral("No such file or directory: ") + gone);
            // The exception carries the path as the caller gave it, and the error it was made from
            // stays reachable through inner().
            EXPECT_EQ(error.path(), gone);
            EXPECT_TRUE(error.inner());
        }
    }
    EXPECT_TRUE(QFile::exists(file));
    try {
        fs_.stat(missing, none_);
        FAIL();
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("No such file or directory: ") + missing);
    }
}

TEST_F(LocalFileSystemTest, RenamingADirectoryOntoAnotherNamesTheDestination) {
    fs_.createDirectory(path(QStringLiteral("one")), none_);
    fs_.createDirectory(path(QStringLiteral("two")), none_);
    try {
        // Both folders are empty, and a bare rename(2) would replace an empty target folder
        // without a word. The refusal therefore has to come from the file system class itself.
        fs_.rename(path(QStringLiteral("one")), path(QStringLiteral("two")), none_);
        FAIL();
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AlreadyExists);
        EXPECT_EQ(error.path(), path(QStringLiteral("two")));
        EXPECT_EQ(error.message(), QStringLiteral("Path already exists: ") + path(QStringLiteral("two")));
    }
    // Case-only spelling of a different directory on a case-sensitive volume.
    fs_.createDirectory(path(QStringLiteral("Dir")), none_);
    fs_.createDirectory(path(QStringLiteral("dir")), none_);
    EXPECT_THROW(fs_.rename(path(QStringLiteral("dir")), path(QStringLiteral("Dir")), none_),
                 FileSystemException);
    // Nothing is called "ONE" yet, so a rename that changes only the case goes through; the
    // refusal above depends on the target existing, not on the similar spelling.
    fs_.rename(path(QStringLiteral("one")), path(QStringLiteral("ONE")), none_);
    EXPECT_TRUE(fs_.isDirectory(path(QStringLiteral("ONE")), none_));
}

TEST_F(LocalFileSystemTest, ErrorsMapToKindsByErrno) {
    struct Case {
        int error;
        FileSystemExceptionKind kind;
    };
    const Case cases[] = {
        {EPERM, FileSystemExceptionKind::AccessDenied}, {EACCES, FileSystemExceptionKind::AccessDenied},
        {ENOENT, FileSystemExceptionKind::NotFound},    {EEXIST, FileSystemExceptionKind::AlreadyExists},
        {ENOTEMPTY, FileSystemExceptionKind::NotEmpty}, {ENAMETOOLONG, FileSystemExceptionKind::IoError},
        {EXDEV, FileSystemExceptionKind::IoError},      {EIO, FileSystemExceptionKind::IoError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalErrors::fromErrno(c.error), c.kind) << c.error;
        // The two paths differ on purpose: path() comes from the operation ("/op"), while the
        // message keeps the path of the system error ("/x").
        const FileSystemException wrapped = LocalErrors::wrap(LocalErrors::systemError(c.error, "/x"), "/op");
        EXPECT_EQ(wrapped.kind(), c.kind);
        EXPECT_EQ(wrapped.path(), QStringLiteral("/op"));
        EXPECT_TRUE(wrapped.message().endsWith(QStringLiteral(": /x")));
    }
    EXPECT_TRUE(LocalErrors::isFileSystemError(LocalErrors::systemError(EIO, "/x")));
    // Cancellation has to stay apart from file errors, or a cancelled operation could be reported
    // as a failed one.
    EXPECT_FALSE(LocalErrors::isFileSystemError(OperationCanceled()));
    // A listing of a file is an input/output error, not "missing".
    fs_.writeFile(path(QStringLiteral("f")), "1", {}, none_);
    try {
        fs_.list(path(QStringLiteral("f")), true, none_);
        FAIL();
    } catch (const FileSystemException& error) {
        // The kind depends on the operation: deleting a path below a plain file counts as
        // NotFound, while listing the file itself is an IoError.
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::IoError);
    }
}

TEST_F(LocalFileSystemTest, AtomicWritesUseAnExclusiveHiddenSiblingAndKeepMode) {
    const QString target = path(QStringLiteral("report.txt"));
    fs_.writeFile(target, "old", {}, none_);
    // Under the common umask of 022 a new file would get 0644, so 0640 on the result shows that
    // the mode was taken from the old file.
    ASSERT_EQ(::chmod(LocalPath::encode(target).constData(), 0640), 0);
    QString seen;
    LocalOutputOptions options;
    fs_.writeAtomically(
        target,
        LocalFileSystem::DescriptorWriter(
            [&](int fd, const QString& temporary, const LocalOutputOptions& given, const CancellationToken&) {
                seen = temporary;
                options = given;
                // A fatal assertion only leaves this lambda, not the test; the write then goes on
                // and the later checks on the content fail as well.
                ASSERT_EQ(::write(fd, "new", 3), 3);
                // The descriptor is the file: nothing else may have replaced it.
                struct ::stat byFd {};
                struct ::stat byName {};
                ::fstat(fd, &byFd);
                ::lstat(LocalPath::encode(temporary).constData(), &byName);
                EXPECT_EQ(byFd.st_ino, byName.st_ino);
                // The old mode is already on the sibling while it is being written, so the
                // target's name never shows the new content with other permissions.
                EXPECT_EQ(byFd.st_mode & 0777, 0640u);
            }),
        none_);
    const QString name = seen.mid(seen.lastIndexOf(QLatin1Char('/')) + 1);
    EXPECT_TRUE(name.startsWith(QStringLiteral(".report.txt."))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".tmp")));
    // ".report.txt." takes 12 characters, so the random part is at 12 to 27 and ".tmp" fills the
    // last 4, 32 in all. A change to the naming pattern has to change these numbers too.
    const QString hex = name.mid(12, 16);
    EXPECT_EQ(hex.size(), 16);
    EXPECT_EQ(hex, hex.toLower());
    EXPECT_EQ(name.size(), 12 + 16 + 4);
    EXPECT_EQ(options, (LocalOutputOptions{LocalFileSystem::localWriteBufferSize, false}));
    EXPECT_EQ(fs_.readFile(target, {}, none_), QByteArray("new"));
    EXPECT_EQ(modeOf(target), 0640u);

    // A writer that fails leaves the target as it was and no sibling behind.
    EXPECT_THROW(fs_.writeAtomically(target, LocalFileSystem::PathWriter([](const QString&) {
                                         throw InvalidOperationException(QStringLiteral("writer failed"));
                                     }),
                                     none_),
                 InvalidOperationException);
    EXPECT_EQ(names(directory_.path()), QStringList{QStringLiteral("report.txt")});
    // An empty writer is refused with an exception of its own, and the target is not truncated or
    // replaced by an empty file.
    EXPECT_THROW(fs_.writeAtomically(target, LocalFileSystem::PathWriter{}, none_), ArgumentNullException);
}

TEST_F(LocalFileSystemTest, LongNamesStillGetATemporarySibling) {
    // With the usual pattern the sibling's name would have 1 + 250 + 1 + 16 + 4 = 272 characters,
    // over the 255 bytes that common Linux file systems allow. The long name has to be shortened
    // for the sibling, while the target keeps it in full.
    const QString target = path(QString(250, QLatin1Char('n')));
    fs_.writeFile(target, "long", {}, none_);
    EXPECT_EQ(fs_.readFile(target, {}, none_), QByteArray("long"));
}

TEST_F(LocalFileSystemTest, NetworkVolumesGetLargeWriteThroughBuffers) {
    // This lookup answers nfs4 for whatever path it is asked about, so the network branch runs
    // without a network mount. The table is declared before the file system that is built on it
    // and so outlives it.
    MountTable network([](const QString&) {
        return std::optional<MountInfo>(
            MountInfo{QStringLiteral("/"), QStringLiteral("nfs4"), QStringLiteral("h:/x")});
    });
    LocalFileSystem fs(network);
    EXPECT_EQ(fs.outputOptions(path(QStringLiteral("f"))),
              (LocalOutputOptions{LocalFileSystem::networkWriteBufferSize, true}));
    // A name without a folder gets the local options, although the lookup would have called it a
    // network path as well.
    EXPECT_EQ(fs.outputOptions(QStringLiteral("bare-name")),
              (LocalOutputOptions{LocalFileSystem::localWriteBufferSize, false}));
    const QByteArray data(3 * 1024 * 1024, 'z');
    QList<BytesProgress> reports;
    fs.writeFile(
        path(QStringLiteral("f")), data, [&](const BytesProgress& p) { reports.append(p); }, none_);
    // Three reports for 3 MiB fit writes of 1 MiB each, so this count has to change along with the
    // network buffer size.
    EXPECT_EQ(reports.size(), 3);
    EXPECT_EQ(fs.readFile(path(QStringLiteral("f")), {}, none_), data);
}

TEST_F(LocalFileSystemTest, CopyingADirectoryIntoItselfEnds) {
    // The folder "src" does not exist yet: writeFile makes the missing parents, which other tests
    // here rely on as well.
    fs_.writeFile(path(QStringLiteral("src/a.txt")), "a", {}, none_);
    // The target lies inside the source. If the copy took its own new folder for part of the
    // source, it would go on into inner/inner and so on; the result has to hold a.txt and no
    // second "inner".
    fs_.copy(path(QStringLiteral("src")), std::make_shared<LocalFileSystem>(),
             path(QStringLiteral("src/inner")), {}, none_);
    EXPECT_EQ(names(path(QStringLiteral("src/inner"))), QStringList{QStringLiteral("a.txt")});
}

TEST_F(LocalFileSystemTest, CopiesPseudoFilesThatReportNoSize) {
    // Files in /proc report a size of 0 although they have content, so the copy must read until
    // the end of the data and not stop at the reported length.
    fs_.copy(QStringLiteral("/proc/self/status"), std::make_shared<LocalFileSystem>(),
             path(QStringLiteral("status")), {}, none_);
    EXPECT_TRUE(fs_.readFile(path(QStringLiteral("status")), {}, none_).startsWith("Name:"));
}

// Bytes that differ from block to block, so that a block written twice or in the wrong
// place shows.
QByteArray numbered(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The first term repeats every 256 bytes, so alone it would make aligned blocks equal. The
    // second adds one every 4093 bytes, which is out of step with blocks of a power of two: byte 0
    // is 0, while byte 4096 is 0 + 1 = 1.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 4093) & 0xff);
    return bytes;
}

// Large files are read ahead of the writes on a second thread: around the size where
// that starts, at whole and broken blocks, and past a full turn of the blocks read ahead,
// every byte arrives once and in its place, and the progress climbs to the length.
TEST_F(LocalFileSystemTest, LargeCopiesArriveWholeWithTheirProgressToTheEnd) {
    constexpr qint64 mib = 1 << 20;
    const qint64 block = LocalFileSystem::localWriteBufferSize;
    for (const qint64 size : {8 * mib - 1, 8 * mib, 8 * mib + 7, 8 * mib + 16 * block, 21 * mib + 3}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = numbered(size);
        const QString source = path(QStringLiteral("large.bin"));
        const QString target = path(QStringLiteral("large-copy.bin"));
        fs_.writeFile(source, bytes, {}, none_);
        // The target exists beforehand, so each size goes through the replacing of a file, not the
        // making of a new one.
        fs_.writeFile(target, "replaced", {}, none_);
        QList<BytesProgress> reports;
        fs_.copy(
            source, std::make_shared<LocalFileSystem>(), target,
            [&](const BytesProgress& p) { reports.append(p); }, none_);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
        EXPECT_TRUE(fs_.readFile(target, {}, none_) == bytes);
        ASSERT_FALSE(reports.isEmpty());
        EXPECT_EQ(reports.last(), (BytesProgress{size, size}));
        // Strictly rising: a repeated value fails too, such as a second report of the full length
        // at the end.
        for (qsizetype i = 1; i < reports.size(); ++i)
            EXPECT_GT(reports[i].transferred, reports[i - 1].transferred);
        EXPECT_EQ(names(directory_.path()),
                  (QStringList{QStringLiteral("large-copy.bin"), QStringLiteral("large.bin")}));
    }
}

// Cancelled while the reads are ahead of the writes: the reading thread ends with the
// copy, the replaced file stays as it was and no sibling is left.
TEST_F(LocalFileSystemTest, ALargeCopyCancelledMidwayLeavesTheTargetAndNoSibling) {
    const QString source = path(QStringLiteral("large.bin"));
    const QString target = path(QStringLiteral("kept.bin"));
    // At 24 MiB the source is well over the 8 MiB where reading ahead begins, so the second thread
    // is running when the cancel comes.
    fs_.writeFile(source, numbered(24 << 20), {}, none_);
    fs_.writeFile(target, "original", {}, none_);
    CancellationSource cancel;
    qint64 reached = 0;
    EXPECT_THROW(fs_.copy(
                     source, std::make_shared<LocalFileSystem>(), target,
                     [&](const BytesProgress& p) {
                         reached = p.transferred;
                         // Cancels from within the progress callback, on the first report at or
                         // past 1 MiB, and again harmlessly if another report follows.
                         if (p.transferred >= (1 << 20))
                             cancel.cancel();
                     },
                     cancel.token()),
                 OperationCanceled);
    EXPECT_GE(reached, 1 << 20);
    // Without this bound the test could pass on a copy that had moved all its bytes before it
    // noticed the cancel.
    EXPECT_LT(reached, 24 << 20);
    EXPECT_EQ(fs_.readFile(target, {}, none_), QByteArray("original"));
    EXPECT_EQ(names(directory_.path()),
              (QStringList{QStringLiteral("kept.bin"), QStringLiteral("large.bin")}));
}

// A small file copied to a new name is filled without a name of its own: a process that
// ends in the middle of the copy, after the first bytes went out, leaves nothing behind
// that a later start would have to find, and a whole copy leaves only the file.
TEST_F(LocalFileSystemTest, ASmallCopyEndedWithItsProcessLeavesNothingBehind) {
    const QString source = path(QStringLiteral("small.txt"));
    const QByteArray bytes = numbered(5000);
    fs_.writeFile(source, bytes, {}, none_);
    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString target = out + QStringLiteral("/small.txt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit on each path. A normal return would run the rest of the
    // test a second time and destroy directory_, deleting the folder the parent still checks.
    if (child == 0) {
        try {
            // The exit codes tell the outcomes apart: 0 means the first progress report came and
            // the process ended there, 2 that the copy threw, and 3 that it finished without a
            // report.
            LocalFileSystem().copy(
                source, std::make_shared<LocalFileSystem>(), target, [](const BytesProgress&) { ::_exit(0); },
                CancellationToken());
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the copy reported no bytes before it ended";
    // Listed through QDir with hidden and system entries, so a leftover shows whatever its name or
    // type.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{});

    fs_.copy(source, std::make_shared<LocalFileSystem>(), target, {}, none_);
    EXPECT_EQ(fs_.readFile(target, {}, none_), bytes);
    EXPECT_EQ(names(out), QStringList{QStringLiteral("small.txt")});
    EXPECT_EQ(
        modeOf(target), 0666u & ~[] {
            // The mask can only be read by setting it, so it is put back at once. With a mask of
            // 022 the expected mode is 0666 & ~022 = 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
        }());
}

// The small files of a tree are copied on threads of their own, yet the copy answers as
// a plain loop does: the byte reports reach the caller's thread in the tree's order, and
// the first file that fails in that order is the failure of the copy.
TEST_F(LocalFileSystemTest, ATreeCopyReportsAndFailsInTheTreesOrder) {
    const QString source = path(QStringLiteral("tree"));
    for (int d = 0; d < 3; ++d) {
        // Lengths run from 50 to 79 within a folder, so files reported out of order give a
        // different list of lengths. Three folders of 30 files and the one large file make the 91
        // expected below.
        for (int f = 0; f < 30; ++f)
            fs_.writeFile(source + QStringLiteral("/d%1/f%2").arg(d).arg(f), QByteArray(50 + f, 'x'), {},
                          none_);
    }
    fs_.writeFile(source + QStringLiteral("/d1/large.bin"), numbered(3 << 20), {}, none_);
    // The files in the tree's order, from the listings the copy reads.
    QStringList files;
    // A std::function, since the lambda has to call itself. It cuts the source folder off each
    // path, leaving names such as "/d0/f0" that can be appended to any target folder.
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const FileEntry& entry : fs_.listForTransfer(folder, none_).entries) {
            if (entry.isDir())
                walk(entry.path);
            else
                files.append(entry.path.mid(source.size()));
        }
    };
    walk(source);
    ASSERT_EQ(files.size(), 91);

    const auto copy = [&](const QString& target, QStringList& reported) {
        const std::thread::id caller = std::this_thread::get_id();
        bool elsewhere = false;
        // Checked also when the copy fails.
        const auto check =
            qScopeGuard([&] { EXPECT_FALSE(elsewhere) << "a byte report came from another thread"; });
        fs_.copy(
            source, std::make_shared<LocalFileSystem>(), target,
            [&](const BytesProgress& value) {
                // Once set it stays set, so a single report from a wrong thread is enough to fail
                // the check.
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                // Only the report that completes a file counts, so each file adds one entry,
                // whatever the number of reports on the way.
                if (value.transferred == value.total)
                    reported.append(QString::number(value.total));
            },
            none_);
    };
    const auto lengths = [&](const QStringList& paths) {
        QStringList result;
        for (const QString& file : paths)
            result.append(QString::number(fs_.stat(source + file, none_).size));
        return result;
    };

    QStringList reported;
    copy(path(QStringLiteral("whole")), reported);
    EXPECT_EQ(reported, lengths(files));
    for (const QString& file : files)
        ASSERT_EQ(fs_.readFile(path(QStringLiteral("whole")) + file, {}, none_),
                  fs_.readFile(source + file, {}, none_))
            << file.toStdString();

    // Folders in the way of two files: the earlier one in the tree's order is the failure.
    const QString blocked = path(QStringLiteral("blocked"));
    const qsizetype first = 40;
    const qsizetype second = 70;
    // The later obstacle is made first, so the order of creation cannot be what decides which
    // failure is reported. The folder inside keeps the obstacle from being empty.
    for (const qsizetype index : {second, first})
        fs_.createDirectory(blocked + files[index] + QStringLiteral("/inside"), none_);
    QStringList before;
    try {
        copy(blocked, before);
        FAIL() << "the copy went through folders in the way";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.path(), blocked + files[first]) << error.message().toStdString();
    }
    // Holds 41 lengths, indexes 0 to 40: the blocked file's bytes were reported before it failed
    // to take its place. Files after it must not be reported, even if another thread had already
    // copied them.
    EXPECT_EQ(before, lengths(files.mid(0, first + 1)));
}

TEST_F(LocalFileSystemTest, NamesThatAreNotUtf8SurviveListingAndCopy) {
    // The byte E9 before a dot is not valid UTF-8. The file is made with open(2) so that these
    // exact bytes reach the disk without passing through a QString.
    const QByteArray raw = LocalPath::encode(directory_.path()) + "/caf\xe9.txt";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    const QList<FileEntry> entries = fs_.list(directory_.path(), true, none_);
    ASSERT_EQ(entries.size(), 1);
    const QString copy = path(QStringLiteral("copy"));
    // Works only if the listed path turns back into the same bytes; a replacement character in the
    // QString would name a file that does not exist. The delete below needs the same.
    fs_.copy(entries[0].path, std::make_shared<LocalFileSystem>(), copy, {}, none_);
    EXPECT_EQ(fs_.readFile(copy, {}, none_), QByteArray("x"));
    fs_.deletePath(entries[0].path, none_);
    EXPECT_EQ(names(directory_.path()), QStringList{QStringLiteral("copy")});
}

} // namespace
} // namespace qb

namespace qb {

// Cancelled at the last moment, after every byte was written: the file the user had
// is never touched, and our temporary sibling is gone, whatever the token says.
TEST_F(LocalFileSystemTest, AWriteCancelledBeforeItsRenameLeavesTheOriginalAndNoSibling) {
    const QString target = path(QStringLiteral("kept.txt"));
    fs_.writeFile(target, "original", {}, none_);
    CancellationSource source;
    EXPECT_THROW(fs_.writeAtomically(
                     target,
                     LocalFileSystem::DescriptorWriter(
                         [&](int fd, const QString&, const LocalOutputOptions&, const CancellationToken&) {
                             ASSERT_EQ(::write(fd, "replacement", 11), 11);
                             // The writer returns normally after this, so the exception can only
                             // come from a check of the token between the end of the writing and
                             // the rename.
                             source.cancel();
                         }),
                     source.token()),
                 OperationCanceled);
    EXPECT_EQ(fs_.readFile(target, {}, none_), QByteArray("original"));
    EXPECT_EQ(QDir(directory_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("kept.txt")});

    // A copy cancelled before it starts leaves the replaced file as it was, too.
    const QString other = path(QStringLiteral("other.txt"));
    fs_.writeFile(other, "other", {}, none_);
    // The token is still cancelled from the write above, so the copy has to stop without replacing
    // the target.
    EXPECT_THROW(fs_.copy(other, std::make_shared<LocalFileSystem>(), target, {}, source.token()),
                 OperationCanceled);
    EXPECT_EQ(fs_.readFile(target, {}, none_), QByteArray("original"));
    // Two entries are the two files themselves; a hidden sibling from the copy would be a third.
    EXPECT_EQ(
        QDir(directory_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

} // namespace qb
