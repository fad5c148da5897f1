#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/transfers/TransferRecords.h"

#include <QList>
#include <optional>

namespace qb {

// One selected entry and the full path it is to get in the target file system: the
// input of a scan and of a transfer run.
struct TransferItem {
    FileEntry entry;
    QString destinationPath;
    bool operator==(const TransferItem&) const = default;
};

// One entry visited by the scan.
struct TransferScanProgress {
    QString sourcePath;
    QString destinationPath;
    bool operator==(const TransferScanProgress&) const = default;
};

// One source file the transfer will write.
struct TransferScanItem {
    FileEntry entry;
    QString destinationPath;
    bool operator==(const TransferScanItem&) const = default;
};

// What a scan found: existing destination files, files to write (for progress
// totals), directories entered and entries visited (ignored ones excluded).
struct TransferScan {
    QList<CopyConflict> conflicts;
    QList<TransferScanItem> files;
    qint32 directories = 0;
    qint32 scannedItems = 0;

    // Positive sizes only.
    qint64 totalBytes() const;
    // A missing list is an argument error naming "scans".
    static TransferScan concat(const std::optional<QList<TransferScan>>& scans);
    bool operator==(const TransferScan&) const = default;
};

} // namespace qb

Q_DECLARE_TYPEINFO(qb::TransferItem, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(qb::TransferScanItem, Q_RELOCATABLE_TYPE);
