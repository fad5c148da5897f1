#pragma once

#include "core/filesystems/FileEntry.h"

#include <QString>

namespace qb {

// One entry the walk found, with the directory it was listed from as the walk held it.
struct SearchHit {
    QString directoryPath;
    FileEntry entry;

    bool operator==(const SearchHit&) const = default;
    QString toString() const {
        return QStringLiteral("SearchHit { DirectoryPath = %1, Entry = %2 }")
            .arg(directoryPath, entry.toString());
    }
};

// One row of a file search's result.
struct SearchResultItem {
    FileEntry entry;
    QString rootPath;
    QString directoryPath;
    QString relativePath;

    const QString& name() const { return entry.name; }
    bool operator==(const SearchResultItem&) const = default;
    QString toString() const {
        return QStringLiteral(
                   "SearchResultItem { Entry = %1, RootPath = %2, DirectoryPath = %3, RelativePath = %4 }")
            .arg(entry.toString(), rootPath, directoryPath, relativePath);
    }
};

} // namespace qb

// Batches of a hundred thousand hits grow by moving memory, not hit by hit.
Q_DECLARE_TYPEINFO(qb::SearchHit, Q_RELOCATABLE_TYPE);
