#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"

#include <QString>
#include <exception>
#include <optional>

namespace qb {

class IFileSystem;

// Path helpers of the transfer engine, in the syntax of whichever file system a
// path belongs to.
class TransferPaths {
public:
    // The last name: trailing separators dropped; nothing left gives the separator.
    static QString pathName(const IFileSystem& fileSystem, const QString& path);
    // Trailing separators dropped; nothing left gives the separator.
    static QString normalize(const IFileSystem& fileSystem, const QString& path);
    // The filter of every catch-all in the engine: cancellation is never a failure.
    static bool isNotCancellation(const std::exception& error);
    static bool isNotCancellation(const std::exception_ptr& error);
    // With an entry, its type; without, tryStat of the path. Any failure but
    // cancellation answers false.
    static bool isSymlink(IFileSystem& fileSystem, const QString& path, const std::optional<FileEntry>& entry,
                          const CancellationToken& token);
};

} // namespace qb
