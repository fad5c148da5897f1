#pragma once

#include <QString>

namespace qb {

// The size and free space of the volume under a path. Purgeable space is space the
// system can free on demand; it is 0 where the platform has no such notion (Linux).
struct DiskSpaceInfo {
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    qint64 purgeableBytes = 0;

    qint64 usedBytes() const noexcept { return totalBytes - freeBytes > 0 ? totalBytes - freeBytes : 0; }
    // Whole percent, halves rounded away from zero; 0 for an empty volume.
    int usedPercent() const noexcept;

    bool operator==(const DiskSpaceInfo&) const = default;
    QString toString() const;
};

} // namespace qb
