#pragma once

#include "core/filesystems/IRemoteFileSystem.h"

#include <QList>

namespace qb {

struct GeneralSettings;

// The one place that tells whether a file system is remote and forwards connection
// work to it; local and archive file systems pass through untouched.
class RemoteFileSystems {
public:
    static IRemoteFileSystem* asRemote(IFileSystem* fileSystem);
    static IRemoteFileSystem* asRemote(const FileSystemPtr& fileSystem) { return asRemote(fileSystem.get()); }

    static bool isRemote(const IFileSystem* fileSystem);
    static bool isRemote(const FileSystemPtr& fileSystem) { return isRemote(fileSystem.get()); }
    static bool isSftpOrFtp(const IFileSystem* fileSystem);

    // The translated "lan.files.protocol", "ftp.protocol.sftp", "ftp.protocol.ftps" or
    // "ftp.protocol.ftp"; the plain FTP label also for none and for a local or archive
    // file system, so that a message about a connection always names a protocol.
    static QString protocolLabel(const FileSystemPtr& fileSystem);
    static QString connectionNameOf(const FileSystemPtr& fileSystem);
    static QString hostOf(const FileSystemPtr& fileSystem);
    static int portOf(const FileSystemPtr& fileSystem);

    // Both local; two SFTP or two FTP file systems on the same connection; the same
    // paired computer. Null arguments are refused.
    static bool fileSystemsMatch(const FileSystemPtr& first, const FileSystemPtr& second);
    // At least one SFTP or FTP file system, and every one local, SFTP or FTP.
    static bool canStartIndependentSession(const QList<FileSystemPtr>& fileSystems);
    // The remote ones, each instance once, in first-seen order.
    static QList<FileSystemPtr> distinctRemote(const QList<FileSystemPtr>& fileSystems);

    static RemoteTransferOptions transferOptionsOf(const GeneralSettings& general);
    static void setTransferOptions(const FileSystemPtr& fileSystem, const RemoteTransferOptions* options);
    static void setTransferOptions(const FileSystemPtr& fileSystem, const RemoteTransferOptions& options) {
        setTransferOptions(fileSystem, &options);
    }
    static void setLogCallback(const FileSystemPtr& fileSystem, std::function<void(const QString&)> callback);
    static void setVerificationProgress(const FileSystemPtr& fileSystem,
                                        ProgressSink<TransferVerificationProgress> sink);

    // Blocking; run them off the UI thread.
    static void connect(const FileSystemPtr& fileSystem, const CancellationToken& token);
    static void disconnect(const FileSystemPtr& fileSystem);
    // SFTP and FTP open a new connection; any other file system comes back as the same
    // instance; null gives null.
    static FileSystemPtr clone(const FileSystemPtr& fileSystem, const CancellationToken& token);
    static QString currentDirectory(const FileSystemPtr& fileSystem, const CancellationToken& token);
};

} // namespace qb
