/*
 * Runs an FtpFileSystem against FTP servers started for each test and checks the results with
 * outside tools such as sha256sum, cmp, dd, find and stat. A test first calls startServer, which
 * fills server_ and log_, and skips when that kind of server is missing. make then builds the
 * client from them, and its log lines gather in lines_ for the tests to search. remote and local
 * turn one relative name into the path on the server and the path of the same file on disk. The
 * faulty servers are pyftpdlib scripts with one handler replaced.
 */
#include "network/ftp/FtpFileSystem.h"

#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace qb {
namespace {

using test::FtpTestServer;
using Kind = FtpTestServer::Kind;

// Waits up to five minutes and returns standard output alone. A crash gives an exit code of -1, so
// it cannot pass for the 0 of success.
QString runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(300000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The tool prints the digest first and the file name after it, so the part before the first space
// is the digest.
QString sha256sum(const QString& path) {
    return runTool(QStringLiteral("sha256sum"), {path}).section(QLatin1Char(' '), 0, 0);
}

// Directories below root as `find` sees them, relative and sorted.
QStringList findBelow(const QString& root, const char* type) {
    QStringList found;
    // The -mindepth 1 keeps root itself out. Cutting root.size() + 1 characters also removes the
    // slash: with root /srv/x, the line /srv/x/a/b becomes a/b. root must come without a trailing
    // slash.
    for (const QString& line :
         runTool(QStringLiteral("find"), {root, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                          QStringLiteral("-type"), QString::fromLatin1(type)})
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        found.append(line.mid(root.size() + 1));
    // find promises no order, and the tests compare whole lists.
    found.sort();
    return found;
}

// The client from make is given a raw pointer to log_ and a callback that captures this, so it
// must not outlive the fixture. The tests hold it in a local variable, which is gone before the
// members are.
class FtpTransfer : public ::testing::Test {
protected:
    // Returns false, with the reason in skipReason_, when this kind of server is missing.
    // GTEST_SKIP leaves just the function it stands in, so the test body has to do the skipping.
    bool startServer(Kind kind, const QString& script = {}) {
        if (const auto missing = FtpTestServer::missingReason(kind)) {
            skipReason_ = *missing;
            return false;
        }
        server_ = std::make_unique<FtpTestServer>(kind);
        if (!script.isEmpty())
            server_->setScript(script);
        QString error;
        EXPECT_TRUE(server_->start(&error)) << error.toStdString();
        // OpenSSL takes its default trusted certificates from these two variables. They point to
        // the server's CA and to a directory that does not exist, which keeps the system's
        // certificates out. Both are set before make builds a client.
        environment_.set("SSL_CERT_FILE", QFile::encodeName(server_->caFile()));
        environment_.set("SSL_CERT_DIR", QByteArray("/nonexistent"));
        log_ = std::make_unique<TransferLog>(work_.filePath(QStringLiteral("transfers.log")));
        return true;
    }

    std::shared_ptr<FtpFileSystem> make(RemoteTransferOptions options = RemoteTransferOptions::defaults()) {
        FtpConnectionSettings settings{QStringLiteral("127.0.0.1"),
                                       server_->port(),
                                       server_->loginName(),
                                       server_->loginPassword(),
                                       server_->usesTls(),
                                       true,
                                       10.0};
        return std::make_shared<FtpFileSystem>(
            settings, options,
            [this](const QString& line) {
                // The lock lets the client log from another thread while lines() makes its copy.
                std::lock_guard lock(linesMutex_);
                lines_.append(line);
            },
            FtpFileSystem::ConnectionFactory(), log_.get());
    }

    // Avoids a doubled slash: root / with big.bin gives /big.bin. The exact form matters, because
    // tests compare this path with log lines and with the path in exceptions.
    QString remote(const QString& relative) const {
        const QString root = server_->remoteRoot();
        return root.endsWith(QLatin1Char('/')) ? root + relative : root + QLatin1Char('/') + relative;
    }
    QString local(const QString& relative) const {
        return server_->localRoot() + QLatin1Char('/') + relative;
    }

    QStringList lines() {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }

    // Declared first and so destroyed last: the directory, removed with this object, outlives
    // log_, whose file lies in it.
    QTemporaryDir work_;
    QString skipReason_;
    std::unique_ptr<FtpTestServer> server_;
    std::unique_ptr<TransferLog> log_;
    test::ScopedEnvironment environment_;
    std::mutex linesMutex_;
    QStringList lines_;
    CancellationToken none_;
};

TEST_F(FtpTransfer, HundredMebibytesOverFtpsArriveWholeAndReadBackInRanges) {
    if (!startServer(Kind::Vsftpd))
        GTEST_SKIP() << skipReason_.toStdString();
    const QString source = work_.filePath(QStringLiteral("source.bin"));
    {
        // The inner block closes the file, which flushes it, before the upload reads it by path.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int mebibyte = 0; mebibyte < 100; ++mebibyte) {
            // The terms make misplaced data show. i * 31 alone would repeat every 256 bytes, so i
            // >> 9 shifts the pattern every 512: in block 0, byte 0 is 0 and byte 512 is 1.
            // mebibyte * 7 gives each of the 100 blocks its own start, so block 1 begins with 7.
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((i * 31 + mebibyte * 7 + (i >> 9)) & 0xff);
            ASSERT_EQ(file.write(block), block.size());
        }
    }
    RemoteTransferOptions options;
    options.verifyIntegrity = true;
    options.timeoutSeconds = 30;
    auto fs = make(options);
    QList<BytesProgress> progress;
    fs->uploadLocalFile(
        source, remote(QStringLiteral("big.bin")), [&](const BytesProgress& p) { progress.append(p); },
        none_);
    EXPECT_EQ(sha256sum(local(QStringLiteral("big.bin"))), sha256sum(source));
    ASSERT_FALSE(progress.isEmpty());
    // 100LL << 20 is 104857600 bytes; the last report has to show the whole file as sent.
    EXPECT_EQ(progress.last(), (BytesProgress{100LL << 20, 100LL << 20}));
    EXPECT_THAT(lines(),
                ::testing::Contains(QStringLiteral("[local] verified ") + remote(QStringLiteral("big.bin"))));

    const QString downloaded = work_.filePath(QStringLiteral("downloaded.bin"));
    fs->downloadToLocalFile(remote(QStringLiteral("big.bin")), downloaded, {}, none_);
    int cmpExit = -1;
    runTool(QStringLiteral("cmp"), {source, downloaded}, &cmpExit);
    EXPECT_EQ(cmpExit, 0);

    // The range ends long before the file does, so the transfer has to be stopped early.
    const QByteArray range = fs->readFileRange(remote(QStringLiteral("big.bin")), 100, 300000, none_);
    QProcess dd;
    // With skip_bytes and count_bytes, skip and count mean bytes and not blocks of 65536, so dd
    // cuts out the same bytes 100 to 300099.
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=") + source, QStringLiteral("iflag=skip_bytes,count_bytes"),
              QStringLiteral("skip=100"), QStringLiteral("count=300000"), QStringLiteral("bs=65536"),
              QStringLiteral("status=none")});
    ASSERT_TRUE(dd.waitForFinished(60000));
    EXPECT_EQ(range.size(), 300000);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both arrays of 300000 bytes.
    EXPECT_TRUE(range == dd.readAllStandardOutput());
    // The connection still serves after the early close of the range read.
    EXPECT_EQ(fs->stat(remote(QStringLiteral("big.bin")), none_).size, 100LL << 20);
}

TEST_F(FtpTransfer, DirectoryChainsAndTreeDeletesAgreeWithFind) {
    if (!startServer(Kind::PureFtpd))
        GTEST_SKIP() << skipReason_.toStdString();
    auto fs = make();
    // The first call has to make the missing parents too; the second finds the whole chain there
    // and must not throw.
    fs->createDirectory(remote(QStringLiteral("a/b/c")), none_);
    fs->createDirectory(remote(QStringLiteral("a/b/c")), none_);
    EXPECT_EQ(findBelow(server_->localRoot(), "d"),
              (QStringList{QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c")}));
    // The working directory is where it was before.
    EXPECT_EQ(fs->currentDirectory(none_), server_->remoteRoot());

    // Many listings leave out names with a leading dot. If the tree delete missed them, their
    // directories would not be empty and could not be removed.
    fs->writeFile(remote(QStringLiteral("a/.hidden")), "h", {}, none_);
    fs->writeFile(remote(QStringLiteral("a/b/c/.deep")), "d", {}, none_);
    fs->writeFile(remote(QStringLiteral("a/b/file")), "f", {}, none_);
    fs->writeFile(remote(QStringLiteral("keep")), "k", {}, none_);
    EXPECT_EQ(findBelow(server_->localRoot(), "f"),
              (QStringList{QStringLiteral("a/.hidden"), QStringLiteral("a/b/c/.deep"),
                           QStringLiteral("a/b/file"), QStringLiteral("keep")}));
    fs->deletePath(remote(QStringLiteral("a")), none_);
    EXPECT_EQ(findBelow(server_->localRoot(), "d"), QStringList());
    EXPECT_EQ(findBelow(server_->localRoot(), "f"), QStringList{QStringLiteral("keep")});
}

TEST_F(FtpTransfer, MfmtSetsTheTimeTheServerFileShows) {
    if (!startServer(Kind::Pyftpdlib))
        GTEST_SKIP() << skipReason_.toStdString();
    auto fs = make();
    fs->writeFile(remote(QStringLiteral("dated.txt")), "d", {}, none_);
    const QDateTime time(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // The time goes in as local time, but the file has to show the same instant, 1614834367
    // seconds since the epoch, so a client that sent the local digits unconverted would fail
    // outside UTC.
    fs->setModifiedTime(remote(QStringLiteral("dated.txt")), time.toLocalTime(), none_);
    const QString shown = runTool(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%Y"),
                                                           local(QStringLiteral("dated.txt"))})
                              .trimmed();
    EXPECT_EQ(shown.toLongLong(), time.toSecsSinceEpoch());
    EXPECT_EQ(fs->exactModifiedTime(remote(QStringLiteral("dated.txt")), none_), time);
}

// pyftpdlib with one handler changed; the rest serves as usual.
QString faultyServer(const char* handlerBody) {
    // handlerBody takes the place of %1 as the body of the class, so it has to be indented like
    // methods in Python. The script expects port, root, user and password as arguments, in that
    // order.
    return QStringLiteral(R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

port, root, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

class Faulty(FTPHandler):
%1

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Faulty.authorizer = authorizer
FTPServer(("127.0.0.1", port), Faulty).serve_forever()
)")
        .arg(QString::fromLatin1(handlerBody));
}

// RETR answers 150 and never sends a byte.
const char* const stallingRetr = R"(
    def ftp_RETR(self, file):
        self.respond("150 Opening data connection, but nothing will come.")
)";

// Every file received has its first byte flipped.
const char* const corruptingStor = R"(
    def on_file_received(self, file):
        with open(file, "r+b") as f:
            first = f.read(1)
            if first:
                f.seek(0)
                f.write(bytes([first[0] ^ 0xFF]))
)";

// FEAT leaves MDTM out, though the server would answer it.
const char* const mdtmNotOffered = R"(
    def ftp_FEAT(self, line):
        offered = self.proto_cmds
        self.proto_cmds = {name: value for name, value in offered.items() if name != "MDTM"}
        try:
            FTPHandler.ftp_FEAT(self, line)
        finally:
            self.proto_cmds = offered
)";

TEST_F(FtpTransfer, ADownloadFromAServerThatDoesNotOfferMdtmKeepsTheListedTime) {
    if (!startServer(Kind::Pyftpdlib, faultyServer(mdtmNotOffered)))
        GTEST_SKIP() << skipReason_.toStdString();
    // Two hours back is recent enough for a Unix-style listing to show hour and minute instead of
    // the year. The listing drops the 20 seconds, so a copy stamped from MDTM would end in :20 and
    // one stamped from the listing in :00.
    QDateTime recent = QDateTime::currentDateTimeUtc().addSecs(-7200);
    recent.setTime(QTime(recent.time().hour(), recent.time().minute(), 20));
    QFile file(local(QStringLiteral("recent.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("r");
    file.close();
    // Access time first, then modification time. They are set after the file is closed, so that
    // writing cannot replace them.
    const timespec times[2] = {{recent.toSecsSinceEpoch(), 0}, {recent.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file.fileName()).constData(), times, 0), 0);
    auto fs = make();
    QList<TransferItem> items;
    for (const FileEntry& entry : fs->list(server_->remoteRoot(), true, none_))
        items.append(TransferItem{entry, work_.filePath(entry.name)});
    ASSERT_EQ(items.size(), 1);
    TransferOptions options;
    options.strategy = CopyConflictStrategy::OverwriteAll;
    options.preserveModifiedTime = true;
    options.log = std::make_shared<TransferLog>(work_.filePath(QStringLiteral("engine.log")));

    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Copy, fs, items, std::make_shared<LocalFileSystem>(), options, {}, none_);

    EXPECT_TRUE(result.failedFiles.isEmpty()) << result.toString().toStdString();
    // This server would still answer MDTM, so a client that sent it regardless of FEAT shows
    // itself in the log.
    const QStringList mdtm = lines().filter(QStringLiteral(">>> MDTM"));
    EXPECT_TRUE(mdtm.isEmpty()) << mdtm.join(u'\n').toStdString();
    struct ::stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(work_.filePath(QStringLiteral("recent.txt"))).constData(), &st), 0);
    // The listing's minute, whatever its time zone.
    ASSERT_TRUE(items[0].entry.modified);
    EXPECT_EQ(items[0].entry.modified->time().second(), 0);
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(st.st_mtime, Qt::UTC).toString(Qt::ISODate).toStdString(),
              items[0].entry.modified->toUTC().toString(Qt::ISODate).toStdString());
}

TEST_F(FtpTransfer, AStalledDownloadIsRetriedThenFails) {
    if (!startServer(Kind::Pyftpdlib, faultyServer(stallingRetr)))
        GTEST_SKIP() << skipReason_.toStdString();
    QFile file(local(QStringLiteral("stuck.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, 'x'));
    file.close();
    RemoteTransferOptions options;
    options.timeoutSeconds = 0.5;
    options.timeoutRetries = 2;
    auto fs = make(options);
    const QString target = work_.filePath(QStringLiteral("stuck.bin"));
    try {
        fs->downloadToLocalFile(remote(QStringLiteral("stuck.bin")), target, {}, none_);
        FAIL() << "a download that never receives a byte succeeded";
    } catch (const FileSystemException& error) {
        // Once the retries run out, the timeout surfaces as a connection failure that names the
        // remote path and not the local target.
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::ConnectionFailed) << error.message().toStdString();
        EXPECT_EQ(error.path(), remote(QStringLiteral("stuck.bin")));
    }
    EXPECT_EQ(lines().filter(QStringLiteral("[local] transfer timeout: ")).size(), 3);
    EXPECT_THAT(lines(), ::testing::Contains(QStringLiteral("[local] retrying transfer after timeout 1/2")));
    EXPECT_THAT(lines(), ::testing::Contains(QStringLiteral("[local] retrying transfer after timeout 2/2")));
    EXPECT_FALSE(QFile::exists(target));
    // Hidden files are listed too, so a leftover partial file under another name would show.
    // transfers.log is the one startServer opened.
    EXPECT_EQ(QDir(work_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("transfers.log")});
}

TEST_F(FtpTransfer, ACorruptedUploadFailsVerification) {
    if (!startServer(Kind::Pyftpdlib, faultyServer(corruptingStor)))
        GTEST_SKIP() << skipReason_.toStdString();
    RemoteTransferOptions options;
    // The server flips the first byte after receiving the file: the p of payload, 0x70, becomes
    // 0x8F. The size stays at 7 bytes, so comparing sizes alone would not notice.
    options.verifyIntegrity = true;
    options.timeoutSeconds = 0.5;
    auto fs = make(options);
    const QString source = work_.filePath(QStringLiteral("upload.txt"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("payload");
    file.close();
    for (const bool fromMemory : {false, true}) {
        const QString target = remote(fromMemory ? QStringLiteral("memory.txt") : QStringLiteral("file.txt"));
        try {
            if (fromMemory)
                fs->writeFile(target, "payload", {}, none_);
            else
                fs->uploadLocalFile(source, target, {}, none_);
            ADD_FAILURE() << "a corrupted upload passed verification";
        } catch (const TransferVerificationException& error) {
            EXPECT_EQ(error.path(), target);
        } catch (const FileSystemException& error) {
            // Another kind of file system error must not pass for the expected one, so it fails
            // the test.
            ADD_FAILURE() << error.message().toStdString();
        }
    }
    EXPECT_EQ(lines().filter(QStringLiteral("[local] verifying ")).size(), 2);
}

} // namespace
} // namespace qb
