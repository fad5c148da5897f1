#pragma once

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/IFileSystem.h"
#include "core/filesystems/IRemoteFileSystem.h"
#include "core/filesystems/RemoteTransferOptions.h"
#include "core/transfers/IExactModifiedTimeFileSystem.h"
#include "network/GuardedCallback.h"
#include "network/RemoteTransferLoop.h"
#include "network/UploadVerification.h"
#include "network/ftp/FtpConnectionSettings.h"
#include "network/ftp/FtpErrors.h"
#include "network/ftp/IFtpConnection.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qb {

class TransferLog;

// FTP and FTPS behind the common file-system interface. One instance owns one
// control connection, reached only through IFtpConnection, and serves one operation
// at a time (callers await each; a separate session works on a clone). Every
// operation first probes the connection with NOOP and replaces a dead one; single
// commands get one reconnect after a lost connection, transfers and listings a retry
// loop bounded by the transfer options. A reconnect changes back into the directory
// last listed. A write over a file that is there (or may be: servers leave names out of
// listings, or cut listings short) goes to a hidden sibling that takes the name only
// when whole, so the user's file is never written over. Failures reach callers as
// FileSystemException (or OperationCanceled).
// The conversation goes to the transfer log behind "[ftp user@host:port]" and to the
// optional log callback; the password never appears.
class FtpFileSystem : public IRemoteFileSystem,
                      public IDirectoryEntryCacheFileSystem,
                      public ILocalFileTransferFileSystem,
                      public IExactModifiedTimeFileSystem {
public:
    using ConnectionFactory = std::function<std::unique_ptr<IFtpConnection>()>;
    using IFileSystem::list;

    explicit FtpFileSystem(FtpConnectionSettings settings, std::optional<RemoteTransferOptions> options = {},
                           std::function<void(const QString&)> logCallback = {},
                           ConnectionFactory factory = {}, TransferLog* transferLog = nullptr);
    ~FtpFileSystem() override;

    const FtpConnectionSettings& settings() const { return settings_; }
    RemoteTransferOptions transferOptions() const;
    void setConnectionName(const QString& name) { connectionName_ = name; }
    // Asked when a server certificate fails verification; an accepted fingerprint is
    // remembered for the host for the rest of the process. Absent: refused.
    void setCertificateCheck(FtpCertificateCheck check);
    // "[ftps user@host:port]"
    QString logPrefix() const;
    bool isConnected() const;

    // IRemoteFileSystem
    RemoteProtocol remoteProtocol() const override { return RemoteProtocol::Ftp; }
    bool usesTls() const override { return settings_.useTls; }
    QString connectionName() const override { return connectionName_; }
    QString host() const override { return settings_.host; }
    int port() const override { return settings_.port; }
    bool matchesConnection(const IRemoteFileSystem& other) const override;
    void connect(const CancellationToken& token) override;
    void disconnect() override { disconnect(false); }
    void disconnect(bool skipQuit);
    FileSystemPtr cloneConnection(const CancellationToken& token) override;
    QString currentDirectory(const CancellationToken& token) override;
    void setTransferOptions(const RemoteTransferOptions& options) override;
    void setLogCallback(std::function<void(const QString&)> callback) override;
    void setVerificationProgress(ProgressSink<TransferVerificationProgress> sink) override;

    // IFileSystem
    QChar separator() const override { return QLatin1Char('/'); }
    FileSystemCapabilities capabilities() const override {
        return {.symbolicLinks = true, .permissions = true};
    }
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override;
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

    // IExactModifiedTimeFileSystem: the modification time the server keeps (MDTM), in
    // universal time; nothing when the server cannot tell or does not list MDTM among
    // its features.
    std::optional<QDateTime> exactModifiedTime(const QString& path, const CancellationToken& token) override;

    // The LIST command lines tried for a path, in order.
    static QStringList listDirCommands(const QString& path, bool showHidden);
    // Paths with blanks or wildcard characters are listed from inside the directory,
    // since servers read LIST arguments as options or patterns.
    static bool listsFromInside(const QString& path);
    // The remembered form of a directory: normalised, absolute paths stay absolute.
    static QString normalizeAbsolute(const QString& path);
    std::optional<QString> rememberedDirectory() const;

private:
    using Attempt = RemoteTransferLoop::Attempt;
    using CompletionCheck = RemoteTransferLoop::CompletionCheck;

    std::shared_ptr<IFtpConnection> currentConnection() const;
    void connectCore(const CancellationToken& token);
    void restoreDirectoryAfterConnect(IFtpConnection& connection, const CancellationToken& token);
    std::shared_ptr<IFtpConnection> ensureConnected(const CancellationToken& token);
    void log(const QString& line);
    void rememberDirectory(const QString& path);
    static void returnToDirectory(IFtpConnection& connection, const QString& directory,
                                  const CancellationToken& token);

    template <typename Operation> auto guard(const QString& path, Operation&& operation);
    template <typename Operation> auto withReconnect(Operation&& operation, const CancellationToken& token);
    void runTransferWithTimeoutRetries(const Attempt& attempt, const CompletionCheck& check,
                                       const CancellationToken& token);

    // Listing
    QList<FileEntry> listCore(const QString& path, bool showHidden, const CancellationToken& token);
    FtpListing listDirLines(IFtpConnection& connection, const QString& path, bool showHidden,
                            const CancellationToken& token);
    std::optional<FtpListing> listFromInside(IFtpConnection& connection, const QString& path, bool showHidden,
                                             const CancellationToken& token);

    // Directory operations
    FileEntry statCore(const QString& path, const CancellationToken& token);
    bool isDirectoryCore(const QString& path, const CancellationToken& token);
    bool existsCore(const QString& path, const CancellationToken& token);
    static void ensureDirectory(IFtpConnection& connection, const QString& path,
                                const CancellationToken& token);
    static void ensureParentDirectory(IFtpConnection& connection, const QString& path,
                                      const CancellationToken& token);
    void deletePathCore(const QString& path, const CancellationToken& token);
    void deleteDirectory(const QString& path, const CancellationToken& token);

    // Transfers
    class TimeoutScope;
    std::chrono::milliseconds controlTimeoutDuringTransfer() const;
    QByteArray readFileCore(const QString& path, const ProgressSink<BytesProgress>& progress,
                            const CancellationToken& token);
    std::optional<qint64> remoteFileSize(const QString& path, const CancellationToken& token);
    TransferCompletion remoteTransferCompletion(const QString& path, qint64 expectedSize,
                                                const std::function<void()>& verification,
                                                const CancellationToken& token);
    // Removes what a cancelled upload (or a failed replacement) left, on a fresh
    // connection; called only once its STOR went out, as before that the server's file
    // (perhaps the user's own) is untouched. Runs with a token of its own, which only
    // its time limit cancels.
    void cleanupCancelledRemoteFile(const QString& path);
    std::chrono::milliseconds cleanupTimeLimit() const;

    // Uploads (FtpFileSystemUploads.cpp)
    // What the server says of one path. Present comes with what is known of the entry
    // (at least its type); Unknown is treated as present wherever a file could be lost.
    struct RemotePresence {
        enum class State { Absent, Present, Unknown };
        State state = State::Unknown;
        std::optional<FileEntry> entry;
    };
    // Asks the most direct questions first: MLST (when offered), SIZE, MDTM, then a
    // listing of the name alone for what those leave open (mode, link, or one more
    // answer). Absent only when the answers agree: a 550 of a direct question and a
    // listing without the name; unlistedInParent says a complete listing of the parent
    // was already read without it.
    RemotePresence probeEntry(const QString& path, bool unlistedInParent, const CancellationToken& token);
    // The entry "LIST <path>" shows for path itself (dot names also with "-a"), or
    // nothing; absent is set when a complete plain listing answered without it.
    struct NameListing {
        std::optional<FileEntry> entry;
        bool absent = false;
    };
    NameListing listSingleName(IFtpConnection& connection, const QString& path,
                               const CancellationToken& token);
    // How an upload writes path. A new file (one the server says is absent) is stored
    // in place. Over an existing file, the file a link names, or a name whose state the
    // server cannot tell, the bytes go to a hidden sibling that takes the name only once
    // stored and checked, so a cancel or failure leaves the user's file as it was. A
    // directory, or a link whose target is absent, is written in place and never
    // removed: the server refuses the one and creates the other.
    struct UploadPlan {
        enum class Kind { NewFile, Replacing, InPlace };
        QString path;
        Kind kind = Kind::NewFile;
        std::optional<int> mode;
    };
    // written is the name an attempt stores to; removeOnCancel when a cancel should
    // remove it (a new file the upload created); sent is set once its STOR went out.
    using UploadAttempt = std::function<void(const QString& written, bool removeOnCancel, bool& sent)>;
    using UploadCompletion = std::function<TransferCompletion(const QString& written)>;
    UploadPlan uploadPlanFor(const QString& path, const CancellationToken& token);
    void runUpload(const QString& path, const UploadAttempt& attempt, const UploadCompletion& completion,
                   const CancellationToken& token);
    void replaceThroughSibling(const UploadPlan& plan, const UploadAttempt& attempt,
                               const UploadCompletion& completion, const CancellationToken& token);
    // ".name.<16 random hex>.tmp" beside target, the name cut so that the whole stays
    // within the 255 bytes of a file name.
    static QString siblingPathFor(const QString& target);
    // SITE CHMOD of sibling to mode; where the server refuses, what mode the sibling
    // has decides: one that lets others read or write what target keeps from them
    // (or an unknown one, when target is private) stops the replacement.
    void keepMode(const QString& target, const QString& sibling, int mode, const CancellationToken& token);
    // RNFR sibling, RNTO target; where the server renames only onto a free name and says
    // target exists, DELE target first. Runs to its end on a time limit of its own,
    // whatever the caller's token says. onlyCopy is left set when target is gone and
    // the sibling may hold the only copy of the file.
    void commitReplacement(const QString& sibling, const QString& target, bool& onlyCopy);
    void copyFile(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                  const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                  const CancellationToken& token);
    void copyDirectory(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                       const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                       const CancellationToken& token);

    // Verification
    // remotePath is the file read back; shownPath the name the user knows it by (a
    // replacement is checked under its hidden name before it takes the user's).
    void verifyUploadedFile(const QString& localPath, const QString& remotePath, const QString& shownPath,
                            const CancellationToken& token);
    void verifyUploadedData(const QByteArray& data, const QString& remotePath, const QString& shownPath,
                            const CancellationToken& token);
    QString hashRemoteFile(const QString& path, std::optional<qint64> size, const CancellationToken& token);

    FtpConnectionSettings settings_;
    ConnectionFactory factory_;
    TransferLog* transferLog_;
    QString connectionName_;

    mutable std::mutex mutex_;
    RemoteTransferOptions options_;
    FtpCertificateCheck certificateCheck_;
    std::shared_ptr<IFtpConnection> connection_;
    std::optional<QString> rememberedDirectory_;
    GuardedCallback<const QString&> logCallback_;
    UploadVerification verification_;
    RemoteTransferLoop transferLoop_;
};

// Every public operation: cancellation and FileSystemException pass, anything else
// becomes a FileSystemException with the caller's path.
template <typename Operation> auto FtpFileSystem::guard(const QString& path, Operation&& operation) {
    try {
        return operation();
    } catch (const OperationCanceled&) {
        throw;
    } catch (const FileSystemException&) {
        throw;
    } catch (const std::exception&) {
        throw FtpErrors::wrap(std::current_exception(), path);
    }
}

template <typename Operation>
auto FtpFileSystem::withReconnect(Operation&& operation, const CancellationToken& token) {
    try {
        return operation();
    } catch (const std::exception& error) {
        if (!FtpErrors::isRecoverableConnectionError(error))
            throw;
        log(QStringLiteral("[local] connection lost, reconnecting: ") + FtpErrors::errorMessage(error));
    }
    disconnect(true);
    connectCore(token);
    return operation();
}

} // namespace qb
