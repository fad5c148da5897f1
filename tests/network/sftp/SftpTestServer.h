/*
 * Runs a real sshd for a test and builds SftpFileSystem objects that log in to it. A successful
 * start() has to come first: it makes the transfer log, which fileSystem() hands on as a raw
 * pointer, and launches the server that settings() points to. Host-key prompts and conversation
 * lines come back through callbacks into lists held here, and one mutex guards them until the test
 * looks at them. ForwardingSftpConnection is separate from the server and serves as a base for
 * adapters that sit in front of a real connection. The macro at the end turns a failed start into
 * a skipped or failed test.
 */
#pragma once

#include "core/logging/TransferLog.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshClientSftpConnection.h"
#include "support/SshdServer.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

namespace qb::test {

// A started sshd with a client side around it: a private known_hosts, a host-key
// confirmation that answers as the test says and records what it was shown, a
// private transfer log, and the conversation lines of every file system it makes.
class SftpTestServer {
public:
    // Public so that a test can still adjust it before start(), for example by setting
    // extraConfiguration.
    SshdServer sshd;
    // Declared before transferLog, so the log object is destroyed first and its directory is
    // removed after it.
    QTemporaryDir logDirectory;
    // Null until start() gets past the check for a missing server; file systems made earlier would
    // be given a null log.
    std::unique_ptr<TransferLog> transferLog;
    // Guards lines, shownKeys and shownChanged, because the callbacks run on whatever thread is
    // using the file system.
    std::mutex mutex;
    QStringList lines;
    QList<SftpHostKey> shownKeys;
    // Runs parallel to shownKeys: entry i is the changed flag that came with key i.
    QList<bool> shownChanged;
    // Read afresh at each confirmation, so a new value also applies to file systems that already
    // exist.
    bool acceptHostKeys = true;

    // Starts the server; false (with the reason) when it cannot run.
    bool start(QString* reason) {
        // An sshd that cannot run on this machine is reported before anything is created.
        // QB_START_SFTP_SERVER asks the same question again to tell a skip from a real failure.
        if (const auto missing = SshdServer::missingReason()) {
            *reason = *missing;
            return false;
        }
        transferLog = std::make_unique<TransferLog>(logDirectory.filePath(QStringLiteral("transfers.log")));
        return sshd.start(reason);
    }

    // The options carry a callback that captures this, so a connection made with them must not
    // outlive the server object.
    SshClientOptions clientOptions() {
        SshClientOptions options;
        options.knownHostsPath = sshd.knownHostsPath();
        options.confirmHostKey = [this](const SftpHostKey& key, bool changed) {
            std::lock_guard lock(mutex);
            shownKeys.append(key);
            shownChanged.append(changed);
            return acceptHostKeys;
        };
        return options;
    }

    // An empty keyName leaves the private key path empty, so the login has to rest on the
    // password; by default it is the other way round.
    SftpConnectionSettings settings(const QString& keyName = QStringLiteral("id_ed25519"),
                                    const QString& password = {}) {
        SftpConnectionSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = sshd.port();
        settings.username = QString::fromLatin1(SshdServer::userName);
        settings.password = password;
        settings.connectTimeoutSeconds = 10;
        settings.privateKeyPath = keyName.isEmpty() ? QString() : sshd.keyPath(keyName);
        return settings;
    }

    // Both the log callback and the transfer log pointer refer back to this object, so the
    // returned file system has to be released first. A fixture member server with file systems
    // local to the test body gives that order. Without options the constructor receives an empty
    // optional rather than default-constructed options.
    std::shared_ptr<SftpFileSystem> fileSystem(const SftpConnectionSettings& settings,
                                               std::optional<RemoteTransferOptions> options = {}) {
        return std::make_shared<SftpFileSystem>(
            settings, options,
            [this](const QString& line) {
                std::lock_guard lock(mutex);
                lines.append(line);
            },
            SshClientSftpConnection::factory(clientOptions()), transferLog.get());
    }
    std::shared_ptr<SftpFileSystem> fileSystem() { return fileSystem(settings()); }

    // Empties the list as it returns it, so a second call sees only the lines logged since the
    // first. Tests use this to count the lines of one step at a time.
    QStringList takeLines() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

// An adapter that hands every call to another one; tests override the calls they watch
// or disturb.
class ForwardingSftpConnection : public ISftpConnection {
public:
    // Takes ownership of inner and does not check it; a null pointer would be dereferenced by the
    // first forwarded call.
    explicit ForwardingSftpConnection(std::unique_ptr<ISftpConnection> inner) : inner_(std::move(inner)) {}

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
        return inner_->lstat(path, token);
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
        inner_->deleteFile(path, token);
    }
    void deleteDirectory(const QString& path, const CancellationToken& token) override {
        inner_->deleteDirectory(path, token);
    }
    void rename(const QString& from, const QString& to, const CancellationToken& token) override {
        inner_->rename(from, to, token);
    }
    // Forwarded together with renameReplacing, so the offer and the operation come from the same
    // inner connection unless a subclass overrides one of them.
    bool canRenameReplacing() const override { return inner_->canRenameReplacing(); }
    void renameReplacing(const QString& from, const QString& to, const CancellationToken& token) override {
        inner_->renameReplacing(from, to, token);
    }
    void setTimes(const QString& path, const QDateTime& time, const CancellationToken& token) override {
        inner_->setTimes(path, time, token);
    }
    void setPermissions(const QString& path, quint32 permissions, const CancellationToken& token) override {
        inner_->setPermissions(path, permissions, token);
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

protected:
    // Protected so that an override can act on the real connection around the forwarded call, for
    // example by closing it.
    std::unique_ptr<ISftpConnection> inner_;
};

// A macro and not a function, because GTEST_SKIP and FAIL return from the function they stand in,
// which has to be the void SetUp or the test body itself. Used in SetUp, either one also keeps the
// test body from running. The do/while wrapper makes the whole a single statement that takes a
// semicolon.
#define QB_START_SFTP_SERVER(server)                                                                         \
    do {                                                                                                     \
        QString reason_;                                                                                     \
        if (!(server).start(&reason_)) {                                                                     \
            if (SshdServer::missingReason())                                                                 \
                GTEST_SKIP() << reason_.toStdString();                                                       \
            FAIL() << reason_.toStdString();                                                                 \
        }                                                                                                    \
    } while (false)

} // namespace qb::test
