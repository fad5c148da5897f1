#pragma once

#include <QString>

namespace qb {

// The byte-count and duration texts of the progress windows and transfer summaries.
// Speeds and sizes arrive as doubles (bytes per second), so out-of-range and
// not-a-number values are clamped here rather than by every caller.
class TransferFormats {
public:
    // Clamped to 0 .. the largest 64-bit value, truncated, then DriveList::formatDriveSize.
    static QString formatBytes(double bytes);
    // "mm:ss" below one hour, "hh:mm:ss" from one hour on (more digits past 99 hours).
    static QString formatDuration(double seconds);
};

} // namespace qb
