#pragma once

#include <QString>
#include <QStringList>

namespace qb {

// Paths inside archives are rooted at "/" and use "/" only. safeRelativePath is the
// one rule that keeps every extracted entry inside its target directory.
class ArchivePaths {
public:
    static QString normalize(const QString& path);
    static QString parent(const QString& path);
    static QString join(const QString& basePath, const QStringList& parts);
    // The entry name as a relative path without "." or empty segments; a rooted name
    // or one with a ".." segment throws InvalidArchiveException::forEntryPath. An
    // empty result means the entry names nothing and is skipped.
    static QString safeRelativePath(const QString& entryName);
    static QString toLocal(const QString& root, const QString& relativePath);
    static QString posixNormPath(const QString& path);
};

} // namespace qb
