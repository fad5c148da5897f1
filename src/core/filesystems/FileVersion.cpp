/*
 * Builds file versions from a listing entry or a local stamp and compares them by the finest facts
 * both sides hold.
 */
#include "core/filesystems/FileVersion.h"

#include "core/filesystems/FileEntry.h"

namespace qb {

bool FileVersion::sameAs(const FileVersion& now) const {
    if (stamp && now.stamp)
        return *stamp == *now.stamp;
    // Reached when either side lacks a stamp, so a stamped version against one made from an entry
    // is judged by size and time alone.
    if (!modified || !now.modified)
        return true;
    return size == now.size && *modified == *now.modified;
}

FileVersion FileVersion::of(const FileEntry& entry) {
    return FileVersion{entry.size, entry.modified, std::nullopt};
}

FileVersion FileVersion::of(const FileStamp& stamp) {
    // Nanoseconds are cut to whole milliseconds: 5 s and 1999999 ns give 5001. The stamp kept
    // beside it retains the full precision.
    const qint64 msecs = stamp.modifiedSeconds * 1000 + stamp.modifiedNanoseconds / 1000000;
    return FileVersion{stamp.length, QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC), stamp};
}

QString FileVersion::toString() const {
    QString text =
        QStringLiteral("FileVersion { Size = %1, Modified = %2")
            .arg(size)
            .arg(modified ? modified->toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("none"));
    // Nanoseconds are padded to nine digits, so 5 ns after second 12 reads 12.000000005, not 12.5.
    if (stamp)
        text += QStringLiteral(", Device = %1, Inode = %2, Changed = %3.%4")
                    .arg(stamp->device)
                    .arg(stamp->inode)
                    .arg(stamp->changedSeconds)
                    .arg(stamp->changedNanoseconds, 9, 10, QLatin1Char('0'));
    return text + QStringLiteral(" }");
}

} // namespace qb
