#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/FileSystemValues.h"

#include <QString>

namespace qb {

class IFileSystem;

// Moves a whole archive between the local disk and the file system it lives in,
// choosing the cheapest path: straight descriptor copies for the local disk (the
// target replaced atomically), direct local-file transfer where a file system has
// it, whole-file reads and writes otherwise.
class ArchiveTransfer {
public:
    // Local failures become FileSystemException for the source path, or for the local
    // copy when fetched bytes could not be written; remote errors pass unchanged.
    static void fetch(IFileSystem& source, const QString& sourcePath, const QString& localCopy,
                      const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    // Replaces targetPath with the local file; local failures name targetPath.
    static void deliver(IFileSystem& target, const QString& targetPath, const QString& localFile,
                        const CancellationToken& token);
};

} // namespace qb
