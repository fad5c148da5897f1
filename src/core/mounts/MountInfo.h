#pragma once

#include <QString>

namespace qb {

// One mounted volume: where it is mounted, its file-system type and what was mounted.
struct MountInfo {
    QString mountPoint;
    QString fileSystemType;
    QString source;

    bool operator==(const MountInfo&) const = default;
    QString toString() const {
        return QStringLiteral("MountInfo { MountPoint = %1, FileSystemType = %2, Source = %3 }")
            .arg(mountPoint, fileSystemType, source);
    }
};

} // namespace qb
