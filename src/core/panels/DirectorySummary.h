#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"

#include <QList>
#include <QString>

namespace qb {

class IFileSystem;

// The totals behind a panel's summary row: the listed entries, or the whole subtree
// when the panel counts recursively (provisional while Scanning).
struct DirectorySummary {
    qint64 bytes = 0;
    qint32 files = 0;
    qint32 directories = 0;
    bool scanning = false;

    bool operator==(const DirectorySummary&) const = default;
    QString toString() const;

    static DirectorySummary of(const QList<FileEntry>& entries);
    // Every entry below path (path itself not counted). Directories whose listing fails
    // are skipped; links to directories count as directories but are not entered.
    static DirectorySummary scan(IFileSystem* fileSystem, const QString& path, bool showHidden,
                                 const CancellationToken& token);
};

} // namespace qb
