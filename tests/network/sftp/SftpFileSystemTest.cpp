// SftpFileSystem over a scripted connection: the guard, the single reconnect, the log
// lines and the conversion of what a server sends.

#include "network/sftp/SftpFileSystem.h"
#include "core/filesystems/FileSystemException.h"
#include "core/logging/TransferLog.h"
#include "network/RemoteExceptions.h"
#include "network/sftp/SshExceptions.h"

#include <QTemporaryDir>
#include <gmock/gmock.h>

namespace qb {
namespace {

// Answers from a script; counts connects; a queued failure is thrown by the next call
// that reaches the server.
struct ScriptedServer {
    // Kept here rather than in the connection, so the count runs on over each new connection the
    // factory makes.
    int connects = 0;
    QString workingDirectory = QStringLiteral("/home/u");
    QList<SftpEntryAttributes> listing;
    // Taken from the front, one for each call of maybeFail(), so two queued failures meet a first
    // attempt and its retry. An empty list lets calls succeed.
    QList<std::exception_ptr> failures;
    QStringList requests;
    QStringList changedTo;

    // The failure leaves the queue before it is thrown, so the same call repeated afterwards
    // succeeds unless another one is queued. lstat, listDirectory and rename come through here;
    // stat and renameReplacing do so by forwarding.
    void maybeFail() {
        if (!failures.isEmpty())
            std::rethrow_exception(failures.takeFirst());
    }
};

// Holds just what belongs to one session, the connected flag and the timeout. Whatever must
// outlast a reconnect (script, counters, recorded requests) lives in the ScriptedServer, which is
// held by reference and so has to outlive the connection.
class ScriptedConnection : public ISftpConnection {
public:
    explicit ScriptedConnection(ScriptedServer& server) : server_(server) {}
    bool isConnected() const override { return connected_; }
    std::chrono::milliseconds operationTimeout() const override { return timeout_; }
    void setOperationTimeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
    void connect(const QString&, int, const QString&, const QString&, const QString&,
                 std::chrono::milliseconds, const CancellationToken&) override {
        ++server_.connects;
        connected_ = true;
    }
    QString normalize(const QString&, const CancellationToken&) override { return server_.workingDirectory; }
    void changeDirectory(const QString& path, const CancellationToken&) override {
        server_.changedTo.append(path);
    }
    SftpEntryAttributes lstat(const QString& path, const CancellationToken&) override {
        // Recorded before the possible failure, here and in the listing and rename calls, so a
        // failed attempt counts as a request too.
        server_.requests.append(QStringLiteral("lstat ") + path);
        server_.maybeFail();
        // 0x41ED is a directory with rwxr-xr-x, and it is the answer for whatever path is asked,
        // so every path looks like an existing directory to the file system under test.
        return {0x41ED, 4096, 0, 0, 0, {}};
    }
    SftpEntryAttributes stat(const QString& path, const CancellationToken& token) override {
        // A stat therefore shows up among the requests as "lstat".
        return lstat(path, token);
    }
    QList<SftpEntryAttributes> listDirectory(const QString& path, const CancellationToken&) override {
        server_.requests.append(QStringLiteral("list ") + path);
        server_.maybeFail();
        return server_.listing;
    }
    void createDirectory(const QString& path, const CancellationToken&) override {
        server_.requests.append(QStringLiteral("mkdir ") + path);
    }
    void deleteFile(const QString& path, const CancellationToken&) override {
        server_.requests.append(QStringLiteral("remove ") + path);
    }
    void deleteDirectory(const QString& path, const CancellationToken&) override {
        server_.requests.append(QStringLiteral("rmdir ") + path);
    }
    void rename(const QString& from, const QString& to, const CancellationToken&) override {
        server_.requests.append(QStringLiteral("rename %1 %2").arg(from, to));
        server_.maybeFail();
    }
    bool canRenameReplacing() const override { return false; }
    void renameReplacing(const QString& from, const QString& to, const CancellationToken& token) override {
        rename(from, to, token);
    }
    void setTimes(const QString&, const QDateTime&, const CancellationToken&) override {}
    void setPermissions(const QString&, quint32, const CancellationToken&) override {}
    std::unique_ptr<ISftpReadableFile> openRead(const QString&, const CancellationToken&) override {
        return {};
    }
    void upload(QIODevice&, const QString&, std::optional<quint32>, const TransferProgress&,
                const CancellationToken&) override {}
    void download(const QString&, QIODevice&, const TransferProgress&, const CancellationToken&) override {}
    std::unique_ptr<ISftpExecChannel> openExecChannel(const CancellationToken&) override { return {}; }
    // Drops the flag alone; the server's queued failures and recorded requests stay as they are.
    void close() override { connected_ = false; }

private:
    ScriptedServer& server_;
    bool connected_ = false;
    std::chrono::milliseconds timeout_{10000};
};

class SftpFileSystemTest : public ::testing::Test {
protected:
    // The factory lambda builds a fresh connection at each call, all on the same server_, which is
    // what makes reconnects countable. Both lambdas capture the fixture, so the file system must
    // not be used after the test body's fixture is gone.
    std::shared_ptr<SftpFileSystem> make(SftpConnectionSettings settings = defaultSettings()) {
        return std::make_shared<SftpFileSystem>(
            settings, std::nullopt, [this](const QString& line) { lines_.append(line); },
            [this] { return std::make_unique<ScriptedConnection>(server_); }, &log_);
    }
    // Static because make() uses it as a default argument, where a non-static member function
    // could not be called.
    static SftpConnectionSettings defaultSettings() {
        SftpConnectionSettings settings;
        settings.host = QStringLiteral("example.org");
        settings.port = 2222;
        settings.username = QStringLiteral("u");
        settings.password = QStringLiteral("secret-password");
        return settings;
    }
    // The default mode 0x81A4 is a regular file with rw-r--r--. The other values are size 5, a
    // modification time in seconds, and user and group id 1000.
    static SftpEntryAttributes named(const QString& name, qint32 mode = 0x81A4) {
        return {mode, 5, 1700000000, 1000, 1000, name};
    }

    // Must stay declared before log_, whose initialiser asks it for a path: members are
    // initialised in declaration order and destroyed in reverse, so the log also goes before its
    // folder is removed.
    QTemporaryDir directory_;
    TransferLog log_{directory_.filePath(QStringLiteral("transfers.log"))};
    ScriptedServer server_;
    QStringList lines_;
    CancellationToken none_;
};

TEST_F(SftpFileSystemTest, FirstListingConnectsAndLogsTheSequence) {
    const auto fs = make();
    // No connect() beforehand: the listing itself has to open the connection. The trailing slash
    // is there to show that the logged path is the normalised one.
    fs->list(QStringLiteral("/data/"), false, none_);
    // Compares the whole list, so an extra, missing or reordered line fails. The connection lines
    // come before the command because the command is logged once the session is ready.
    EXPECT_EQ(
        lines_,
        (QStringList{QStringLiteral("[local] connect example.org:2222 timeout=10.0s"),
                     QStringLiteral("[local] tcp connected"), QStringLiteral("[local] ssh authenticated"),
                     QStringLiteral("[local] sftp session ready"), QStringLiteral(">>> SFTP LIST /data")}));
    QFile file(log_.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_THAT(written.toStdString(),
                ::testing::HasSubstr("[info] [sftp u@example.org:2222] >>> SFTP LIST /data"));
    // The password was in the settings used to connect, so this would catch it being written along
    // with the connection's label.
    EXPECT_THAT(written.toStdString(), ::testing::Not(::testing::HasSubstr("secret-password")));
}

TEST_F(SftpFileSystemTest, ListingDropsDotNamesAndNamesThatAreNoSinglePathElement) {
    // Of these seven names, "." and ".." are dropped, and so are the two containing a slash, since
    // joined to the folder they would point somewhere else. That leaves .hidden, plain and dir, or
    // two names when hidden entries are not asked for.
    server_.listing = {named(QStringLiteral(".")),          named(QStringLiteral("..")),
                       named(QStringLiteral(".hidden")),    named(QStringLiteral("../../etc/passwd")),
                       named(QStringLiteral("a/b")),        named(QStringLiteral("plain")),
                       named(QStringLiteral("dir"), 0x41ED)};
    const auto fs = make();
    QStringList visible;
    for (const FileEntry& entry : fs->list(QStringLiteral("/"), false, none_))
        visible.append(entry.name);
    EXPECT_EQ(visible, (QStringList{QStringLiteral("plain"), QStringLiteral("dir")}));

    QList<qint64> counts;
    const QList<FileEntry> all = fs->list(
        QStringLiteral("/"), true, [&](const qint64& n) { counts.append(n); }, none_);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].name, QStringLiteral(".hidden"));
    EXPECT_TRUE(all[0].isHidden);
    EXPECT_EQ(all[1].path, QStringLiteral("/plain"));
    EXPECT_EQ(all[2].fileType, FileType::Directory);
    // The scripted server sent size 5 for this entry too; a directory is reported as 0 regardless.
    EXPECT_EQ(all[2].size, 0);
    // Progress counts the entries that are kept. Counting the dropped names as well would run on
    // past 3.
    EXPECT_EQ(counts, (QList<qint64>{1, 2, 3}));
    EXPECT_TRUE(std::any_of(lines_.begin(), lines_.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("[local] skipped")) && line.endsWith(QStringLiteral("a/b"));
    }));
}

TEST_F(SftpFileSystemTest, EntriesFromModes) {
    struct Case {
        qint32 mode;
        FileType type;
        const char* permissions;
    };
    // The top hex digit is the file type: 4 directory, 8 regular file, A symbolic link, 1 a FIFO,
    // which becomes Other. The low twelve bits are permissions: 0xFFF sets everything, giving s, s
    // and t in the execute places, while 0xE00 sets the three special bits without execute, hence
    // the capitals S, S and T. Mode 0 gives an empty string, not nine dashes.
    const Case cases[] = {
        {0, FileType::Other, ""},
        {0x41ED, FileType::Directory, "rwxr-xr-x"},
        {0x81A4, FileType::File, "rw-r--r--"},
        {0x8FFF, FileType::File, "rwsrwsrwt"},
        {0x8E00, FileType::File, "--S--S--T"},
        {0xA1FF, FileType::Symlink, "rwxrwxrwx"},
        {0x11A4, FileType::Other, "rw-r--r--"},
    };
    for (const Case& c : cases) {
        // The attributes are mode, size, modification time, user id, group id and name. The name
        // is left empty here, so the entry's name has to come from the path.
        const FileEntry entry = SftpFileSystem::entryFromAttributes(
            QStringLiteral("/x/name"), {c.mode, 7, std::nullopt, 0, 5, {}}, std::nullopt);
        EXPECT_EQ(entry.fileType, c.type) << c.mode;
        EXPECT_EQ(entry.permissions, QString::fromLatin1(c.permissions)) << c.mode;
        EXPECT_EQ(entry.name, QStringLiteral("name"));
        EXPECT_EQ(entry.owner, QString()) << "id 0 shows empty";
        EXPECT_EQ(entry.group, QStringLiteral("5"));
        EXPECT_FALSE(entry.modified.has_value());
        EXPECT_FALSE(entry.targetIsDir);
    }
    // The root has no last element to take a name from, so it keeps "/" as its name.
    EXPECT_EQ(
        SftpFileSystem::entryFromAttributes(QStringLiteral("/"), {0x41ED, 0, {}, {}, {}, {}}, std::nullopt)
            .name,
        QStringLiteral("/"));
}

TEST_F(SftpFileSystemTest, PathsNormaliseAndParentsStopAtTheRoot) {
    // The less obvious pairs: empty input becomes the root, exactly two leading slashes survive, a
    // lone "." stays, and "a/../b" is resolved on the text alone, without asking the server.
    const std::pair<const char*, const char*> normalized[] = {
        {"", "/"}, {"/a//b/", "/a/b"}, {"//a", "//a"}, {"a/./b", "a/b"}, {".", "."}, {"a/../b", "b"}};
    for (const auto& [input, expected] : normalized)
        EXPECT_EQ(SftpFileSystem::normalizePath(QString::fromUtf8(input)), QString::fromUtf8(expected))
            << input;
    const auto fs = make();
    EXPECT_EQ(fs->parent(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(fs->parent(QStringLiteral("/a/b")), QStringLiteral("/a"));
    EXPECT_EQ(fs->parent(QStringLiteral("/a")), QStringLiteral("/"));
    // A bare relative name has no parent of its own and falls back to the root.
    EXPECT_EQ(fs->parent(QStringLiteral("name")), QStringLiteral("/"));
}

TEST_F(SftpFileSystemTest, LostConnectionReconnectsOnceAndRestoresTheDirectory) {
    const auto fs = make();
    // Makes the first connection and leaves /data as the directory that the reconnect is expected
    // to restore.
    fs->list(QStringLiteral("/data"), true, none_);
    // Status 4 is the general failure code, so the message is what marks this as a lost
    // connection. The same status with the text "Failure" is an ordinary IoError in the next test
    // and causes no reconnect.
    server_.failures = {
        std::make_exception_ptr(SftpStatusException(4, QStringLiteral("Connection reset by peer")))};
    fs->rename(QStringLiteral("/data/a"), QStringLiteral("/data/b"), none_);
    EXPECT_EQ(server_.connects, 2);
    // One entry over both connections: the directory is set again after the reconnect and was not
    // set on the first connect.
    EXPECT_EQ(server_.changedTo, QStringList{QStringLiteral("/data")});
    EXPECT_EQ(server_.requests.count(QStringLiteral("rename /data/a /data/b")), 2);
    EXPECT_TRUE(
        lines_.contains(QStringLiteral("[local] connection lost, reconnecting: Connection reset by peer")));

    // Two losses in a row: the second reaches the caller, no third attempt.
    server_.failures = {std::make_exception_ptr(SshException(QStringLiteral("Socket error: disconnected"))),
                        std::make_exception_ptr(SshException(QStringLiteral("Socket error: disconnected")))};
    try {
        fs->rename(QStringLiteral("/x"), QStringLiteral("/y"), none_);
        FAIL() << "expected a failure";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::ConnectionFailed);
        // A rename has two paths; the error carries the source.
        EXPECT_EQ(error.path(), QStringLiteral("/x"));
    }
    // Two connects from the first half plus one more: the first loss reconnects, the second is
    // thrown to the caller.
    EXPECT_EQ(server_.connects, 3);
}

TEST_F(SftpFileSystemTest, StatusErrorsMapToKindsWithoutReconnecting) {
    struct Case {
        std::exception_ptr error;
        FileSystemExceptionKind kind;
    };
    const Case cases[] = {
        {std::make_exception_ptr(SftpStatusException(2, QStringLiteral("No such file"))),
         FileSystemExceptionKind::NotFound},
        {std::make_exception_ptr(SftpStatusException(3, QStringLiteral("Permission denied"))),
         FileSystemExceptionKind::AccessDenied},
        {std::make_exception_ptr(SftpStatusException(4, QStringLiteral("Failure"))),
         FileSystemExceptionKind::IoError},
        {std::make_exception_ptr(IoException(QStringLiteral("disk full"))), FileSystemExceptionKind::IoError},
    };
    const auto fs = make();
    // Connecting up front fixes the count at 1, so a reconnect caused by any case below would show
    // in the check after the loop.
    fs->connect(none_);
    for (const Case& c : cases) {
        server_.failures = {c.error};
        try {
            fs->stat(QStringLiteral("/p"), none_);
            ADD_FAILURE() << "expected a failure";
        } catch (const FileSystemException& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.path(), QStringLiteral("/p"));
        }
    }
    EXPECT_EQ(server_.connects, 1);
    server_.failures = {std::make_exception_ptr(SftpStatusException(2, QStringLiteral("No such file")))};
    // "No such file" is an answer, so exists() returns false. A refusal leaves the question open,
    // and is thrown instead of being reported as absence.
    EXPECT_FALSE(fs->exists(QStringLiteral("/p"), none_));
    server_.failures = {std::make_exception_ptr(SftpStatusException(3, QStringLiteral("Permission denied")))};
    EXPECT_THROW(fs->exists(QStringLiteral("/p"), none_), FileSystemException);
}

TEST_F(SftpFileSystemTest, CreateDirectoryMakesOnlyMissingElements) {
    const auto fs = make();
    server_.failures = {};
    fs->createDirectory(QStringLiteral("/"), none_);
    fs->createDirectory(QStringLiteral("/a/b"), none_);
    // The scripted lstat reports each path as a directory, so neither call has an element to make,
    // and no mkdir may reach the server.
    EXPECT_TRUE(std::none_of(server_.requests.begin(), server_.requests.end(),
                             [](const QString& r) { return r.startsWith(QStringLiteral("mkdir")); }));
    // The command is logged for what the caller asked, even though nothing had to be sent to
    // create it.
    EXPECT_TRUE(lines_.contains(QStringLiteral(">>> SFTP MKDIR /a/b")));
}

TEST_F(SftpFileSystemTest, SettingsTextMatchingAndClone) {
    SftpConnectionSettings anonymous = defaultSettings();
    anonymous.username.clear();
    EXPECT_EQ(anonymous.toString(), QStringLiteral("sftp://anonymous@example.org:2222"));
    // A value that is not a number falls back to ten seconds, while 0.05 s, which would be 50 ms,
    // is raised to 100 ms.
    anonymous.connectTimeoutSeconds = std::nan("");
    EXPECT_EQ(anonymous.connectTimeout(), std::chrono::milliseconds(10000));
    anonymous.connectTimeoutSeconds = 0.05;
    EXPECT_EQ(anonymous.connectTimeout(), std::chrono::milliseconds(100));

    SftpConnectionSettings withKey = defaultSettings();
    withKey.password.clear();
    withKey.privateKeyPath = QStringLiteral("/k");
    SftpConnectionSettings otherCase = defaultSettings();
    otherCase.host = QStringLiteral("Example.org");
    const auto fs = make();
    // Host, port and user name agree and the credentials differ, which still matches. The next
    // line shows that the host is compared case-sensitively.
    EXPECT_TRUE(fs->matchesConnection(*make(withKey)));
    EXPECT_FALSE(fs->matchesConnection(*make(otherCase)));

    fs->setConnectionName(QStringLiteral("saved"));
    const auto clone = std::dynamic_pointer_cast<SftpFileSystem>(fs->cloneConnection(none_));
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->connectionName(), QStringLiteral("saved"));
    // The original and the clone would share this list, so it is emptied to make the final check
    // speak for the clone alone.
    lines_.clear();
    clone->list(QStringLiteral("/"), true, none_);
    EXPECT_TRUE(lines_.isEmpty()) << "a clone has no log callback";
}

} // namespace
} // namespace qb

namespace qb {
namespace {

TEST(SftpChecksumTest, OnlyTheFirstFieldOfTheProgramsLineCounts) {
    const QString hash = QStringLiteral("98ea6e4f216f2fb4b69fff9b3a44842c38686ca685f3f55dc48c5d3fb1107be4");
    const QString other = QStringLiteral("0000000000000000000000000000000000000000000000000000000000000000");
    struct Case {
        QString output;
        std::optional<QString> expected;
    };
    // The accepted forms are two spaces, a space and asterisk, and a leading backslash, which
    // sha256sum prints when it escapes the file name. Upper case comes back in lower case. The
    // field must be exactly 64 hex digits, so 63 and 65 are both refused.
    const Case cases[] = {
        {hash + "  /d/file\n", hash},
        {hash.toUpper() + " */d/file", hash},
        {"\\" + hash + "  /d/new\\nline", hash},
        // A file named by a checksum never stands in for the file's own checksum.
        {"SHA2-256(/d/" + hash + ")= " + other, std::nullopt},
        {"sha256sum: /d/" + hash + ": No such file or directory", std::nullopt},
        {hash.left(63) + "  /d/f", std::nullopt},
        {hash + "a  /d/f", std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SftpFileSystem::extractSha256(c.output), c.expected) << c.output.toStdString();
}

TEST(SftpChecksumTest, ShellQuotingKeepsEveryPathOneWord) {
    // An empty path needs '' or the shell would drop the argument. A quote inside cannot be
    // escaped within single quotes, so /it's closes the quoting, adds "'" in double quotes and
    // reopens it. $(reboot) stays plain text because the shell expands nothing between single
    // quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"", "''"},
        {"/safe/path-1_2.txt", "/safe/path-1_2.txt"},
        {"/with space", "'/with space'"},
        {"/it's", "'/it'\"'\"'s'"},
        {"/$(reboot)", "'/$(reboot)'"},
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(SftpFileSystem::shellQuote(QString::fromUtf8(text)), QString::fromUtf8(quoted)) << text;
}

} // namespace
} // namespace qb
