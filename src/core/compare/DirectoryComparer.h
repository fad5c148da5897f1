#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/compare/DirectoryDifference.h"
#include "core/filesystems/IFileSystem.h"

#include <QDateTime>
#include <QHash>
#include <optional>

namespace qb {

// One side of a compare: "/"-joined path below the root -> entry. Keys are exact
// (case-sensitive); a later insertion of a key replaces the earlier.
using DirectoryScanMap = QHash<QString, FileEntry>;

// Matches two directory trees, each on any file system, by relative path and lists
// what differs: entries on one side only, a directory against anything else, and
// files whose size, modification time (whole seconds) or content (MD5) differ; the
// first enabled test that finds a difference decides, so a pair costs a read only when
// size and time agree. Steps: list the left tree, then the right (strict listings, so
// a directory that cannot be read ends the compare instead of passing for empty; on
// local disks only sizes and times, which spares owner names and time zones), sort each
// side's paths case-insensitively with case-sensitive ties, and walk the two in step.
// Listing ahead on threads was measured slower: each listing is a few system calls; but
// two trees on local disks are listed side by side, one thread each, with the right
// side's progress reported after the left side's.
// Links to directories are kept as entries and never entered. Memory: per path its key,
// its path on the file system and the facts the tests read (no hash table, no second
// key to sort by); file contents are digested a chunk at a time.
class DirectoryComparer {
public:
    // Pieces a content digest reads at a time: small for local disks, larger for remote
    // file systems, where each piece costs a request.
    static constexpr qint32 localChunkSize = 1 << 20;
    static constexpr qint32 remoteChunkSize = 8 << 20;

    // Blocks; failures of the listings pass through, read failures become ReadError rows.
    static DirectoryCompareResult compare(const FileSystemPtr& leftFs, const QString& leftPath,
                                          const FileSystemPtr& rightFs, const QString& rightPath,
                                          const DirectoryCompareOptions& options,
                                          const ProgressSink<DirectoryCompareProgress>& progress,
                                          const CancellationToken& token);

    static DirectoryScanMap scanDirectory(const FileSystemPtr& fs, const QString& rootPath, bool recursive,
                                          const ProgressSink<DirectoryCompareProgress>& progress,
                                          DirectoryComparePhase phase, const CancellationToken& token);
    // Depth first in listing order; one progress report per listed directory.
    static void scanDirectoryInto(const FileSystemPtr& fs, const QString& directoryPath,
                                  const QString& relativePrefix, bool recursive, DirectoryScanMap& map,
                                  const ProgressSink<DirectoryCompareProgress>& progress,
                                  DirectoryComparePhase phase, const CancellationToken& token);

    // Two files (neither a directory): the difference the first failing test finds, with
    // the entry's name as its path, or nothing.
    static std::optional<DirectoryDifference>
    compareFiles(const FileSystemPtr& leftFs, const FileEntry& left, const FileSystemPtr& rightFs,
                 const FileEntry& right, const DirectoryCompareOptions& options,
                 const ProgressSink<DirectoryCompareProgress>& progress, const CancellationToken& token);

    // "" for no entry, "directory", or the size as "1536 B".
    static QString entryValue(const FileEntry* entry);
    // "" for no entry, "directory" or "file".
    static QString entryType(const FileEntry* entry);
    // "" for no time, else the local time as "yyyy-MM-dd HH:mm:ss".
    static QString modifiedValue(const std::optional<QDateTime>& modified);
    // The MD5 of a file as 32 lower-case hexadecimal digits, read a chunk at a time.
    static QString contentDigest(IFileSystem& fs, const FileEntry& entry, const CancellationToken& token);
};

} // namespace qb
