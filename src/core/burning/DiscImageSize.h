#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/burning/DiscImageEstimate.h"

#include <QList>
#include <QString>

namespace qb {

class IFileSystem;
struct FileEntry;

// Estimates the size of a data disc image (ISO 9660 with Joliet and Rock Ridge) from
// listings alone: data rounded up to 2048-byte sectors once, a few sectors of
// directory records per entry, a fixed head and one sector per started 16,384. One
// listing per directory, no per-file queries; links are counted, never followed.
class DiscImageSize {
public:
    static qint64 dataSectors(qint64 bytes);
    static qint64 imageBytesFor(qint64 files, qint64 directories, qint64 dataBytes);

    // The entries and everything below the directories among them. Listing errors end
    // the estimate; one report per listed directory.
    static DiscImageEstimate estimate(IFileSystem& fileSystem, const QList<FileEntry>& entries,
                                      const ProgressSink<DiscImageEstimate>& progress,
                                      const CancellationToken& token);
    // The contents of a directory (the directory itself not counted).
    static DiscImageEstimate estimateDirectory(IFileSystem& fileSystem, const QString& path,
                                               const ProgressSink<DiscImageEstimate>& progress,
                                               const CancellationToken& token);
};

} // namespace qb
