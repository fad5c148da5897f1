#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"
#include "core/transfers/FileSystemPathKey.h"

#include <QHash>
#include <optional>
#include <unordered_map>

namespace qb {

class IFileSystem;

// The cache's answer: whether it could answer at all, and the entry (none: nothing
// exists there).
struct DestinationCacheAnswer {
    bool answered = false;
    std::optional<FileEntry> entry;
};

// Existence questions about destination paths, answered from one listing per parent
// directory on file systems that mark IDirectoryEntryCacheFileSystem (SFTP, FTP),
// where a listing is much cheaper than a stat per path. Other file systems get no
// answer and are asked directly. Lives for one selected item of a scan or a run,
// without limit or expiry, and is used by one thread at a time.
class DestinationEntryCache {
public:
    DestinationCacheAnswer entryFor(IFileSystem& fileSystem, const QString& path, const CancellationToken& token);
    // Records an entry the executor has just created, when its parent listing is
    // already held; otherwise a later listing will show the real entry.
    void markFile(IFileSystem& fileSystem, const QString& path);
    void markDirectory(IFileSystem& fileSystem, const QString& path);

private:
    void markEntry(IFileSystem& fileSystem, const QString& path, bool directory);

    std::unordered_map<FileSystemPathKey, QHash<QString, FileEntry>, FileSystemPathKeyComparer,
                       FileSystemPathKeyComparer>
        listings_;
};

} // namespace qb
