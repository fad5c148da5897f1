/*
 * Collects the figures shown for a directory tree or a single file. For a directory, a walk with
 * an explicit stack counts entries and adds each file's size to the accumulator of the directory
 * that holds it; completeDirectorySizes then carries those sums up to the parents. The stack and
 * the accumulators are tied together by list index, and a parent comes before its children in the
 * list, which the upward pass relies on. File system errors reduce the result instead of ending
 * it, while cancellation is checked throughout. For a file, the details of a local file system are
 * added on top of the general ones.
 */
#include "core/statistics/EntryStatistics.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/filesystems/UnixFileStatus.h"

#include <QMap>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace qb {

namespace {

// A directory still to be listed. The index stays valid when the accumulator list grows, which a
// pointer into it would not; depth is 0 for the starting directory.
struct StackItem {
    qsizetype accumulator;
    qint32 depth;
};

// A time of zero seconds and zero nanoseconds is taken as not recorded, so it is not shown as the
// start of 1970. Otherwise 1 s and 500,000,000 ns give 1000 + 500 = 1500 ms, and finer parts are
// cut off.
std::optional<QDateTime> fromStatx(const struct statx_timestamp& time) {
    if (time.tv_sec == 0 && time.tv_nsec == 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(time.tv_sec * 1000 + time.tv_nsec / 1'000'000).toLocalTime();
}

} // namespace

QString DirectoryScanProgress::toString() const {
    return QStringLiteral("DirectoryScanProgress { Path = %1, Files = %2, Directories = %3 }")
        .arg(path)
        .arg(files)
        .arg(directories);
}

QString DirectorySizeSummary::toString() const {
    return QStringLiteral("DirectorySizeSummary { RelativePath = %1, TotalSize = %2, IsComplete = %3 }")
        .arg(relativePath)
        .arg(totalSize)
        .arg(isComplete ? QStringLiteral("True") : QStringLiteral("False"));
}

QString ExtensionSummary::toString() const {
    return QStringLiteral("ExtensionSummary { Extension = %1, Count = %2, Size = %3 }")
        .arg(extension)
        .arg(count)
        .arg(size);
}

// With "/" as separator, "/home/docs//" is trimmed to "/home/docs" and gives "docs". A path of
// separators only, like "/", has nothing left after trimming and is returned whole, so a root
// still has a name.
QString EntryStatistics::baseName(const IFileSystem& fileSystem, const QString& path) {
    const QChar separator = fileSystem.separator();
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == separator)
        --end;
    if (end == 0)
        return path;
    const QString trimmed = path.left(end);
    const qsizetype slash = trimmed.lastIndexOf(separator);
    const QString last = trimmed.mid(slash + 1);
    return last.isEmpty() ? trimmed : last;
}

// Throws for a missing file system or an empty path; an empty name is replaced by the last part of
// the path.
DirectoryStatistics EntryStatistics::collectDirectoryStatistics(const FileSystemPtr& fileSystem, const QString& path,
                                                                const QString& name,
                                                                const ProgressSink<DirectoryScanProgress>& progress,
                                                                const CancellationToken& token) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("filesystem"));
    if (path.isEmpty())
        throw ArgumentNullException(QStringLiteral("path"));

    DirectoryStatistics result;
    result.path = path;
    result.name = name.isEmpty() ? baseName(*fileSystem, path) : name;
    try {
        const FileEntry self = fileSystem->stat(path, token);
        result.modified = self.modified;
        result.permissions = self.permissions;
        result.owner = self.owner;
        result.group = self.group;
    } catch (const FileSystemException&) {
        // The walk below reports an unreadable tree; only the item's own facts stay empty.
    }

    // Entry 0 is the starting directory: empty relative path, no parent (-1), nothing counted yet
    // and complete until a listing fails.
    QList<DirectorySizeAccumulator> accumulators{{path, QString(), -1, 0, true}};
    // An explicit stack keeps a deep tree from using up the call stack. The last directory found
    // is listed first.
    std::vector<StackItem> stack{{0, 0}};
    QHash<QString, qint32> extensionCounts;
    QHash<QString, qint64> extensionSizes;
    const QString separator(fileSystem->separator());

    while (!stack.empty()) {
        const StackItem item = stack.back();
        stack.pop_back();
        // A copy, because appending subdirectories below can move the list's storage.
        const QString directory = accumulators[item.accumulator].fullPath;
        // Reported before the listing, so the sink sees the directory about to be read with the
        // counts reached so far.
        report(progress, DirectoryScanProgress{directory, result.fileCount, result.directoryCount});
        // Checked after the report so that a cancel requested during it stops the walk before the
        // next listing.
        token.throwIfCancelled();

        QList<FileEntry> entries;
        try {
            entries = fileSystem->listStrict(directory, true, {}, token).entries;
        } catch (const FileSystemException&) {
            // The directory stays in the counts its parent gave it; only its content is missing.
            // The cleared flag later marks its ancestors incomplete too.
            ++result.unreadableCount;
            accumulators[item.accumulator].complete = false;
            continue;
        }
        for (const FileEntry& entry : std::as_const(entries)) {
            token.throwIfCancelled();
            // Following "." would list the same directory again without end, and ".." would leave
            // the tree.
            if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
                continue;
            if (entry.isHidden)
                ++result.hiddenCount;
            switch (entry.fileType) {
            case FileType::Directory: {
                ++result.directoryCount;
                if (item.depth == 0)
                    ++result.directDirectoryCount;
                // An entry lies one level below the directory that lists it, so a file directly in
                // the start gives depth 1, and an empty subdirectory counts as well.
                result.maxDepth = std::max(result.maxDepth, item.depth + 1);
                const QString& parentRelative = accumulators[item.accumulator].relativePath;
                // Joined before the append below, which may invalidate the parentRelative
                // reference. Direct children take their bare name, so no path starts with a
                // separator.
                const QString relative = parentRelative.isEmpty() ? entry.name : parentRelative + separator + entry.name;
                accumulators.append({entry.path, relative, item.accumulator, 0, true});
                // The new accumulator is the last one in the list, hence size() - 1; the push has
                // to follow the append.
                stack.push_back({accumulators.size() - 1, item.depth + 1});
                break;
            }
            case FileType::Symlink:
                // Links are counted but not entered, so a link to a parent directory cannot make
                // the walk loop, and the target's size is not added.
                ++result.symlinkCount;
                break;
            case FileType::Other:
                ++result.otherCount;
                break;
            case FileType::File: {
                ++result.fileCount;
                if (item.depth == 0)
                    ++result.directFileCount;
                result.maxDepth = std::max(result.maxDepth, item.depth + 1);
                result.totalSize += entry.size;
                // Only the directory's own files are summed here; the sizes of subdirectories come
                // in afterwards.
                accumulators[item.accumulator].total += entry.size;
                // On equal sizes the file met later replaces the earlier one, unlike the strict
                // time comparisons below, where the first file met stays.
                if (entry.size >= result.largestFileSize && !entry.name.isEmpty()) {
                    result.largestFile = entry.name;
                    result.largestFileSize = entry.size;
                }
                if (entry.modified) {
                    if (!result.newestFileTime || *entry.modified > *result.newestFileTime) {
                        result.newestFile = entry.name;
                        result.newestFileTime = entry.modified;
                    }
                    if (!result.oldestFileTime || *entry.modified < *result.oldestFileTime) {
                        result.oldestFile = entry.name;
                        result.oldestFileTime = entry.modified;
                    }
                }
                const QString extension = entry.extension();
                extensionCounts[extension] += 1;
                extensionSizes[extension] += entry.size;
                break;
            }
            }
        }
    }

    // The list is moved away here, so accumulators must not be used after this call.
    result.directorySizes = completeDirectorySizes(std::move(accumulators), token);

    QList<ExtensionSummary> extensions;
    extensions.reserve(extensionCounts.size());
    for (auto it = extensionCounts.cbegin(); it != extensionCounts.cend(); ++it)
        extensions.append({it.key(), it.value(), extensionSizes.value(it.key())});
    // The hash gives no fixed order, so equal counts are ordered by extension to make the list,
    // and the cut after it, repeatable.
    std::sort(extensions.begin(), extensions.end(), [](const ExtensionSummary& a, const ExtensionSummary& b) {
        if (a.count != b.count)
            return a.count > b.count;
        return a.extension < b.extension;
    });
    // The cut must follow the sort, so that the 8 most frequent extensions remain.
    if (extensions.size() > 8)
        extensions.resize(8);
    result.extensions = std::move(extensions);

    // The closing report names the starting path and carries the final counts.
    report(progress, DirectoryScanProgress{path, result.fileCount, result.directoryCount});
    token.throwIfCancelled();
    return result;
}

// Takes the list by value because the sums are changed in place. The starting directory takes part
// in the summing but is left out of the result.
QList<DirectorySizeSummary> EntryStatistics::completeDirectorySizes(QList<DirectorySizeAccumulator> accumulators,
                                                                    const CancellationToken& token) {
    // Going backwards finishes each directory before it is added to its parent. With "a" holding
    // 10 bytes and "a/b" 5, step 2 raises "a" to 15 and step 1 passes 15 to the start; a forward
    // pass would hand up only 10.
    for (qsizetype i = accumulators.size() - 1; i >= 1; --i) {
        token.throwIfCancelled();
        const auto& child = accumulators[i];
        if (child.parent < 0)
            continue;
        auto& parent = accumulators[child.parent];
        parent.total += child.total;
        // One unreadable directory makes each directory above it incomplete, since their totals
        // lack its content.
        parent.complete = parent.complete && child.complete;
    }
    QList<DirectorySizeSummary> result;
    result.reserve(std::max<qsizetype>(0, accumulators.size() - 1));
    for (qsizetype i = 1; i < accumulators.size(); ++i) {
        token.throwIfCancelled();
        result.append({accumulators[i].relativePath, accumulators[i].total, accumulators[i].complete});
    }
    // Largest first; the relative path settles equal sizes so that the order is repeatable.
    std::sort(result.begin(), result.end(), [](const DirectorySizeSummary& a, const DirectorySizeSummary& b) {
        if (a.totalSize != b.totalSize)
            return a.totalSize > b.totalSize;
        return a.relativePath < b.relativePath;
    });
    token.throwIfCancelled();
    return result;
}

FileStatistics EntryStatistics::collectFileStatistics(const FileSystemPtr& fileSystem, const FileEntry& entry,
                                                      const CancellationToken& token) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("filesystem"));
    // Starts as a copy of the listed entry: if stat throws, the assignment does not happen and the
    // copy is used.
    FileEntry fresh = entry;
    try {
        fresh = fileSystem->stat(entry.path, token);
    } catch (const FileSystemException&) {
        // The listed entry still describes the file; it is only less fresh.
    }
    FileStatistics result;
    result.path = entry.path;
    // The listed name fills in when stat returns an entry without one.
    result.name = fresh.name.isEmpty() ? entry.name : fresh.name;
    result.size = fresh.size;
    result.fileType = fresh.fileType;
    result.extension = fresh.extension();
    result.modified = fresh.modified;
    result.permissions = fresh.permissions;
    result.owner = fresh.owner;
    result.group = fresh.group;
    result.isHidden = fresh.isHidden;
    result.linkTarget = fresh.linkTarget.value_or(QString());
    // The extra details come from calls to this machine's kernel, where a path of another file
    // system would name a different file or none.
    if (dynamic_cast<const LocalFileSystem*>(fileSystem.get()))
        addLocalDetails(result, entry.path);
    return result;
}

void EntryStatistics::addLocalDetails(FileStatistics& statistics, const QString& path) {
    // statx follows a link to its final target, as the times of a link's target are
    // what a user asking about the entry wants; a dangling link gives nothing.
    struct statx status {};
    // The encoded path is a temporary that lives until the call has returned, so its pointer must
    // not be kept. Asking for two fields does not promise both.
    if (::statx(AT_FDCWD, LocalPath::encode(path).constData(), 0, STATX_ATIME | STATX_BTIME, &status) != 0)
        return;
    // The mask tells which fields the kernel really filled in; a file system without creation
    // times leaves that bit clear, and created is then not touched.
    if (status.stx_mask & STATX_ATIME)
        statistics.accessed = fromStatx(status.stx_atime);
    if (status.stx_mask & STATX_BTIME)
        statistics.created = fromStatx(status.stx_btime);
    if (const auto diskSize = tryGetDiskSize(path))
        statistics.diskSize = *diskSize;
}

// Turns the allocated blocks into bytes at 512 bytes a block, so 8 blocks give 4096. This is space
// used, not length. A failed query and a count of zero both give none, and the caller then leaves
// diskSize as it was.
std::optional<qint64> EntryStatistics::tryGetDiskSize(const QString& path) {
    const auto blocks = UnixFileStatus::tryStatBlocks(path);
    if (!blocks.ok || blocks.blocks <= 0)
        return std::nullopt;
    return blocks.blocks * 512;
}

} // namespace qb
