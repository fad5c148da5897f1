// Feeds arbitrary text as /proc/self/mountinfo to the mount table reader and to what
// is built on it: the innermost mount of a path, the drive list, the network flag and
// the URL that mounts a network volume again. Mount points and sources are written by
// whoever mounts something (FUSE file systems choose their own), so they are outside
// data. Besides crashes and sanitizer findings: a mount found for a path holds it, and
// the drive list starts with "/" and never shows a pseudo file system.

#include "FuzzSupport.h"

#include "core/drives/DriveList.h"
#include "core/mounts/MountInfoProvider.h"
#include "core/mounts/MountTable.h"
#include "core/mounts/NetworkMountUrl.h"

using namespace qb;
using qb::fuzz::require;

namespace {

bool holds(const QString& mountPoint, const QString& path) {
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = fuzz::bytesOf(data, size);
    const QList<MountInfo> mounts = MountInfoProvider::parseMountInfo(text);
    QStringList probes = {QStringLiteral("/"), QStringLiteral("/home/user/file"), QStringLiteral("/mnt"),
                          QStringLiteral("/media/usb/photos")};
    for (const MountInfo& mount : mounts) {
        require(!mount.mountPoint.isEmpty());
        probes.append(mount.mountPoint);
        probes.append(mount.mountPoint + QStringLiteral("/inside"));
        MountTable::isNetworkType(mount.fileSystemType);
        if (const auto url = NetworkMountUrl::fromSource(mount.source, mount.fileSystemType))
            require(!url->isEmpty());
    }
    for (const QString& path : probes) {
        const auto found = MountInfoProvider::find(mounts, path);
        if (found)
            require(holds(found->mountPoint, path));
    }

    MountTable table([&mounts](const QString& path) { return MountInfoProvider::find(mounts, path); });
    for (const QString& path : probes) {
        const auto point = table.mountPointOf(path);
        table.isNetworkPath(path);
        if (point)
            require(!point->isEmpty());
    }

    DriveProbe probe;
    probe.mountTable = [&text] { return text; };
    probe.isDirectory = [](const QString&) { return true; };
    probe.diskUsage = [](const QString&) { return DiskUsage{1 << 30, 1 << 20}; };
    const QList<DriveEntry> drives = DriveList::enumerateLocal(probe);
    require(!drives.isEmpty() && drives.first().path == QLatin1String("/"));
    for (qsizetype i = 1; i < drives.size(); ++i) {
        // The last mount on a point is the one the drive shows.
        const MountInfo* visible = nullptr;
        for (const MountInfo& mount : mounts)
            if (mount.mountPoint == drives[i].path)
                visible = &mount;
        require(visible != nullptr);
        require(!DriveList::isPseudoFileSystem(visible->fileSystemType));
        DriveList::formatDriveSize(drives[i].totalBytes.value_or(0));
    }
    return 0;
}
