/*
 * Renders a probe as text, with its enums as numbers, and obtains one by handing the path and link
 * choice unchanged to UnixFileStatus::identify.
 */
#include "core/filesystems/FileSystemValues.h"

#include "core/filesystems/UnixFileStatus.h"

namespace qb {

QString FileProbe::toString() const {
    return QStringLiteral("FileProbe { Status = %1, Identity = %2, FileType = %3, LinkCount = %4 }")
        .arg(static_cast<int>(status))
        .arg(identity.toString())
        .arg(static_cast<int>(fileType))
        .arg(linkCount);
}

FileProbe FileProbe::of(const QString& path, bool followLinks) { return UnixFileStatus::identify(path, followLinks); }

} // namespace qb
