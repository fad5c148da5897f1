#pragma once

#include <QString>

namespace qb {

// How much a set of files would take on a data disc, file system included.
struct DiscImageEstimate {
    qint32 files = 0;
    qint32 directories = 0;
    qint64 dataBytes = 0;
    qint64 imageBytes = 0;

    bool operator==(const DiscImageEstimate&) const = default;
    QString toString() const;
};

} // namespace qb
