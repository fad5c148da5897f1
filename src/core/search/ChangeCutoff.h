#pragma once

#include "core/filesystems/FileEntry.h"

#include <QDateTime>

namespace qb {

// The numbers are the choices of the changed-files window: never renumber.
enum class ChangeUnit { Minutes = 0, Hours = 1, Days = 2, Months = 3, Years = 4 };

// "Changed in the last N units": a month is 30 days and a year 365, so the period is
// the same whatever the calendar says.
class ChangeCutoff {
public:
    // reference minus the period; the smallest representable time (1 January of year 1,
    // in the reference's time zone) when the period reaches before it. Days, months and
    // years keep the wall-clock time, minutes and hours count the instant.
    static QDateTime compute(int amount, ChangeUnit unit, const QDateTime& reference);
    // A regular file (not a link, even to a file) modified at or after the cut-off.
    static bool isChangedFile(const FileEntry& entry, const QDateTime& cutoff);
};

} // namespace qb
