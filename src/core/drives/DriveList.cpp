#include "core/drives/DriveList.h"

#include "core/drives/CloudDrives.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/ByteUnits.h"
#include "core/mounts/MountInfoProvider.h"
#include "core/mounts/MountTable.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace qb {

namespace {

const QString rootPath = QStringLiteral("/");

QByteArray readMountTable() {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool isDirectoryOnDisk(const QString& path) {
    struct stat status {};
    const QByteArray encoded = LocalPath::encode(path);
    return ::stat(encoded.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isUnder(const QString& path, const QString& directory) {
    return path == directory || path.startsWith(directory + QLatin1Char('/'));
}

// Removable media are mounted here by udisks and the desktop; they are always drives.
bool isRemovableMediaPath(const QString& mountPoint) {
    return mountPoint.startsWith(QStringLiteral("/media/")) ||
           mountPoint.startsWith(QStringLiteral("/run/media/"));
}

// Trees the system mounts for itself (firmware, boot, snaps, containers, per-file bind
// mounts); a real disk mounted there is not something the user opens as a drive.
bool isSystemTree(const QString& mountPoint) {
    static const QStringList trees = {
        QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev"),  QStringLiteral("/run"),
        QStringLiteral("/boot"), QStringLiteral("/efi"), QStringLiteral("/snap"), QStringLiteral("/var/lib"),
        QStringLiteral("/etc"),  QStringLiteral("/usr"), QStringLiteral("/tmp"),  QStringLiteral("/var/snap"),
    };
    return std::any_of(trees.begin(), trees.end(),
                       [&](const QString& tree) { return isUnder(mountPoint, tree); });
}

QString volumeNameOf(const QString& mountPoint) {
    const qsizetype slash = mountPoint.lastIndexOf(QLatin1Char('/'));
    const QString name = slash >= 0 ? mountPoint.mid(slash + 1) : mountPoint;
    return name.isEmpty() ? mountPoint : name;
}

} // namespace

const DriveProbe& DriveProbe::defaults() {
    static const DriveProbe probe{readMountTable, isDirectoryOnDisk, DriveList::diskUsage};
    return probe;
}

bool DriveList::isPseudoFileSystem(const QString& fileSystemType) {
    static const QSet<QString> types = {
        QStringLiteral("proc"),        QStringLiteral("sysfs"),         QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),     QStringLiteral("devtmpfs"),      QStringLiteral("devpts"),
        QStringLiteral("tmpfs"),       QStringLiteral("ramfs"),         QStringLiteral("mqueue"),
        QStringLiteral("debugfs"),     QStringLiteral("tracefs"),       QStringLiteral("securityfs"),
        QStringLiteral("pstore"),      QStringLiteral("bpf"),           QStringLiteral("configfs"),
        QStringLiteral("fusectl"),     QStringLiteral("hugetlbfs"),     QStringLiteral("autofs"),
        QStringLiteral("binfmt_misc"), QStringLiteral("efivarfs"),      QStringLiteral("overlay"),
        QStringLiteral("squashfs"),    QStringLiteral("nsfs"),          QStringLiteral("rpc_pipefs"),
        QStringLiteral("selinuxfs"),   QStringLiteral("nfsd"),          QStringLiteral("fuse.gvfsd-fuse"),
        QStringLiteral("fuse.portal"), QStringLiteral("fuse.lxcfs"),    QStringLiteral("shm"),
        QStringLiteral("aufs"),        QStringLiteral("fuse.snapfuse"),
    };
    return types.contains(fileSystemType.trimmed().toLower());
}

QList<DriveEntry> DriveList::enumerate() {
    QList<DriveEntry> drives = enumerateLocal(DriveProbe::defaults());
    drives.append(CloudDrives::enumerate());
    return drives;
}

QList<DriveEntry> DriveList::enumerateLocal(const DriveProbe& probe) {
    return localDrivesOf(
        MountInfoProvider::parseMountInfo(probe.mountTable ? probe.mountTable() : QByteArray()), probe);
}

QList<DriveEntry> DriveList::localDrivesOf(const QList<MountInfo>& mounts, const DriveProbe& probe) {
    // The last mount on a point is the one the user sees.
    QHash<QString, MountInfo> visible;
    QStringList order;
    for (const MountInfo& mount : mounts) {
        if (!visible.contains(mount.mountPoint))
            order.append(mount.mountPoint);
        visible.insert(mount.mountPoint, mount);
    }

    QList<DriveEntry> drives;
    QSet<QString> sourcesSeen;
    for (const QString& mountPoint : order) {
        const MountInfo& mount = visible[mountPoint];
        if (mountPoint == rootPath || isPseudoFileSystem(mount.fileSystemType))
            continue;
        const bool removable = isRemovableMediaPath(mountPoint);
        const bool network = MountTable::isNetworkType(mount.fileSystemType);
        const bool blockDevice = mount.source.startsWith(QStringLiteral("/dev/"));
        if (!removable && !network && !(blockDevice && !isSystemTree(mountPoint)))
            continue;
        if (!removable && isSystemTree(mountPoint))
            continue;
        if (probe.isDirectory && !probe.isDirectory(mountPoint))
            continue;
        DriveEntry drive;
        drive.path = mountPoint;
        drive.name = volumeNameOf(mountPoint);
        if (probe.diskUsage) {
            const DiskUsage usage = probe.diskUsage(mountPoint);
            drive.totalBytes = usage.totalBytes;
            drive.freeBytes = usage.freeBytes;
        }
        drives.append(drive);
    }
    std::stable_sort(drives.begin(), drives.end(), [](const DriveEntry& a, const DriveEntry& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });

    DriveEntry root;
    root.path = rootPath;
    root.name = rootPath;
    if (probe.diskUsage) {
        const DiskUsage usage = probe.diskUsage(rootPath);
        root.totalBytes = usage.totalBytes;
        root.freeBytes = usage.freeBytes;
    }
    drives.prepend(root);
    return drives;
}

QString DriveList::formatDriveSize(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    const double base = double(ByteUnits::kilo());
    double value = double(bytes);
    int unit = 0;
    while (value >= base && unit < 4) {
        value /= base;
        ++unit;
    }
    if (unit == 0)
        return QStringLiteral("%1 B").arg(qint64(value));
    // QString::number uses the C locale: a full stop and no grouping.
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', 1), QLatin1String(units[unit]));
}

DiskUsage DriveList::diskUsage(const QString& path) {
    if (path.isEmpty())
        return {};
    struct statvfs status {};
    const QByteArray encoded = LocalPath::encode(path);
    int result;
    do {
        result = ::statvfs(encoded.constData(), &status);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return {};
    const qint64 fragment = qint64(status.f_frsize ? status.f_frsize : status.f_bsize);
    return {qint64(status.f_blocks) * fragment, qint64(status.f_bavail) * fragment};
}

} // namespace qb
