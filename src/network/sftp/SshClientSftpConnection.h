#pragma once

#include "network/sftp/ISftpConnection.h"
#include "network/sftp/SftpEntryAttributes.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace qb {

struct SshSession;
class SftpTransferWatchdog;

// How the adapter decides on host keys. The store is OpenSSH's known_hosts, so keys
// trusted in ssh are trusted here and the other way round. A key that is not known
// (or has changed) is shown to confirm; without confirm the answer is no. Nothing is
// sent to log in before a key is accepted.
struct SshClientOptions {
    // Empty: the user's ~/.ssh/known_hosts.
    QString knownHostsPath;
    // changed: the store holds another key of this host.
    std::function<bool(const SftpHostKey& key, bool changed)> confirmHostKey;
    // What each read request of a download asks for: the most OpenSSH sends. A server
    // that sends less is asked again for the rest and, from then on, for no more.
    quint32 downloadRequestSize = 261120;
};

// ISftpConnection on libssh 0.10. Every call runs under the adapter's own time limit
// (operationTimeout, or the no-data watchdog of a transfer); a stall or a cancellation
// shuts the socket down, which ends the blocking libssh call at once and leaves the
// connection unusable, so the file system reconnects. libssh sessions are not
// thread-safe, so calls on one session wait for each other. Downloads keep 8 MiB of
// read requests in flight (SftpPipelinedDownload); writes go out in packets of 64 KiB,
// also several in flight (SftpPipelinedWriter). A rename over an existing name goes out
// as OpenSSH's posix-rename extension where the server offers it, which libssh 0.10
// has no call for.
class SshClientSftpConnection : public ISftpConnection {
public:
    // Each write request carries at most this much (servers accept up to 128 KiB).
    static constexpr qint64 writeRequestSize = 64 * 1024;

    explicit SshClientSftpConnection(SshClientOptions options = {},
                                     std::chrono::milliseconds operationTimeout = std::chrono::seconds(10));
    ~SshClientSftpConnection() override;

    static SftpConnectionFactory factory(SshClientOptions options);

    bool isConnected() const override;
    std::chrono::milliseconds operationTimeout() const override { return operationTimeout_.load(); }
    void setOperationTimeout(std::chrono::milliseconds timeout) override { operationTimeout_.store(timeout); }

    void connect(const QString& host, int port, const QString& username, const QString& password,
                 const QString& privateKeyPath, std::chrono::milliseconds connectTimeout,
                 const CancellationToken& token) override;
    QString normalize(const QString& path, const CancellationToken& token) override;
    void changeDirectory(const QString& path, const CancellationToken& token) override;
    SftpEntryAttributes lstat(const QString& path, const CancellationToken& token) override;
    SftpEntryAttributes stat(const QString& path, const CancellationToken& token) override;
    QList<SftpEntryAttributes> listDirectory(const QString& path, const CancellationToken& token) override;
    void createDirectory(const QString& path, const CancellationToken& token) override;
    void deleteFile(const QString& path, const CancellationToken& token) override;
    void deleteDirectory(const QString& path, const CancellationToken& token) override;
    void rename(const QString& oldPath, const QString& newPath, const CancellationToken& token) override;
    bool canRenameReplacing() const override;
    void renameReplacing(const QString& oldPath, const QString& newPath,
                         const CancellationToken& token) override;
    void setTimes(const QString& path, const QDateTime& time, const CancellationToken& token) override;
    void setPermissions(const QString& path, quint32 permissions, const CancellationToken& token) override;
    std::unique_ptr<ISftpReadableFile> openRead(const QString& path, const CancellationToken& token) override;
    void upload(QIODevice& source, const QString& path, std::optional<quint32> exclusiveMode,
                const TransferProgress& progress, const CancellationToken& token) override;
    void download(const QString& path, QIODevice& target, const TransferProgress& progress,
                  const CancellationToken& token) override;
    std::unique_ptr<ISftpExecChannel> openExecChannel(const CancellationToken& token) override;
    void close() override;

    // The local user's login name, used when no user name is configured.
    static QString localUserName();

private:
    struct Login;
    class ReadableFile;
    class ExecChannel;

    std::shared_ptr<SshSession> client();
    std::shared_ptr<SshSession> openSession(bool withSftp, const CancellationToken& token);
    QByteArray remotePath(const QString& path) const;
    std::unique_ptr<SftpTransferWatchdog> createWatchdog(const CancellationToken& token);
    template <typename Call>
    auto run(const CancellationToken& token, Call&& call) -> decltype(call(std::declval<SshSession&>()));

    SshClientOptions options_;
    std::atomic<std::chrono::milliseconds> operationTimeout_;
    std::shared_ptr<Login> login_;
    std::shared_ptr<SshSession> sftpClient_;
    std::shared_ptr<SshSession> commandClient_;
    QString workingDirectory_;
    // The server offered posix-rename@openssh.com when the session began.
    std::atomic<bool> replacingRename_{false};
    std::mutex stateMutex_;
    bool closed_ = false;
};

} // namespace qb
