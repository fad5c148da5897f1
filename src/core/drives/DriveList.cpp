/*
 * Turns the kernel's mount table into the drives shown to the user, and measures and formats their
 * sizes. A scan parses the table, keeps the last mount of each point, filters the points by type
 * and place, has the candidates checked on the blocking-work pool for a bounded time, and sorts
 * the answers by name behind "/". Scans and pool threads meet in a DriveChecks, whose mutex guards
 * the map of running checks and the result fields. A check that outlives its scan is found there
 * by the next scan using the same DriveChecks.
 */
#include "core/drives/DriveList.h"

#include "core/drives/CloudDrives.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/ByteUnits.h"
#include "core/mounts/MountInfoProvider.h"
#include "core/mounts/MountTable.h"
#include "core/scheduling/BlockingWorkPool.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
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

// A stat that fails for whatever reason reads as "not a directory", which drops the mount from the
// list unless it is "/".
bool isDirectoryOnDisk(const QString& path) {
    struct stat status {};
    const QByteArray encoded = LocalPath::encode(path);
    return ::stat(encoded.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The added slash makes the match end at a name boundary: "/dev" covers "/dev/shm" but not
// "/device".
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
    // "/mnt/data" gives "data"; a path ending in a slash has no last part, so the whole path
    // serves as the name.
    return name.isEmpty() ? mountPoint : name;
}

} // namespace

// One mount's answer, filled in by its checking thread.
struct DriveCheck {
    // Set under the DriveChecks mutex together with the other two fields, so a reader holding that
    // lock never sees half an answer.
    bool answered = false;
    bool isDirectory = true;
    DiskUsage usage;
};

// The checks still running, by mount point, and the signal of each answer.
class DriveChecks {
public:
    // Pool threads take this only after their probe has returned, so a mount that hangs never
    // holds up other scans through the lock.
    std::mutex mutex;
    std::condition_variable answered;
    // A mount point is in here from the start of its check until its answer; the entry is what
    // keeps a hung mount from taking a second thread.
    QHash<QString, std::shared_ptr<DriveCheck>> running;
};

std::shared_ptr<DriveChecks> makeDriveChecks() {
    return std::make_shared<DriveChecks>();
}

namespace {

// The check of a mount point that is still running, or a new one started on the
// blocking-work pool. Called with the lock held.
std::shared_ptr<DriveCheck> checkOf(const QString& mountPoint, const DriveProbe& probe,
                                    const std::shared_ptr<DriveChecks>& checks) {
    // A second scan joins the check already under way and waits for the same answer.
    if (const auto running = checks->running.constFind(mountPoint); running != checks->running.constEnd())
        return *running;
    auto check = std::make_shared<DriveCheck>();
    checks->running.insert(mountPoint, check);
    // Everything is captured by value: the scan may give up and return long before the probe does,
    // and the shared pointers keep the lock and the result alive until then.
    BlockingWorkPool::instance()->start(
        [checks, check, mountPoint, isDirectory = probe.isDirectory, diskUsage = probe.diskUsage] {
            // Stays true when there is no isDirectory or it throws, so trouble with the probe
            // keeps the drive in the list, just without sizes.
            bool directory = true;
            DiskUsage usage;
            try {
                if (isDirectory)
                    directory = isDirectory(mountPoint);
                if (directory && diskUsage)
                    usage = diskUsage(mountPoint);
            } catch (...) {
                // A probe that fails reads as a drive whose size is unknown.
            }
            // The answer is published and the running entry removed in one locked step, so a later
            // scan starts a fresh check instead of reusing an old answer. All waiters are woken
            // because several scans may share this check.
            std::lock_guard lock(checks->mutex);
            check->isDirectory = directory;
            check->usage = usage;
            check->answered = true;
            checks->running.remove(mountPoint);
            checks->answered.notify_all();
        });
    return check;
}

// Asks every mount point at once and waits at most the bound; those that have not
// answered by then come back without an answer.
QList<std::shared_ptr<DriveCheck>> checkAll(const QStringList& mountPoints, const DriveProbe& probe) {
    // A probe without its own DriveChecks gets one for this call alone, so its hung mounts are not
    // remembered by the next scan.
    const std::shared_ptr<DriveChecks> checks = probe.checks ? probe.checks : makeDriveChecks();
    QList<std::shared_ptr<DriveCheck>> started;
    // Held while the checks are started, as checkOf requires. A quick probe can publish only once
    // wait_for releases the lock, and wait_for tests its condition before sleeping, so no answer
    // is missed.
    std::unique_lock lock(checks->mutex);
    for (const QString& mountPoint : mountPoints)
        started.append(checkOf(mountPoint, probe, checks));
    // One bound for all mounts together: ten hung mounts still cost 1500 ms, not ten times that.
    checks->answered.wait_for(lock, DriveList::checkBound, [&] {
        return std::all_of(started.cbegin(), started.cend(),
                           [](const std::shared_ptr<DriveCheck>& check) { return check->answered; });
    });
    QList<std::shared_ptr<DriveCheck>> answers;
    // Read while the lock is still held, since late threads may yet write to their checks. Null
    // stands for no answer, and the order is that of mountPoints, so the caller can pair the two
    // lists by index.
    for (const std::shared_ptr<DriveCheck>& check : std::as_const(started))
        answers.append(check->answered ? std::make_shared<DriveCheck>(*check) : nullptr);
    return answers;
}

} // namespace

const DriveProbe& DriveProbe::defaults() {
    // Built once, so every scan through the default probe shares one DriveChecks; that is how a
    // hung mount is recognised from one scan to the next.
    static const DriveProbe probe{readMountTable, isDirectoryOnDisk, DriveList::diskUsage};
    return probe;
}

// Matches whole type names after trimming and lower-casing, so "fuse.portal" is listed while other
// fuse types, such as "fuse.sshfs", pass.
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
        // The hash has no order of its own, so the order in which points first appear is kept
        // beside it; it later decides between drives of equal name.
        if (!visible.contains(mount.mountPoint))
            order.append(mount.mountPoint);
        visible.insert(mount.mountPoint, mount);
    }

    // "/" is a candidate even when the table is empty or lacks it, so the list is never empty and
    // its first entry is known.
    QStringList candidates{rootPath};
    for (const QString& mountPoint : order) {
        const MountInfo& mount = visible[mountPoint];
        // The type test comes before the removable one, so a tmpfs under "/media/" is left out as
        // well.
        if (mountPoint == rootPath || isPseudoFileSystem(mount.fileSystemType))
            continue;
        const bool removable = isRemovableMediaPath(mountPoint);
        const bool network = MountTable::isNetworkType(mount.fileSystemType);
        const bool blockDevice = mount.source.startsWith(QStringLiteral("/dev/"));
        // A point must be removable media, a network mount or a block device outside the system
        // trees: "/dev/sdb1" on "/mnt/data" stays, the same device on "/boot/efi" goes.
        if (!removable && !network && !(blockDevice && !isSystemTree(mountPoint)))
            continue;
        // Network mounts inside a system tree are dropped too. Removable media are exempt because
        // "/run/media/..." itself lies under "/run".
        if (!removable && isSystemTree(mountPoint))
            continue;
        candidates.append(mountPoint);
    }

    QList<std::shared_ptr<DriveCheck>> answers;
    // With neither function there is nothing to ask: answers stays empty, and every candidate is
    // listed as available without sizes.
    if (probe.isDirectory || probe.diskUsage)
        answers = checkAll(candidates, probe);
    QList<DriveEntry> drives;
    for (qsizetype index = 0; index < candidates.size(); ++index) {
        const QString& mountPoint = candidates[index];
        DriveEntry drive;
        drive.path = mountPoint;
        drive.name = mountPoint == rootPath ? rootPath : volumeNameOf(mountPoint);
        if (const auto mount = visible.constFind(mountPoint); mount != visible.cend())
            drive.isNetwork = MountTable::isNetworkType(mount->fileSystemType);
        if (!answers.isEmpty()) {
            if (const std::shared_ptr<DriveCheck>& answer = answers[index]) {
                // "/" is always offered; elsewhere file bind mounts are not drives.
                if (!answer->isDirectory && mountPoint != rootPath)
                    continue;
                drive.totalBytes = answer->usage.totalBytes;
                drive.freeBytes = answer->usage.freeBytes;
            } else {
                // No answer within the bound: the drive keeps the name and network flag taken from
                // the table, and its sizes stay absent.
                drive.isAvailable = false;
            }
        }
        drives.append(drive);
    }
    // Taken out so that sorting cannot move it. It is sure to be the first entry, because the loop
    // above never skips "/".
    DriveEntry root = drives.takeFirst();
    // Names that differ only in case compare equal and, the sort being stable, stay in mount-table
    // order.
    std::stable_sort(drives.begin(), drives.end(), [](const DriveEntry& a, const DriveEntry& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });

    drives.prepend(root);
    return drives;
}

QString DriveList::formatDriveSize(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    const double base = double(ByteUnits::kilo());
    double value = double(bytes);
    int unit = 0;
    // With a base of 1024, 1536 is divided once and gives 1.5 with unit 1, "1.5 KB". The limit of
    // 4 keeps the index inside units, so larger values simply grow in TB.
    while (value >= base && unit < 4) {
        value /= base;
        ++unit;
    }
    if (unit == 0)
        return QStringLiteral("%1 B").arg(qint64(value));
    // No grouping; the separator is the interface language's.
    return QStringLiteral("%1 %2").arg(ByteUnits::formatDecimal(value, 1), QLatin1String(units[unit]));
}

DiskUsage DriveList::diskUsage(const QString& path) {
    if (path.isEmpty())
        return {};
    struct statvfs status {};
    const QByteArray encoded = LocalPath::encode(path);
    int result;
    // statvfs may be interrupted by a signal before it has an answer; only that failure is tried
    // again.
    do {
        result = ::statvfs(encoded.constData(), &status);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return {};
    // statvfs counts blocks in units of f_frsize; f_bsize stands in where the file system reports
    // that as 0.
    const qint64 fragment = qint64(status.f_frsize ? status.f_frsize : status.f_bsize);
    // The counts are unsigned, so they are compared before subtracting to avoid wrapping round.
    // With 1000 blocks free, 800 available and fragments of 4096 bytes, 200 blocks or 819200 bytes
    // are reserved.
    const qint64 reserved = status.f_bfree > status.f_bavail ? qint64(status.f_bfree - status.f_bavail) : 0;
    return {qint64(status.f_blocks) * fragment, qint64(status.f_bavail) * fragment, reserved * fragment};
}

} // namespace qb
