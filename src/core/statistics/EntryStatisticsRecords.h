/*
 * Holds the plain value records that carry a scan's running counts and its finished measurements,
 * for a directory tree or a single file. DirectoryStatistics embeds the per-extension and
 * per-subdirectory summaries as lists, so one record is enough to build a whole report.
 */
#pragma once

#include "core/filesystems/FileType.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qb {

struct DirectoryScanProgress {
    QString path;
    qint32 files = 0;
    qint32 directories = 0;

    bool operator==(const DirectoryScanProgress&) const = default;
    QString toString() const;
};

struct DirectorySizeSummary {
    QString relativePath;
    qint64 totalSize = 0;
    // False when this directory or one below it could not be listed.
    bool isComplete = true;

    bool operator==(const DirectorySizeSummary&) const = default;
    QString toString() const;
};

struct ExtensionSummary {
    QString extension; // lower case with the dot; empty for files without one
    qint32 count = 0;
    qint64 size = 0;

    bool operator==(const ExtensionSummary&) const = default;
    QString toString() const;
};

struct DirectoryStatistics {
    QString path;
    QString name;
    // An empty name here, not a zero size, is what makes the report leave out the row. A tree
    // holding just empty files can therefore still show a largest file of 0 bytes.
    QString largestFile;
    QString newestFile;
    QString oldestFile;
    QString permissions;
    QString owner;
    QString group;
    QList<ExtensionSummary> extensions;
    QList<DirectorySizeSummary> directorySizes;
    qint64 totalSize = 0;
    qint64 largestFileSize = 0;
    qint32 fileCount = 0;
    qint32 directoryCount = 0;
    qint32 symlinkCount = 0;
    qint32 otherCount = 0;
    qint32 hiddenCount = 0;
    qint32 directFileCount = 0;
    qint32 directDirectoryCount = 0;
    qint32 maxDepth = 0;
    qint32 unreadableCount = 0;
    // Unset means no time is known; the report prints a dash for it instead of a made-up date.
    std::optional<QDateTime> newestFileTime;
    std::optional<QDateTime> oldestFileTime;
    std::optional<QDateTime> modified;
};

struct FileStatistics {
    QString path;
    QString name;
    QString extension;
    QString permissions;
    QString owner;
    QString group;
    QString linkTarget;
    qint64 size = 0;
    qint64 diskSize = 0; // 0 when unknown
    FileType fileType = FileType::File;
    bool isHidden = false;
    std::optional<QDateTime> modified;
    std::optional<QDateTime> created;
    std::optional<QDateTime> accessed;
};

} // namespace qb
