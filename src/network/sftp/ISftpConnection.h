#pragma once

#include "core/CancellationToken.h"
#include "network/sftp/SftpEntryAttributes.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

// An opened remote file read in order or from a chosen offset.
class ISftpReadableFile {
public:
    virtual ~ISftpReadableFile() = default;
    // Bytes read into buffer, 0 at the end of the file.
    virtual qint64 read(char* buffer, qint64 size, const CancellationToken& token) = 0;
    virtual void seek(qint64 offset) = 0;
};

// Runs commands on the server over a second SSH connection.
class ISftpExecChannel {
public:
    virtual ~ISftpExecChannel() = default;
    // The command's exit status, -1 when the server reports none.
    virtual int execute(const QString& commandLine, std::chrono::milliseconds timeout,
                        const CancellationToken& token) = 0;
    // Standard output of the last command.
    virtual QString output() const = 0;
};

// The file system's one view of an SSH/SFTP session, so that the file system can be
// tested with a stub and the SSH library stays behind one class. One object serves
// one connection; paths are already normalised by the caller. Every call blocks.
class ISftpConnection {
public:
    // Receives the bytes moved so far; a throwing callback aborts the transfer.
    using TransferProgress = std::function<void(qint64)>;

    virtual ~ISftpConnection() = default;

    virtual bool isConnected() const = 0;
    virtual std::chrono::milliseconds operationTimeout() const = 0;
    virtual void setOperationTimeout(std::chrono::milliseconds timeout) = 0;

    virtual void connect(const QString& host, int port, const QString& username, const QString& password,
                         const QString& privateKeyPath, std::chrono::milliseconds connectTimeout,
                         const CancellationToken& token) = 0;
    virtual QString normalize(const QString& path, const CancellationToken& token) = 0;
    virtual void changeDirectory(const QString& path, const CancellationToken& token) = 0;
    virtual SftpEntryAttributes lstat(const QString& path, const CancellationToken& token) = 0;
    virtual SftpEntryAttributes stat(const QString& path, const CancellationToken& token) = 0;
    virtual QList<SftpEntryAttributes> listDirectory(const QString& path, const CancellationToken& token) = 0;
    virtual void createDirectory(const QString& path, const CancellationToken& token) = 0;
    virtual void deleteFile(const QString& path, const CancellationToken& token) = 0;
    virtual void deleteDirectory(const QString& path, const CancellationToken& token) = 0;
    virtual void rename(const QString& oldPath, const QString& newPath, const CancellationToken& token) = 0;
    // Whether the server renames over an existing name in one step (renameReplacing).
    virtual bool canRenameReplacing() const = 0;
    // One rename that replaces newPath when it exists, as POSIX rename does: the name is
    // never missing on the way. Servers that advertise it and then refuse it answer
    // SftpStatusException::opUnsupported.
    virtual void renameReplacing(const QString& oldPath, const QString& newPath,
                                 const CancellationToken& token) = 0;
    virtual void setTimes(const QString& path, const QDateTime& time, const CancellationToken& token) = 0;
    // The permission bits (07777) of the file at path.
    virtual void setPermissions(const QString& path, quint32 permissions, const CancellationToken& token) = 0;
    virtual std::unique_ptr<ISftpReadableFile> openRead(const QString& path,
                                                        const CancellationToken& token) = 0;
    // Writes the source from its current position to its end into the remote file:
    // created or truncated; or, with exclusiveMode, created as a new file that has those
    // permission bits from its first byte on (the server's umask may take some away),
    // where a name already taken, a link included, is SftpStatusException::fileAlreadyExists.
    virtual void upload(QIODevice& source, const QString& path, std::optional<quint32> exclusiveMode,
                        const TransferProgress& progress, const CancellationToken& token) = 0;
    virtual void download(const QString& path, QIODevice& target, const TransferProgress& progress,
                          const CancellationToken& token) = 0;
    virtual std::unique_ptr<ISftpExecChannel> openExecChannel(const CancellationToken& token) = 0;
    virtual void close() = 0;
};

using SftpConnectionFactory = std::function<std::unique_ptr<ISftpConnection>()>;

} // namespace qb
