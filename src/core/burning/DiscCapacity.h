#pragma once

#include "core/burning/DiscMedia.h"

#include <QString>

namespace qb {

enum class DiscCapacityVerdict { Fits = 0, NoMedia = 1, Busy = 2, NotWritable = 3, TooLarge = 4 };

QString toString(DiscCapacityVerdict verdict);

// Whether a number of bytes can be written to a medium, with the figures behind it.
struct DiscCapacityCheck {
    DiscCapacityVerdict verdict = DiscCapacityVerdict::NoMedia;
    qint64 requiredBytes = 0;
    qint64 freeBytes = 0;

    qint64 missingBytes() const { return requiredBytes > freeBytes ? requiredBytes - freeBytes : 0; }
    qint64 remainingBytes() const { return freeBytes > requiredBytes ? freeBytes - requiredBytes : 0; }
    bool operator==(const DiscCapacityCheck&) const = default;
    QString toString() const;
};

class DiscCapacity {
public:
    // Only a blank or appendable medium can fit; an exact fit fits. Negative sizes count
    // as 0; no medium and a busy drive have no free bytes.
    static DiscCapacityCheck check(qint64 requiredBytes, const DiscMedia& media);
};

} // namespace qb
