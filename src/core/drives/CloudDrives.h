#pragma once

#include "core/drives/DriveEntry.h"

#include <QList>
#include <QString>
#include <functional>

namespace qb {

// The seam of the cloud scan.
struct CloudProbe {
    QString home;
    std::function<bool(const QString& path)> directoryExists;

    static const CloudProbe& defaults();
};

// Folders that the desktop sync clients keep in the home directory (Dropbox, the
// Nextcloud and ownCloud clients, MEGA, pCloud, OneDrive and Google Drive helpers).
// Only folders that exist are listed, in a fixed order.
class CloudDrives {
public:
    static QList<DriveEntry> enumerate();
    static QList<DriveEntry> enumerate(const CloudProbe& probe);
};

} // namespace qb
