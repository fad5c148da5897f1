/*
 * Walks directory trees to count files, directories and data bytes, then turns the counts into an
 * image size in whole sectors. The walk uses a stack of pending paths instead of recursion, so
 * deep trees do not use up the call stack. Progress is reported once per listed directory, with
 * the totals so far.
 */
#include "core/burning/DiscImageSize.h"

#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"
#include "core/filesystems/LocalFileSystem.h"

#include <QStack>
#include <typeinfo>

namespace qb {

namespace {

constexpr qint64 sectorBytes = 2048;

bool isDotName(const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..");
}

// The estimate needs kinds and sizes only: on the local disk that spares the owner-name
// lookups and permission texts of a full listing, most of a big tree's cost. Only the
// plain local file system: a subclass may list differently.
QList<FileEntry> listForEstimate(IFileSystem& fileSystem, const QString& path,
                                 const CancellationToken& token) {
    // The exact type is compared, so the cast below is valid and a subclass goes through its own
    // list.
    if (typeid(fileSystem) == typeid(LocalFileSystem))
        return static_cast<LocalFileSystem&>(fileSystem)
            .listWithDetail(path, EntryDetail::SizeAndTime, token);
    return fileSystem.list(path, true, token);
}

} // namespace

qint64 DiscImageSize::dataSectors(qint64 bytes) {
    // Rounds up to whole sectors: 2049 bytes give (2049 + 2047) / 2048 = 2.
    return bytes <= 0 ? 0 : (bytes + sectorBytes - 1) / sectorBytes;
}

qint64 DiscImageSize::imageBytesFor(qint64 files, qint64 directories, qint64 dataBytes) {
    // Data is rounded up once for the total, not per file. One file of 2049 bytes and no directory
    // gives 2 + 4 + 0 + 700 = 706 sectors.
    const qint64 sectors = dataSectors(dataBytes) + 4 * files + 6 * directories + 700;
    // Adds one sector for each started group of 16384: 706 becomes 707, which makes 1447936 bytes.
    const qint64 imageSectors = sectors + (sectors + 16383) / 16384;
    return imageSectors * sectorBytes;
}

DiscImageEstimate DiscImageSize::estimate(IFileSystem& fileSystem, const QList<FileEntry>& entries,
                                          const ProgressSink<DiscImageEstimate>& progress,
                                          const CancellationToken& token) {
    DiscImageEstimate counts;
    QStack<QString> pending;
    // Only directories are queued for listing; everything else counts as a file, and a negative
    // size adds nothing.
    const auto count = [&](const FileEntry& entry) {
        if (entry.fileType == FileType::Directory) {
            ++counts.directories;
            pending.push(entry.path);
        } else {
            ++counts.files;
            counts.dataBytes += entry.size > 0 ? entry.size : 0;
        }
    };
    for (const FileEntry& entry : entries)
        count(entry);
    while (!pending.isEmpty()) {
        token.throwIfCancelled();
        const QString directory = pending.pop();
        for (const FileEntry& entry : listForEstimate(fileSystem, directory, token)) {
            // Following "." or ".." would list the same directories again and never end.
            if (!isDotName(entry.name))
                count(entry);
        }
        if (progress) {
            // A copy gets the size for the report; the running counts get theirs only after the
            // walk.
            DiscImageEstimate snapshot = counts;
            snapshot.imageBytes = imageBytesFor(counts.files, counts.directories, counts.dataBytes);
            progress(snapshot);
        }
    }
    counts.imageBytes = imageBytesFor(counts.files, counts.directories, counts.dataBytes);
    return counts;
}

DiscImageEstimate DiscImageSize::estimateDirectory(IFileSystem& fileSystem, const QString& path,
                                                   const ProgressSink<DiscImageEstimate>& progress,
                                                   const CancellationToken& token) {
    QList<FileEntry> entries = listForEstimate(fileSystem, path, token);
    // estimate takes its starting entries unfiltered, so a ".." left here would lead the walk into
    // the parent. The directory itself is not counted, only what it holds.
    entries.removeIf([](const FileEntry& entry) { return isDotName(entry.name); });
    return estimate(fileSystem, entries, progress, token);
}

} // namespace qb
