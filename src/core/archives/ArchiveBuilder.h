#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveOptions.h"
#include "core/archives/ArchiveTypes.h"
#include "core/filesystems/IFileSystem.h"

namespace qb {

// Makes one archive out of panel entries of any file system and puts it at a path of
// any file system. The archive is built in a private working directory
// ("quillbarrow-compress-" + 32 hex digits) and delivered in one piece, so a failed
// or cancelled creation leaves no half-written archive at the target. Local files
// stream from disk; files of file systems with direct local transfer are spooled
// one at a time; others are read whole, one at a time. The walk follows a selected
// link to a directory but no link met below it, so it never loops.
class ArchiveBuilder {
public:
    // Entries and bytes below the selection (directories count, only files add
    // bytes); the target itself is left out.
    static ArchiveScanProgress
    scanEntriesForArchive(const FileSystemPtr& sourceFileSystem, const QList<FileEntry>& entries,
                          const FileSystemPtr& targetFileSystem, const QString& targetPath,
                          const ProgressSink<ArchiveScanProgress>& progress, const CancellationToken& token);
    static void createArchiveFromEntries(const FileSystemPtr& sourceFileSystem,
                                         const QList<FileEntry>& entries, const ArchiveFormat& format,
                                         const ArchiveOptions& options, const FileSystemPtr& targetFileSystem,
                                         const QString& targetPath,
                                         const ProgressSink<ArchiveProgress>& progress,
                                         const CancellationToken& token);
    // The requested level when the format offers it, else Normal when offered, else
    // the format's first level.
    static ArchiveCompressionLevel effectiveLevel(const ArchiveFormat& format, ArchiveCompressionLevel level);
};

} // namespace qb
