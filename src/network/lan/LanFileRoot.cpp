/*
 * Turns the machine's drives into the roots that file sharing offers, with ofDrive() deriving id,
 * name and local path from one drive and fromDrives() making sure that "/" is on the list.
 */
#include "network/lan/LanFileRoot.h"

#include "core/drives/DriveList.h"

#include <QCryptographicHash>

namespace qb {

namespace {

const QString rootPath = QStringLiteral("/");
const QString rootId = QStringLiteral("root");

} // namespace

QList<LanFileRoot> LanFileRoot::localDrives() {
    return fromDrives(DriveList::enumerate());
}

QList<LanFileRoot> LanFileRoot::fromDrives(const QList<DriveEntry>& drives) {
    QList<LanFileRoot> roots;
    // Looked for first, so a list that already holds "/" does not get a second root with the same
    // id.
    const bool hasRoot = std::any_of(drives.begin(), drives.end(),
                                     [](const DriveEntry& drive) { return drive.path == rootPath; });
    if (!hasRoot)
        roots.append(LanFileRoot{rootId, rootId, rootPath});
    for (const DriveEntry& drive : drives)
        roots.append(ofDrive(drive));
    return roots;
}

LanFileRoot LanFileRoot::ofDrive(const DriveEntry& drive) {
    LanFileRoot root;
    root.id = drive.path == rootPath
                  ? rootId
                  : QStringLiteral("disk_") +
                        QString::fromLatin1(
                            QCryptographicHash::hash(drive.path.toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(16));
    // A drive without a name, or named "/", is shown under its id.
    root.name = drive.name.isEmpty() || drive.name == rootPath ? root.id : drive.name;
    // A separator in the name would read as a path step: "Data/Old" becomes "Data_Old".
    root.name.replace(QLatin1Char('/'), QLatin1Char('_'));
    root.name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    root.localPath = drive.path;
    return root;
}

QString LanFileRoot::toString() const {
    return QStringLiteral("LanFileRoot { Id = %1, Name = %2, LocalPath = %3 }").arg(id, name, localPath);
}

} // namespace qb
