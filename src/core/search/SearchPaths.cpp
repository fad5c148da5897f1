/*
 * Works out a result's relative path by comparing strings alone, cutting the root and the
 * separator after it from the front of the path.
 */
#include "core/search/SearchPaths.h"

namespace qb {

QString SearchPaths::relative(const QString& rootPath, const QString& path, const QString& name,
                              QChar separator) {
    QString root = rootPath;
    while (root.endsWith(separator))
        root.chop(1);
    // A root of separators only, such as "/", was chopped to nothing and is restored.
    if (root.isEmpty())
        root = QString(separator);
    QString result;
    if (root == QString(separator)) {
        qsizetype i = 0;
        while (i < path.size() && path.at(i) == separator)
            ++i;
        result = path.mid(i);
    } else if (path.size() > root.size() && path.startsWith(root) && path.at(root.size()) == separator) {
        // The separator test keeps "/a/bc" from counting as below "/a/b".
        result = path.mid(root.size() + 1);
    } else {
        result = name;
    }
    if (separator == QLatin1Char('\\'))
        result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result.isEmpty() ? name : result;
}

} // namespace qb
