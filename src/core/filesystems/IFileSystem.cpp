/*
 * Supplies the default behaviour that a file system inherits unless it overrides it. The listing
 * defaults form a chain, from listForTransfer through listStrict and the counting list to the
 * plain list, so overriding one also changes those that lead to it. In the same way version and
 * describeEntries rest on tryStat, which rests on stat.
 */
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

// No value means the quick listing is not offered, which differs from a listing with no entries.
std::optional<StrictListing> IFileSystem::listNames(const QString&, bool, const CancellationToken&) {
    return std::nullopt;
}

QList<std::optional<FileEntry>> IFileSystem::describeEntries(const QString&, const QList<FileEntry>& entries,
                                                             bool, const CancellationToken& token) {
    QList<std::optional<FileEntry>> described;
    described.reserve(entries.size());
    // Appends one result per entry, empty ones included, so that results match entries by index.
    for (const FileEntry& entry : entries) {
        token.throwIfCancelled();
        described.append(tryStat(entry.path, token));
    }
    return described;
}

std::optional<FileEntry> IFileSystem::tryStat(const QString& path, const CancellationToken& token) {
    try {
        return stat(path, token);
    } catch (const FileSystemException& error) {
        // Only NotFound becomes an empty result; a denied access or lost connection must not pass
        // for a missing file.
        if (error.kind() == FileSystemExceptionKind::NotFound)
            return std::nullopt;
        throw;
    }
}

std::optional<FileVersion> IFileSystem::version(const QString& path, const CancellationToken& token) {
    const std::optional<FileEntry> entry = tryStat(path, token);
    if (!entry)
        return std::nullopt;
    return FileVersion::of(*entry);
}

} // namespace qb
