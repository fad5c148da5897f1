#pragma once

#include "core/drives/DriveEntry.h"
#include "core/mounts/MountInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

// The volume size and the space available to the user; both absent when unreadable.
// Reserved is the free space kept for the superuser (f_bfree - f_bavail), which df
// counts neither as used nor as available.
struct DiskUsage {
    std::optional<qint64> totalBytes;
    std::optional<qint64> freeBytes;
    std::optional<qint64> reservedBytes;

    bool operator==(const DiskUsage&) const = default;
};

class DriveChecks;
std::shared_ptr<DriveChecks> makeDriveChecks();

// The file-system seam of the local drive scan, so that tests can hand in a mount
// table of their own.
struct DriveProbe {
    // The text of the kernel's mount table (/proc/self/mountinfo).
    std::function<QByteArray()> mountTable;
    // True for an existing directory (following links); file bind mounts are not drives.
    std::function<bool(const QString& path)> isDirectory;
    std::function<DiskUsage(const QString& path)> diskUsage;
    // The checks of this probe still waiting for a mount, shared by its copies: a mount
    // whose check has not answered is not asked again until it does.
    std::shared_ptr<DriveChecks> checks = makeDriveChecks();

    static const DriveProbe& defaults();
};

// The drives offered to the user. On Linux these are "/" first, then the mounts a user
// would call a drive: volumes of real block devices outside the system's own trees,
// network mounts, and removable media under /media and /run/media; pseudo and
// container file systems (proc, sysfs, cgroup, overlay, tmpfs, squashfs...) never
// appear. Then the cloud folders of the home directory. Scans never throw for
// file-system trouble; they list less.
// Each mount is checked (is it a directory, how full is it) on a blocking-work thread
// of its own, and the scan waits at most checkBound for all of them: a hung network
// mount holds one thread until it answers, and meanwhile every scan lists it as
// unavailable without asking it again, beside "/" and the drives that answered.
class DriveList {
public:
    static constexpr std::chrono::milliseconds checkBound{1500};

    static QList<DriveEntry> enumerate();
    static QList<DriveEntry> enumerateLocal(const DriveProbe& probe);
    // The drive candidates among parsed mount-table entries, in the order shown.
    static QList<DriveEntry> localDrivesOf(const QList<MountInfo>& mounts, const DriveProbe& probe);
    // True for file-system types that never hold a user's drive.
    static bool isPseudoFileSystem(const QString& fileSystemType);

    // "0 B", "1023 B", "1.5 KB" ... "1500.0 TB" with the base of ByteUnits::kilo().
    static QString formatDriveSize(qint64 bytes);
    static DiskUsage diskUsage(const QString& path);
};

} // namespace qb
