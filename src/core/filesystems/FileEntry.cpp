/*
 * Derives the extension, equality, hash and text form of a FileEntry. Equality and the hash read
 * the same eleven fields, and both reduce the modification time to an instant, so that equal
 * entries hash alike in hashed containers. A field added to one of them has to be considered for
 * the other.
 */
#include "core/filesystems/FileEntry.h"

#include <QHashFunctions>

namespace qb {

QString FileEntry::extension() const {
    if (isDir())
        return {};
    // The last dot decides, so "a.tar.gz" gives ".gz" and "name." gives ".".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    // Looks for a character other than a dot before the last one. In "..a.TXT" the last dot is at
    // 3 and the "a" at 2 ends the search, giving ".txt".
    bool onlyDotsBefore = true;
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.')) {
            onlyDotsBefore = false;
            break;
        }
    }
    if (onlyDotsBefore)
        return {};
    return name.mid(dot).toLower();
}

namespace {

// Absent, invalid and valid times are three distinct states; two absent or two invalid times are
// equal, and valid ones compare by milliseconds since the epoch, whatever their time zones.
bool sameInstant(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (a->isValid() != b->isValid())
        return false;
    return !a->isValid() || a->toMSecsSinceEpoch() == b->toMSecsSinceEpoch();
}

QString optionalText(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }

} // namespace

bool FileEntry::operator==(const FileEntry& other) const {
    return name == other.name && path == other.path && size == other.size && sameInstant(modified, other.modified) &&
           fileType == other.fileType && permissions == other.permissions && owner == other.owner &&
           group == other.group && isHidden == other.isHidden && linkTarget == other.linkTarget &&
           targetIsDir == other.targetIsDir;
}

QString FileEntry::toString() const {
    // An invalid time prints as null just like an absent one, although equality keeps the two
    // apart.
    const QString when = modified && modified->isValid() ? modified->toString(Qt::ISODateWithMs) : QStringLiteral("null");
    return QStringLiteral("FileEntry { Name = %1, Path = %2, Size = %3, Modified = %4, FileType = %5, "
                          "Permissions = %6, Owner = %7, Group = %8, IsHidden = %9, LinkTarget = %10, "
                          "TargetIsDir = %11, IsDir = %12, Extension = %13 }")
        .arg(name, path, QString::number(size), when, QString::number(static_cast<int>(fileType)), permissions,
             owner, group, isHidden ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(optionalText(linkTarget), targetIsDir ? QStringLiteral("true") : QStringLiteral("false"),
             isDir() ? QStringLiteral("true") : QStringLiteral("false"), extension());
}

size_t qHash(const FileEntry& e, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, e.name);
    seed = combine(seed, e.path);
    seed = combine(seed, e.size);
    // Hashes the instant, as sameInstant compares it. Absent and invalid times share -1, a
    // collision that equality resolves.
    seed = combine(seed, e.modified && e.modified->isValid() ? e.modified->toMSecsSinceEpoch() : qint64(-1));
    seed = combine(seed, static_cast<int>(e.fileType));
    seed = combine(seed, e.permissions);
    seed = combine(seed, e.owner);
    seed = combine(seed, e.group);
    seed = combine(seed, e.isHidden);
    seed = combine(seed, e.linkTarget.value_or(QString()));
    seed = combine(seed, e.targetIsDir);
    return seed;
}

} // namespace qb
