#pragma once

#include "core/filesystems/IFileSystem.h"
#include "core/filesystems/IRemoteFileSystem.h"
#include "core/filesystems/RemoteTransferOptions.h"
#include "network/GuardedCallback.h"
#include "network/RemoteTransferLoop.h"
#include "network/UploadVerification.h"
#include "network/sftp/ISftpConnection.h"
#include "network/sftp/SftpConnectionSettings.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qb {

class TransferLog;
struct SftpEntryAttributes;

// IFileSystem over one SFTP server. It owns at most one connection and re-creates it
// when it has dropped: the first operation connects, an operation that finds the
// connection gone reconnects silently, and one that loses it midway reconnects once
// and runs again, each time restoring the working directory last listed. Every
// failure reaches the caller as a FileSystemException (cancellation as itself), and
// every request goes to the conversation log ("[sftp user@host:port] ..."), which
// never holds a password. Fields are guarded by a small lock that is never held while
// the network is waited for.
class SftpFileSystem : public IRemoteFileSystem,
                       public ILocalFileTransferFileSystem,
                       public IDirectoryEntryCacheFileSystem {
public:
    using LogCallback = std::function<void(const QString&)>;
    static constexpr qint64 readChunkSize = 262144;

    // A missing factory gives SshClientSftpConnection with the user's known_hosts and
    // no way to confirm a new host key; a missing log gives the process-wide one.
    explicit SftpFileSystem(SftpConnectionSettings settings,
                            std::optional<RemoteTransferOptions> options = {}, LogCallback logCallback = {},
                            SftpConnectionFactory factory = {}, TransferLog* transferLog = nullptr);
    ~SftpFileSystem() override;

    // IFileSystem
    QChar separator() const override { return QLatin1Char('/'); }
    FileSystemCapabilities capabilities() const override {
        return {.symbolicLinks = true, .permissions = true};
    }
    using IFileSystem::list;
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override;
    QList<FileEntry> list(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                          const CancellationToken& token) override;
    FileEntry stat(const QString& path, const CancellationToken& token) override;
    void createDirectory(const QString& path, const CancellationToken& token) override;
    void deletePath(const QString& path, const CancellationToken& token) override;
    void rename(const QString& sourcePath, const QString& destinationPath,
                const CancellationToken& token) override;
    void copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
              const CancellationToken& token) override;
    QByteArray readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                        const CancellationToken& token) override;
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override;
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override;
    void setModifiedTime(const QString& path, const QDateTime& time, const CancellationToken& token) override;
    bool exists(const QString& path, const CancellationToken& token) override;
    bool isDirectory(const QString& path, const CancellationToken& token) override;
    QString parent(const QString& path) const override;
    QString join(const QString& basePath, const QStringList& names) const override;

    // ILocalFileTransferFileSystem
    void uploadLocalFile(const QString& localPath, const QString& path,
                         const ProgressSink<BytesProgress>& progress,
                         const CancellationToken& token) override;
    void downloadToLocalFile(const QString& path, const QString& localPath,
                             const ProgressSink<BytesProgress>& progress,
                             const CancellationToken& token) override;

    // IRemoteFileSystem
    RemoteProtocol remoteProtocol() const override { return RemoteProtocol::Sftp; }
    QString connectionName() const override;
    void setConnectionName(const QString& name);
    QString host() const override { return settings_.host; }
    int port() const override { return settings_.port; }
    bool matchesConnection(const IRemoteFileSystem& other) const override;
    void connect(const CancellationToken& token) override;
    void disconnect() override;
    FileSystemPtr cloneConnection(const CancellationToken& token) override;
    QString currentDirectory(const CancellationToken& token) override;
    void setTransferOptions(const RemoteTransferOptions& options) override;
    void setLogCallback(LogCallback callback) override;
    void setVerificationProgress(ProgressSink<TransferVerificationProgress> sink) override;

    const SftpConnectionSettings& settings() const { return settings_; }
    QString privateKeyPath() const { return settings_.privateKeyPath; }
    RemoteTransferOptions transferOptions() const;
    // The key file to use: "" for none, "~" expanded; a missing file is an
    // SftpPrivateKeyException with "error.sftp_key_missing".
    QString resolvedPrivateKeyPath() const;

    // The canonical remote path of every request and log line; "" gives "/".
    static QString normalizePath(const QString& path);
    // "rwxr-xr-x" style text with the type character first, from the low 16 bits.
    static QString fileModeText(qint32 mode);
    static FileEntry entryFromAttributes(const QString& path, const SftpEntryAttributes& attributes,
                                         const std::optional<QString>& name);
    // A name from the server that could never be one path element.
    static bool isUnsafeName(const QString& name);
    // The checksum a checksum program printed: the first field of its first line,
    // exactly 64 hexadecimal digits; nothing otherwise.
    static std::optional<QString> extractSha256(const QString& output);
    // One word of a POSIX shell command line.
    static QString shellQuote(const QString& text);

private:
    std::shared_ptr<ISftpConnection> ensureConnected(const CancellationToken& token);
    std::shared_ptr<ISftpConnection> connectCore(const CancellationToken& token);
    void restoreDirectoryAfterConnect(ISftpConnection& connection, const CancellationToken& token);
    // Cancellation and FileSystemException pass; anything else becomes a
    // FileSystemException for path.
    void guard(const QString& path, const std::function<void()>& call);
    // Runs call; after a lost connection, reconnects once and runs it again.
    void runWithReconnect(const std::function<void()>& call, const CancellationToken& token);
    void log(const QString& line);

    void runTransferWithTimeoutRetries(const RemoteTransferLoop::Attempt& attempt,
                                       const RemoteTransferLoop::CompletionCheck& completionCheck,
                                       const CancellationToken& token);
    TransferCompletion remoteCompletion(const QString& path, qint64 expectedSize,
                                        const RemoteTransferLoop::Verification& verification,
                                        const CancellationToken& token);
    std::optional<qint64> remoteFileSize(const QString& path, const CancellationToken& token);
    void cleanupCancelledRemoteFile(const QString& normalizedPath);
    // Where an upload writes. A new file is written in place; over an existing file the
    // bytes go to a hidden sibling, created exclusively and private, that takes the name
    // only once complete, so a cancel or failure leaves the user's file as it was and
    // nobody reads the new content before it has the old file's mode.
    struct UploadTarget {
        QString path;
        // The replaced file's mode; none for a new file.
        std::optional<quint32> permissions;
        bool replacing() const { return permissions.has_value(); }
    };
    // One attempt; it names the file it wrote in written as soon as it is chosen.
    using UploadAttempt = std::function<void(const UploadTarget& target, QString& written)>;
    // How many sibling names are drawn before a name that is always taken is an error.
    static constexpr int siblingNameTries = 4;
    UploadTarget uploadTargetFor(const QString& normalizedPath, const CancellationToken& token);
    void runUpload(const QString& normalizedPath, const UploadAttempt& attempt,
                   const std::function<TransferCompletion(const QString& written)>& completion,
                   const CancellationToken& token);
    // Uploads source in place, or to a new sibling for a replacement; returns written.
    QString uploadFrom(ISftpConnection& connection, QIODevice& source, const UploadTarget& target,
                       QString& written, const ISftpConnection::TransferProgress& progress,
                       const CancellationToken& token);
    // Removes what it can of siblings (a missing one counts as removed) and keeps the
    // rest; never fails.
    void removeSiblings(QStringList& siblings, const CancellationToken& token);
    // The finished sibling takes the target's name: in one step where the server can,
    // else by the replacing rename of renameCore.
    void replaceWithSibling(const QString& sibling, const QString& target, const CancellationToken& token);
    // ".name.<16 random hex>.tmp" beside the path, the name cut so that it fits in 255 bytes.
    static QString hiddenSibling(const QString& normalizedPath);
    // The entry's own attributes (a link is not followed), or nothing when the path is
    // missing; every other failure is raised.
    static std::optional<SftpEntryAttributes> lstatIfPresent(ISftpConnection& connection, const QString& path,
                                                             const CancellationToken& token);

    QList<FileEntry> listCore(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                              const CancellationToken& token);
    bool isDirectoryCore(const QString& path, const CancellationToken& token);
    void ensureDirectory(ISftpConnection& connection, const QString& path, const CancellationToken& token);
    void ensureParentDirectory(ISftpConnection& connection, const QString& path,
                               const CancellationToken& token);
    void deletePathCore(const QString& path, const CancellationToken& token);
    void renameCore(const QString& from, const QString& to, const CancellationToken& token);
    void undoReplacingRename(const QString& from, const QString& to, const QString& aside);
    void removeReplacedFile(const QString& aside);
    // Clean-up that puts user data back or removes what must not stay runs on a
    // connection that works (a cancelled request cuts the session) and with a token
    // the user cannot cancel, bounded by cleanupTimeLimit() instead.
    std::shared_ptr<ISftpConnection> connectionForCleanup(const CancellationToken& token);
    std::chrono::milliseconds cleanupTimeLimit() const;
    void deleteDirectoryTree(const QString& directory, const CancellationToken& token);
    QByteArray readFileCore(const QString& path, const ProgressSink<BytesProgress>& progress,
                            const CancellationToken& token);
    void copyFile(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                  const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                  const CancellationToken& token);
    void copyDirectory(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                       const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                       QList<QString>& visiting, const CancellationToken& token);

    // remotePath is the file read back; shownPath the name the user knows it by (a
    // replacement is checked under its hidden name before it takes the user's).
    void verifyUploadedFile(const QString& localPath, const QString& remotePath, const QString& shownPath,
                            const CancellationToken& token);
    void verifyUploadedData(const QByteArray& data, const QString& remotePath, const QString& shownPath,
                            const CancellationToken& token);
    QString hashRemoteFile(const QString& path, std::optional<qint64> expectedSize,
                           const CancellationToken& token);
    std::optional<QString> serverSideSha256(const QString& normalizedPath, qint64 size,
                                            const CancellationToken& token);
    std::optional<QString> runRemoteHashCommand(ISftpConnection& connection, const QString& line,
                                                const QString& path, qint64 size,
                                                const CancellationToken& token);

    std::shared_ptr<ISftpConnection> currentConnection() const;
    std::optional<QString> lastDirectory() const;
    void setLastDirectory(const QString& directory);

    const SftpConnectionSettings settings_;
    SftpConnectionFactory factory_;
    TransferLog* transferLog_;
    mutable std::mutex mutex_;
    RemoteTransferOptions options_;
    std::shared_ptr<ISftpConnection> connection_;
    std::optional<QString> lastDirectory_;
    QString connectionName_;
    bool checksumUnavailable_ = false;
    std::optional<QString> checksumCommand_;
    GuardedCallback<const QString&> logCallback_;
    UploadVerification verification_;
    RemoteTransferLoop transferLoop_;
};

} // namespace qb
