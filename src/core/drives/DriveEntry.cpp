/*
 * Builds a one-line text of a drive's path, label, name, sizes and cloud flag; a size that could
 * not be read becomes an empty field, not 0.
 */
#include "core/drives/DriveEntry.h"

namespace qb {

namespace {

QString optionalText(const std::optional<qint64>& value) {
    return value ? QString::number(*value) : QString();
}

} // namespace

QString DriveEntry::toString() const {
    return QStringLiteral("DriveEntry { Path = %1, Label = %2, Name = %3, TotalBytes = %4, FreeBytes = %5, "
                          "IsCloud = %6 }")
        .arg(path, label, name, optionalText(totalBytes), optionalText(freeBytes),
             isCloud ? QStringLiteral("True") : QStringLiteral("False"));
}

} // namespace qb
