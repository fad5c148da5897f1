/*
 * Renders the format records as readable text, each record including the text of the records it
 * holds.
 */
#include "core/volumes/VolumeFormatInfo.h"

#include <QStringList>

namespace qb {

QString VolumeFormatFileSystem::toString() const {
    QStringList sizes;
    for (int size : allocationUnitSizes)
        sizes << QString::number(size);
    // All values go into one arg() call, so a "%1" inside a name is not replaced by a later value.
    return QStringLiteral("VolumeFormatFileSystem { Id = %1, Name = %2, AllocationUnitSizes = [%3] }")
        .arg(id, name, sizes.join(QStringLiteral(", ")));
}

QString VolumeFormatInfo::toString() const {
    QStringList systems;
    for (const auto& system : fileSystems)
        systems << system.toString();
    // Works on a copy: the unprintable separator becomes "|" in the text while the identity itself
    // stays comparable.
    QString identityText = identity;
    identityText.replace(volumeIdentitySeparator, QLatin1Char('|'));
    return QStringLiteral("VolumeFormatInfo { MountPoint = %1, Name = %2, Identity = %3, SizeBytes = %4, "
                          "FileSystems = [%5] }")
        .arg(mountPoint, name, identityText, sizeBytes ? QString::number(*sizeBytes) : QString(),
             systems.join(QStringLiteral(", ")));
}

// An unset allocation unit size leaves its place empty.
QString VolumeFormatRequest::toString() const {
    return QStringLiteral("VolumeFormatRequest { Volume = %1, FileSystemId = %2, Label = %3, "
                          "AllocationUnitSize = %4 }")
        .arg(volume.toString(), fileSystemId, label,
             allocationUnitSize ? QString::number(*allocationUnitSize) : QString());
}

} // namespace qb
