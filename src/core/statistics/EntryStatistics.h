#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/IFileSystem.h"
#include "core/statistics/EntryStatisticsRecords.h"

namespace qb {

// Measures one panel entry for the statistics window, through any file system: a
// file, or a whole directory tree walked depth-first with an explicit stack. Links
// are counted, never followed. Blocking; run off the UI thread.
class EntryStatistics {
public:
    // One per directory met during a walk; children are always made after their parent.
    struct DirectorySizeAccumulator {
        QString fullPath;
        QString relativePath;
        qsizetype parent = -1; // index into the walk's list; -1 for the measured directory
        qint64 total = 0;      // files directly inside, until completeDirectorySizes adds the children
        bool complete = true;
    };

    static DirectoryStatistics collectDirectoryStatistics(const FileSystemPtr& fileSystem, const QString& path,
                                                          const QString& name,
                                                          const ProgressSink<DirectoryScanProgress>& progress,
                                                          const CancellationToken& token);
    static FileStatistics collectFileStatistics(const FileSystemPtr& fileSystem, const FileEntry& entry,
                                                const CancellationToken& token);

    static QString baseName(const IFileSystem& fileSystem, const QString& path);
    static QList<DirectorySizeSummary> completeDirectorySizes(QList<DirectorySizeAccumulator> accumulators,
                                                              const CancellationToken& token);
    static void addLocalDetails(FileStatistics& statistics, const QString& path);
    static std::optional<qint64> tryGetDiskSize(const QString& path);
};

} // namespace qb
