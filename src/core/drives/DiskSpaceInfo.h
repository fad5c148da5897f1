#pragma once

#include <QString>

namespace qb {

// The size and free space of the volume under a path, counted as df counts them: free
// is what the user may still write; reserved is free space only the superuser may write
// (the root reserve of ext4, often 5 % of the volume), which is not in use and so not
// part of used. Purgeable space is space the system can free on demand; it is 0 where
// the platform has no such notion (Linux).
struct DiskSpaceInfo {
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    qint64 purgeableBytes = 0;
    qint64 reservedBytes = 0;

    qint64 usedBytes() const noexcept {
        const qint64 used = totalBytes - freeBytes - reservedBytes;
        return used > 0 ? used : 0;
    }
    // df's Use%: used of what the user can have (used + free), rounded up to a whole
    // percent; 0 when there is nothing of either.
    int usedPercent() const noexcept;

    bool operator==(const DiskSpaceInfo&) const = default;
    QString toString() const;
};

} // namespace qb
