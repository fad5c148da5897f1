/*
 * Sums the file sizes of a scan and joins the scans of several items into one, keeping their
 * order.
 */
#include "core/transfers/TransferScan.h"

#include "core/Exception.h"

namespace qb {

qint64 TransferScan::totalBytes() const {
    qint64 total = 0;
    for (const TransferScanItem& item : files) {
        // Sizes of 100, -1 and 50 total 150: a negative size must not lower the sum.
        if (item.entry.size > 0)
            total += item.entry.size;
    }
    return total;
}

TransferScan TransferScan::concat(const std::optional<QList<TransferScan>>& scans) {
    if (!scans)
        throw ArgumentNullException(QStringLiteral("scans"));
    TransferScan result;
    for (const TransferScan& scan : *scans) {
        result.conflicts += scan.conflicts;
        result.files += scan.files;
        result.directories += scan.directories;
        result.scannedItems += scan.scannedItems;
    }
    return result;
}

} // namespace qb
