#pragma once

#include "core/drives/DriveEntry.h"

#include <QList>
#include <QString>

namespace qb {

// One shared root of file sharing: the name a paired computer uses for it in shared
// paths ("/" + id), the name it shows, and the local directory behind it. A drive keeps
// its id across starts: "root" for "/", else "disk_" and 16 hexadecimal digits of the
// SHA-256 of its path.
struct LanFileRoot {
    QString id;
    QString name;
    QString localPath;

    // The machine's drives as roots, "/" always among them and first when the drive
    // list leaves it out.
    static QList<LanFileRoot> localDrives();
    static QList<LanFileRoot> fromDrives(const QList<DriveEntry>& drives);
    static LanFileRoot ofDrive(const DriveEntry& drive);

    bool operator==(const LanFileRoot&) const = default;
    QString toString() const;
};

} // namespace qb
