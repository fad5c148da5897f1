/*
 * Runs the transfer engine on real temporary directories and checks three things against each
 * other: the returned result, what is on disk, and the lines in the transfer log. The fixture
 * gives each test its own directory, log and options, plus a local file system that counts renames
 * and listings, so a test can tell a rename from a copy. A second file system holds one copy back
 * until another starts, which shows whether files are copied side by side. Trees are built first,
 * then read into transfer items, then passed to the executor, because an item describes its source
 * as it was when read.
 */
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/qbignore/IgnorePredicate.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferScanner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace qb;

namespace {

// Counts what the engine asks of the local disk, to tell a rename from a copy.
class CountingLocalFileSystem : public LocalFileSystem {
public:
    using IFileSystem::list;
    // Each counter goes up before the call is passed on, so an attempt that throws is counted too.
    int renames = 0;
    int listings = 0;
    int writes = 0;

    void rename(const QString& from, const QString& to, const CancellationToken& token) override {
        ++renames;
        // The qualified name calls the base version directly; an unqualified call would come back
        // to this override without end.
        LocalFileSystem::rename(from, to, token);
    }
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override {
        ++listings;
        return LocalFileSystem::list(path, showHidden, token);
    }
    // The three ways to list share one counter, so a count of zero means no directory was read by
    // any of them.
    StrictListing listStrict(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                             const CancellationToken& token) override {
        ++listings;
        return LocalFileSystem::listStrict(path, showHidden, counted, token);
    }
    StrictListing listForTransfer(const QString& path, const CancellationToken& token) override {
        ++listings;
        return LocalFileSystem::listForTransfer(path, token);
    }
};

// Holds the copy of one file until the copy of another has begun, or for at most ten
// seconds: a walk that copies one file after the other never gets to the second.
class WaitingLocalFileSystem : public LocalFileSystem {
public:
    // Both paths must be set before the transfer starts, since copy reads them without taking the
    // lock. waitedInVain is meant to be read after the transfer has returned.
    QString held;
    QString awaited;
    bool waitedInVain = false;

    void copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
              const CancellationToken& token) override {
        if (sourcePath == held) {
            // The wait gives up the mutex while it sleeps, so the other copy can get in to set the
            // flag. The lock ends with this block, before the actual copy, so the two copies can
            // overlap.
            std::unique_lock lock(mutex_);
            // The condition is tested before sleeping and after each wake-up, so a start that came
            // earlier is not missed and a spurious wake-up does no harm. After ten seconds the
            // copy goes on, so a sequential engine fails the test instead of hanging it.
            if (!started_.wait_for(lock, std::chrono::seconds(10), [&] { return awaitedBegan_; }))
                waitedInVain = true;
        } else if (sourcePath == awaited) {
            std::lock_guard lock(mutex_);
            awaitedBegan_ = true;
            started_.notify_all();
        }
        LocalFileSystem::copy(sourcePath, destination, destinationPath, progress, token);
    }

private:
    std::mutex mutex_;
    std::condition_variable started_;
    bool awaitedBegan_ = false;
};

// Parent folders are made on the way, so a tree is built just by naming its files. The file is
// closed when the function returns, so the bytes are in place for the stat that follows.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Cuts the first two space-separated fields off each line, so the text starts at "[error]". An
// unreadable log gives an empty list.
QStringList logMessages(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line).section(QLatin1Char(' '), 2));
    return lines;
}

// Does not follow a link at the end of the path. The struct starts zeroed, so a path that cannot
// be read gives zeros instead of leftover stack contents.
struct ::stat statOf(const QString& path) {
    struct ::stat st {};
    ::lstat(LocalPath::encode(path).constData(), &st);
    return st;
}

class TransferExecutorLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        log = std::make_shared<TransferLog>(work.filePath(QStringLiteral("logs/transfers.log")));
        options.log = log;
        // Keeps the tests free of questions; the one test that wants a conflict question changes
        // the strategy itself.
        options.strategy = CopyConflictStrategy::OverwriteAll;
        options.preserveModifiedTime = true;
    }
    // Goes through stat, not a listing, so building items leaves the listings counter at zero for
    // the rename test.
    TransferItem item(const QString& path, const QString& destination) {
        return TransferItem{local->stat(path, token), destination};
    }

    QTemporaryDir work;
    std::shared_ptr<TransferLog> log;
    TransferOptions options;
    std::shared_ptr<CountingLocalFileSystem> local = std::make_shared<CountingLocalFileSystem>();
    CancellationToken token;
};

} // namespace

TEST_F(TransferExecutorLocalTest, CopiesATreeWithFifoLinkLoopAndHardLinks) {
    const QString src = work.filePath(QStringLiteral("src"));
    writeBytes(src + QStringLiteral("/a.txt"), "alpha");
    writeBytes(src + QStringLiteral("/.hidden"), "h");
    writeBytes(src + QStringLiteral("/sub/deep/file.bin"), QByteArray(300000, 'x'));
    writeBytes(src + QStringLiteral("/hard1"), "shared");
    ASSERT_EQ(::link(LocalPath::encode(src + QStringLiteral("/hard1")).constData(),
                     LocalPath::encode(src + QStringLiteral("/hard2")).constData()),
              0);
    // Opening a pipe for reading blocks until a writer appears, and none does here, so an engine
    // that treated it as a file would hang.
    ASSERT_EQ(::mkfifo(LocalPath::encode(src + QStringLiteral("/fifo")).constData(), 0644), 0);
    // Leads from sub back to src, so following it would descend without end. linkdir below also
    // leads to a directory, but not to one of its own parents, so it can be followed and its
    // content copied.
    ASSERT_EQ(::symlink("..", LocalPath::encode(src + QStringLiteral("/sub/loop")).constData()), 0);
    ASSERT_EQ(::symlink("sub/deep", LocalPath::encode(src + QStringLiteral("/linkdir")).constData()), 0);
    ASSERT_EQ(::symlink("a.txt", LocalPath::encode(src + QStringLiteral("/linkfile")).constData()), 0);
    const QString dst = work.filePath(QStringLiteral("dst/src"));
    // Makes only the parent, so dst/src is still to be created and is one of the four directories
    // counted below.
    QDir().mkpath(work.filePath(QStringLiteral("dst")));

    const CopyExecutionResult result = TransferExecutor::execute(TransferOperation::Copy, local,
                                                                 {item(src, dst)}, local, options, {}, token);

    ASSERT_EQ(result.failedFiles.size(), 2) << result.toString().toStdString();
    QStringList failedSources;
    for (const FailedTransfer& failure : result.failedFiles)
        failedSources.append(failure.sourcePath);
    failedSources.sort();
    // Sorted, "/fifo" comes before "/sub/loop". Neither refusal stops the rest of the tree from
    // being copied.
    EXPECT_EQ(failedSources, (QStringList{src + QStringLiteral("/fifo"), src + QStringLiteral("/sub/loop")}));
    // a.txt .hidden file.bin hard1 hard2 linkdir/file.bin linkfile
    EXPECT_EQ(result.copiedFiles, 7);
    // dst/src, sub, sub/deep, linkdir
    EXPECT_EQ(result.createdDirectories, 4);

    const QString diff = QStandardPaths::findExecutable(QStringLiteral("diff"));
    ASSERT_FALSE(diff.isEmpty());
    QProcess process;
    // diff follows links by default, so linkdir and linkfile are compared by content with the
    // directory and file they became. -x leaves out the two refused names, and exit code 0 means
    // no difference.
    process.start(diff, {QStringLiteral("-r"), QStringLiteral("-x"), QStringLiteral("fifo"),
                         QStringLiteral("-x"), QStringLiteral("loop"), src, dst});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral("/fifo")));
    EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral("/sub/loop")));
    // Compares whole seconds only; the fraction is not part of this check.
    EXPECT_EQ(statOf(dst + QStringLiteral("/a.txt")).st_mtim.tv_sec,
              statOf(src + QStringLiteral("/a.txt")).st_mtim.tv_sec);

    const QStringList lines = logMessages(log->path());
    // Two lines for two failures: files that were copied leave no line, so the log stays short on
    // a large tree.
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    QStringList fifoLine = lines.filter(QStringLiteral("/fifo"));
    ASSERT_EQ(fifoLine.size(), 1);
    EXPECT_EQ(fifoLine[0], QStringLiteral("[error] failed ") + src + QStringLiteral("/fifo -> ") + dst +
                               QStringLiteral("/fifo: ") +
                               Loc::tr(QStringLiteral("error.special_file_skipped")))
        << fifoLine[0].toStdString();
    QStringList loopLine = lines.filter(QStringLiteral("/sub/loop"));
    ASSERT_EQ(loopLine.size(), 1);
    for (const FailedTransfer& failure : result.failedFiles) {
        if (failure.sourcePath.endsWith(QStringLiteral("/loop"))) {
            // The exact reason is not fixed here, only that there is one and that the log has the
            // same text as the result.
            EXPECT_FALSE(failure.error.isEmpty());
            EXPECT_EQ(loopLine[0], QStringLiteral("[error] failed ") + src + QStringLiteral("/sub/loop -> ") +
                                       dst + QStringLiteral("/sub/loop: ") + failure.error);
        }
    }

    // The scan predicts the same files and skips the refused link without an error.
    const TransferScan scan = TransferScanner::scan(
        local, {item(src, work.filePath(QStringLiteral("other")))}, local, {}, {}, {}, token);
    EXPECT_EQ(scan.directories, 4);
    // The seven files copied above and the pipe, which the scan counts although the copy refuses
    // it.
    EXPECT_EQ(scan.files.size(), 8); // the fifo is listed as a file to write
}

TEST_F(TransferExecutorLocalTest, MoveToAnotherDeviceWithRules) {
    QTemporaryDir shm(QStringLiteral("/dev/shm/qb-move-XXXXXX"));
    // On one device the move could be a rename, and the copy and delete path would not be reached.
    if (!shm.isValid() || statOf(shm.path()).st_dev == statOf(work.path()).st_dev)
        GTEST_SKIP() << "/dev/shm is not a separate device here";
    const QString src = work.filePath(QStringLiteral("proj"));
    writeBytes(src + QStringLiteral("/keep.c"), "k");
    writeBytes(src + QStringLiteral("/build/out.o"), "o");
    writeBytes(src + QStringLiteral("/notes.tmp"), "t");
    writeBytes(src + QStringLiteral("/lib/a.c"), "a");
    writeBytes(src + QStringLiteral("/lib/b.tmp"), "b");
    writeBytes(src + QStringLiteral("/doc/readme"), "r");
    // The rules are built for src as their root. Of the six files they keep back build/out.o,
    // notes.tmp and lib/b.tmp, which leaves three to move.
    options.ignore =
        IgnorePredicate::build(src, {QStringLiteral("build/"), QStringLiteral("*.tmp")}, QLatin1Char('/'));
    const QString dst = shm.filePath(QStringLiteral("proj"));

    const CopyExecutionResult result = TransferExecutor::execute(TransferOperation::Move, local,
                                                                 {item(src, dst)}, local, options, {}, token);
    EXPECT_TRUE(result.failedFiles.isEmpty()) << result.toString().toStdString();
    EXPECT_EQ(result.copiedFiles, 3);
    // No rename may even be tried: the system cannot rename across devices, and renaming the
    // folder whole would take the ignored files along.
    EXPECT_EQ(local->renames, 0);
    for (const char* moved : {"/keep.c", "/lib/a.c", "/doc/readme"}) {
        EXPECT_TRUE(QFileInfo::exists(dst + QLatin1String(moved))) << moved;
        EXPECT_FALSE(QFileInfo::exists(src + QLatin1String(moved))) << moved;
    }
    for (const char* stayed : {"/build/out.o", "/notes.tmp", "/lib/b.tmp"}) {
        EXPECT_TRUE(QFileInfo::exists(src + QLatin1String(stayed))) << stayed;
        EXPECT_FALSE(QFileInfo::exists(dst + QLatin1String(stayed))) << stayed;
    }
    // doc is empty once readme has gone, so it is removed, while lib has to stay for b.tmp.
    // Nothing goes into build, so it is not created at the target.
    EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/doc")));
    EXPECT_FALSE(QFileInfo::exists(dst + QStringLiteral("/build")));

    // Without rules the whole tree goes, and every emptied source directory is removed.
    options.ignore = {};
    // A second tree, since the first still holds the files that the rules kept back.
    const QString tree = work.filePath(QStringLiteral("tree"));
    writeBytes(tree + QStringLiteral("/x/y/z"), "z");
    const CopyExecutionResult whole = TransferExecutor::execute(
        TransferOperation::Move, local, {item(tree, shm.filePath(QStringLiteral("tree")))}, local, options,
        {}, token);
    EXPECT_TRUE(whole.failedFiles.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(shm.filePath(QStringLiteral("tree/x/y/z"))));
    // The three are tree, x and y.
    EXPECT_EQ(whole.createdDirectories, 3);
}

TEST_F(TransferExecutorLocalTest, MoveWithinOneVolumeIsOneRenameKeepingTheInode) {
    const QString src = work.filePath(QStringLiteral("a/dir"));
    writeBytes(src + QStringLiteral("/f"), "f");
    writeBytes(work.filePath(QStringLiteral("a/file")), "g");
    QDir().mkpath(work.filePath(QStringLiteral("b")));
    // Inode numbers are read before the move. A rename keeps them, while a copy would make new
    // files with new ones, so equal numbers afterwards prove that no data was copied.
    const ino_t directoryInode = statOf(src).st_ino;
    const ino_t fileInode = statOf(work.filePath(QStringLiteral("a/file"))).st_ino;

    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Move, local,
        {item(src, work.filePath(QStringLiteral("b/dir"))),
         item(work.filePath(QStringLiteral("a/file")), work.filePath(QStringLiteral("b/file")))},
        local, options, {}, token);
    EXPECT_EQ(local->renames, 2);
    // The directory is moved without being read, so the time it takes does not grow with its
    // content.
    EXPECT_EQ(local->listings, 0);
    // A renamed directory counts as one directory and the file f inside it is not counted; the one
    // copied file is a/file.
    EXPECT_EQ(result.createdDirectories, 1);
    EXPECT_EQ(result.copiedFiles, 1);
    EXPECT_EQ(statOf(work.filePath(QStringLiteral("b/dir"))).st_ino, directoryInode);
    EXPECT_EQ(statOf(work.filePath(QStringLiteral("b/file"))).st_ino, fileInode);
    EXPECT_FALSE(QFileInfo::exists(src));
}

TEST_F(TransferExecutorLocalTest, CancellingMidCopyLeavesNoPartialFileAndNoFailure) {
    const QString src = work.filePath(QStringLiteral("large.bin"));
    // Large enough at 64 MiB to be reported in several steps, so there is a moment between the
    // first bytes and the last.
    writeBytes(src, QByteArray(64 * 1024 * 1024, 'L'));
    const QString out = work.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    CancellationSource cancellation;
    const auto cancelOnFirstBytes = [&](const TransferProgress& progress) {
        // Strictly between nothing and everything: cancelling at the last byte could come too late
        // to interrupt the file.
        if (progress.transferred > 0 && progress.transferred < progress.total)
            cancellation.cancel();
    };
    // Cancelling ends the call with an exception, not with a result that lists the file as failed.
    EXPECT_THROW(TransferExecutor::execute(TransferOperation::Copy, local,
                                           {item(src, out + QStringLiteral("/large.bin"))}, local, options,
                                           cancelOnFirstBytes, cancellation.token()),
                 OperationCanceled);
    // Tells a copy that ignored the cancellation from one that never gave the callback a chance to
    // cancel.
    ASSERT_TRUE(cancellation.isCancellationRequested()) << "the copy reported no intermediate progress";
    // Hidden entries are listed too, so a temporary file with a dot name would be found as well as
    // a partial large.bin.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{});
    EXPECT_TRUE(logMessages(log->path()).isEmpty());
}

// A small file that takes long does not hold up the small files of the next folder.
TEST_F(TransferExecutorLocalTest, SmallFilesOfDifferentFoldersAreCopiedAtOnce) {
    const QString src = work.filePath(QStringLiteral("src"));
    for (const QString& folder : {QStringLiteral("a"), QStringLiteral("b")})
        writeBytes(src + QLatin1Char('/') + folder + QStringLiteral("/file.txt"), folder.toUtf8());
    auto waiting = std::make_shared<WaitingLocalFileSystem>();
    // The folder the walk enters first holds its file until the other's has begun.
    const QList<FileEntry> folders = waiting->listForTransfer(src, token).entries;
    ASSERT_EQ(folders.size(), 2);
    waiting->held = folders[0].path + QStringLiteral("/file.txt");
    waiting->awaited = folders[1].path + QStringLiteral("/file.txt");
    const QString dst = work.filePath(QStringLiteral("dst"));

    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Copy, waiting, {TransferItem{waiting->stat(src, token), dst}}, waiting, options,
        {}, token);

    EXPECT_FALSE(waiting->waitedInVain) << "the second folder's file waited for the first";
    EXPECT_EQ(result.copiedFiles, 2) << result.toString().toStdString();
    EXPECT_TRUE(result.failedFiles.isEmpty());
    // Each file contains the name of its folder, so contents swapped between parallel copies would
    // be noticed.
    for (const QString& folder : {QStringLiteral("a"), QStringLiteral("b")})
        EXPECT_EQ(local->readFile(dst + QLatin1Char('/') + folder + QStringLiteral("/file.txt"), {}, token),
                  folder.toUtf8());
}

// Files copied alongside the walk still come back in its order: failures and their log
// lines, the byte reports (all on the calling thread), and the conflict question, which
// comes once every file before it has been reported.
TEST_F(TransferExecutorLocalTest, FilesCopiedAlongsideTheWalkKeepItsOrder) {
    const QString src = work.filePath(QStringLiteral("src"));
    const QString dst = work.filePath(QStringLiteral("dst"));
    for (int d = 0; d < 3; ++d) {
        // Size and letter tell the files apart: d1/f5.txt has 100 + 5 bytes of the letter b.
        for (int f = 0; f < 40; ++f)
            writeBytes(src + QStringLiteral("/d%1/f%2.txt").arg(d).arg(f),
                       QByteArray(100 + f, char('a' + d)));
    }
    // Copied on the walk's own thread: a large file and a pipe.
    writeBytes(src + QStringLiteral("/d1/large.bin"), QByteArray(2 * 1024 * 1024, 'L'));
    ASSERT_EQ(::mkfifo(LocalPath::encode(src + QStringLiteral("/d2/pipe")).constData(), 0644), 0);
    // Folders where two files go fail them; an existing file is a conflict.
    for (const QString& blocked : {QStringLiteral("/d0/f7.txt"), QStringLiteral("/d2/f30.txt")})
        writeBytes(dst + blocked + QStringLiteral("/inside"), "in the way");
    writeBytes(dst + QStringLiteral("/d1/f5.txt"), "older");

    // The walk's order, from the listings it reads.
    QStringList files;
    // A std::function, because the lambda has to call itself by name. It goes into a directory as
    // soon as it meets it, so files after that directory in the listing come later.
    const std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const FileEntry& entry : local->listForTransfer(folder, token).entries) {
            if (entry.isDir())
                walk(entry.path);
            else
                files.append(entry.path);
        }
    };
    walk(src);
    // 120 small files, the large one and the pipe make 122.
    ASSERT_EQ(files.size(), 3 * 40 + 2);
    const auto failing = [&](const QString& path) {
        return path.endsWith(QStringLiteral("/d0/f7.txt")) || path.endsWith(QStringLiteral("/d2/f30.txt")) ||
               path.endsWith(QStringLiteral("/pipe"));
    };
    QStringList failures;
    for (const QString& file : files) {
        if (failing(file))
            failures.append(file);
    }

    const std::thread::id caller = std::this_thread::get_id();
    QStringList reported;
    bool elsewhere = false;
    // The callback changes reported and elsewhere without a lock, relying on the very rule it
    // checks: calls come on the calling thread. Once set, elsewhere stays set.
    const ProgressSink<TransferProgress> progress = [&](const TransferProgress& value) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        // Repeated final reports for a file are merged only when they follow each other. If
        // reports of two files were mixed, the first would be entered twice and the order check
        // would fail.
        if (value.transferred == value.total && (reported.isEmpty() || reported.last() != value.sourcePath))
            reported.append(value.sourcePath);
    };
    QStringList asked;
    qsizetype reportedWhenAsked = -1;
    options.strategy = CopyConflictStrategy::Ask;
    options.conflictResolver =
        makeConflictResolver([&](const CopyConflict& conflict, const CancellationToken&) {
            asked.append(conflict.sourcePath);
            // Records how many files had finished when the question came, to be compared with the
            // place of the conflicting file.
            reportedWhenAsked = reported.size();
            return CopyConflictStrategy::OverwriteAll;
        });

    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Copy, local, {item(src, dst)}, local, options, progress, token);

    EXPECT_FALSE(elsewhere) << "a byte report came from another thread";
    QStringList failedSources;
    for (const FailedTransfer& failure : result.failedFiles)
        failedSources.append(failure.sourcePath);
    // Not sorted, unlike in the first test, since the order itself is under test.
    EXPECT_EQ(failedSources, failures);
    QStringList failedLines;
    for (const QString& line : logMessages(log->path())) {
        // The fields are "[error]", "failed" and the source path, so number 2 is the path. This
        // works as long as the path has no space in it.
        if (line.startsWith(QStringLiteral("[error] failed ")))
            failedLines.append(line.section(QLatin1Char(' '), 2, 2));
    }
    EXPECT_EQ(failedLines, failures);
    // Every regular file reports its last bytes in the walk's order, the failed ones too:
    // their bytes were written before the folder in the way refused them.
    QStringList expectedReports = files;
    expectedReports.removeAll(src + QStringLiteral("/d2/pipe"));
    EXPECT_EQ(reported, expectedReports);
    // Exactly one question: the directories in the way count as failures, not as conflicts to ask
    // about.
    ASSERT_EQ(asked, QStringList{src + QStringLiteral("/d1/f5.txt")});
    // The index of a file in the list is the number of files before it, so equality means all of
    // those were reported, and none after it.
    EXPECT_EQ(reportedWhenAsked, expectedReports.indexOf(src + QStringLiteral("/d1/f5.txt")));
    // 120 small files and the large one, less the two blocked by directories, give 119; the pipe
    // is not among them.
    EXPECT_EQ(result.copiedFiles, 3 * 40 + 1 - 2);
    // The 105 bytes replace "older", so the answer from the resolver was carried out.
    EXPECT_EQ(local->readFile(dst + QStringLiteral("/d1/f5.txt"), {}, token), QByteArray(105, 'b'));
    EXPECT_EQ(local->readFile(dst + QStringLiteral("/d1/large.bin"), {}, token).size(), 2 * 1024 * 1024);
}
