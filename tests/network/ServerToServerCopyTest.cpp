// Copies by the transfer engine between two file systems that are not local (SFTP to
// FTP, SFTP to SFTP, an archive to a server), against a real sshd and a real FTP
// server. The file systems here refuse whole-file reads and writes, so a copy that
// held the file in memory fails the test instead of passing quietly on a small file.

#include "core/archives/ArchiveFileSystem.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"
#include "network/RemoteExceptions.h"
#include "network/ftp/FtpFileSystem.h"
#include "network/sftp/SftpTestServer.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace qb::test {
namespace {

// Odd, so that the halves of the progress bar do not fall on a block boundary.
constexpr qint64 payloadSize = 3 * 1024 * 1024 + 1001;

// The failure is recorded before the throw because the transfer engine may catch the exception and
// merely list the file as failed; the recorded failure stays either way. Being noreturn also lets
// the overrides below end without returning a value.
[[noreturn]] void wholeFileUsed(const char* what, const QString& path) {
    ADD_FAILURE() << what << " of the whole file " << path.toStdString();
    throw IoException(QStringLiteral("whole-file access refused by the test: ") + path);
}

// A server file system whose whole-file read and write fail the test.
template <typename Server> class StreamingOnly : public Server {
public:
    using Server::Server;
    // Calls the engine makes through the base pointer land here, while listing, stat and the other
    // operations remain those of the real server class.
    QByteArray readFile(const QString& path, const ProgressSink<BytesProgress>&,
                        const CancellationToken&) override {
        wholeFileUsed("read", path);
    }
    void writeFile(const QString& path, const QByteArray&, const ProgressSink<BytesProgress>&,
                   const CancellationToken&) override {
        wholeFileUsed("write", path);
    }
};
using StreamingOnlySftp = StreamingOnly<SftpFileSystem>;
using StreamingOnlyFtp = StreamingOnly<FtpFileSystem>;

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Random content
// matters: a block that was lost, doubled or swapped changes the hash, which a uniform filling
// could hide. The buffer may start uninitialized because the loop writes every byte, keeping the
// low 8 bits of each generated number.
QByteArray randomBytes(qint64 size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(80);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(generator.generate());
    return data;
}

// Missing parent folders are created first. The ASSERT macros return from this function only, so
// after a failure the calling test still runs on.
void writeLocal(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// A file that cannot be opened gives an empty result, which never equals a hex digest of 64
// characters, so a copy that did not arrive fails the comparison. The hash reads from the open
// file itself and needs no buffer for the whole content.
QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Hidden and system entries are included so that leftovers such as dot files or dangling links are
// seen too. Sorting by name makes two listings of the same folder comparable with ==, and a folder
// that does not exist gives an empty list.
QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

// Gives each test its own pair of servers and two scratch folders. Logs and archive files go to
// work_, while relayRoot_ is kept for the engine's temporary files alone, so anything found there
// after a copy is a leftover.
class ServerToServerCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        QB_START_SFTP_SERVER(sftp_);
        if (const auto missing = FtpTestServer::missingReason(FtpTestServer::Kind::Pyftpdlib))
            GTEST_SKIP() << missing->toStdString();
        ftp_ = std::make_unique<FtpTestServer>(FtpTestServer::Kind::Pyftpdlib);
        QString error;
        ASSERT_TRUE(ftp_->start(&error)) << error.toStdString();
        // Checked here because this path becomes TMPDIR during the copies.
        ASSERT_TRUE(relayRoot_.isValid());
        // With overwriting decided up front, a copy onto an existing file goes ahead without a
        // decision from outside; the cancel test relies on this for existing.bin.
        options_.strategy = CopyConflictStrategy::OverwriteAll;
        // The first test compares the modification times of source and copy, which needs this
        // option.
        options_.preserveModifiedTime = true;
        options_.log = std::make_shared<TransferLog>(work_.filePath(QStringLiteral("transfers.log")));
        QDir().mkpath(sftpHome(QStringLiteral("source")));
        QDir().mkpath(sftpHome(QStringLiteral("target")));
        QDir().mkpath(ftpLocal(QStringLiteral("target")));
        // Comes after the target folder has been made. Tests that put further files below the FTP
        // root by hand call it again afterwards.
        ftp_->handOver(ftp_->localRoot());
    }

    // GoogleTest also calls this after a skipped or failed SetUp, and most tests open no archive,
    // so the pointer may be null. It runs before the members are destroyed, while work_, which
    // holds the archive's work folder, still exists.
    void TearDown() override {
        if (archive_)
            archive_->cleanup();
    }

    // The same path serves for local file access and for requests to the SFTP server, because sshd
    // runs on this machine and shows the real paths.
    QString sftpHome(const QString& relative) const {
        return sftp_.sshd.home() + QLatin1Char('/') + relative;
    }
    QString ftpLocal(const QString& relative) const {
        return ftp_->localRoot() + QLatin1Char('/') + relative;
    }
    // Joins with exactly one slash: a root of "/" gives "/target", a root of "/data" gives
    // "/data/target". Unlike with SFTP, this path can differ from the local one, so each FTP file
    // has a remote and a local spelling.
    QString ftpRemote(const QString& relative) const {
        const QString root = ftp_->remoteRoot();
        return (root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')) + relative;
    }

    // Every call builds a new file system, so the SFTP to SFTP copy has separate source and target
    // objects although both reach the same server.
    std::shared_ptr<SftpFileSystem> makeSftp() {
        return std::make_shared<StreamingOnlySftp>(
            sftp_.settings(), std::nullopt, [](const QString&) {},
            SshClientSftpConnection::factory(sftp_.clientOptions()), sftp_.transferLog.get());
    }

    std::shared_ptr<FtpFileSystem> makeFtp() {
        const FtpConnectionSettings settings{QStringLiteral("127.0.0.1"),
                                             ftp_->port(),
                                             ftp_->loginName(),
                                             ftp_->loginPassword(),
                                             false,
                                             true,
                                             10.0};
        return std::make_shared<StreamingOnlyFtp>(
            settings, std::nullopt,
            [this](const QString& line) {
                // The same mutex guards ftpLines() and the clearing in the cancel test. The
                // callback captures the fixture, so the file system must not outlive it.
                std::lock_guard lock(ftpLinesMutex_);
                ftpLines_.append(line);
            },
            FtpFileSystem::ConnectionFactory(), options_.log.get());
    }

    // A tar of the payload on the local disk, opened as an archive file system.
    FileSystemPtr openArchive(const QByteArray& payload) {
        const QString packed = work_.filePath(QStringLiteral("packed"));
        writeLocal(packed + QStringLiteral("/payload.bin"), payload);
        const QString tar = work_.filePath(QStringLiteral("source.tar"));
        QProcess process;
        // With -C the entry is stored as plain payload.bin without the folders leading to it,
        // which is why the test asks the archive for /payload.bin.
        process.start(QStringLiteral("tar"), {QStringLiteral("-cf"), tar, QStringLiteral("-C"), packed,
                                              QStringLiteral("payload.bin")});
        // EXPECT instead of ASSERT, because ASSERT needs a function that returns void. A tar
        // program that cannot be started shows up here as false.
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QString archiveWork = work_.filePath(QStringLiteral("archive-work"));
        QDir().mkpath(archiveWork);
        // Kept in the fixture as well as returned, so that TearDown can clean it up.
        archive_ = ArchiveFileSystem::open(std::make_shared<LocalFileSystem>(), tar, std::nullopt, {}, none_,
                                           archiveWork);
        return archive_;
    }

    // Runs the copy with the relay's temporary folder below relayRoot_; afterwards that
    // folder must be gone, and while the copy ran it must have been there.
    CopyExecutionResult copy(const FileSystemPtr& source, const QString& sourcePath,
                             const FileSystemPtr& target, const QString& targetPath,
                             const ProgressSink<TransferProgress>& progress, const CancellationToken& token) {
        // On Unix, Qt looks up its temporary folder in TMPDIR, so this has to be set before the
        // engine starts.
        ScopedEnvironment temporary("TMPDIR", QFile::encodeName(relayRoot_.path()));
        relayWasUsed_ = false;
        // The relay folder exists only while the copy runs, so it is looked for at each progress
        // report. A sighting is never taken back by a later report. The look comes before the
        // report is passed on, so it is also done for the report at which the caller cancels.
        const ProgressSink<TransferProgress> watching = [&](const TransferProgress& value) {
            for (const QString& name : entriesOf(relayRoot_.path()))
                relayWasUsed_ = relayWasUsed_ || name.startsWith(QLatin1String("QuillBarrow-copy-"));
            progress(value);
        };
        // The engine receives the source as a finished stat entry. The stat uses none_, so the
        // caller's token affects the copy alone.
        const TransferItem item{source->stat(sourcePath, none_), targetPath};
        return TransferExecutor::execute(TransferOperation::Copy, source, {item}, target, options_, watching,
                                         token);
    }

    // Returns a copy made under the lock, so the caller can walk through it while further lines
    // arrive.
    QStringList ftpLines() {
        std::lock_guard lock(ftpLinesMutex_);
        return ftpLines_;
    }

    SftpTestServer sftp_;
    std::unique_ptr<FtpTestServer> ftp_;
    QTemporaryDir work_;
    QTemporaryDir relayRoot_;
    TransferOptions options_;
    std::shared_ptr<ArchiveFileSystem> archive_;
    std::mutex ftpLinesMutex_;
    QStringList ftpLines_;
    bool relayWasUsed_ = false;
    CancellationToken none_;
};

TEST_F(ServerToServerCopyTest, AFileArrivesWholeWithItsTimeAndOneProgressBarOverBothLegs) {
    const QByteArray payload = randomBytes(payloadSize);
    const QByteArray sum = QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex();
    const QDateTime stamped(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    writeLocal(sftpHome(QStringLiteral("source/payload.bin")), payload);
    {
        QFile stamp(sftpHome(QStringLiteral("source/payload.bin")));
        // Setting a file time needs an open file, and ReadWrite leaves the content in place where
        // WriteOnly would truncate the payload.
        ASSERT_TRUE(stamp.open(QIODevice::ReadWrite));
        ASSERT_TRUE(stamp.setFileTime(stamped, QFileDevice::FileModificationTime));
    }

    // Source and target are functions so that a case's file systems, and the tar file of the
    // archive case, are made only when its turn comes.
    struct Case {
        const char* name;
        std::function<FileSystemPtr()> source;
        QString sourcePath;
        std::function<FileSystemPtr()> target;
        QString targetPath;
        // Where the copy lands on this machine.
        QString arrived;
    };
    // The target names contain a space, so a path cut at the first blank would not arrive under
    // the expected name.
    const QList<Case> cases{
        {"SFTP to FTP", [&] { return makeSftp(); }, sftpHome(QStringLiteral("source/payload.bin")),
         [&] { return makeFtp(); }, ftpRemote(QStringLiteral("target/from sftp.bin")),
         ftpLocal(QStringLiteral("target/from sftp.bin"))},
        {"SFTP to SFTP", [&] { return makeSftp(); }, sftpHome(QStringLiteral("source/payload.bin")),
         [&] { return makeSftp(); }, sftpHome(QStringLiteral("target/from sftp.bin")),
         sftpHome(QStringLiteral("target/from sftp.bin"))},
        {"archive to SFTP", [&] { return openArchive(payload); }, QStringLiteral("/payload.bin"),
         [&] { return makeSftp(); }, sftpHome(QStringLiteral("target/from archive.bin")),
         sftpHome(QStringLiteral("target/from archive.bin"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileSystemPtr source = c.source();
        const FileSystemPtr target = c.target();
        // The expected time is asked of the source instead of taken from stamped, because the
        // archive case packs a freshly written payload that never got that time.
        const std::optional<QDateTime> sourceTime = source->stat(c.sourcePath, none_).modified;
        ASSERT_TRUE(sourceTime.has_value());
        QList<TransferProgress> reports;
        const CopyExecutionResult result = copy(
            source, c.sourcePath, target, c.targetPath,
            [&](const TransferProgress& value) { reports.append(value); }, none_);

        EXPECT_EQ(result.copiedFiles, 1);
        EXPECT_TRUE(result.failedFiles.isEmpty()) << result.failedFiles.value(0).error.toStdString();
        EXPECT_EQ(sha256Of(c.arrived), sum);
        // Compared in whole seconds, since fractions of a second need not survive the way through
        // a server or a tar file.
        EXPECT_EQ(QFileInfo(c.arrived).lastModified().toSecsSinceEpoch(), sourceTime->toSecsSinceEpoch());
        EXPECT_TRUE(relayWasUsed_);
        EXPECT_EQ(entriesOf(relayRoot_.path()), QStringList());

        // The download fills the bar to its middle, the upload on to its end, never back.
        // (How often each leg reports is the file system's business: an archive's local
        // copy may report its half only once.)
        ASSERT_FALSE(reports.isEmpty());
        // The payload has 3146729 bytes, so integer division puts the middle of the bar at
        // 1573364. One report has to hit that value exactly, and at least one has to lie strictly
        // between it and the end; a bar that jumped from the middle straight to the end would
        // fail.
        qint64 previous = 0;
        bool middle = false, secondHalf = false;
        for (const TransferProgress& report : reports) {
            EXPECT_EQ(report.sourcePath, c.sourcePath);
            EXPECT_GE(report.transferred, previous);
            previous = report.transferred;
            middle = middle || report.transferred == payloadSize / 2;
            secondHalf =
                secondHalf || (report.transferred > payloadSize / 2 && report.transferred < payloadSize);
        }
        EXPECT_TRUE(middle && secondHalf);
        // The last report has to be exactly full, which also shows that the byte lost in halving
        // the odd size is made up by the upload.
        EXPECT_EQ(reports.last(), (TransferProgress{c.sourcePath, payloadSize, payloadSize}));
    }
}

TEST_F(ServerToServerCopyTest, ACancelledCopyLeavesNoTemporaryFileAndTheTargetAsTheCancelLeavesIt) {
    const QByteArray payload = randomBytes(payloadSize);
    writeLocal(sftpHome(QStringLiteral("source/payload.bin")), payload);
    writeLocal(ftpLocal(QStringLiteral("target/existing.bin")), "previous");
    ftp_->handOver(ftp_->localRoot());

    struct Case {
        const char* name;
        // Cancelled at the first report at or past this many bytes of the bar.
        qint64 cancelAt;
        QString targetName;
        // What the target holds afterwards; nothing when it must not exist.
        std::optional<QByteArray> left;
        bool uploadStarted;
    };
    // Against the bar of 3146729 bytes the limits are 393341 and 1966705. The first lies below the
    // middle at 1573364 and so falls in the download, the second lies above it and falls in the
    // upload.
    const QList<Case> cases{
        // Downloading: the target is not touched yet.
        {"while downloading", payloadSize / 8, QStringLiteral("existing.bin"), QByteArray("previous"), false},
        // Uploading: a new target that was begun is removed again.
        {"while uploading", payloadSize * 5 / 8, QStringLiteral("new.bin"), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the copy, so that the later comparison also finds stray files under names
        // the test does not expect.
        const QStringList before = entriesOf(ftpLocal(QStringLiteral("target")));
        const auto source = makeSftp();
        const auto target = makeFtp();
        {
            // Both cases share the fixture's list, so a STOR from an earlier case would otherwise
            // be counted for this one.
            std::lock_guard lock(ftpLinesMutex_);
            ftpLines_.clear();
        }
        CancellationSource cancel;
        // A cancel has to leave the engine as an exception; it must not come back as an entry
        // among the failed files.
        EXPECT_THROW(copy(
                         source, sftpHome(QStringLiteral("source/payload.bin")), target,
                         ftpRemote(QStringLiteral("target/") + c.targetName),
                         [&](const TransferProgress& value) {
                             // Reports advance in blocks and may step over the exact limit, hence
                             // >= instead of ==.
                             if (value.transferred >= c.cancelAt)
                                 cancel.cancel();
                         },
                         cancel.token()),
                     OperationCanceled);

        EXPECT_TRUE(relayWasUsed_);
        EXPECT_EQ(entriesOf(relayRoot_.path()), QStringList());
        const QString arrived = ftpLocal(QStringLiteral("target/") + c.targetName);
        if (c.left) {
            QFile file(arrived);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), *c.left);
        } else {
            EXPECT_FALSE(QFileInfo::exists(arrived));
        }
        EXPECT_EQ(entriesOf(ftpLocal(QStringLiteral("target"))), before);
        const QStringList lines = ftpLines();
        // The commands sent to the server show whether the upload really began. Without this, the
        // second case could pass simply because the cancel came before any target file existed.
        const bool stored = std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QLatin1String(">>> STOR "));
        });
        EXPECT_EQ(stored, c.uploadStarted) << lines.join(QLatin1Char('\n')).toStdString();
    }
}

// A copy that fails says what the file systems' own whole-file read or write would have
// said, as it did before copies went through a local file.
TEST_F(ServerToServerCopyTest, AFailedCopyGivesTheFileSystemsOwnMessage) {
    writeLocal(sftpHome(QStringLiteral("source/kept.bin")), "kept");
    writeLocal(sftpHome(QStringLiteral("source/gone.bin")), "gone");
    writeLocal(ftpLocal(QStringLiteral("blocker")), "a file where a directory should be");
    ftp_->handOver(ftp_->localRoot());
    // The expected messages come from ordinary file systems, because the streaming ones refuse
    // whole-file calls with a message of their own.
    const auto plainSftp = sftp_.fileSystem();
    const auto plainFtp = std::make_shared<FtpFileSystem>(
        FtpConnectionSettings{QStringLiteral("127.0.0.1"), ftp_->port(), ftp_->loginName(),
                              ftp_->loginPassword(), false, true, 10.0});
    // Turns the exception into text with the engine's own function, so both sides of the
    // comparison are worded the same way. An attempt that succeeds gives an empty string, which
    // the check on expected below rejects.
    const auto messageOf = [](const std::function<void()>& attempt) {
        try {
            attempt();
        } catch (const std::exception& error) {
            return TransferExecutor::errorMessage(error);
        }
        return QString();
    };

    struct Case {
        const char* name;
        QString sourcePath;
        QString targetPath;
        // Removed from the server after it was listed, before the copy.
        bool vanishes;
        std::function<QString()> expected;
    };
    // The expected message is a function because it can be produced only after the setup: reading
    // gone.bin before its removal would succeed and give no message. In the second case the parent
    // of the target, blocker, is a regular file, so nothing can be created below it.
    const QList<Case> cases{
        {"source gone", sftpHome(QStringLiteral("source/gone.bin")),
         ftpRemote(QStringLiteral("target/gone.bin")), true,
         [&] {
             return messageOf(
                 [&] { plainSftp->readFile(sftpHome(QStringLiteral("source/gone.bin")), {}, none_); });
         }},
        {"target below a file", sftpHome(QStringLiteral("source/kept.bin")),
         ftpRemote(QStringLiteral("blocker/kept.bin")), false,
         [&] {
             return messageOf([&] {
                 plainFtp->writeFile(ftpRemote(QStringLiteral("blocker/kept.bin")), "kept", {}, none_);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = makeSftp();
        // The stat has to come before the removal, so that the engine starts with a valid entry
        // for a file that is already gone. The copy() helper does its stat directly before
        // executing and leaves no room for that, so the engine is called directly here.
        const TransferItem item{source->stat(c.sourcePath, none_), c.targetPath};
        if (c.vanishes)
            ASSERT_TRUE(QFile::remove(c.sourcePath));
        ScopedEnvironment temporary("TMPDIR", QFile::encodeName(relayRoot_.path()));
        const CopyExecutionResult result = TransferExecutor::execute(TransferOperation::Copy, source, {item},
                                                                     makeFtp(), options_, {}, none_);
        const QString expected = c.expected();
        EXPECT_FALSE(expected.isEmpty());
        // ASSERT, because the next line reads the first element, which must not be done on an
        // empty list.
        ASSERT_EQ(result.failedFiles.size(), 1);
        EXPECT_EQ(result.failedFiles[0].error, expected);
        EXPECT_EQ(entriesOf(relayRoot_.path()), QStringList());
    }
}

} // namespace
} // namespace qb::test
