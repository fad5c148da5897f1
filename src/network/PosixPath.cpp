/*
 * Takes slash-separated paths apart and puts them together as plain strings. dirName and baseName
 * both cut at the last slash, so they agree on where the name begins. Neither they nor join call
 * normalize, so dots and repeated slashes in the input can remain in the output.
 */
#include "network/PosixPath.h"

namespace qb {

QString PosixPath::normalize(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral(".");
    QString prefix;
    if (path.startsWith(QLatin1Char('/'))) {
        // "//" and "//a" keep two slashes, while "///a" gets one.
        const bool twoSlashes =
            path == QLatin1String("//") ||
            (path.startsWith(QLatin1String("//")) && path.size() > 2 && path[2] != QLatin1Char('/'));
        prefix = twoSlashes ? QStringLiteral("//") : QStringLiteral("/");
    }
    const bool absolute = !prefix.isEmpty();
    QStringList segments;
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment != QLatin1String("..")) {
            segments.append(segment);
            continue;
        }
        // "a/../../b" drops a, then keeps the second ".." and gives "../b"; "/../b" gives "/b".
        if (segments.isEmpty()) {
            // Above the root there is nothing; a relative path keeps climbing.
            if (!absolute)
                segments.append(segment);
        } else if (segments.last() != QLatin1String("..")) {
            segments.removeLast();
        } else {
            // A kept ".." cannot cancel another, so "../.." stays as it is.
            segments.append(segment);
        }
    }
    const QString result = prefix + segments.join(QLatin1Char('/'));
    return result.isEmpty() ? QStringLiteral(".") : result;
}

QString PosixPath::dirName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    QString part = path.left(slash + 1);
    qsizetype end = part.size();
    // "a//b" gives "a", but "/b" leaves only the root slash, which must survive.
    while (end > 0 && part[end - 1] == QLatin1Char('/'))
        --end;
    return end == 0 ? part : part.left(end);
}

QString PosixPath::baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString PosixPath::join(const QString& basePath, const QStringList& parts) {
    QString result = basePath;
    for (const QString& part : parts) {
        // Joining "/a" with "b", "/c" and "d" gives "/c/d".
        if (part.startsWith(QLatin1Char('/')))
            result.clear();
        else if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')))
            result.append(QLatin1Char('/'));
        result.append(part);
    }
    return result;
}

} // namespace qb
