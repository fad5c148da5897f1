// SftpFileSystem against a real OpenSSH server on 127.0.0.1.

#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"
#include "network/sftp/SftpTestServer.h"
#include "support/TcpFaultProxy.h"

#include <QDir>
#include <QFile>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace qb::test {
namespace {

using ::testing::HasSubstr;

// Every test starts a server of its own, so host keys, logs and files of one do not reach another.
// The server's home is a local directory, which lets a test do something over SFTP and check it on
// the disk, or the other way round.
class SftpServerTest : public ::testing::Test {
protected:
    void SetUp() override { QB_START_SFTP_SERVER(server_); }

    QString home() const { return server_.sshd.home(); }
    QStringList find(const QString& directory) {
        // The program lists the starting directory itself and does not follow links, so a link is
        // one entry and what it points at stays out. Its order depends on the disk, hence the
        // sort. A directory that is gone gives an empty list.
        QStringList found = SshdServer::runProgram(QStringLiteral("find"), {directory})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        found.sort();
        return found;
    }
    // Returns the exception so a test can check its kind and its message. Another exception type
    // passes through and fails the test; if nothing is thrown, the failure is recorded and an
    // empty error is returned so that the caller can go on.
    template <typename Call> FileSystemException failure(Call&& call) {
        try {
            call();
        } catch (const FileSystemException& error) {
            return error;
        }
        ADD_FAILURE() << "expected a FileSystemException";
        return FileSystemException(FileSystemExceptionKind::IoError, {}, {});
    }

    SftpTestServer server_;
    CancellationToken none_;
};

TEST_F(SftpServerTest, LogsInWithEd25519RsaEncryptedKeysAndPassword) {
    struct Case {
        const char* what;
        QString key;
        QString password;
    };
    // The password field has two uses: with an encrypted key it is tried as the passphrase,
    // without a key it is the login password.
    const Case cases[] = {
        {"ed25519 key", QStringLiteral("id_ed25519"), {}},
        {"RSA key", QStringLiteral("id_rsa"), {}},
        {"encrypted key with its passphrase", QStringLiteral("id_encrypted"),
         QString::fromLatin1(SshdServer::keyPassphrase)},
        {"password", {}, QString::fromLatin1(SshdServer::password)},
        // A wrong passphrase leaves the key out; the password alone logs in.
        {"encrypted key, text is the login password", QStringLiteral("id_encrypted"),
         QString::fromLatin1(SshdServer::password)},
    };
    // Made directly on the disk: seeing it in a listing proves a working SFTP session and not
    // merely an accepted login.
    QFile marker(QDir(home()).filePath(QStringLiteral("marker.txt")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    for (const Case& c : cases) {
        // There is no connect call; the first listing has to log in by itself.
        const auto fs = server_.fileSystem(server_.settings(c.key, c.password));
        QStringList names;
        ASSERT_NO_THROW({
            for (const FileEntry& entry : fs->list(home(), true, none_))
                names.append(entry.name);
        }) << c.what;
        EXPECT_TRUE(names.contains(QStringLiteral("marker.txt"))) << c.what;
    }
    // Covers the lines of all five logins, so neither secret may appear in any of them.
    const QStringList log = server_.takeLines();
    EXPECT_THAT(log.join(QLatin1Char('\n')).toStdString(), ::testing::Not(HasSubstr(SshdServer::password)));
    EXPECT_THAT(log.join(QLatin1Char('\n')).toStdString(),
                ::testing::Not(HasSubstr(SshdServer::keyPassphrase)));
}

TEST_F(SftpServerTest, EncryptedKeyWithoutPassphraseAndWrongPasswordFailWithTheirKinds) {
    // The two kinds differ on purpose: a key that cannot be read is an IoError and its message
    // names the file, while a login the server turns down is AccessDenied.
    const auto encrypted = server_.fileSystem(server_.settings(QStringLiteral("id_encrypted")));
    const FileSystemException keyError = failure([&] { encrypted->connect(none_); });
    EXPECT_EQ(keyError.kind(), FileSystemExceptionKind::IoError);
    EXPECT_EQ(keyError.message(),
              Loc::tr(QStringLiteral("error.sftp_key_passphrase_required"),
                      {{QStringLiteral("path"), server_.sshd.keyPath(QStringLiteral("id_encrypted"))}}));

    const auto wrong = server_.fileSystem(server_.settings({}, QStringLiteral("not-the-password")));
    EXPECT_EQ(failure([&] { wrong->connect(none_); }).kind(), FileSystemExceptionKind::AccessDenied);

    SftpConnectionSettings missingKey = server_.settings();
    missingKey.privateKeyPath = QStringLiteral("~/no-such-key-file");
    const auto missing = server_.fileSystem(missingKey);
    const FileSystemException missingError = failure([&] { missing->connect(none_); });
    EXPECT_EQ(missingError.kind(), FileSystemExceptionKind::IoError);
    // The message shows the path as it was entered, with the tilde, and not the expanded one.
    EXPECT_EQ(missingError.message(),
              Loc::tr(QStringLiteral("error.sftp_key_missing"),
                      {{QStringLiteral("path"), QStringLiteral("~/no-such-key-file")}}));
}

TEST_F(SftpServerTest, HostKeyIsConfirmedOnceAndAChangedKeyRefusedWithoutAnyLogin) {
    const auto fs = server_.fileSystem();
    fs->connect(none_);
    // The server object records each key put to the user for confirmation, so the size of this
    // list is the number of questions asked.
    ASSERT_EQ(server_.shownKeys.size(), 1);
    EXPECT_EQ(server_.shownKeys[0].fingerprintSha256, server_.sshd.hostKeyFingerprint());
    EXPECT_EQ(server_.shownKeys[0].algorithm, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(server_.shownKeys[0].keyLength, 256);
    EXPECT_EQ(server_.shownKeys[0].port, server_.sshd.port());
    EXPECT_FALSE(server_.shownChanged[0]);
    fs->disconnect();

    // Known now: the next login asks nothing.
    server_.fileSystem()->connect(none_);
    // Still one question, although this was a new file system object: the answer was kept outside
    // the first one.
    EXPECT_EQ(server_.shownKeys.size(), 1);

    QString error;
    ASSERT_TRUE(server_.sshd.changeHostKey(&error)) << error.toStdString();
    // Only what sshd writes from here on is searched below, since the earlier successful logins
    // are in the same log.
    const qsizetype logBefore = server_.sshd.logText().size();
    // The user now says no, so the connection has to end at the key question.
    server_.acceptHostKeys = false;
    const FileSystemException refused = failure([&] { server_.fileSystem()->connect(none_); });
    EXPECT_EQ(refused.message(), QStringLiteral("Host key could not be verified."));
    ASSERT_EQ(server_.shownKeys.size(), 2);
    EXPECT_TRUE(server_.shownChanged[1]);
    EXPECT_EQ(server_.shownKeys[1].fingerprintSha256, server_.sshd.hostKeyFingerprint());
    const QString sshdLog = server_.sshd.logText().mid(logBefore);
    // None of the words that would show a login attempt may appear: the host key is settled before
    // any credentials are sent.
    EXPECT_THAT(sshdLog.toStdString(), ::testing::Not(HasSubstr("userauth")));
    EXPECT_THAT(sshdLog.toStdString(), ::testing::Not(HasSubstr("Accepted")));
    EXPECT_THAT(sshdLog.toStdString(), ::testing::Not(HasSubstr("Failed")));

    server_.acceptHostKeys = true;
    EXPECT_NO_THROW(server_.fileSystem()->connect(none_));
    // The replaced key is forgotten, not kept next to the new one.
    QFile knownHosts(server_.sshd.knownHostsPath());
    ASSERT_TRUE(knownHosts.open(QIODevice::ReadOnly));
    const QString entries = QString::fromUtf8(knownHosts.readAll());
    // A port other than 22 is stored as [host]:port. The space after it ends the field, so a
    // longer port number with the same first digits is not counted.
    EXPECT_EQ(entries.count(QStringLiteral("[127.0.0.1]:%1 ").arg(server_.sshd.port())), 1)
        << entries.toStdString();
    QFile hostKey(server_.sshd.hostPublicKeyPath());
    ASSERT_TRUE(hostKey.open(QIODevice::ReadOnly));
    // A public key line is algorithm, key and comment, separated by spaces; section 1 picks the
    // key alone, so a different comment does not matter.
    EXPECT_TRUE(entries.contains(QString::fromUtf8(hostKey.readAll()).section(QLatin1Char(' '), 1, 1)));
}

TEST_F(SftpServerTest, CreateRenameAndTreeDeleteAgreeWithTheServersDisk) {
    const auto fs = server_.fileSystem();
    const QString a = home() + QStringLiteral("/a");
    // One call has to create three levels, as neither a nor a/b exists yet.
    fs->createDirectory(a + QStringLiteral("/b/c"), none_);
    EXPECT_EQ(find(a), (QStringList{a, a + "/b", a + "/b/c"}));
    fs->writeFile(a + QStringLiteral("/b/c/file.txt"), "content", {}, none_);
    // The link points to the home directory, which is above a itself. A delete that followed it
    // would leave the tree and empty the home, and this test would notice.
    ASSERT_EQ(::symlink(QFile::encodeName(home()).constData(),
                        QFile::encodeName(a + QStringLiteral("/b/home-link")).constData()),
              0);

    fs->rename(a + QStringLiteral("/b"), a + QStringLiteral("/x"), none_);
    // The whole subtree moves in one rename, and the link stays a link.
    EXPECT_EQ(find(a), (QStringList{a, a + "/x", a + "/x/c", a + "/x/c/file.txt", a + "/x/home-link"}));

    // A file stands in the middle of the path. The message names that file and not the full path
    // asked for, so the user sees which part is in the way.
    const FileSystemException notDirectory =
        failure([&] { fs->createDirectory(a + QStringLiteral("/x/c/file.txt/deeper"), none_); });
    EXPECT_EQ(notDirectory.kind(), FileSystemExceptionKind::IoError);
    EXPECT_EQ(notDirectory.message(),
              QStringLiteral("Not a directory: ") + a + QStringLiteral("/x/c/file.txt"));

    fs->deletePath(a, none_);
    EXPECT_TRUE(find(a).isEmpty());
    // The link went, not what it pointed at.
    EXPECT_TRUE(QDir(home()).exists());
    // Deleting a missing path is an error, while asking whether it exists simply answers no.
    EXPECT_EQ(failure([&] { fs->deletePath(a, none_); }).kind(), FileSystemExceptionKind::NotFound);
    EXPECT_FALSE(fs->exists(a, none_));
}

TEST_F(SftpServerTest, KilledSessionReconnectsOnTheNextListingInTheSameDirectory) {
    const auto fs = server_.fileSystem();
    const QString sub = home() + QStringLiteral("/sub");
    // The folder is not created first, so the write has to bring it into being.
    fs->writeFile(sub + QStringLiteral("/inside.txt"), "i", {}, none_);
    // This listing also makes sub the current directory, which the "." below depends on.
    ASSERT_EQ(fs->list(sub, true, none_).size(), 1);
    // Empties the log, so that the session lines checked at the end can only come from the
    // reconnect.
    server_.takeLines();

    // At least one session must really have been ended, or the listing below would prove nothing.
    ASSERT_GT(server_.sshd.killSessions(), 0);
    // "." is resolved by the server's working directory, restored after the reconnect.
    const QList<FileEntry> again = fs->list(QStringLiteral("."), true, none_);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].name, QStringLiteral("inside.txt"));
    // Asked of the file system itself, to show that the reconnect did not fall back to the login
    // directory.
    EXPECT_EQ(fs->currentDirectory(none_), sub);
    const QStringList log = server_.takeLines();
    EXPECT_TRUE(log.contains(QStringLiteral("[local] sftp session ready"))) << log.join('\n').toStdString();
    // Either line will do, because the loss may be noticed as a broken connection or as a
    // time-out.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("[local] connection lost, reconnecting: ")) ||
               line.startsWith(QStringLiteral("[local] transfer timeout: "));
    })) << log.join('\n').toStdString();
}

TEST_F(SftpServerTest, StalledProxyFailsTheTransferAfterTheWatchdogTime) {
    // Declared before the file system, whose log callback uses it, and so destroyed after it.
    TcpFaultProxy proxy(server_.sshd.port());
    SftpConnectionSettings settings = server_.settings();
    settings.port = proxy.port();
    RemoteTransferOptions options;
    options.retryOnTimeout = false;
    options.timeoutSeconds = 1;
    // Built by hand, since the log callback has to release the proxy as well as keep the lines. It
    // takes the same lock as other users of the list.
    const auto fs = std::make_shared<SftpFileSystem>(
        settings, options,
        [&](const QString& line) {
            std::lock_guard lock(server_.mutex);
            server_.lines.append(line);
            // Let the reconnect after the time-out through.
            if (line.startsWith(QStringLiteral("[local] transfer timeout: ")))
                proxy.setStalled(false);
        },
        SshClientSftpConnection::factory(server_.clientOptions()), server_.transferLog.get());
    fs->connect(none_);

    // Big enough that the upload is far from done when the first progress report arrives and
    // stalls the link.
    const QByteArray data(32 * 1024 * 1024, 'x');
    // The default value means that the link has not been stalled yet.
    std::chrono::steady_clock::time_point stalledAt;
    const auto started = std::chrono::steady_clock::now();
    const FileSystemException error = failure([&] {
        fs->writeFile(
            home() + QStringLiteral("/stalled.bin"), data,
            [&](const BytesProgress&) {
                // Only the first report stalls the link. Once the time-out has lifted the stall, a
                // later report must not bring it back and block the reconnect.
                if (stalledAt == std::chrono::steady_clock::time_point{}) {
                    stalledAt = std::chrono::steady_clock::now();
                    proxy.setStalled(true);
                }
            },
            none_);
    });
    // Counted from the stall and not from the start, so the time spent on sending before it does
    // not help to reach the lower limit of 1 s.
    const auto waited = std::chrono::steady_clock::now() - stalledAt;
    EXPECT_EQ(error.message(), QStringLiteral("Operation has timed out: no data for 1 s."));
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    // This limit counts from the start and covers the whole call, so a time-out that comes but
    // leaves the call hanging also fails.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    const QStringList log = server_.takeLines();
    // The log line carries the same text as the exception, so both tell the user the same thing.
    EXPECT_TRUE(
        log.contains(QStringLiteral("[local] transfer timeout: Operation has timed out: no data for 1 s.")))
        << log.join('\n').toStdString();
}

} // namespace
} // namespace qb::test
