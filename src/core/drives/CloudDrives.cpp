/*
 * Lists cloud folders by testing a fixed table of names under the home directory. The home path
 * and the directory test both come from a CloudProbe, so the scan itself touches no file system;
 * the default probe uses stat and is built once per process.
 */
#include "core/drives/CloudDrives.h"

#include "core/configuration/UserHome.h"
#include "core/filesystems/LocalPath.h"

#include <sys/stat.h>

namespace qb {

namespace {

bool isExistingDirectory(const QString& path) {
    struct stat status {};
    const QByteArray encoded = LocalPath::encode(path);
    // stat follows symbolic links, so a link to a directory counts as one.
    return ::stat(encoded.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

struct CloudFolder {
    const char* folder;
    const char* provider;
};

// The folders the Linux sync clients create by default, in the order shown.
constexpr CloudFolder cloudFolders[] = {
    {"Dropbox", "Dropbox"},   {"Google Drive", "Google Drive"}, {"GoogleDrive", "Google Drive"},
    {"OneDrive", "OneDrive"}, {"Nextcloud", "Nextcloud"},       {"ownCloud", "ownCloud"},
    {"MEGA", "MEGA"},         {"pCloudDrive", "pCloud"},        {"Yandex.Disk", "Yandex Disk"},
    {"Sync", "Sync.com"},
};

} // namespace

const CloudProbe& CloudProbe::defaults() {
    static const CloudProbe probe{UserHome::directory(), isExistingDirectory};
    return probe;
}

QList<DriveEntry> CloudDrives::enumerate() {
    return enumerate(CloudProbe::defaults());
}

QList<DriveEntry> CloudDrives::enumerate(const CloudProbe& probe) {
    QList<DriveEntry> drives;
    QString base = probe.home;
    // Trailing slashes go so that joined paths hold a single one. The root keeps its slash here
    // and is replaced by an empty base below, giving "/Dropbox" rather than "//Dropbox".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty() || !probe.directoryExists)
        return drives;
    for (const CloudFolder& folder : cloudFolders) {
        const QString path = (base == QStringLiteral("/") ? QString() : base) + QLatin1Char('/') +
                             QString::fromUtf8(folder.folder);
        // Each folder is tested by itself, so both Google Drive spellings, if present, give two
        // entries with the same label.
        if (!probe.directoryExists(path))
            continue;
        DriveEntry drive;
        drive.path = path;
        drive.label = QString::fromUtf8(folder.provider);
        drive.name = drive.label;
        drive.isCloud = true;
        drives.append(drive);
    }
    return drives;
}

} // namespace qb
