/*
 * Totals file sizes and counts entries, either over one ready listing or over a subtree walked
 * through the file system. Both ways add a size for files alone and leave the scanning flag false,
 * so a caller that shows interim totals sets it itself.
 */
#include "core/panels/DirectorySummary.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/IFileSystem.h"

namespace qb {

QString DirectorySummary::toString() const {
    return QStringLiteral("DirectorySummary { Bytes = %1, Files = %2, Directories = %3, Scanning = %4 }")
        .arg(bytes)
        .arg(files)
        .arg(directories)
        .arg(scanning ? QStringLiteral("true") : QStringLiteral("false"));
}

// Counts the list as given: no name is filtered out, unlike in scan.
DirectorySummary DirectorySummary::of(const QList<FileEntry>& entries) {
    DirectorySummary summary;
    for (const FileEntry& entry : entries) {
        if (entry.isDir()) {
            ++summary.directories;
        } else {
            ++summary.files;
            summary.bytes += entry.size;
        }
    }
    return summary;
}

DirectorySummary DirectorySummary::scan(IFileSystem* fileSystem, const QString& path, bool showHidden,
                                        const CancellationToken& token) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("filesystem"));
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));

    DirectorySummary summary;
    // An explicit stack replaces recursion, so deep trees do not use up the call stack. The last
    // directory found is listed first, which does not affect the sums.
    QList<QString> stack{path};
    while (!stack.isEmpty()) {
        // Checked before each listing and outside the try block, so a cancellation raised here
        // reaches the caller.
        token.throwIfCancelled();
        const QString current = stack.takeLast();
        QList<FileEntry> entries;
        try {
            entries = fileSystem->list(current, showHidden, token);
        } catch (const FileSystemException&) {
            continue; // an unreadable directory leaves its totals out, not the whole count
        }
        for (const FileEntry& entry : entries) {
            if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
                continue;
            if (entry.isDir()) {
                ++summary.directories;
                // Links to directories also pass isDir, but following them could loop for ever or
                // count a subtree twice.
                if (entry.fileType == FileType::Directory)
                    stack.append(entry.path);
            } else {
                ++summary.files;
                summary.bytes += entry.size;
            }
        }
    }
    return summary;
}

} // namespace qb
