/*
 * Drives FtpFileSystem against a scripted connection, so that its command order, fallbacks,
 * reconnects and error mapping can be checked without a network. Every FakeConnection records its
 * commands in one shared FakeServer, where the onCommand hook refuses a command by throwing and
 * listings supplies the directory text. The fixture passes the file system a factory for such
 * connections, a callback that collects log lines in lines_, and a TransferLog in a temporary
 * directory. Tests change the script between calls and compare positions in the wire list to prove
 * an order, so the list has to be cleared before a new phase is measured.
 */
#include "network/ftp/FtpFileSystem.h"
#include "network/RemoteExceptions.h"
#include "network/ftp/FtpReplyException.h"

#include "core/logging/TransferLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qb {
namespace {

// What the scripted server does; shared by every connection the factory makes.
struct FakeServer {
    // Commands in the order sent, across all connections. A command is added before the hook runs,
    // so refused ones are listed too. CONNECT and CLOSE are entries of the fake and not FTP
    // commands.
    QStringList wire;
    // Called with each command before it succeeds; may throw a reply or a lost connection.
    std::function<void(const QString&)> onCommand;
    // Keyed by the whole command line: "LIST /pub" and "LIST -a /pub" need an entry each.
    QHash<QString, QStringList> listings;
    // Follows each accepted CWD and belongs to the server, so it is not reset when a new
    // connection is made.
    QString workingDirectory = QStringLiteral("/");
    // Raised before the hook sees CONNECT, so a refused attempt counts as well. A value of 2 means
    // one reconnect.
    int connections = 0;
};

// Each command goes through run, which logs, records and then asks the hook, so a test can make it
// fail at that point. Settings such as passive mode or the certificate check are accepted and
// ignored.
class FakeConnection : public IFtpConnection {
public:
    explicit FakeConnection(std::shared_ptr<FakeServer> server) : server_(std::move(server)) {}

    std::chrono::milliseconds dataTimeout() const override { return data_; }
    void setDataTimeout(std::chrono::milliseconds timeout) override { data_ = timeout; }
    void setControlTimeout(std::chrono::milliseconds) override {}
    void setLogCallback(std::function<void(const QString&)> callback) override { log_ = std::move(callback); }
    void setPassiveMode(bool) override {}
    void setCertificateCheck(FtpCertificateCheck) override {}
    void connect(const QString& host, int port, bool, std::chrono::milliseconds,
                 const CancellationToken&) override {
        ++server_->connections;
        run(QStringLiteral("CONNECT %1:%2").arg(host).arg(port));
    }
    void login(const QString& user, const QString& password, const CancellationToken&) override {
        // Tells null from empty: a null name or password is refused, an empty one goes out. This
        // catches a file system that passes unset credentials on as they are.
        if (user.isNull() || password.isNull())
            throw ArgumentNullException(user.isNull() ? QStringLiteral("username")
                                                      : QStringLiteral("password"));
        run(QStringLiteral("USER ") + user);
        run(QStringLiteral("PASS ") + password);
    }
    void protectDataChannel(const CancellationToken&) override {}
    QString pwd(const CancellationToken&) override {
        run(QStringLiteral("PWD"));
        return server_->workingDirectory;
    }
    void rename(const QString& a, const QString& b, const CancellationToken&) override {
        run(QStringLiteral("RNFR ") + a);
        run(QStringLiteral("RNTO ") + b);
    }
    void renameFrom(const QString& path, const CancellationToken&) override {
        run(QStringLiteral("RNFR ") + path);
    }
    void renameTo(const QString& path, const CancellationToken&) override {
        run(QStringLiteral("RNTO ") + path);
    }
    // Reports 0 for every path, while the MDTM and MLST replies below carry no value and no
    // feature is offered. Times and modes can therefore come only from the scripted listings.
    std::optional<qint64> size(const QString& path, const CancellationToken&) override {
        run(QStringLiteral("SIZE ") + path);
        return 0;
    }
    std::optional<QString> mdtm(const QString& path, const CancellationToken&) override {
        run(QStringLiteral("MDTM ") + path);
        return std::nullopt;
    }
    std::optional<QString> mlst(const QString& path, const CancellationToken&) override {
        run(QStringLiteral("MLST ") + path);
        return std::nullopt;
    }
    bool offersFeature(const QString&) const override { return false; }
    FtpListing listLines(const QString& commandLine, const CancellationToken&) override {
        run(commandLine);
        // An exact match of the command line wins; only without one is the argument treated as a
        // file.
        if (server_->listings.contains(commandLine))
            return {server_->listings.value(commandLine)};
        // "LIST <path>" of a file: its line in the listing of its directory.
        const QString path = commandLine.section(QLatin1Char(' '), -1);
        // For "LIST -a /pub/file.txt" the path is /pub/file.txt, the parent /pub and the name
        // file.txt.
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // The slash of "/a" is at index 0, where cutting would leave an empty parent, so the root
        // is used.
        const QString parent = slash > 0 ? path.left(slash) : QStringLiteral("/");
        FtpListing listing;
        // The parent is looked up under "LIST -a " whichever form was asked for. The blank put
        // before the name keeps my-file.txt from matching file.txt. With no match the listing is
        // empty, not an error.
        for (const QString& line : server_->listings.value(QStringLiteral("LIST -a ") + parent))
            if (line.endsWith(QLatin1Char(' ') + path.mid(slash + 1)))
                listing.lines.append(line);
        return listing;
    }
    void retr(const QString& path, qint64, std::optional<qint64>, const FtpBlockSink&,
              const CancellationToken&) override {
        run(QStringLiteral("RETR ") + path);
    }
    // Never reads the block source, so tests see that an upload took place but not its bytes. The
    // sent callback runs only when the hook let the command through.
    void stor(const QString& path, const FtpBlockSource&, const std::function<void(qint32)>&,
              const std::function<void()>& sent, const CancellationToken&) override {
        run(QStringLiteral("STOR ") + path);
        if (sent)
            sent();
    }
    void quit() override { run(QStringLiteral("QUIT")); }
    void executeVoid(const QString& commandLine, const CancellationToken&) override {
        run(commandLine);
        // Reached only if run did not throw, so a refused CWD leaves the directory as it was.
        if (commandLine.startsWith(QLatin1String("CWD ")))
            server_->workingDirectory = commandLine.mid(4);
    }
    // Goes straight to the list, past the log and the hook, so closing cannot fail even when the
    // script refuses everything.
    void close() override { server_->wire.append(QStringLiteral("CLOSE")); }

private:
    // The order matters: the command is logged and recorded before the hook may throw, so a
    // refused command leaves its trace in both places. The password is masked in the log line
    // only; wire holds it as sent.
    void run(const QString& command) {
        if (log_)
            log_(QStringLiteral(">>> ") +
                 (command.startsWith(QLatin1String("PASS ")) ? QStringLiteral("PASS ********") : command));
        server_->wire.append(command);
        if (server_->onCommand)
            server_->onCommand(command);
    }

    // Shared with the fixture and with the factory, so the record outlives each single connection.
    std::shared_ptr<FakeServer> server_;
    std::function<void(const QString&)> log_;
    std::chrono::milliseconds data_{10000};
};

class FtpFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory_.isValid());
        // The log file lives in the temporary directory. directory_ is declared before log_, so
        // the log is destroyed before its folder is removed.
        log_ = std::make_unique<TransferLog>(directory_.filePath(QStringLiteral("transfers.log")));
    }

    // Creates the file system without connecting it. The log callback refers to this fixture, so
    // the result must not outlive the test, while the factory holds its own reference to the
    // server. Repeated calls share the same server, log file and line list.
    std::shared_ptr<FtpFileSystem> make(QString user = QStringLiteral("alice"), bool tls = false) {
        FtpConnectionSettings settings{
            QStringLiteral("files.example"), 21, user, QStringLiteral("Pa55word"), tls, true, 10.0};
        auto server = server_;
        return std::make_shared<FtpFileSystem>(
            settings, std::nullopt, [this](const QString& line) { lines_.append(line); },
            [server] { return std::make_unique<FakeConnection>(server); }, log_.get());
    }

    // Reads the file anew on each call; a file that cannot be opened gives an empty string.
    QString logFile() const {
        QFile file(log_->path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir directory_;
    std::unique_ptr<TransferLog> log_;
    std::shared_ptr<FakeServer> server_ = std::make_shared<FakeServer>();
    QStringList lines_;
    CancellationToken none_;
};

TEST_F(FtpFileSystemTest, ConnectLogsItsStepsAndNeverThePassword) {
    auto fs = make();
    fs->connect(none_);
    EXPECT_THAT(lines_, ::testing::Contains(
                            QStringLiteral("[local] connect files.example:21 timeout=10.0s mode=passive")));
    EXPECT_THAT(lines_, ::testing::Contains(QStringLiteral("[local] tcp connected")));
    EXPECT_THAT(lines_, ::testing::Contains(QStringLiteral(">>> PASS ********")));
    // All lines are joined first, so the password is looked for in the whole log and not just as a
    // complete line.
    EXPECT_FALSE(lines_.join(QLatin1Char('\n')).contains(QStringLiteral("Pa55word")));
    const QString file = logFile();
    EXPECT_TRUE(file.contains(QStringLiteral("[info] [ftp alice@files.example:21] [local] tcp connected")));
    EXPECT_FALSE(file.contains(QStringLiteral("Pa55word")));
    // Only the prefix is checked, so no connection is needed: a null user reads as anonymous and
    // TLS changes the scheme to ftps.
    EXPECT_EQ(make(QString(), true)->logPrefix(), QStringLiteral("[ftps anonymous@files.example:21]"));
}

TEST_F(FtpFileSystemTest, SettingsWithoutUserOrPasswordLogInAnonymously) {
    // User and password stay null here. The fake login throws on null, so the connect succeeds
    // only if the file system turns them into empty strings first.
    FtpConnectionSettings settings;
    settings.host = QStringLiteral("h");
    auto server = server_;
    FtpFileSystem fs(
        settings, std::nullopt, {}, [server] { return std::make_unique<FakeConnection>(server); },
        log_.get());
    fs.connect(none_);
    EXPECT_THAT(server_->wire, ::testing::Contains(QStringLiteral("USER ")));
    EXPECT_EQ(fs.logPrefix(), QStringLiteral("[ftp anonymous@h:21]"));
}

TEST_F(FtpFileSystemTest, RefusedLoginSaysQuitAndFailsAsAccessDenied) {
    server_->onCommand = [](const QString& command) {
        if (command.startsWith(QLatin1String("PASS ")))
            throw FtpReplyException(530, QStringLiteral("530 Login incorrect."));
    };
    auto fs = make();
    try {
        fs->connect(none_);
        FAIL() << "connect succeeded";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
        EXPECT_EQ(error.path(), QStringLiteral("/"));
    }
    EXPECT_THAT(lines_, ::testing::Contains(QStringLiteral("[local] error: 530 Login incorrect.")));
    // The session must end politely and then release the socket, so QUIT has to come before CLOSE
    // as the last two entries.
    EXPECT_EQ(server_->wire.mid(server_->wire.size() - 2),
              (QStringList{QStringLiteral("QUIT"), QStringLiteral("CLOSE")}));
    EXPECT_FALSE(fs->isConnected());
}

TEST_F(FtpFileSystemTest, ListingFallsBackThroughItsCommandsAndRemembersTheDirectory) {
    EXPECT_EQ(FtpFileSystem::listDirCommands(QStringLiteral("/pub"), false),
              QStringList{QStringLiteral("LIST /pub")});
    // The path is first sent as given and then in its normalised form, /b, because a server may
    // accept just one of them.
    EXPECT_EQ(FtpFileSystem::listDirCommands(QStringLiteral("/a/../b"), true),
              (QStringList{QStringLiteral("LIST -a /a/../b"), QStringLiteral("LIST -a /b")}));
    // The root has two more forms that do not name it: a bare LIST and one with a dot.
    EXPECT_EQ(FtpFileSystem::listDirCommands(QStringLiteral("/"), false),
              (QStringList{QStringLiteral("LIST /"), QStringLiteral("LIST"), QStringLiteral("LIST .")}));
    EXPECT_EQ(FtpFileSystem::listDirCommands(QStringLiteral("//srv"), false),
              QStringList{QStringLiteral("LIST //srv")});

    // Refuses the form with the trailing slash, so the result must come from the second command,
    // "LIST /pub".
    server_->onCommand = [](const QString& command) {
        if (command == QLatin1String("LIST /pub/"))
            throw FtpReplyException(550, QStringLiteral("550 No such directory"));
    };
    // Three lines but one expected entry: the total line is no file, .hidden is left out because
    // hidden files were not asked for, and "shown file" must keep its blank.
    server_->listings[QStringLiteral("LIST /pub")] = {
        QStringLiteral("total 2"), QStringLiteral("-rw-r--r-- 1 a b 3 Jan 1 2020 .hidden"),
        QStringLiteral("-rw-r--r-- 1 a b 3 Jan 1 2020 shown file")};
    auto fs = make();
    const auto entries = fs->list(QStringLiteral("/pub/"), false, none_);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].path, QStringLiteral("/pub/shown file"));
    EXPECT_THAT(lines_, ::testing::Contains(
                            QStringLiteral("[local] list failed for 'LIST /pub/': 550 No such directory")));
    // The normalised path is remembered, not the "/pub/" that the caller passed.
    EXPECT_EQ(fs->rememberedDirectory(), QStringLiteral("/pub"));

    // A dropped connection is repaired by a reconnect that changes into that directory.
    server_->wire.clear();
    bool dropped = false;
    server_->onCommand = [&](const QString& command) {
        // The flag makes just the first NOOP fail; otherwise the repaired connection would be
        // dropped as well.
        if (command == QLatin1String("NOOP") && !dropped) {
            dropped = true;
            throw IoException(QStringLiteral("socket is closed"));
        }
    };
    fs->isDirectory(QStringLiteral("/pub"), none_);
    EXPECT_THAT(server_->wire, ::testing::Contains(QStringLiteral("CWD /pub")));
    // The list was cleared above, so the first CONNECT found is the reconnect. It must come before
    // the change of directory.
    const qsizetype reconnect = server_->wire.indexOf(QStringLiteral("CONNECT files.example:21"));
    ASSERT_GE(reconnect, 0);
    EXPECT_LT(reconnect, server_->wire.indexOf(QStringLiteral("CWD /pub")));
}

TEST_F(FtpFileSystemTest, EveryRefusedListingCommandIsLoggedAndTheLastOneReported) {
    server_->onCommand = [](const QString& command) {
        if (command.startsWith(QLatin1String("LIST")))
            throw FtpReplyException(550, QStringLiteral("550 nope"));
    };
    auto fs = make();
    try {
        // There is no connect beforehand: list opens the connection itself.
        fs->list(QStringLiteral("/"), false, none_);
        FAIL() << "listing succeeded";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::NotFound);
        EXPECT_EQ(error.path(), QStringLiteral("/"));
    }
    // One line for each form tried on the root: "LIST /", "LIST" and "LIST .".
    EXPECT_EQ(lines_.filter(QStringLiteral("[local] list failed for")).size(), 3);
}

TEST_F(FtpFileSystemTest, AHiddenListingRefusedWithAPathIsTriedFromInside) {
    server_->onCommand = [](const QString& command) {
        if (command == QLatin1String("LIST -a /pub"))
            throw FtpReplyException(550, QStringLiteral("550 No such file or directory."));
    };
    // Stored under the command without a path, so only a listing made from inside the directory
    // can find it.
    server_->listings[QStringLiteral("LIST -a")] = {QStringLiteral("-rw-r--r-- 1 a b 3 Jan 1 2020 .dot")};
    auto fs = make();
    const auto entries = fs->list(QStringLiteral("/pub"), true, none_);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].path, QStringLiteral("/pub/.dot"));
    const qsizetype cwd = server_->wire.indexOf(QStringLiteral("CWD /pub"));
    ASSERT_GE(cwd, 0);
    // After the bare listing the session returns to the directory it was in before. Without that
    // step, later commands would run in /pub.
    EXPECT_EQ(server_->wire.mid(cwd, 3),
              (QStringList{QStringLiteral("CWD /pub"), QStringLiteral("LIST -a"), QStringLiteral("CWD /")}));

    // Refused from inside as well: the refusal of the commands is what the caller sees.
    server_->listings.clear();
    server_->onCommand = [](const QString& command) {
        if (command.startsWith(QLatin1String("LIST")))
            throw FtpReplyException(550, QStringLiteral("550 No such file or directory."));
    };
    EXPECT_THROW(fs->list(QStringLiteral("/pub"), true, none_), FileSystemException);
}

TEST_F(FtpFileSystemTest, PathsWithBlanksAreListedFromInside) {
    // No refusal is scripted here, so it is the blank in the path and not a failed command that
    // leads to the listing from inside.
    server_->listings[QStringLiteral("LIST")] = {QStringLiteral("-rw-r--r-- 1 a b 3 Jan 1 2020 x")};
    auto fs = make();
    const auto entries = fs->list(QStringLiteral("/my docs"), false, none_);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].path, QStringLiteral("/my docs/x"));
    const qsizetype cwd = server_->wire.indexOf(QStringLiteral("CWD /my docs"));
    ASSERT_GE(cwd, 0);
    EXPECT_EQ(server_->wire.mid(cwd, 3),
              (QStringList{QStringLiteral("CWD /my docs"), QStringLiteral("LIST"), QStringLiteral("CWD /")}));
}

TEST_F(FtpFileSystemTest, ATransientReplyCostsOneReconnectAndOneMoreRun) {
    auto fs = make();
    fs->connect(none_);
    int refusals = 0;
    server_->onCommand = [&](const QString& command) {
        // Makes /b look like something other than a directory, so that the rename goes on to the
        // RNFR below.
        if (command == QLatin1String("CWD /b"))
            throw FtpReplyException(550, QStringLiteral("550 Not a directory"));
        // Refuses every attempt, so the retry fails too and the count shows how often the
        // operation ran.
        if (command.startsWith(QLatin1String("RNFR"))) {
            ++refusals;
            throw FtpReplyException(421, QStringLiteral("421 Service not available"));
        }
    };
    try {
        fs->rename(QStringLiteral("/a"), QStringLiteral("/b"), none_);
        FAIL() << "rename succeeded";
    } catch (const FileSystemException& error) {
        // After the second 421 the file system gives up and reports the source path.
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::ConnectionFailed);
        EXPECT_EQ(error.path(), QStringLiteral("/a"));
    }
    // One run before the reconnect and one after it. A third would mean that the retry is not
    // limited, and a connection count above 2 would say the same.
    EXPECT_EQ(refusals, 2);
    EXPECT_THAT(lines_, ::testing::Contains(QStringLiteral(
                            "[local] connection lost, reconnecting: 421 Service not available")));
    EXPECT_EQ(server_->connections, 2);
}

TEST_F(FtpFileSystemTest, RefusalsOfRenameAndMfmtKeepTheirMeaning) {
    server_->onCommand = [](const QString& command) {
        // Lets a return to the root through while every deeper directory is refused, so the rename
        // target is not taken for a folder.
        if (command.startsWith(QLatin1String("CWD /")) && command != QLatin1String("CWD /"))
            throw FtpReplyException(550, QStringLiteral("550 Not a directory"));
        if (command.startsWith(QLatin1String("RNTO")))
            throw FtpReplyException(553, QStringLiteral("553 Could not create file."));
        if (command.startsWith(QLatin1String("MFMT 20210304050607 /unknown")))
            throw FtpReplyException(500, QStringLiteral("500 Unknown command."));
        if (command.startsWith(QLatin1String("MFMT 20210304050607 /missing")))
            throw FtpReplyException(550, QStringLiteral("550 No such file."));
    };
    auto fs = make();
    try {
        fs->rename(QStringLiteral("/a"), QStringLiteral("/locked/b"), none_);
        FAIL() << "rename succeeded";
    } catch (const FileSystemException& error) {
        // 553 stands for a refused write, so it must not turn into NotFound, and the path in the
        // error is the source.
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
        EXPECT_EQ(error.path(), QStringLiteral("/a"));
    }
    // In UTC this is 20210304050607, the stamp that the scripted refusals above look for.
    const QDateTime time(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // A server without MFMT keeps its own time; a missing file is a failure.
    EXPECT_NO_THROW(fs->setModifiedTime(QStringLiteral("/unknown"), time, none_));
    try {
        // The same moment in local time: the command must carry the UTC stamp again, or the
        // refusal would not match in a time zone other than UTC.
        fs->setModifiedTime(QStringLiteral("/missing"), time.toLocalTime(), none_);
        FAIL() << "setting the time of a missing file succeeded";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::NotFound);
    }
    EXPECT_THAT(server_->wire, ::testing::Contains(QStringLiteral("MFMT 20210304050607 /missing")));
}

TEST_F(FtpFileSystemTest, CancellationIsNeitherWrappedNorRetried) {
    auto fs = make();
    CancellationSource source;
    source.cancel();
    server_->onCommand = [&](const QString& command) {
        if (command == QLatin1String("NOOP"))
            source.token().throwIfCancelled();
    };
    EXPECT_THROW(fs->list(QStringLiteral("/"), false, source.token()), OperationCanceled);
    // A cancellation treated as a lost connection would have led to a reconnect and a count of 2.
    EXPECT_EQ(server_->connections, 1);
}

TEST_F(FtpFileSystemTest, ALogCallbackThatThrowsIsDroppedButTheTransferLogGoesOn) {
    FtpConnectionSettings settings{
        QStringLiteral("h"), 21, QStringLiteral("u"), QStringLiteral("p"), false, true, 1.0};
    int calls = 0;
    auto server = server_;
    FtpFileSystem fs(
        settings, std::nullopt,
        [&](const QString&) {
            // Counted before the throw, so the failing call is included; a total of 1 shows that
            // the receiver was not called again.
            ++calls;
            throw std::runtime_error("broken receiver");
        },
        [server] { return std::make_unique<FakeConnection>(server); }, log_.get());
    fs.connect(none_);
    EXPECT_EQ(calls, 1);
    // This line still reaches the transfer log although the callback has failed, and the connect
    // itself succeeds.
    EXPECT_TRUE(logFile().contains(QStringLiteral("[local] tcp connected")));
}

TEST_F(FtpFileSystemTest, ARemovedRememberedDirectoryDoesNotStopTheConnect) {
    auto fs = make();
    // The fake answers with an empty listing, which is enough for the directory to be remembered.
    fs->list(QStringLiteral("/gone"), false, none_);
    fs->disconnect();
    // A second disconnect on a closed file system must be accepted.
    fs->disconnect();
    // Installed only now, so the listing could still remember the folder and the refusal hits the
    // attempt to return to it.
    server_->onCommand = [](const QString& command) {
        if (command == QLatin1String("CWD /gone"))
            throw FtpReplyException(550, QStringLiteral("550 Failed to change directory."));
    };
    fs->connect(none_);
    EXPECT_THAT(lines_, ::testing::Contains(QStringLiteral(
                            "[local] could not restore directory '/gone': 550 Failed to change directory.")));
    // The failed return is logged but does not undo the connection.
    EXPECT_TRUE(fs->isConnected());
}

TEST_F(FtpFileSystemTest, RememberedDirectoriesAreNormalised) {
    // A relative path stays relative, "." is dropped, ".." removes the part before it, and a
    // trailing slash goes except for the root itself.
    EXPECT_EQ(FtpFileSystem::normalizeAbsolute(QStringLiteral("docs/./a")), QStringLiteral("docs/a"));
    EXPECT_EQ(FtpFileSystem::normalizeAbsolute(QStringLiteral("/pub/../x/")), QStringLiteral("/x"));
    EXPECT_EQ(FtpFileSystem::normalizeAbsolute(QStringLiteral("/")), QStringLiteral("/"));
    // A blank or a wildcard may be misread by a server when it stands in a LIST argument, so such
    // directories are entered first.
    EXPECT_TRUE(FtpFileSystem::listsFromInside(QStringLiteral("/a b")));
    EXPECT_TRUE(FtpFileSystem::listsFromInside(QStringLiteral("/a*")));
    EXPECT_FALSE(FtpFileSystem::listsFromInside(QStringLiteral("/plain")));
    auto fs = make();
    EXPECT_EQ(fs->parent(QStringLiteral("/a")), QStringLiteral("/"));
    // A name without a slash has the root as its parent.
    EXPECT_EQ(fs->parent(QStringLiteral("name")), QStringLiteral("/"));
    EXPECT_EQ(fs->join(QStringLiteral("/a"), {QStringLiteral("b c")}), QStringLiteral("/a/b c"));
}

// A server that renames only onto a free name: the old file goes once the new one is
// stored, and if the last rename fails too the new bytes stay under the hidden name,
// which the error names. The replacement is made private (640) before its data and
// again after it.
TEST_F(FtpFileSystemTest, AServerThatRefusesToRenameOverAFileGetsItDeletedOnlyAfterTheUpload) {
    for (const bool secondRenameFails : {false, true}) {
        SCOPED_TRACE(secondRenameFails ? "the second rename fails too" : "the second rename works");
        int renames = 0;
        // The server is shared by both passes, so the commands of the first must go before
        // positions and counts are taken.
        server_->wire.clear();
        // Both forms are scripted, so the old file and its mode are found whether or not hidden
        // files are listed.
        for (const char* command : {"LIST -a /pub", "LIST /pub"})
            server_->listings[QLatin1String(command)] = {
                QStringLiteral("-rw-r----- 1 a b 3 Jan 1 2020 file.txt")};
        server_->onCommand = [&](const QString& command) {
            // The counter goes up on each rename onto the real name. The first is refused in both
            // passes, the second only when secondRenameFails is set.
            if (command == QLatin1String("RNTO /pub/file.txt") && (++renames == 1 || secondRenameFails))
                throw FtpReplyException(553, QStringLiteral("553 Cannot rename onto an existing file"));
        };
        auto fs = make();
        QString failure;
        try {
            fs->writeFile(QStringLiteral("/pub/file.txt"), "new", {}, none_);
        } catch (const FileSystemException& error) {
            failure = error.message();
        }
        const QStringList& wire = server_->wire;
        const auto at = [&](const QString& command) { return wire.indexOf(command); };
        // The middle of the hidden name is not fixed, so the upload is found by its beginning and
        // end.
        const auto stored = std::find_if(wire.begin(), wire.end(), [](const QString& command) {
            return command.startsWith(QLatin1String("STOR /pub/.file.txt.")) &&
                   command.endsWith(QLatin1String(".tmp"));
        });
        ASSERT_NE(stored, wire.end()) << wire.join('\n').toStdString();
        // Cuts off the 5 characters of "STOR " and leaves the path.
        const QString hidden = stored->mid(5);
        EXPECT_EQ(wire.count(QStringLiteral("STOR /pub/file.txt")), 0);
        // A command that was not sent has index -1, so this also fails when the old file is never
        // deleted.
        EXPECT_GT(at(QStringLiteral("DELE /pub/file.txt")), at(QStringLiteral("STOR ") + hidden))
            << wire.join('\n').toStdString();
        // Exactly one more try after the deletion, in both passes.
        EXPECT_EQ(wire.count(QStringLiteral("RNTO /pub/file.txt")), 2);
        EXPECT_EQ(wire.count(QStringLiteral("DELE ") + hidden), 0) << "the only copy of the new bytes";
        EXPECT_EQ(wire.count(QStringLiteral("SITE CHMOD 640 ") + hidden), 2) << wire.join('\n').toStdString();
        // An equality covers both passes: the hidden name must be in the message when the last
        // rename fails and must be absent when it works.
        EXPECT_EQ(failure.contains(hidden), secondRenameFails) << failure.toStdString();
        EXPECT_EQ(failure.isEmpty(), !secondRenameFails);
    }
}

// A server that refuses SITE CHMOD: the replacement stays when the server gave it the
// old file's mode anyway. One that others could read is removed before any data is
// sent, the user's file is left as it was, and the error says why; it is never written
// in place.
TEST_F(FtpFileSystemTest, ARefusedModeChangeKeepsAReplacementWithTheOldModeAndNeverExposesThePrivateFile) {
    // The old file has mode 640. The first pass gives the replacement the same mode, the second
    // gives 644, which everyone can read.
    for (const char* storedMode : {"-rw-r-----", "-rw-r--r--"}) {
        const bool sameMode = QLatin1String(storedMode) == QLatin1String("-rw-r-----");
        SCOPED_TRACE(storedMode);
        server_->wire.clear();
        for (const char* command : {"LIST -a /pub", "LIST /pub"})
            server_->listings[QLatin1String(command)] = {
                QStringLiteral("-rw-r----- 1 a b 3 Jan 1 2020 file.txt")};
        server_->onCommand = [&](const QString& command) {
            // Plays a server that creates the file with its own mode: once stored, the hidden file
            // shows up in both listings with storedMode. Cutting 10 characters removes "STOR
            // /pub/" and leaves the bare name.
            if (command.startsWith(QLatin1String("STOR /pub/.file.txt."))) {
                for (const char* listing : {"LIST -a /pub", "LIST /pub"})
                    server_->listings[QLatin1String(listing)].append(
                        QStringLiteral("%1 1 a b 3 Jan 1 2020 %2")
                            .arg(QLatin1String(storedMode), command.mid(10)));
            }
            // Refused in both passes, so the listed mode is all that the file system can go by.
            if (command.startsWith(QLatin1String("SITE CHMOD ")))
                throw FtpReplyException(502, QStringLiteral("502 SITE CHMOD not allowed."));
        };
        auto fs = make();
        QString failure;
        try {
            fs->writeFile(QStringLiteral("/pub/file.txt"), "new", {}, none_);
        } catch (const FileSystemException& error) {
            // These checks run only if the write fails; the comparison of failure with sameMode
            // below ensures that it fails in exactly the second pass.
            EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
            EXPECT_EQ(error.path(), QStringLiteral("/pub/file.txt"));
            failure = error.message();
        }
        const QStringList& wire = server_->wire;
        const auto stored = std::find_if(wire.begin(), wire.end(), [](const QString& command) {
            return command.startsWith(QLatin1String("STOR /pub/.file.txt."));
        });
        ASSERT_NE(stored, wire.end()) << wire.join('\n').toStdString();
        const QString hidden = stored->mid(5);
        EXPECT_EQ(failure.isEmpty(), sameMode) << failure.toStdString();
        // The message has to name the mode that could not be set.
        if (!sameMode)
            EXPECT_THAT(failure.toStdString(), ::testing::HasSubstr("0640"));
        // Created empty, then filled only when it stays private.
        EXPECT_EQ(wire.count(QStringLiteral("STOR ") + hidden), sameMode ? 2 : 1)
            << wire.join('\n').toStdString();
        // The rename happens only after the data was stored, so it must be absent in the refused
        // pass.
        EXPECT_EQ(wire.count(QStringLiteral("RNFR ") + hidden), sameMode ? 1 : 0)
            << wire.join('\n').toStdString();
        // Neither a direct upload nor a deletion may touch the user's file in either pass.
        EXPECT_EQ(wire.count(QStringLiteral("STOR /pub/file.txt")), 0) << wire.join('\n').toStdString();
        EXPECT_EQ(wire.count(QStringLiteral("DELE /pub/file.txt")), 0) << wire.join('\n').toStdString();
        // The readable replacement is removed again, while the accepted one has been renamed and
        // must not be deleted.
        EXPECT_EQ(wire.count(QStringLiteral("DELE ") + hidden), sameMode ? 0 : 1)
            << wire.join('\n').toStdString();
    }
}

TEST_F(FtpFileSystemTest, MatchingComparesHostPortUserAndTls) {
    auto a = make();
    // Two separate objects with equal settings match, and neither has to be connected for the
    // comparison.
    auto b = make();
    EXPECT_TRUE(a->matchesConnection(*b));
    EXPECT_FALSE(a->matchesConnection(*make(QStringLiteral("alice"), true)));
    EXPECT_FALSE(a->matchesConnection(*make(QStringLiteral("bob"))));
}

} // namespace
} // namespace qb
