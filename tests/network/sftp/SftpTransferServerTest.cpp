// Transfers of SftpFileSystem against a real sshd, through a fault-injecting proxy
// where the network has to misbehave.

#include "core/filesystems/FileSystemException.h"
#include "network/sftp/SftpTestServer.h"
#include "support/TcpFaultProxy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace qb::test {
namespace {

// Starts a new sshd for each test and keeps local files in a temporary directory. The server runs
// on the same machine, so its home can also be reached directly: tests prepare and inspect the
// remote side with QFile, QDir and cmp, without going through the code under test.
class SftpTransferTest : public ::testing::Test {
protected:
    void SetUp() override { QB_START_SFTP_SERVER(server_); }

    QString home() const { return server_.sshd.home(); }
    QString local(const QString& name) const { return localDirectory_.filePath(name); }
    // The fixed seed gives the same bytes on each run. Only whole 32-bit words are filled, so size
    // must be a multiple of 4: 1000 bytes make 250 words, while a remainder would stay
    // uninitialized.
    static QByteArray randomBytes(qsizetype size) {
        QByteArray data(size, Qt::Uninitialized);
        QRandomGenerator generator(42);
        generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
        return data;
    }
    // A failed assertion returns from this helper only; the calling test carries on with the
    // failure recorded.
    static void writeLocal(const QString& path, const QByteArray& data) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
    }
    // A file that cannot be opened reads as empty, so a comparison with non-empty content also
    // proves that the file exists.
    static QByteArray readLocal(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Only the port differs from a direct connection; the proxy passes the traffic on to the sshd
    // port it was built with. The proxy has to stay alive as long as the file system uses it.
    std::shared_ptr<SftpFileSystem> throughProxy(TcpFaultProxy& proxy, const RemoteTransferOptions& options) {
        SftpConnectionSettings settings = server_.settings();
        settings.port = proxy.port();
        return server_.fileSystem(settings, options);
    }
    // Matches by prefix, so the varying tail of a line, such as a path, need not be spelled out.
    static int count(const QStringList& lines, const QString& prefix) {
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const QString& line) { return line.startsWith(prefix); }));
    }

    SftpTestServer server_;
    QTemporaryDir localDirectory_;
    CancellationToken none_;
};

TEST_F(SftpTransferTest, HundredMebibytesUploadAndDownloadIntact) {
    const QString source = local(QStringLiteral("big.bin"));
    writeLocal(source, randomBytes(100 * 1024 * 1024));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes the file as a stream, so the 100 MiB are not read into memory a second time.
    hash.addData(&file);
    const QString localSum = QString::fromLatin1(hash.result().toHex());

    const auto fs = server_.fileSystem();
    const QString remote = home() + QStringLiteral("/up/big.bin");
    BytesProgress last;
    fs->uploadLocalFile(
        source, remote, [&](const BytesProgress& p) { last = p; }, none_);
    // The last report has to say that everything arrived: 104857600 of 104857600 bytes.
    EXPECT_EQ(last, (BytesProgress{100 * 1024 * 1024, 100 * 1024 * 1024}));
    // sha256sum prints the digest, then blanks and the file name; the first section before a space
    // is the digest alone.
    const QString serverSum =
        SshdServer::runProgram(QStringLiteral("sha256sum"), {remote}).section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(serverSum, localSum);

    const QString copy = local(QStringLiteral("copy.bin"));
    fs->downloadToLocalFile(remote, copy, {}, none_);
    // Starts at -1 so that a run which sets no exit code cannot pass for success; cmp exits with 0
    // only when the files are identical.
    int exitCode = -1;
    SshdServer::runProgram(QStringLiteral("cmp"), {source, copy}, &exitCode);
    EXPECT_EQ(exitCode, 0);
}

// A second login of the same connection (a separate session) uploads with its own
// channel: a large upload through it must not stall on its window.
TEST_F(SftpTransferTest, ACloneUploadsALargeFileIntact) {
    const QString source = local(QStringLiteral("clone.bin"));
    writeLocal(source, randomBytes(16 * 1024 * 1024));
    const auto fs = server_.fileSystem();
    fs->connect(none_);
    // cloneConnection returns a more general pointer, and setLogCallback is needed from the SFTP
    // type. The cast gives null for anything else, which the assertion below catches.
    const auto clone = std::dynamic_pointer_cast<SftpFileSystem>(fs->cloneConnection(none_));
    ASSERT_TRUE(clone);
    QStringList lines;
    clone->setLogCallback([&](const QString& line) { lines.append(line); });
    const QString remote = home() + QStringLiteral("/clone.bin");
    BytesProgress last;
    clone->uploadLocalFile(
        source, remote, [&](const BytesProgress& p) { last = p; }, none_);
    EXPECT_EQ(last, (BytesProgress{16 * 1024 * 1024, 16 * 1024 * 1024}));
    int exitCode = -1;
    SshdServer::runProgram(QStringLiteral("cmp"), {source, remote}, &exitCode);
    EXPECT_EQ(exitCode, 0);
}

// With three retries allowed, a transfer that stalls each time makes 1 + 3 = 4 attempts. The log
// must therefore hold four timeouts, three retry lines and four PUT requests.
TEST_F(SftpTransferTest, StallingEveryConnectionRetriesThenFailsWithTheTimeout) {
    TcpFaultProxy proxy(server_.sshd.port());
    RemoteTransferOptions options;
    options.timeoutSeconds = 0.5;
    options.timeoutRetries = 3;
    const auto fs = throughProxy(proxy, options);
    fs->connect(none_);
    // Enough for every login, not for the file.
    proxy.setStallAfterClientBytes(256 * 1024);
    // A try block instead of EXPECT_THROW, since the message has to be checked as well. The file
    // is 4 MiB, sixteen times the 256 KiB the proxy lets through, so no attempt can get it across.
    try {
        fs->writeFile(home() + QStringLiteral("/stalled.bin"), randomBytes(4 * 1024 * 1024), {}, none_);
        FAIL() << "a transfer that always stalls must fail";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Operation has timed out: no data for 0.5 s."));
    }
    const QStringList log = server_.takeLines();
    EXPECT_EQ(
        count(log, QStringLiteral("[local] transfer timeout: Operation has timed out: no data for 0.5 s.")),
        4)
        << log.join('\n').toStdString();
    // Compares whole lines, so both the running number and the total have to be right.
    for (const char* retry : {"1/3", "2/3", "3/3"})
        EXPECT_TRUE(
            log.contains(QStringLiteral("[local] retrying transfer after timeout ") + QLatin1String(retry)))
            << retry;
    // Each attempt, the first included, sends its own PUT.
    EXPECT_EQ(count(log, QStringLiteral(">>> SFTP PUT ")), 4);
}

TEST_F(SftpTransferTest, DropAfterTheLastByteCountsAsCompleteWithoutASecondUpload) {
    TcpFaultProxy proxy(server_.sshd.port());
    const auto fs = throughProxy(proxy, RemoteTransferOptions{});
    const QByteArray data = randomBytes(1024 * 1024);
    const QString remote = home() + QStringLiteral("/complete.bin");
    fs->writeFile(
        remote, data,
        [&](const BytesProgress& p) {
            // Cuts the connections as soon as the full 1 MiB is reported, so the error reaches the
            // upload when all of its data has already been handed over.
            if (p.transferred == p.total)
                proxy.dropConnections();
        },
        none_);
    const QStringList log = server_.takeLines();
    EXPECT_TRUE(log.contains(QStringLiteral("[local] transfer already complete on server despite error")))
        << log.join('\n').toStdString();
    // A single PUT shows that the error led to a check of the remote file and not to a second
    // upload; the content comparison then shows that the check was right.
    EXPECT_EQ(count(log, QStringLiteral(">>> SFTP PUT ")), 1);
    EXPECT_EQ(readLocal(remote), data);
}

TEST_F(SftpTransferTest, CancelledDownloadKeepsTheOldTargetAndCancelledUploadLeavesNothing) {
    const auto fs = server_.fileSystem();
    const QString remote = home() + QStringLiteral("/source.bin");
    // Written straight into the server's home, so no SFTP upload is needed to set up the download.
    writeLocal(remote, randomBytes(16 * 1024 * 1024));
    const QString target = local(QStringLiteral("target.bin"));
    writeLocal(target, "previous");

    CancellationSource download;
    // The sink cancels at its first report, so the download is stopped by its own progress
    // callback.
    EXPECT_THROW(fs->downloadToLocalFile(
                     remote, target, [&](const BytesProgress&) { download.cancel(); }, download.token()),
                 OperationCanceled);
    EXPECT_EQ(readLocal(target), QByteArray("previous"));
    // Hidden files are listed too, so a temporary file left beside the target would show up here.
    EXPECT_EQ(QDir(localDirectory_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("target.bin")});

    const QString uploaded = home() + QStringLiteral("/partial.bin");
    CancellationSource upload;
    // The server's file doubles as the local source of this upload, because both sides share one
    // disk.
    EXPECT_THROW(fs->uploadLocalFile(
                     remote, uploaded, [&](const BytesProgress&) { upload.cancel(); }, upload.token()),
                 OperationCanceled);
    EXPECT_FALSE(QFile::exists(uploaded));
    // The file system goes on working after both.
    EXPECT_TRUE(fs->exists(remote, none_));
}

// A write over an existing file goes to a hidden sibling that takes the name only when
// complete: a cancel, wherever it comes, leaves the user's file byte for byte as it was
// and nothing beside it; a finished one keeps the old file's mode, and a link stays a
// link to the file it names.
TEST_F(SftpTransferTest, UploadsOverAnExistingFileReplaceItOnlyOnceComplete) {
    // The six-character marker replaces six bytes, so the size stays exactly 1 MiB. The new
    // content differs in both size and bytes, so even a partial overwrite would be noticed.
    const QByteArray own = randomBytes(1024 * 1024).replace(0, 6, "user's");
    const QByteArray next = QByteArray(16 * 1024 * 1024, 'n');
    const QString local = this->local(QStringLiteral("next.bin"));
    writeLocal(local, next);
    const QString folder = home() + QStringLiteral("/replaced");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/own.bin");
    // Includes hidden and system entries, so neither a dot-named sibling nor a dangling link can
    // go unseen.
    const auto names = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); };
    const auto fs = server_.fileSystem();
    struct Case {
        const char* name;
        bool fromMemory;
        bool beforeOpen;
    };
    // Covers both ways of uploading, from a file and from memory, each cancelled at two moments.
    for (const Case& step : {Case{"upload, mid-way", false, false}, Case{"write, mid-way", true, false},
                             Case{"upload, before the file is opened", false, true},
                             Case{"write, before the file is opened", true, true}}) {
        SCOPED_TRACE(step.name);
        writeLocal(target, own);
        CancellationSource cancel;
        // In the early cases the cancel comes from inside the log callback, while the PUT line is
        // being reported and before any progress has been made.
        fs->setLogCallback([&](const QString& line) {
            if (step.beforeOpen && line.startsWith(QLatin1String(">>> SFTP PUT ")))
                cancel.cancel();
        });
        // A report of zero bytes does not count as mid-way, so the cancel waits until some data
        // has gone out.
        const ProgressSink<BytesProgress> progress = [&](const BytesProgress& done) {
            if (done.transferred > 0)
                cancel.cancel();
        };
        if (step.fromMemory)
            EXPECT_THROW(fs->writeFile(target, next, progress, cancel.token()), OperationCanceled);
        else
            EXPECT_THROW(fs->uploadLocalFile(local, target, progress, cancel.token()), OperationCanceled);
        // The callback refers to this round's cancel and step, which are about to go out of scope
        // while the file system lives on; it has to be removed first.
        fs->setLogCallback({});
        EXPECT_EQ(readLocal(target), own);
        EXPECT_EQ(names(), QStringList{QStringLiteral("own.bin")});
    }

    // Sets mode 0750, which includes execute bits that a newly created data file would not
    // normally have, so a lost mode is visible.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup));
    fs->uploadLocalFile(local, target, {}, none_);
    EXPECT_EQ(readLocal(target), next);
    // The mask keeps the owner, group and other digits and drops Qt's separate digit for the
    // current user. The expected value is 0x7050: rwx for the owner, r-x for the group and nothing
    // for others.
    EXPECT_EQ(QFileInfo(target).permissions() & 0x7077,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    EXPECT_EQ(names(), QStringList{QStringLiteral("own.bin")});

    const QString link = folder + QStringLiteral("/link.bin");
    // The link text is relative, so it resolves to own.bin within the same folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("own.bin"), link));
    fs->writeFile(link, "through the link", {}, none_);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readLocal(target), QByteArray("through the link"));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("link.bin"), QStringLiteral("own.bin")}));
}

// A pipelined download holds its connection until it ends: a listing through the same
// file system meanwhile waits its turn instead of reading the transfer's answers.
TEST_F(SftpTransferTest, AListingDuringAPipelinedDownloadLeavesBothWhole) {
    const QByteArray data = randomBytes(256 * 1024 * 1024);
    const QString remote = home() + QStringLiteral("/pipelined.bin");
    writeLocal(remote, data);
    // Only the digest is kept for the final comparison, so the 256 MiB copy need not be loaded
    // whole.
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    const auto fs = server_.fileSystem();
    fs->connect(none_);
    const QString copy = local(QStringLiteral("pipelined.bin"));
    // Set by the download thread and polled by the test thread, hence atomic.
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    // Not atomic: the download thread writes it, and the test thread reads it only after join(),
    // which orders the two.
    std::exception_ptr failure;
    std::thread download([&] {
        // An exception that left the thread function would end the whole program through
        // std::terminate, so it is stored and reported later.
        try {
            fs->downloadToLocalFile(
                remote, copy, [&](const BytesProgress&) { started = true; }, none_);
        } catch (...) {
            failure = std::current_exception();
        }
        // Set after success and failure alike; otherwise a download that failed before its first
        // progress report would leave the loop below waiting forever.
        finished = true;
    });
    while (!started && !finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int listings = 0;
    // Lists at least once even if the download is already over, and at most 50 times, so the loop
    // ends however long the transfer takes.
    do {
        QStringList names;
        try {
            for (const FileEntry& entry : fs->list(home(), false, none_))
                names.append(entry.name);
        } catch (const std::exception& error) {
            // Records the failure and breaks instead of returning, because destroying a thread
            // that has not been joined would terminate the program.
            ADD_FAILURE() << "listing " << listings << ": " << error.what();
            break;
        }
        // Only this one name is required; the home may hold other entries as well.
        EXPECT_TRUE(names.contains(QStringLiteral("pipelined.bin"))) << names.join(',').toStdString();
        ++listings;
    } while (!finished && listings < 50);
    download.join();
    // The lambda runs only when the assertion fails, so the pointer is not null when it is
    // rethrown to get at the message.
    ASSERT_FALSE(failure) << [&] {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    }();
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    EXPECT_EQ(hash.result(), expected);
}

TEST_F(SftpTransferTest, VerificationAsksTheServerForTheChecksum) {
    RemoteTransferOptions options;
    options.verifyIntegrity = true;
    const auto fs = server_.fileSystem(server_.settings(), options);
    // The space in the name makes the quoting matter: without it the shell would pass sha256sum
    // two arguments.
    const QString remote = home() + QStringLiteral("/checked file.bin");
    QList<TransferVerificationProgress> reports;
    fs->setVerificationProgress([&](const TransferVerificationProgress& p) { reports.append(p); });
    fs->writeFile(remote, "verified content", {}, none_);
    const QStringList log = server_.takeLines();
    // Compares the complete command line, including the quotes and the -- that ends the options.
    EXPECT_TRUE(log.contains(QStringLiteral(">>> SSH EXEC sha256sum -- '") + remote + QStringLiteral("'")))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[local] verified ") + remote));
    // Reading the file back would also end in a verified line, so the absence of the fallback has
    // to be checked separately.
    EXPECT_EQ(count(log, QStringLiteral("[local] server-side checksum unavailable")), 0);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), (TransferVerificationProgress{remote, 1, 0, 0}));
}

TEST_F(SftpTransferTest, AVerificationSinkThatFailsIsDroppedAndOneThatCancelsCancels) {
    RemoteTransferOptions options;
    options.verifyIntegrity = true;
    const auto fs = server_.fileSystem(server_.settings(), options);
    const QString remote = home() + QStringLiteral("/checked.bin");
    int calls = 0;
    fs->setVerificationProgress([&](const TransferVerificationProgress&) {
        ++calls;
        // An ordinary exception from the sink must not fail the upload that is being verified.
        throw std::runtime_error("the window is gone");
    });
    fs->writeFile(remote, "first", {}, none_);
    fs->writeFile(remote, "second", {}, none_);
    // Two writes but one call: once the sink has thrown, it is not called again, not even for the
    // next file. Both writes are still verified, as the next check shows.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(count(server_.takeLines(), QStringLiteral("[local] verified ") + remote), 2);
    EXPECT_EQ(readLocal(remote), QByteArray("second"));

    // A newly set sink is called again after the earlier one was dropped. OperationCanceled is the
    // exception that does pass through to the caller.
    fs->setVerificationProgress([](const TransferVerificationProgress&) { throw OperationCanceled(); });
    EXPECT_THROW(fs->writeFile(remote, "third", {}, none_), OperationCanceled);
    // The previous takeLines() emptied the list, so only the third write is counted here, and it
    // must not be reported as verified.
    EXPECT_EQ(count(server_.takeLines(), QStringLiteral("[local] verified ")), 0);
}

TEST_F(SftpTransferTest, ForcedSftpOnlyUserFallsBackToReadingBack) {
    SftpTestServer restricted;
    // ForceCommand makes sshd run its SFTP server in place of any requested command, so no
    // checksum program can answer. It has to be set before the server starts, which is why this
    // test uses a server of its own.
    restricted.sshd.extraConfiguration = QStringLiteral("ForceCommand internal-sftp\n");
    QB_START_SFTP_SERVER(restricted);
    RemoteTransferOptions options;
    options.verifyIntegrity = true;
    const auto fs = restricted.fileSystem(restricted.settings(), options);
    const QString remote = restricted.sshd.home() + QStringLiteral("/read-back.bin");
    fs->writeFile(remote, randomBytes(300000), {}, none_);
    // The second file is shorter than the first and goes to the same path, so bytes left over from
    // the first would be noticed when it is read back.
    fs->writeFile(remote, randomBytes(1000), {}, none_);
    const QStringList log = restricted.takeLines();
    // Three is odd, so the two writes cannot have made the same number of exec requests: the
    // second does not repeat everything the first one tried.
    EXPECT_EQ(count(log, QStringLiteral(">>> SSH EXEC ")), 3) << log.join('\n').toStdString();
    // Logged once for two writes, while both of them still end up verified.
    EXPECT_EQ(
        count(log, QStringLiteral("[local] server-side checksum unavailable, reading file back instead")), 1);
    EXPECT_EQ(count(log, QStringLiteral("[local] verified ") + remote), 2);
}

} // namespace
} // namespace qb::test
