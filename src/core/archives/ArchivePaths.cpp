/*
 * Does its work on path text alone and never looks at the disk. normalize() turns input into a
 * rooted path through posixNormPath(), and parent() and join() build on it. Extraction names
 * follow another route: safeRelativePath() refuses ".." where normalize() would resolve it, and
 * toLocal() appends the relative path to a directory on disk.
 */
#include "core/archives/ArchivePaths.h"

#include "core/archives/ArchiveExceptions.h"

namespace qb {

namespace {

QString stripTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

QString ArchivePaths::posixNormPath(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral(".");
    int leading = 0;
    // POSIX gives exactly two leading slashes a meaning of their own, so "//a" keeps both, while
    // "/a" and "///a" start with one.
    if (path.startsWith(QLatin1Char('/')))
        leading = (path.startsWith(QLatin1String("//")) && !path.startsWith(QLatin1String("///"))) ? 2 : 1;
    QStringList collected;
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            // ".." is kept only when there is nothing to go up from in a relative path:
            // "a/../../b" gives "../b". In a rooted path it is dropped at the top, so "/../b"
            // gives "/b".
            if ((leading == 0 && collected.isEmpty()) ||
                (!collected.isEmpty() && collected.last() == QLatin1String("..")))
                collected.append(segment);
            else if (!collected.isEmpty())
                collected.removeLast();
            continue;
        }
        collected.append(segment);
    }
    const QString result = QString(leading, QLatin1Char('/')) + collected.join(QLatin1Char('/'));
    return result.isEmpty() ? QStringLiteral(".") : result;
}

QString ArchivePaths::normalize(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("/");
    QString result = posixNormPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (!result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    // "." and input such as "a/.." collapse to ".", which the prepended slash has turned into
    // "/.".
    if (result == QLatin1String("/."))
        result = QStringLiteral("/");
    return result;
}

QString ArchivePaths::parent(const QString& path) {
    const QString normalized = stripTrailingSlashes(normalize(path));
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    // The root has been stripped to an empty string, so no slash is found and the root is its own
    // parent.
    if (slash < 0)
        return QStringLiteral("/");
    const QString upToSlash = normalized.left(slash + 1);
    const QString stripped = stripTrailingSlashes(upToSlash);
    // "/a/b" is cut to "/a/" and then "/a"; "/a" is cut to "/", where stripping would leave
    // nothing, so the slash stays.
    const QString result = stripped.isEmpty() ? upToSlash : stripped;
    return result.isEmpty() ? QStringLiteral("/") : result;
}

QString ArchivePaths::join(const QString& basePath, const QStringList& parts) {
    QString built = normalize(basePath);
    for (QString part : parts) {
        if (part.isEmpty())
            continue;
        part.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // A leading slash does not restart the path at the root: "/a" joined with "/b/" and "c"
        // gives "/a/b/c".
        if (part.startsWith(QLatin1Char('/')) || part.endsWith(QLatin1Char('/'))) {
            while (part.startsWith(QLatin1Char('/')))
                part.remove(0, 1);
            part = stripTrailingSlashes(part);
        }
        if (!built.endsWith(QLatin1Char('/')))
            built.append(QLatin1Char('/'));
        built.append(part);
    }
    // Resolves any "." or ".." the parts brought in, and removes the slash left by a part made of
    // slashes alone.
    return normalize(built);
}

QString ArchivePaths::safeRelativePath(const QString& entryName) {
    // Backslashes are converted before the checks, so "\x" counts as rooted and "a\..\b" as
    // containing "..".
    const QString slashed = QString(entryName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (slashed.startsWith(QLatin1Char('/')))
        throw InvalidArchiveException::forEntryPath(entryName);
    QStringList kept;
    for (const QString& segment : slashed.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        // A NUL would cut the name short at the system call and land elsewhere.
        if (segment == QLatin1String("..") || segment.contains(QChar(0)))
            throw InvalidArchiveException::forEntryPath(entryName);
        kept.append(segment);
    }
    return kept.join(QLatin1Char('/'));
}

// Segments are appended as they stand, with no check for "..", so the relative path has to come
// from safeRelativePath().
QString ArchivePaths::toLocal(const QString& root, const QString& relativePath) {
    if (relativePath.isEmpty())
        return root;
    QString result = root;
    for (const QString& segment : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Avoids a double slash when the root is "/" or ends in one: "/" and "a/b" give "/a/b".
        if (!result.endsWith(QLatin1Char('/')))
            result.append(QLatin1Char('/'));
        result.append(segment);
    }
    return result;
}

} // namespace qb
