#pragma once

#include "core/filesystems/IFileSystem.h"
#include "core/filesystems/RemoteTransferOptions.h"

#include <functional>

namespace qb {

enum class RemoteProtocol { Sftp = 0, Ftp = 1, Lan = 2 };

// What every file system reached over the network (SFTP, FTP and FTPS, paired
// computers) answers to the window and the transfer flow, so that code above the
// engine never needs to know the concrete client. The defaults are right for a file
// system without its own connection (a paired computer opens one per call).
class IRemoteFileSystem : public virtual IFileSystem {
public:
    virtual RemoteProtocol remoteProtocol() const = 0;
    // FTP over explicit TLS; labels and connection matching depend on it.
    virtual bool usesTls() const { return false; }

    // The saved connection this file system was built from; empty when none.
    virtual QString connectionName() const { return {}; }
    virtual QString host() const = 0;
    virtual int port() const = 0;

    // Same server, port and user (and TLS flag for FTP), or the same paired computer.
    virtual bool matchesConnection(const IRemoteFileSystem& other) const = 0;

    virtual void connect(const CancellationToken& token) { (void)token; }
    virtual void disconnect() {}
    // A second, independent connection with the same settings; nothing when this file
    // system has no connection of its own (the caller keeps using the same instance).
    virtual FileSystemPtr cloneConnection(const CancellationToken& token) {
        (void)token;
        return {};
    }
    virtual QString currentDirectory(const CancellationToken& token) {
        (void)token;
        return QStringLiteral("/");
    }

    virtual void setTransferOptions(const RemoteTransferOptions& options) { (void)options; }
    // Lines of the conversation with the server; an empty callback stops the log.
    virtual void setLogCallback(std::function<void(const QString&)> callback) { (void)callback; }
    virtual void setVerificationProgress(ProgressSink<TransferVerificationProgress> sink) { (void)sink; }
};

} // namespace qb
