#include "core/filesystems/IFileSystem.h"

#include "core/filesystems/FileSystemException.h"

namespace qb {

QList<FileEntry> IFileSystem::list(const QString& path, bool showHidden, const ProgressSink<qint64>&,
                                   const CancellationToken& token) {
    return list(path, showHidden, token);
}

StrictListing IFileSystem::listStrict(const QString& path, bool showHidden,
                                      const ProgressSink<qint64>& counted, const CancellationToken& token) {
    return StrictListing{list(path, showHidden, counted, token), {}};
}

StrictListing IFileSystem::listForTransfer(const QString& path, const CancellationToken& token) {
    return listStrict(path, true, {}, token);
}

std::optional<FileEntry> IFileSystem::tryStat(const QString& path, const CancellationToken& token) {
    try {
        return stat(path, token);
    } catch (const FileSystemException& error) {
        if (error.kind() == FileSystemExceptionKind::NotFound)
            return std::nullopt;
        throw;
    }
}

} // namespace qb
