/*
 * Runs FtpFileSystem against real FTP servers on this machine and compares what the client reports
 * with what lies on the server's disk, which the tests read and write directly. The parameterized
 * fixture starts a server for each test, points the environment at its CA and builds clients whose
 * conversation lines are collected for later checks. A test usually writes under localRoot(),
 * calls handOver(), passes the client a path built by remote(), and then checks results, disk and
 * conversation. The server has to be running before a client or a remote path is made, since both
 * take their values from it. The certificate tests reuse that fixture, the 553 rename test starts
 * a server with its own arguments, and the last part plugs pyftpdlib into the shared conformance
 * suite.
 */
#include "network/ftp/FtpFileSystem.h"

#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"
#include "support/FileSystemConformance.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

using test::FtpTestServer;
using Kind = FtpTestServer::Kind;

// Creates missing parent directories and replaces existing content. The file is closed when the
// helper returns, so its bytes are on disk before the server is asked for them. A failed open is
// recorded as a fatal failure, but that ends only this helper; the calling test runs on.
void writeLocal(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Sets access and modification time alike, with zero nanoseconds, so a later comparison by whole
// seconds is exact.
void setModified(const QString& path, const QDateTime& time) {
    const timespec times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// Names as `ls -A` prints them, one per line, so blanks stay as they are.
QStringList lsNames(const QString& directory) {
    QProcess ls;
    ls.setProcessEnvironment([] {
        auto environment = QProcessEnvironment::systemEnvironment();
        // A fixed UTF-8 locale keeps the output independent of the language settings of the
        // machine running the tests.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return environment;
    }());
    // -A shows dot files but leaves out "." and "..", and literal quoting stops ls from wrapping
    // or escaping names with blanks. A name holding a newline would come back as two entries.
    ls.start(QStringLiteral("ls"),
             {QStringLiteral("-1A"), QStringLiteral("--quoting-style=literal"), directory});
    ls.waitForFinished(30000);
    // Only empty pieces are dropped, such as the one after the last newline; nothing is trimmed,
    // so a trailing blank in a name survives. If ls prints nothing, the list is empty.
    QStringList names =
        QString::fromUtf8(ls.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted by QString's own order, not by the order ls chose, so callers have to sort their list
    // the same way before comparing.
    names.sort();
    return names;
}

// One server of a kind with its own transfer log; every file system made here trusts
// the server's test CA through SSL_CERT_FILE.
class FtpRealServer : public ::testing::TestWithParam<Kind> {
protected:
    // A skip or a fatal failure in here keeps the test body from running, so the tests can use
    // server_ and log_ without checking them.
    void SetUp() override {
        if (const auto missing = FtpTestServer::missingReason(GetParam()))
            GTEST_SKIP() << missing->toStdString();
        server_ = std::make_unique<FtpTestServer>(GetParam());
        QString error;
        ASSERT_TRUE(server_->start(&error)) << error.toStdString();
        ASSERT_TRUE(logDirectory_.isValid());
        log_ = std::make_unique<TransferLog>(logDirectory_.filePath(QStringLiteral("transfers.log")));
        environment_.set("SSL_CERT_FILE", QFile::encodeName(server_->caFile()));
        // OpenSSL's default lookup also reads a directory of authorities. Pointing it away from
        // the system's own leaves the CA file set above as the one source of trust.
        environment_.set("SSL_CERT_DIR", QByteArray("/nonexistent"));
    }

    // Each call gives a new client, but all clients of a test append to the same lines_. The
    // callback holds this and the client holds a bare pointer to log_, so a client must not
    // outlive the fixture; the tests keep it in a local variable.
    std::shared_ptr<FtpFileSystem> make(bool passive = true, QString host = QStringLiteral("127.0.0.1")) {
        FtpConnectionSettings settings{host,
                                       server_->port(),
                                       server_->loginName(),
                                       server_->loginPassword(),
                                       server_->usesTls(),
                                       passive,
                                       10.0};
        return std::make_shared<FtpFileSystem>(
            settings, std::nullopt,
            [this](const QString& line) {
                {
                    // The lock ends before onLine_ runs, so a hook may call allLines() without
                    // locking the same non-recursive mutex twice.
                    std::lock_guard lock(linesMutex_);
                    lines_.append(line);
                }
                if (onLine_)
                    onLine_(line);
            },
            FtpFileSystem::ConnectionFactory(), log_.get());
    }

    // Avoids a doubled slash when the server's root is "/": "pub" becomes "/pub" there, and
    // "/srv/x/pub" under a root of "/srv/x".
    QString remote(const QString& relative) const {
        const QString root = server_->remoteRoot();
        return root.endsWith(QLatin1Char('/')) ? root + relative : root + QLatin1Char('/') + relative;
    }

    // Each entry stands for one way a listing can go wrong: a blank inside a name, a double and a
    // trailing blank, a leading dot, letters outside ASCII, and a directory. The five bytes of
    // "hello" are the size the listing test expects. handOver() comes after the last write so that
    // it covers the whole tree.
    void makeTree() {
        const QString pub = server_->localRoot() + QStringLiteral("/pub");
        writeLocal(pub + QStringLiteral("/read me.txt"), "hello");
        writeLocal(pub + QStringLiteral("/two  blanks "), "x");
        writeLocal(pub + QStringLiteral("/.hidden"), "h");
        writeLocal(pub + QStringLiteral("/ünïcödé.txt"), "u");
        QDir().mkpath(pub + QStringLiteral("/sub dir"));
        server_->handOver(server_->localRoot());
    }

    // Gives a joined copy taken under the lock, for searching and counting. Calling it while
    // linesMutex_ is already held would deadlock.
    QString allLines() {
        std::lock_guard lock(linesMutex_);
        return lines_.join(QLatin1Char('\n'));
    }

    // A file that cannot be opened reads as empty, so a check that some text is absent means
    // something only beside a check that other text is present.
    QString logFile() const {
        QFile file(log_->path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Members are destroyed in reverse order: the log goes before the directory holding its file,
    // and the server goes after both.
    std::unique_ptr<FtpTestServer> server_;
    QTemporaryDir logDirectory_;
    std::unique_ptr<TransferLog> log_;
    test::ScopedEnvironment environment_;
    // Guards lines_ but not onLine_, so the hook is set and cleared only between client calls.
    std::mutex linesMutex_;
    QStringList lines_;
    // Sees every conversation line as it is logged (a command before it is sent).
    std::function<void(const QString&)> onLine_;
    // Never cancelled; passed wherever a call is meant to run to its end.
    CancellationToken none_;
};

TEST_P(FtpRealServer, LogsInAndListsNamesAsLsShowsThem) {
    makeTree();
    auto fs = make();
    fs->connect(none_);
    const auto entries = fs->list(remote(QStringLiteral("pub")), true, none_);
    QStringList names;
    for (const FileEntry& entry : entries) {
        names.append(entry.name);
        // Each path has to be the listed directory plus the exact name, since later commands are
        // built from it.
        EXPECT_EQ(entry.path, remote(QStringLiteral("pub/")) + entry.name);
        EXPECT_EQ(entry.isDir(), entry.name == QLatin1String("sub dir")) << entry.name.toStdString();
        EXPECT_EQ(entry.isHidden, entry.name.startsWith(QLatin1Char('.')));
        if (entry.name == QLatin1String("read me.txt")) {
            EXPECT_EQ(entry.size, 5);
        }
    }
    names.sort();
    // Hidden files were asked for, so the sorted names must match `ls -A` on the served directory
    // exactly, blanks and non-ASCII letters included.
    EXPECT_EQ(names, lsNames(server_->localRoot() + QStringLiteral("/pub"))) << allLines().toStdString();

    QStringList visible;
    for (const FileEntry& entry : fs->list(remote(QStringLiteral("pub")), false, none_))
        visible.append(entry.name);
    EXPECT_FALSE(visible.contains(QStringLiteral(".hidden")));
    EXPECT_TRUE(visible.contains(QStringLiteral("two  blanks ")));

    // A directory whose name has a blank is listed from inside it.
    writeLocal(server_->localRoot() + QStringLiteral("/pub/sub dir/inner"), "i");
    // The file was written after makeTree() had handed the tree over, so the tree is handed over
    // again before the server is asked for it.
    server_->handOver(server_->localRoot());
    const auto inner = fs->list(remote(QStringLiteral("pub/sub dir")), false, none_);
    // Fatal, because the next check reads the first element.
    ASSERT_EQ(inner.size(), 1) << allLines().toStdString();
    EXPECT_EQ(inner[0].path, remote(QStringLiteral("pub/sub dir/inner")));
    // Listing from inside the blank-named directory must not leave the session there: the working
    // directory reads as the server's root again.
    EXPECT_EQ(fs->currentDirectory(none_),
              server_->remoteRoot() == QLatin1String("/") ? QStringLiteral("/") : server_->remoteRoot());
    if (server_->usesTls()) {
        EXPECT_THAT(allLines().toStdString(), ::testing::HasSubstr("[local] tls data channel enabled"));
    }
}

// With passive off, the server opens the data connection towards the client instead of the other
// way round. There is no connect() call, so list() has to log in by itself.
TEST_P(FtpRealServer, ActiveModeListsToo) {
    makeTree();
    auto fs = make(false);
    QStringList names;
    for (const FileEntry& entry : fs->list(remote(QStringLiteral("pub")), false, none_))
        names.append(entry.name);
    EXPECT_TRUE(names.contains(QStringLiteral("read me.txt"))) << allLines().toStdString();
}

TEST_P(FtpRealServer, TheLogNeverHoldsThePassword) {
    makeTree();
    auto fs = make();
    fs->list(remote(QStringLiteral("pub")), false, none_);
    // Disconnecting first puts the QUIT line into the conversation before it is read.
    fs->disconnect();
    const QString lines = allLines();
    EXPECT_THAT(lines.toStdString(), ::testing::HasSubstr(">>> PASS ********"));
    EXPECT_THAT(lines.toStdString(), ::testing::HasSubstr(">>> QUIT"));
    const QString file = logFile();
    EXPECT_THAT(file.toStdString(), ::testing::HasSubstr("] >>> PASS ********"));
    // Every string contains the empty string, so for a login without a password the two checks
    // below would fail whatever was logged.
    if (!server_->loginPassword().isEmpty()) {
        EXPECT_FALSE(lines.contains(server_->loginPassword()));
        EXPECT_FALSE(file.contains(server_->loginPassword()));
    }
}

TEST_P(FtpRealServer, AKilledSessionReconnectsIntoTheRememberedDirectory) {
    if (GetParam() == Kind::Pyftpdlib)
        GTEST_SKIP()
            << "pyftpdlib serves every session in one process, so one session cannot be killed alone";
    makeTree();
    auto fs = make();
    fs->list(remote(QStringLiteral("pub")), false, none_);
    // Without a session really killed, the rest would pass on the old connection and prove nothing
    // about reconnecting.
    ASSERT_GT(server_->killSessions(), 0);
    EXPECT_EQ(fs->currentDirectory(none_), remote(QStringLiteral("pub")));
    // One connection for the first login and one for the reconnect; a needless third attempt would
    // fail here as well.
    EXPECT_EQ(allLines().count(QStringLiteral("[local] tcp connected")), 2) << allLines().toStdString();
    EXPECT_THAT(allLines().toStdString(),
                ::testing::HasSubstr(">>> CWD " + remote(QStringLiteral("pub")).toStdString()));
}

// An upload (of a local file or from memory) over an existing file goes to a hidden
// sibling first: cancelled before or after its STOR went out, it leaves the user's file
// as it was and nothing beside it. A cancelled upload of a new file removes what it
// stored, although the caller's token is cancelled by then. A finished one replaces the
// file and leaves nothing beside it either.
TEST_P(FtpRealServer, ACancelledUploadKeepsTheFileItWouldReplaceAndRemovesWhatItStored) {
    const QString local = logDirectory_.filePath(QStringLiteral("upload.bin"));
    // Four MiB, so that the upload is still under way when the first progress report cancels it.
    const QByteArray content(4 * 1024 * 1024, 'n');
    writeLocal(local, content);
    // cancelAtStor picks the trigger: the conversation hook when true, the progress sink when
    // false. fromMemory picks writeFile() over uploadLocalFile(), and existing says whether there
    // is a file to protect.
    struct Case {
        const char* name;
        bool cancelAtStor;
        bool fromMemory;
        bool existing;
    };
    // One client serves every case, so each round also shows that the connection survived the
    // cancel before it.
    auto fs = make();
    fs->connect(none_);
    const QString kept = server_->localRoot() + QStringLiteral("/keep.txt");
    // Hidden and system files are included, so that a leftover dot-named sibling shows up.
    const auto names = [&] {
        QStringList names = QDir(server_->localRoot()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    };
    for (const Case& step :
         {Case{"before STOR", true, false, true}, Case{"written from memory before STOR", true, true, true},
          Case{"after the first block", false, false, true},
          Case{"written from memory after the first block", false, true, true},
          Case{"a new file after the first block", false, false, false}}) {
        SCOPED_TRACE(step.name);
        // Each round starts without the file; the last case depends on that, the others write it
        // anew.
        QFile::remove(kept);
        if (step.existing) {
            writeLocal(kept, "the user's own");
            server_->handOver(server_->localRoot());
        }
        CancellationSource cancel;
        // A command is reported before it is sent, so cancelling here stops the upload while
        // nothing has been stored yet.
        onLine_ = [&](const QString& line) {
            if (step.cancelAtStor && line.startsWith(QLatin1String(">>> STOR ")))
                cancel.cancel();
        };
        const ProgressSink<BytesProgress> progress = [&](const BytesProgress& done) {
            // A report of zero bytes is ignored, because at that point there would be no stored
            // data to clean up.
            if (!step.cancelAtStor && done.transferred > 0)
                cancel.cancel();
        };
        const QString target = remote(QStringLiteral("keep.txt"));
        if (step.fromMemory)
            EXPECT_THROW(fs->writeFile(target, content, progress, cancel.token()), OperationCanceled);
        else
            EXPECT_THROW(fs->uploadLocalFile(local, target, progress, cancel.token()), OperationCanceled);
        // The hook refers to step and cancel, which end with this round, and the list() below
        // would call it again.
        onLine_ = {};
        const QString lines = allLines();
        if (step.existing) {
            QFile file(kept);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << lines.toStdString();
            EXPECT_EQ(file.readAll(), QByteArray("the user's own"));
            EXPECT_EQ(names(), QStringList{QStringLiteral("keep.txt")}) << lines.toStdString();
            // The sibling has a different path, so its own removal does not match this text; only
            // a DELE of the user's file would.
            EXPECT_FALSE(lines.contains(QStringLiteral(">>> DELE ") + target)) << lines.toStdString();
        } else {
            EXPECT_EQ(names(), QStringList()) << lines.toStdString();
            // With nothing to protect, the upload stores directly under the final name, so the
            // cleanup has to delete that very path.
            EXPECT_THAT(lines.toStdString(), ::testing::HasSubstr(">>> DELE " + target.toStdString()));
        }
        // Cancelled before STOR, nothing was stored and no DELE may be sent at all; cancelled
        // after the first block, there must be one.
        EXPECT_EQ(lines.contains(QStringLiteral(">>> DELE ")), !step.cancelAtStor) << lines.toStdString();
        // The same file system goes on and sees what the server's disk holds.
        QStringList listed;
        for (const FileEntry& entry : fs->list(server_->remoteRoot(), false, none_))
            listed.append(entry.name);
        EXPECT_EQ(listed.contains(QStringLiteral("keep.txt")), step.existing)
            << listed.join(u',').toStdString();
        // The next round's checks for DELE must not see this round's lines. The lock lasts to the
        // end of the loop body, so allLines() cannot be called below it.
        std::lock_guard lock(linesMutex_);
        lines_.clear();
    }

    // The last case left no file behind, so one is put back for the finished upload to replace.
    writeLocal(kept, "the user's own");
    server_->handOver(server_->localRoot());
    fs->uploadLocalFile(local, remote(QStringLiteral("keep.txt")), {}, none_);
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
    EXPECT_EQ(names(), QStringList{QStringLiteral("keep.txt")}) << allLines().toStdString();
}

// A listing gives only the day of an old file and the minute of a recent one; a
// download that keeps times takes the second the server keeps.
TEST_P(FtpRealServer, DownloadsKeepTheServersTimeToTheSecond) {
    QDateTime recent = QDateTime::currentDateTimeUtc().addSecs(-7200);
    // The second is set to 20 so that a time known only to the minute cannot pass: at 12:37:48 the
    // file is dated 10:37:20, while a listing would give 10:37:00.
    recent.setTime(QTime(recent.time().hour(), recent.time().minute(), 20));
    const struct {
        QString name;
        QDateTime time;
    } files[] = {{QStringLiteral("old.txt"), QDateTime(QDate(2020, 5, 17), QTime(13, 45, 12), Qt::UTC)},
                 {QStringLiteral("recent.txt"), recent}};
    const QString dated = server_->localRoot() + QStringLiteral("/dated/");
    for (const auto& file : files) {
        writeLocal(dated + file.name, file.name.toUtf8());
        // Dated after writing, since writing would set the time to now.
        setModified(dated + file.name, file.time);
    }
    server_->handOver(server_->localRoot());
    auto fs = make();
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    QList<TransferItem> items;
    for (const FileEntry& entry : fs->list(remote(QStringLiteral("dated")), true, none_))
        items.append(TransferItem{entry, target.filePath(entry.name)});
    // Both files must be listed; otherwise the loop over the results would fail for reasons that
    // have nothing to do with time.
    ASSERT_EQ(items.size(), 2);
    TransferOptions options;
    options.strategy = CopyConflictStrategy::OverwriteAll;
    // This option is what is under test: the engine has to ask for more than the listing's time in
    // order to set the local file's time correctly.
    options.preserveModifiedTime = true;
    options.log = std::make_shared<TransferLog>(logDirectory_.filePath(QStringLiteral("engine.log")));

    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Copy, fs, items, std::make_shared<LocalFileSystem>(), options, {}, none_);

    EXPECT_TRUE(result.failedFiles.isEmpty()) << result.toString().toStdString();
    EXPECT_EQ(result.copiedFiles, 2);
    for (const auto& file : files) {
        SCOPED_TRACE(file.name.toStdString());
        struct ::stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(target.filePath(file.name)).constData(), &st), 0);
        // Both sides are compared as UTC text without fractions, so a failure shows readable times
        // and the local time zone plays no part.
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(st.st_mtime, Qt::UTC).toString(Qt::ISODate).toStdString(),
                  file.time.toString(Qt::ISODate).toStdString());
    }
}

// A name holding a carriage return cannot be sent back in a command, so the listing
// leaves it out like the other names it refuses and says so in the conversation; the
// rest of the folder downloads.
TEST_P(FtpRealServer, ANameWithACarriageReturnIsLeftOutAndTheFolderStillDownloads) {
    const QString folder = server_->localRoot() + QStringLiteral("/odd");
    writeLocal(folder + QStringLiteral("/good.txt"), "good");
    writeLocal(folder + QStringLiteral("/bad\rname.txt"), "bad");
    writeLocal(folder + QStringLiteral("/inner/deep.txt"), "deep");
    server_->handOver(server_->localRoot());
    auto fs = make();
    // The transfer below needs an entry for the folder itself, and stat() supplies it; listing the
    // folder gives only its children.
    const FileEntry odd = fs->stat(remote(QStringLiteral("odd")), none_);
    QStringList listed;
    for (const FileEntry& entry : fs->list(odd.path, true, none_))
        listed.append(entry.name);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("good.txt"), QStringLiteral("inner")}));
    // pure-ftpd leaves names with control characters out of its listings itself.
    if (GetParam() != Kind::PureFtpd)
        EXPECT_THAT(allLines().toStdString(),
                    ::testing::HasSubstr("[local] skipped a name the server listed that is not a single path "
                                         "element: bad\\rname.txt"));

    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    TransferOptions options;
    options.strategy = CopyConflictStrategy::OverwriteAll;
    options.log = std::make_shared<TransferLog>(logDirectory_.filePath(QStringLiteral("engine.log")));
    // A single item is passed, the folder, so the engine has to walk it and meets the refused name
    // on the way.
    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Copy, fs, {TransferItem{odd, target.filePath(QStringLiteral("odd"))}},
        std::make_shared<LocalFileSystem>(), options, {}, none_);
    EXPECT_TRUE(result.failedFiles.isEmpty()) << result.toString().toStdString();
    // good.txt and inner/deep.txt make two; the name left out of the listing counts neither as
    // copied nor as failed.
    EXPECT_EQ(result.copiedFiles, 2) << result.toString().toStdString();
    EXPECT_EQ(lsNames(target.filePath(QStringLiteral("odd"))),
              (QStringList{QStringLiteral("good.txt"), QStringLiteral("inner")}));
    QFile deep(target.filePath(QStringLiteral("odd/inner/deep.txt")));
    ASSERT_TRUE(deep.open(QIODevice::ReadOnly));
    EXPECT_EQ(deep.readAll(), QByteArray("deep"));
}

// GoogleTest allows only letters, digits and underscores in these names, so hyphens are removed:
// "pure-ftpd" becomes "pureftpd".
INSTANTIATE_TEST_SUITE_P(
    Servers, FtpRealServer, ::testing::Values(Kind::Pyftpdlib, Kind::Vsftpd, Kind::PureFtpd),
    [](const ::testing::TestParamInfo<Kind>& info) {
        return QString(FtpTestServer::kindName(info.param)).remove(QLatin1Char('-')).toStdString();
    });

// The certificate checks run against vsftpd, the server that insists on TLS everywhere.
class FtpCertificateTest : public FtpRealServer {};

TEST_P(FtpCertificateTest, AnUnknownAuthorityFailsBeforeTheUserNameIsSent) {
    // Replaces the CA chosen in SetUp() with one that did not sign this server's certificate; it
    // has to happen before the client connects.
    environment_.set("SSL_CERT_FILE", QFile::encodeName(server_->otherCaFile()));
    auto fs = make();
    try {
        fs->connect(none_);
        FAIL() << "connected with a certificate from an unknown authority";
    } catch (const FileSystemException& error) {
        EXPECT_THAT(error.message().toStdString(), ::testing::HasSubstr("certificate was refused"));
    }
    EXPECT_THAT(allLines().toStdString(), ::testing::HasSubstr(">>> AUTH TLS"));
    // The refusal must come between AUTH TLS and the login, so that neither the user name nor the
    // password reaches a server whose identity is unproven.
    EXPECT_THAT(allLines().toStdString(), ::testing::Not(::testing::HasSubstr(">>> USER")));
    EXPECT_FALSE(fs->isConnected());

    // A user who accepts the fingerprint gets in; the answer is remembered for the host.
    QList<FtpCertificateProblem> asked;
    fs->setCertificateCheck([&](const FtpCertificateProblem& problem) {
        asked.append(problem);
        return true;
    });
    fs->connect(none_);
    // Fatal, because the lines below read the first element.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(asked[0].fingerprint.size(), 95);
    fs->disconnect();
    fs->connect(none_);
    // Still one: the second connect used the remembered answer instead of asking again.
    EXPECT_EQ(asked.size(), 1);
}

TEST_P(FtpCertificateTest, TheTrustedTestAuthorityLetsTheLoginThroughByNameAndAddress) {
    makeTree();
    // The certificate has to be valid for both an IP address and a host name. Each host gets its
    // own client, so nothing remembered for one can help the other.
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        auto fs = make(true, host);
        // Reaching this callback is itself the failure. It returns false so that the connection is
        // not accepted on its say.
        fs->setCertificateCheck([](const FtpCertificateProblem&) -> bool {
            ADD_FAILURE() << "a verified certificate must not be questioned";
            return false;
        });
        EXPECT_FALSE(fs->list(remote(QStringLiteral("pub")), false, none_).isEmpty()) << host.toStdString();
    }
}

// A separate suite lets these checks run on a shorter list of kinds than the fixture they inherit
// from; here they run on vsftpd and pure-ftpd.
INSTANTIATE_TEST_SUITE_P(
    Tls, FtpCertificateTest, ::testing::Values(Kind::Vsftpd, Kind::PureFtpd),
    [](const ::testing::TestParamInfo<Kind>& info) {
        return QString(FtpTestServer::kindName(info.param)).remove(QLatin1Char('-')).toStdString();
    });

// vsftpd answers 550 to every refused rename and pyftpdlib never says 553; pure-ftpd
// told to refuse writing dot files answers an RNTO onto such a name with 553.
TEST(FtpRealServerRename, ATargetNameTheServerRefusesWith553IsAccessDeniedForTheOldPath) {
    if (const auto missing = FtpTestServer::missingReason(Kind::PureFtpd))
        GTEST_SKIP() << missing->toStdString();
    FtpTestServer server(Kind::PureFtpd);
    // Extra arguments have to be set before start(), which is why this test builds its own server
    // rather than using the fixture.
    server.setExtraArguments({QStringLiteral("-x")});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    test::ScopedEnvironment environment;
    environment.set("SSL_CERT_FILE", QFile::encodeName(server.caFile()));
    environment.set("SSL_CERT_DIR", QByteArray("/nonexistent"));
    writeLocal(server.localRoot() + QStringLiteral("/report.txt"), "draft");
    server.handOver(server.localRoot());
    QStringList lines;
    // Declared after server and lines, so the client is destroyed first, while what its callback
    // writes to still exists.
    FtpFileSystem fs(FtpConnectionSettings{QStringLiteral("127.0.0.1"), server.port(), server.loginName(),
                                           server.loginPassword(), true, true, 10.0},
                     std::nullopt, [&](const QString& line) { lines.append(line); });
    CancellationToken none;

    try {
        fs.rename(QStringLiteral("/report.txt"), QStringLiteral("/.report.txt"), none);
        FAIL() << "the server let a dot file be written";
    } catch (const FileSystemException& refused) {
        EXPECT_EQ(refused.kind(), FileSystemExceptionKind::AccessDenied) << refused.message().toStdString();
        // The error names the source path although the server objected to the new name.
        EXPECT_EQ(refused.path(), QStringLiteral("/report.txt"));
    }
    // Shows that the refusal really came as 553, so the check on the error kind exercised the
    // intended reply code.
    EXPECT_THAT(lines.join(QLatin1Char('\n')).toStdString(), ::testing::HasSubstr("<<< 553 "));
    EXPECT_TRUE(QFile::exists(server.localRoot() + QStringLiteral("/report.txt")));
    EXPECT_FALSE(QFile::exists(server.localRoot() + QStringLiteral("/.report.txt")));

    // The same connection renames onto an ordinary name.
    fs.rename(QStringLiteral("/report.txt"), QStringLiteral("/final.txt"), none);
    EXPECT_TRUE(QFile::exists(server.localRoot() + QStringLiteral("/final.txt")));
}

// The shared file-system suite against pyftpdlib: one server for the whole run, a
// fresh directory per test.
class FtpConformanceFixture : public test::FileSystemConformanceFixture {
public:
    // The client is made on first use and kept, so repeated calls within one fixture return the
    // same object, while the server is shared by all fixtures.
    std::shared_ptr<IFileSystem> fileSystem() override {
        FtpTestServer& server = sharedServer();
        if (!fs_) {
            FtpConnectionSettings settings{QStringLiteral("127.0.0.1"),
                                           server.port(),
                                           server.loginName(),
                                           server.loginPassword(),
                                           false,
                                           true,
                                           10.0};
            fs_ = std::make_shared<FtpFileSystem>(settings);
        }
        return fs_;
    }
    QString root() override {
        FtpTestServer& server = sharedServer();
        // Static, so the count runs on across fixtures and no two share a directory: the first
        // call gives "/case-1", the next "/case-2".
        static int counter = 0;
        const QString name = QStringLiteral("case-%1").arg(++counter);
        QDir().mkpath(server.localRoot() + QLatin1Char('/') + name);
        root_ = QLatin1Char('/') + name;
        return root_;
    }
    // Does nothing if root() was never called. The chmod result is ignored, because most tests
    // have no "locked" directory; where there is one, its permissions have to return before the
    // server's folder can be removed.
    ~FtpConformanceFixture() override {
        // A test may leave a directory without permissions behind.
        if (!root_.isEmpty())
            ::chmod(local(root_ + QStringLiteral("/locked")).constData(), 0755);
    }

    // The server is this machine, serving a directory of its disk: what FTP cannot
    // create (links, FIFOs, sockets, modes) is made there directly. A link holds its
    // target relative to itself, so that it works on the disk and on the server alike.
    bool makeSymlink(const QString& path, const QString& target) override {
        // For a link "/case-1/link" to "/case-1/dir/file" this stores "dir/file". The absolute
        // form would be looked up from the root of the disk, not from the served directory.
        const QString relative = QDir(QFileInfo(path).path()).relativeFilePath(target);
        return ::symlink(QFile::encodeName(relative).constData(), local(path).constData()) == 0;
    }
    bool makeFifo(const QString& path) override { return ::mkfifo(local(path).constData(), 0644) == 0; }
    bool makeSocket(const QString& path) override { return bindUnixSocket(local(path)); }
    bool setMode(const QString& path, int mode) override {
        return ::chmod(local(path).constData(), mode_t(mode)) == 0;
    }
    // The server runs as this process's user.
    bool permissionsIgnored() override { return ::geteuid() == 0; }
    // Tells the shared suite which answers to expect from this server where file systems may
    // differ.
    Protocol protocol() override {
        Protocol protocol;
        protocol.linksAsStored = true;
        protocol.specialFilesAsFiles = true;
        // pyftpdlib serves every session on one thread, which a FIFO would stop.
        protocol.fifoBlocksTheServer = true;
        // 550 is the one answer for a missing and a refused directory.
        protocol.unreadableDirectoryFails = FileSystemExceptionKind::NotFound;
        // pyftpdlib leaves out every entry it cannot lstat.
        protocol.unsearchableDirectoryListsEmpty = true;
        return protocol;
    }

private:
    // Remote paths begin with a slash, so they are appended to the served directory without a
    // separator.
    static QByteArray local(const QString& remotePath) {
        return QFile::encodeName(sharedServer().localRoot() + remotePath);
    }
    // It goes at exit, which stops the server and removes its folder.
    static FtpTestServer& sharedServer() {
        // Started by the first call and kept for the whole process, so every fixture talks to the
        // same server.
        static const std::unique_ptr<FtpTestServer> server = [] {
            auto made = std::make_unique<FtpTestServer>(Kind::Pyftpdlib);
            QString error;
            // If pyftpdlib is missing, start() is not tried and the error text stays empty. The
            // server object is returned either way, so the reference handed out is valid even
            // after a failure.
            if (FtpTestServer::missingReason(Kind::Pyftpdlib) || !made->start(&error))
                ADD_FAILURE() << "pyftpdlib did not start: " << error.toStdString();
            return made;
        }();
        return *server;
    }
    std::shared_ptr<FtpFileSystem> fs_;
    QString root_;
};

// Initialised before main(), so the suite is registered before GoogleTest runs. The factory only
// builds a fixture; the server starts when a fixture first asks for it.
const bool registered =
    test::registerFileSystemConformance({"Ftp", [] { return std::make_unique<FtpConformanceFixture>(); }});

} // namespace
} // namespace qb
