#pragma once

#include "core/filesystems/IRemoteFileSystem.h"
#include "core/transfers/TransferTargetException.h"

#include <QStringList>

namespace qb {

// What the transfer engine and its target guard need of the file system of a paired
// computer: a single-file copy to any other file system, and the paired computer's
// own answers about "same place", "into itself" and linked directories, since only
// it can see its files' identities.
class ILanFileSystem : public IRemoteFileSystem {
public:
    RemoteProtocol remoteProtocol() const final { return RemoteProtocol::Lan; }

    // Copies one file of the paired computer to a file system that is not local.
    virtual void copyFileTo(const QString& sourcePath, IFileSystem& target, const QString& targetPath,
                            const ProgressSink<BytesProgress>& progress, const CancellationToken& token) = 0;
    // Asked of the paired computer only when target is its own file system; none otherwise.
    virtual std::optional<TransferTargetProblem> findTargetProblem(const QString& sourcePath,
                                                                   IFileSystem& target,
                                                                   const QString& targetPath,
                                                                   const CancellationToken& token) = 0;
    // The paired computer's local link check for entering linkPath.
    virtual FileSystemLinkCheck checkLink(const QString& linkPath, IFileSystem& target,
                                          const QString& targetPath, const QStringList& entered,
                                          const CancellationToken& token) = 0;
};

} // namespace qb
