#pragma once

#include <QString>
#include <optional>

namespace qb {

// A version of one sync item: hybrid clock time, a counter for versions stamped at the
// same time, and the device that stamped it. Time 0 with counter 0 is the baseline that
// an item gets when its category is first seen. A missing device and an empty one order
// alike but are different records.
struct SyncVersion {
    qint64 time = 0;
    qint64 counter = 0;
    std::optional<QString> device;

    bool isBaseline() const { return time == 0 && counter == 0; }
    // Time, then counter (-1 or 1), then the device as UTF-16 code units, a missing
    // device counting as empty (the sign of that comparison).
    int compareTo(const SyncVersion& other) const;
    QString toString() const;

    bool operator==(const SyncVersion&) const = default;
};

} // namespace qb
