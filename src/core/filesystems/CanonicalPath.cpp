/*
 * Brings paths to an absolute form and resolves links as far as the path exists, for comparing
 * places that may not exist yet. resolve folds the text with fullPath, then uses split to climb
 * until tryResolveExisting succeeds, and puts the missing names back.
 */
#include "core/filesystems/CanonicalPath.h"

#include "core/Exception.h"
#include "core/filesystems/LibC.h"
#include "core/filesystems/LocalPath.h"

#include <QDir>
#include <QStringList>
#include <climits>

namespace qb {

std::optional<QString> CanonicalPath::fullPath(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0)))
        return std::nullopt;
    QString absolute = path;
    if (!absolute.startsWith(QLatin1Char('/'))) {
        QString cwd = QDir::currentPath();
        absolute = cwd + QLatin1Char('/') + path;
    }
    QStringList parts;
    for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // Folded as text, before links are looked at; at the root it has no effect, so "/../a"
        // becomes "/a".
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    QString result = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    // PATH_MAX includes the terminating null and counts bytes, hence the encoded size and the
    // ">=".
    if (LocalPath::encode(result).size() >= PATH_MAX)
        return std::nullopt;
    return result;
}

std::optional<QString> CanonicalPath::tryResolveExisting(const QString& path) { return LibC::realPath(path); }

QString CanonicalPath::resolve(const QString& path) {
    const auto full = fullPath(path);
    if (!full)
        return path;
    QString current = *full;
    QStringList missing;
    for (;;) {
        if (auto resolved = tryResolveExisting(current)) {
            QString result = *resolved;
            // Names were collected from the end upwards, so they are joined in reverse: for
            // "/home/u/new/x" with only "/home/u" existing, missing is "x", "new".
            for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
                if (!result.endsWith(QLatin1Char('/')))
                    result += QLatin1Char('/');
                result += *it;
            }
            return result;
        }
        // "/" has no directory part, which ends the climb if even the root cannot be resolved.
        const auto [directory, name] = split(current);
        if (!directory)
            return *full;
        missing.append(name);
        current = *directory;
    }
}

bool CanonicalPath::isInside(const QString& ancestor, const QString& path) {
    QString prefix = ancestor;
    // The closing slash keeps "/a/bc" from counting as inside "/a/b".
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    // Without this "/" would count as inside itself, as its prefix is also "/".
    if (PathCase::equal(ancestor, path))
        return false;
    return PathCase::startsWith(path, prefix);
}

std::pair<std::optional<QString>, QString> CanonicalPath::split(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {std::nullopt, trimmed};
    const QString name = trimmed.mid(slash + 1);
    const QString directory = slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
    if (name.isEmpty() || directory.isEmpty())
        return {std::nullopt, name};
    return {directory, name};
}

} // namespace qb
