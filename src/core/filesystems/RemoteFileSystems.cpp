/*
 * Sorts file systems by a dynamic cast to IRemoteFileSystem and by their protocol, then forwards
 * connection work to those that take it. asRemote and isSftpOrFtp carry the decisions: the plain
 * queries need only the cast, while options, callbacks, connecting and cloning also require a
 * protocol other than Lan. For anything else the forwarding methods do nothing or return a neutral
 * value, so callers need not test the kind first. No state is kept here.
 */
#include "core/filesystems/RemoteFileSystems.h"

#include "core/Exception.h"
#include "core/configuration/GeneralSettings.h"
#include "core/loc/Loc.h"

namespace qb {

namespace {

// Null counts as not local, which lets the callers below pass unchecked pointers.
bool isLocal(const IFileSystem* fileSystem) {
    return fileSystem && fileSystem->capabilities().local;
}

} // namespace

IRemoteFileSystem* RemoteFileSystems::asRemote(IFileSystem* fileSystem) {
    return dynamic_cast<IRemoteFileSystem*>(fileSystem);
}

bool RemoteFileSystems::isRemote(const IFileSystem* fileSystem) {
    return dynamic_cast<const IRemoteFileSystem*>(fileSystem) != nullptr;
}

// Lan is remote too, but is excluded here, so isRemote and this test differ for it. A null pointer
// casts to null and gives false.
bool RemoteFileSystems::isSftpOrFtp(const IFileSystem* fileSystem) {
    const auto* remote = dynamic_cast<const IRemoteFileSystem*>(fileSystem);
    return remote && remote->remoteProtocol() != RemoteProtocol::Lan;
}

QString RemoteFileSystems::protocolLabel(const FileSystemPtr& fileSystem) {
    const auto* remote = asRemote(fileSystem);
    if (!remote)
        return Loc::tr(QStringLiteral("ftp.protocol.ftp"));
    switch (remote->remoteProtocol()) {
    case RemoteProtocol::Lan:
        return Loc::tr(QStringLiteral("lan.files.protocol"));
    case RemoteProtocol::Sftp:
        return Loc::tr(QStringLiteral("ftp.protocol.sftp"));
    case RemoteProtocol::Ftp:
        return Loc::tr(remote->usesTls() ? QStringLiteral("ftp.protocol.ftps")
                                         : QStringLiteral("ftp.protocol.ftp"));
    }
    // Reached only for a protocol value that no case above handles.
    return {};
}

QString RemoteFileSystems::connectionNameOf(const FileSystemPtr& fileSystem) {
    const auto* remote = asRemote(fileSystem);
    // Empty for a Lan file system as well, although hostOf and portOf do answer for it.
    return remote && remote->remoteProtocol() != RemoteProtocol::Lan ? remote->connectionName() : QString();
}

QString RemoteFileSystems::hostOf(const FileSystemPtr& fileSystem) {
    const auto* remote = asRemote(fileSystem);
    return remote ? remote->host() : QString();
}

int RemoteFileSystems::portOf(const FileSystemPtr& fileSystem) {
    const auto* remote = asRemote(fileSystem);
    // 0 stands for "not remote", including null.
    return remote ? remote->port() : 0;
}

bool RemoteFileSystems::fileSystemsMatch(const FileSystemPtr& first, const FileSystemPtr& second) {
    if (!first)
        throw ArgumentNullException(QStringLiteral("first"));
    if (!second)
        throw ArgumentNullException(QStringLiteral("second"));
    // Two local file systems match even as different instances. One that is neither local nor
    // remote fails the casts below and matches nothing, not even itself.
    if (isLocal(first.get()) && isLocal(second.get()))
        return true;
    const auto* left = asRemote(first);
    const auto* right = asRemote(second);
    // Comparing protocols first means matchesConnection is only asked about a file system of the
    // same protocol.
    if (!left || !right || left->remoteProtocol() != right->remoteProtocol())
        return false;
    return left->matchesConnection(*right);
}

// One pass both looks for a connection and refuses unsuitable entries: local with SFTP gives true,
// local alone or an empty list gives false, and a null entry gives false whatever else is present.
bool RemoteFileSystems::canStartIndependentSession(const QList<FileSystemPtr>& fileSystems) {
    bool anyConnection = false;
    for (const auto& fileSystem : fileSystems) {
        if (isSftpOrFtp(fileSystem.get()))
            anyConnection = true;
        else if (!isLocal(fileSystem.get()))
            return false;
    }
    return anyConnection;
}

QList<FileSystemPtr> RemoteFileSystems::distinctRemote(const QList<FileSystemPtr>& fileSystems) {
    QList<FileSystemPtr> result;
    for (const auto& fileSystem : fileSystems) {
        if (!isRemote(fileSystem))
            continue;
        // Identity is the pointer, not the connection: two instances connected to the same server
        // both stay in the list.
        const bool seen = std::any_of(result.cbegin(), result.cend(), [&](const FileSystemPtr& known) {
            return known.get() == fileSystem.get();
        });
        if (!seen)
            result.append(fileSystem);
    }
    return result;
}

RemoteTransferOptions RemoteFileSystems::transferOptionsOf(const GeneralSettings& general) {
    // The values are matched by position, so their order here must follow that of
    // RemoteTransferOptions. They are passed on as stored, without a range check.
    return RemoteTransferOptions{general.retryFtpTransferOnTimeout, general.ftpTransferTimeoutRetries,
                                 general.ftpTransferTimeoutSeconds, general.verifyFtpTransferIntegrity};
}

void RemoteFileSystems::setTransferOptions(const FileSystemPtr& fileSystem,
                                           const RemoteTransferOptions* options) {
    // Checked before the file system is looked at, so null options throw even where they would
    // have been ignored.
    if (!options)
        throw ArgumentNullException(QStringLiteral("options"));
    // isSftpOrFtp has already proved the cast succeeds, so the result of asRemote needs no null
    // check; the forwarding methods below rely on the same guard.
    if (isSftpOrFtp(fileSystem.get()))
        asRemote(fileSystem)->setTransferOptions(*options);
}

void RemoteFileSystems::setLogCallback(const FileSystemPtr& fileSystem,
                                       std::function<void(const QString&)> callback) {
    if (isSftpOrFtp(fileSystem.get()))
        asRemote(fileSystem)->setLogCallback(std::move(callback));
}

void RemoteFileSystems::setVerificationProgress(const FileSystemPtr& fileSystem,
                                                ProgressSink<TransferVerificationProgress> sink) {
    if (isSftpOrFtp(fileSystem.get()))
        asRemote(fileSystem)->setVerificationProgress(std::move(sink));
}

void RemoteFileSystems::connect(const FileSystemPtr& fileSystem, const CancellationToken& token) {
    if (isSftpOrFtp(fileSystem.get()))
        asRemote(fileSystem)->connect(token);
}

void RemoteFileSystems::disconnect(const FileSystemPtr& fileSystem) {
    if (isSftpOrFtp(fileSystem.get()))
        asRemote(fileSystem)->disconnect();
}

FileSystemPtr RemoteFileSystems::clone(const FileSystemPtr& fileSystem, const CancellationToken& token) {
    if (!fileSystem)
        return {};
    if (isSftpOrFtp(fileSystem.get())) {
        // When cloneConnection yields nothing, control falls through to the original instance. A
        // caller that needs to know whether it got a separate connection must compare the
        // pointers.
        if (auto copy = asRemote(fileSystem)->cloneConnection(token))
            return copy;
    }
    return fileSystem;
}

QString RemoteFileSystems::currentDirectory(const FileSystemPtr& fileSystem, const CancellationToken& token) {
    if (isSftpOrFtp(fileSystem.get()))
        return asRemote(fileSystem)->currentDirectory(token);
    // Every other file system, Lan and null included, reports the root.
    return QStringLiteral("/");
}

} // namespace qb
