/*
 * Names the running platform, groups platforms for shortcuts and rewrites paths under the home
 * folder to start with "~". No state is kept. Apart from current(), which is fixed at build time,
 * the functions that depend on a platform take it as text and need not run on it.
 */
#include "core/sync/SyncPlatform.h"

namespace qb {

namespace {

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

QString withoutTrailingSeparators(QString text) {
    while (!text.isEmpty() && isSeparator(text.back()))
        text.chop(1);
    return text;
}

} // namespace

QString SyncPlatform::current() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString SyncPlatform::displayName(const QString& platform) {
    if (platform == QLatin1String("macos"))
        return QStringLiteral("macOS");
    if (platform == QLatin1String("windows"))
        return QStringLiteral("Windows");
    if (platform == QLatin1String("linux"))
        return QStringLiteral("Linux");
    return platform;
}

QStringList SyncPlatform::shortcutPlatforms(const QString& platform) {
    if (platform == QLatin1String("macos"))
        return {QStringLiteral("macos")};
    return {QStringLiteral("windows"), QStringLiteral("linux")};
}

QString SyncPlatform::shortcutGroup(const QString& platform) {
    return platform == QLatin1String("macos") ? QStringLiteral("macos") : QStringLiteral("ctrl");
}

QString SyncPlatform::portablePath(const QString& path, const QString& homeDirectory,
                                   const QString& platform) {
    const QString trimmed = path.trimmed();
    // Already in short form, so only the separators are unified: "~\docs" becomes "~/docs" on
    // every platform.
    if (trimmed == QLatin1String("~") ||
        (trimmed.size() > 1 && trimmed.at(0) == QLatin1Char('~') && isSeparator(trimmed.at(1)))) {
        QString portable = trimmed;
        return portable.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    // Makes "/home/u/" and "/home/u" equal. A home folder of separators alone becomes empty, and
    // no path is shortened.
    const QString home = withoutTrailingSeparators(homeDirectory);
    if (home.isEmpty())
        return trimmed;
    const bool windows = platform == QLatin1String("windows");
    const Qt::CaseSensitivity sensitivity = windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (QString::compare(withoutTrailingSeparators(trimmed), home, sensitivity) == 0)
        return QStringLiteral("~");
    // The character after the home part must be a separator, or "/home/u2" would match "/home/u".
    // With that 7-character home, "/home/u/a" has the required 9 characters, its separator is at
    // index 7, and the rest from index 8 gives "~/a".
    if (trimmed.size() >= home.size() + 2 && trimmed.startsWith(home, sensitivity)) {
        const QChar next = trimmed.at(home.size());
        if (next == QLatin1Char('/') || (windows && next == QLatin1Char('\\'))) {
            QString rest = trimmed.mid(home.size() + 1);
            // Done for Windows only, as a backslash can be part of a file name elsewhere.
            if (windows)
                rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
            return QStringLiteral("~/") + rest;
        }
    }
    return trimmed;
}

bool SyncPlatform::isPortable(const QString& path) {
    // Expects the output form of portablePath(): "~\docs" does not count until its separator is
    // turned.
    return path.isEmpty() || path == QLatin1String("~") || path.startsWith(QLatin1String("~/"));
}

} // namespace qb
