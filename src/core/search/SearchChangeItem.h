#pragma once

#include "core/filesystems/FileEntry.h"

#include <QString>
#include <optional>

namespace qb {

// One file the changed-files search found.
struct SearchChangeItem {
    FileEntry entry;
    QString rootPath;
    QString directoryPath;
    QString relativePath; // "/"-separated below rootPath

    const QString& sourcePath() const { return entry.path; }
    const QString& name() const { return entry.name; }
    qint64 size() const { return entry.size; }
    const std::optional<QDateTime>& modified() const { return entry.modified; }

    bool operator==(const SearchChangeItem&) const = default;
    QString toString() const {
        return QStringLiteral(
                   "SearchChangeItem { Entry = %1, RootPath = %2, DirectoryPath = %3, RelativePath = %4 }")
            .arg(entry.toString(), rootPath, directoryPath, relativePath);
    }
};

// Where one changed file would be copied, and what is there now.
struct SearchChangeCopyPlanItem {
    SearchChangeItem change;
    QString destinationPath;
    bool destinationExists = false;       // a file (not a directory) is already there
    bool destinationParentExists = false; // the directory it goes into exists
    bool destinationIsDirectory = false;  // a directory of that name stands in the way

    bool operator==(const SearchChangeCopyPlanItem&) const = default;
    QString toString() const {
        return QStringLiteral(
                   "SearchChangeCopyPlanItem { Change = %1, DestinationPath = %2, DestinationExists = %3, "
                   "DestinationParentExists = %4 }")
            .arg(change.toString(), destinationPath,
                 destinationExists ? QStringLiteral("True") : QStringLiteral("False"),
                 destinationParentExists ? QStringLiteral("True") : QStringLiteral("False"));
    }
};

// The planner's progress: item number (from 1) of total, and that item's relative path.
struct SearchChangesPlanProgress {
    int number = 0;
    int total = 0;
    QString relativePath;
    bool operator==(const SearchChangesPlanProgress&) const = default;
};

} // namespace qb
