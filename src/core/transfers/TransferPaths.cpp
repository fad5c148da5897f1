/*
 * Trims and splits paths by the separator of the file system they belong to, and tells
 * cancellation apart from real failures.
 */
#include "core/transfers/TransferPaths.h"

#include "core/Exception.h"
#include "core/filesystems/IFileSystem.h"

namespace qb {

QString TransferPaths::normalize(const IFileSystem& fileSystem, const QString& path) {
    const QChar separator = fileSystem.separator();
    QString trimmed = path;
    // With '/' as separator, "/a/b//" becomes "/a/b", while "/" trims to nothing and comes back as
    // "/".
    while (trimmed.endsWith(separator))
        trimmed.chop(1);
    return trimmed.isEmpty() ? QString(separator) : trimmed;
}

QString TransferPaths::pathName(const IFileSystem& fileSystem, const QString& path) {
    const QChar separator = fileSystem.separator();
    QString trimmed = path;
    while (trimmed.endsWith(separator))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return QString(separator);
    // Without a separator lastIndexOf gives -1, so mid(0) keeps the whole text.
    return trimmed.mid(trimmed.lastIndexOf(separator) + 1);
}

bool TransferPaths::isNotCancellation(const std::exception& error) {
    return dynamic_cast<const OperationCanceled*>(&error) == nullptr;
}

bool TransferPaths::isNotCancellation(const std::exception_ptr& error) {
    // rethrow_exception needs a non-null pointer, so an empty one is answered first.
    if (!error)
        return true;
    // The type behind an exception_ptr shows only when it is thrown again, so the catch clauses do
    // the test.
    try {
        std::rethrow_exception(error);
    } catch (const OperationCanceled&) {
        return false;
    } catch (...) {
        return true;
    }
}

bool TransferPaths::isSymlink(IFileSystem& fileSystem, const QString& path,
                              const std::optional<FileEntry>& entry, const CancellationToken& token) {
    // An entry at hand saves a call to the file system.
    if (entry)
        return entry->fileType == FileType::Symlink;
    try {
        const auto found = fileSystem.tryStat(path, token);
        return found && found->fileType == FileType::Symlink;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        // Unknown counts as no link: the entry is then walked as a plain directory,
        // whose own listing reports what cannot be read.
        return false;
    }
}

} // namespace qb
