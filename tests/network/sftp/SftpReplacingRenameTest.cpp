// A rename onto an existing file against a real sshd (whose SFTP version 3 refuses to
// rename over a name, so the file system moves the old file aside first), interrupted
// at every request it makes: by the user's cancellation before a request is sent or
// after the server has carried it out, and by a lost connection. Whatever happens,
// the server's directory (seen with find) never keeps the old file under its
// temporary hidden name.

#include "core/filesystems/FileSystemException.h"
#include "network/sftp/SftpTestServer.h"
#include "network/sftp/SshExceptions.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gmock/gmock.h>

namespace qb::test {
namespace {

enum class Fault { CancelBeforeSending, CancelAfterTheServerActed, ConnectionLostAfterTheServerActed };

const char* faultName(Fault fault) {
    switch (fault) {
    case Fault::CancelBeforeSending:
        return "cancelled before sending";
    case Fault::CancelAfterTheServerActed:
        return "cancelled after the server acted";
    case Fault::ConnectionLostAfterTheServerActed:
        return "connection lost after the server acted";
    }
    return "";
}

// Counts the requests made under the user's token and strikes at one of them; the
// file system's own clean-up runs under another token and is never struck.
struct Trigger {
    CancellationSource user;
    int strikeAt = 0;
    Fault fault = Fault::CancelBeforeSending;
    int requests = 0;
    QStringList struck;
    // Whether the server's one-step replacing rename is offered.
    bool replacingRename = false;
};

class StrikingConnection : public ISftpConnection {
public:
    StrikingConnection(std::unique_ptr<ISftpConnection> inner, Trigger& trigger)
        : inner_(std::move(inner)), trigger_(trigger) {}

    bool isConnected() const override { return inner_->isConnected(); }
    std::chrono::milliseconds operationTimeout() const override { return inner_->operationTimeout(); }
    void setOperationTimeout(std::chrono::milliseconds timeout) override {
        inner_->setOperationTimeout(timeout);
    }
    void connect(const QString& host, int port, const QString& username, const QString& password,
                 const QString& privateKeyPath, std::chrono::milliseconds connectTimeout,
                 const CancellationToken& token) override {
        inner_->connect(host, port, username, password, privateKeyPath, connectTimeout, token);
    }
    QString normalize(const QString& path, const CancellationToken& token) override {
        return inner_->normalize(path, token);
    }
    void changeDirectory(const QString& path, const CancellationToken& token) override {
        inner_->changeDirectory(path, token);
    }
    SftpEntryAttributes lstat(const QString& path, const CancellationToken& token) override {
        SftpEntryAttributes result;
        request(QStringLiteral("lstat ") + path, token, [&] { result = inner_->lstat(path, token); });
        return result;
    }
    SftpEntryAttributes stat(const QString& path, const CancellationToken& token) override {
        return inner_->stat(path, token);
    }
    QList<SftpEntryAttributes> listDirectory(const QString& path, const CancellationToken& token) override {
        return inner_->listDirectory(path, token);
    }
    void createDirectory(const QString& path, const CancellationToken& token) override {
        inner_->createDirectory(path, token);
    }
    void deleteFile(const QString& path, const CancellationToken& token) override {
        request(QStringLiteral("remove ") + path, token, [&] { inner_->deleteFile(path, token); });
    }
    void deleteDirectory(const QString& path, const CancellationToken& token) override {
        inner_->deleteDirectory(path, token);
    }
    void rename(const QString& from, const QString& to, const CancellationToken& token) override {
        request(QStringLiteral("rename %1 %2").arg(from, to), token,
                [&] { inner_->rename(from, to, token); });
    }
    // The server's one-step rename is offered only where the trigger says so.
    bool canRenameReplacing() const override {
        return trigger_.replacingRename && inner_->canRenameReplacing();
    }
    void renameReplacing(const QString& from, const QString& to, const CancellationToken& token) override {
        request(QStringLiteral("posix-rename %1 %2").arg(from, to), token,
                [&] { inner_->renameReplacing(from, to, token); });
    }
    void setPermissions(const QString& path, quint32 permissions, const CancellationToken& token) override {
        inner_->setPermissions(path, permissions, token);
    }
    void setTimes(const QString& path, const QDateTime& time, const CancellationToken& token) override {
        inner_->setTimes(path, time, token);
    }
    std::unique_ptr<ISftpReadableFile> openRead(const QString& path,
                                                const CancellationToken& token) override {
        return inner_->openRead(path, token);
    }
    void upload(QIODevice& source, const QString& path, std::optional<quint32> exclusiveMode,
                const TransferProgress& progress, const CancellationToken& token) override {
        inner_->upload(source, path, exclusiveMode, progress, token);
    }
    void download(const QString& path, QIODevice& target, const TransferProgress& progress,
                  const CancellationToken& token) override {
        inner_->download(path, target, progress, token);
    }
    std::unique_ptr<ISftpExecChannel> openExecChannel(const CancellationToken& token) override {
        return inner_->openExecChannel(token);
    }
    void close() override { inner_->close(); }

private:
    template <typename Call> void request(const QString& what, const CancellationToken& token, Call&& call) {
        const bool users = token.stopToken() == trigger_.user.token().stopToken();
        if (!users || ++trigger_.requests != trigger_.strikeAt) {
            call();
            return;
        }
        trigger_.struck.append(what);
        if (trigger_.fault == Fault::CancelBeforeSending) {
            trigger_.user.cancel();
            call(); // the adapter refuses a cancelled token before sending anything
            return;
        }
        try {
            call();
        } catch (...) {
            // Whatever the server answered, the answer never arrives.
        }
        // The adapter cuts the session when its request is interrupted.
        inner_->close();
        if (trigger_.fault == Fault::CancelAfterTheServerActed) {
            trigger_.user.cancel();
            throw OperationCanceled();
        }
        throw SshException(QStringLiteral("Connection lost"));
    }

    std::unique_ptr<ISftpConnection> inner_;
    Trigger& trigger_;
};

class SftpReplacingRenameTest : public ::testing::Test {
protected:
    void SetUp() override { QB_START_SFTP_SERVER(server_); }

    std::shared_ptr<SftpFileSystem> fileSystem(Trigger& trigger) {
        const SftpConnectionFactory real = SshClientSftpConnection::factory(server_.clientOptions());
        return std::make_shared<SftpFileSystem>(
            server_.settings(), std::nullopt, SftpFileSystem::LogCallback{},
            [real, &trigger] { return std::make_unique<StrikingConnection>(real(), trigger); },
            server_.transferLog.get());
    }

    QString makeCase(const QString& name) {
        const QString directory = server_.sshd.home() + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(directory));
        write(directory + QStringLiteral("/report.txt"), "new version");
        write(directory + QStringLiteral("/final.txt"), "the user's original");
        return directory;
    }

    static void write(const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // What is in the server's directory, with each file's content: "name=content, ...".
    static std::string onServer(const QString& directory) {
        QProcess find;
        find.start(QStringLiteral("find"), {directory, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                            QStringLiteral("-printf"), QStringLiteral("%P\\n")});
        find.waitForFinished(30000);
        QStringList found;
        for (const QString& name :
             QString::fromUtf8(find.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QFile file(directory + QLatin1Char('/') + name);
            file.open(QIODevice::ReadOnly);
            found.append(name + QLatin1Char('=') + QString::fromUtf8(file.readAll()));
        }
        found.sort();
        return found.join(QStringLiteral(", ")).toStdString();
    }

    SftpTestServer server_;
};

const std::string untouched = "final.txt=the user's original, report.txt=new version";
const std::string renamed = "final.txt=new version";

TEST_F(SftpReplacingRenameTest, UninterruptedItReplacesTheTargetInFiveRequests) {
    Trigger trigger;
    const auto fs = fileSystem(trigger);
    const QString directory = makeCase(QStringLiteral("plain"));
    fs->rename(directory + QStringLiteral("/report.txt"), directory + QStringLiteral("/final.txt"),
               trigger.user.token());
    EXPECT_EQ(onServer(directory), renamed);
    // The refused rename, the two lstats, moving the old file aside, the rename itself;
    // removing the old copy is clean-up under the file system's own token.
    EXPECT_EQ(trigger.requests, 5);
}

TEST_F(SftpReplacingRenameTest, AnInterruptionAtAnyRequestNeverLeavesTheOriginalHidden) {
    for (const Fault fault : {Fault::CancelBeforeSending, Fault::CancelAfterTheServerActed,
                              Fault::ConnectionLostAfterTheServerActed}) {
        for (int strikeAt = 1; strikeAt <= 5; ++strikeAt) {
            Trigger trigger;
            trigger.strikeAt = strikeAt;
            trigger.fault = fault;
            const auto fs = fileSystem(trigger);
            const QString directory = makeCase(QStringLiteral("case-%1-%2").arg(int(fault)).arg(strikeAt));
            fs->connect(CancellationToken::none());
            bool cancelled = false;
            try {
                fs->rename(directory + QStringLiteral("/report.txt"),
                           directory + QStringLiteral("/final.txt"), trigger.user.token());
            } catch (const OperationCanceled&) {
                cancelled = true;
            }
            const std::string what = std::string(faultName(fault)) + " at request " +
                                     std::to_string(strikeAt) + " (" +
                                     trigger.struck.join(QLatin1Char(',')).toStdString() + ")";
            ASSERT_EQ(trigger.struck.size(), 1) << what;
            if (fault == Fault::ConnectionLostAfterTheServerActed) {
                // A lost connection is retried once after a reconnect, so the rename is done.
                EXPECT_FALSE(cancelled) << what;
                EXPECT_EQ(onServer(directory), renamed) << what;
            } else {
                // A cancelled rename leaves both files as they were.
                EXPECT_TRUE(cancelled) << what;
                EXPECT_EQ(onServer(directory), untouched) << what;
            }
        }
    }
}

// Where the server renames over a name in one step, a rename onto an existing file is the
// refused plain rename, the two lstats and that one request; interrupted anywhere, both
// files are as they were or the rename is done, and the original is never hidden.
TEST_F(SftpReplacingRenameTest, WithTheServersOneStepRenameTheOriginalIsNeverHidden) {
    {
        Trigger trigger;
        trigger.replacingRename = true;
        const auto fs = fileSystem(trigger);
        const QString directory = makeCase(QStringLiteral("one-step"));
        fs->rename(directory + QStringLiteral("/report.txt"), directory + QStringLiteral("/final.txt"),
                   trigger.user.token());
        EXPECT_EQ(onServer(directory), renamed);
        EXPECT_EQ(trigger.requests, 4);
        EXPECT_EQ(trigger.struck, QStringList());
    }
    for (const Fault fault : {Fault::CancelBeforeSending, Fault::CancelAfterTheServerActed,
                              Fault::ConnectionLostAfterTheServerActed}) {
        for (int strikeAt = 1; strikeAt <= 4; ++strikeAt) {
            Trigger trigger;
            trigger.replacingRename = true;
            trigger.strikeAt = strikeAt;
            trigger.fault = fault;
            const auto fs = fileSystem(trigger);
            const QString directory =
                makeCase(QStringLiteral("one-step-%1-%2").arg(int(fault)).arg(strikeAt));
            fs->connect(CancellationToken::none());
            bool cancelled = false;
            try {
                fs->rename(directory + QStringLiteral("/report.txt"),
                           directory + QStringLiteral("/final.txt"), trigger.user.token());
            } catch (const OperationCanceled&) {
                cancelled = true;
            } catch (const FileSystemException&) {
                // The rename done just before the connection went is not found again.
            }
            const std::string what = std::string(faultName(fault)) + " at request " +
                                     std::to_string(strikeAt) + " (" +
                                     trigger.struck.join(QLatin1Char(',')).toStdString() + ")";
            ASSERT_EQ(trigger.struck.size(), 1) << what;
            const std::string state = onServer(directory);
            EXPECT_TRUE(state == untouched || state == renamed) << what << ": " << state;
            if (fault == Fault::CancelBeforeSending) {
                EXPECT_TRUE(cancelled) << what;
                EXPECT_EQ(state, untouched) << what;
            }
        }
    }
}

} // namespace
} // namespace qb::test
