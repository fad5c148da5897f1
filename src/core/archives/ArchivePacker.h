#pragma once

#include <QDateTime>
#include <optional>

namespace qb {

// The time rules of archive entries: the range a zip DOS date can hold, and the
// whole-second point in time a tar header stores.
class ArchivePacker {
public:
    // Clamped into 1980..2107 without any time-zone conversion (zip has no zone);
    // fractions of a second dropped. The result keeps the input's kind of time (local, UTC or offset).
    static QDateTime zipTime(const std::optional<QDateTime>& time);
    // Whole seconds since the epoch, UTC; no time gives the epoch.
    static QDateTime tarTime(const std::optional<QDateTime>& time);
};

} // namespace qb
