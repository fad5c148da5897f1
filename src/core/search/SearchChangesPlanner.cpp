/*
 * Builds a copy plan by asking the destination file system about each change, without altering
 * anything there. build() derives the target path first, then queries its parent and the path
 * itself. An exception from any step ends the call, so the caller gets either a whole plan or
 * none.
 */
#include "core/search/SearchChangesPlanner.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"

namespace qb {

QList<SearchChangeCopyPlanItem>
SearchChangesPlanner::build(const QList<SearchChangeItem>& changes,
                            const FileSystemPtr& destinationFileSystem, const QString& destinationRoot,
                            const ProgressSink<SearchChangesPlanProgress>& progress,
                            const CancellationToken& token) {
    if (!destinationFileSystem)
        throw ArgumentNullException(QStringLiteral("destinationFileSystem"));
    QList<SearchChangeCopyPlanItem> plan;
    plan.reserve(changes.size());
    const int total = int(changes.size());
    for (int i = 0; i < total; ++i) {
        token.throwIfCancelled();
        const SearchChangeItem& change = changes.at(i);
        if (progress)
            progress(SearchChangesPlanProgress{i + 1, total, change.relativePath});
        SearchChangeCopyPlanItem item;
        item.change = change;
        item.destinationPath =
            destinationPathForRelative(*destinationFileSystem, destinationRoot, change.relativePath);
        item.destinationParentExists = destinationDirectoryExists(
            *destinationFileSystem, destinationFileSystem->parent(item.destinationPath), token);
        // The answer also steers the next query: whether a directory has this name is asked only
        // if no file was found and the parent exists.
        item.destinationExists = destinationFileExists(*destinationFileSystem, item.destinationPath, token);
        // The copy refuses to put a file in place of a folder: the review shows that
        // before the copy, not as a failure after it.
        item.destinationIsDirectory =
            !item.destinationExists && item.destinationParentExists &&
            destinationDirectoryExists(*destinationFileSystem, item.destinationPath, token);
        plan.append(std::move(item));
    }
    return plan;
}

QString SearchChangesPlanner::destinationPathForRelative(const IFileSystem& destinationFileSystem,
                                                         const QString& destinationRoot,
                                                         const QString& relativePath) {
    const QChar separator = destinationFileSystem.separator();
    QString path = destinationRoot;
    QString part;
    // Joins the collected part to the path and starts a new one. Empty parts are skipped, so
    // "a//b.txt" gives "a" and "b.txt", and a leading "/" does not lead away from the root. Only a
    // whole part is compared with the dots: "..." or ".git" passes.
    const auto flush = [&] {
        if (part.isEmpty())
            return;
        if (part == QStringLiteral(".") || part == QStringLiteral(".."))
            throw InvalidDataException(QStringLiteral("Nieprawidłowa ścieżka względna: ") + relativePath);
        path = destinationFileSystem.join(path, {part});
        part.clear();
    };
    for (QChar c : relativePath) {
        if (c == QLatin1Char('/') || c == separator)
            flush();
        else
            part += c;
    }
    // The last part has no separator after it; without this call the file name would be missing
    // from the path.
    flush();
    return path;
}

bool SearchChangesPlanner::destinationDirectoryExists(IFileSystem& fileSystem, const QString& path,
                                                      const CancellationToken& token) {
    if (path.isEmpty())
        return true;
    // Only "not found" becomes an answer. A refused or broken query must not look like a missing
    // directory in the plan.
    try {
        return fileSystem.isDirectory(path, token);
    } catch (const FileSystemException& error) {
        if (error.kind() == FileSystemExceptionKind::NotFound)
            return false;
        throw;
    }
}

bool SearchChangesPlanner::destinationFileExists(IFileSystem& fileSystem, const QString& path,
                                                 const CancellationToken& token) {
    try {
        const std::optional<FileEntry> entry = fileSystem.tryStat(path, token);
        // No entry at all means that nothing is there.
        return entry && !entry->isDir();
    } catch (const OperationCanceled&) {
        // This handler has to stand before the one for std::exception, or a cancelled call could
        // be taken for a failed query and asked again.
        throw;
    } catch (const FileSystemException& error) {
        // Other kinds of error leave this handler without returning and reach the second way as
        // well.
        if (error.kind() == FileSystemExceptionKind::NotFound)
            return false;
    } catch (const std::exception&) {
        // Falls through to the second way below.
    }
    // Nothing is caught from here on, so an error of these two calls reaches the caller of
    // build().
    if (!fileSystem.exists(path, token))
        return false;
    return !fileSystem.isDirectory(path, token);
}

} // namespace qb
