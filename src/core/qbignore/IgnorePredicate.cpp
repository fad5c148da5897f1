/*
 * Builds a function that tells whether a full path is left out by ignore rules. The matcher is
 * made once from the patterns; each call of the predicate then reduces its path to one relative to
 * the root, turns the separators into "/" and asks the matcher. The overload taking a file system
 * only supplies its separator.
 */
#include "core/qbignore/IgnorePredicate.h"

#include "core/Exception.h"
#include "core/filesystems/IFileSystem.h"
#include "core/qbignore/GitignoreMatcher.h"

namespace qb {

namespace {

QString trimTrailing(QString text, QChar separator) {
    while (text.endsWith(separator))
        text.chop(1);
    return text;
}

} // namespace

PathPredicate IgnorePredicate::build(const IFileSystem* fileSystem, const QString& rootPath,
                                     const QStringList& patterns) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    return build(rootPath, patterns, fileSystem->separator());
}

PathPredicate IgnorePredicate::build(const QString& rootPath, const QStringList& patterns, QChar separator) {
    if (rootPath.isNull())
        throw ArgumentNullException(QStringLiteral("rootPath"));
    // The predicate holds the matcher through a shared pointer, so it outlives this call.
    auto matcher = std::make_shared<const GitignoreMatcher>(patterns);
    return makePathPredicate([matcher, rootPath, separator](const QString& path) {
        QString relative = relativePath(rootPath, path, separator);
        if (relative.isEmpty())
            return false;
        if (separator != QLatin1Char('/'))
            relative.replace(separator, QLatin1Char('/'));
        return matcher->matches(relative) || matcher->matches(relative + QLatin1Char('/'));
    });
}

QString IgnorePredicate::relativePath(const QString& rootPath, const QString& path, QChar separator) {
    // A root of "/" trims to an empty string and the prefix below becomes "/" again, so "/a" gives
    // "a".
    const QString root = trimTrailing(rootPath, separator);
    const QString full = trimTrailing(path, separator);
    if (full == root)
        return {};
    // With the separator included, the root "/a/b" does not claim "/a/bc".
    const QString prefix = root + separator;
    if (full.startsWith(prefix))
        return full.mid(prefix.size());
    QString slashed = full;
    if (separator != QLatin1Char('/'))
        slashed.replace(separator, QLatin1Char('/'));
    while (slashed.endsWith(QLatin1Char('/')))
        slashed.chop(1);
    return slashed.mid(slashed.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace qb
