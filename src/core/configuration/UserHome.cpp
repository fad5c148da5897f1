/*
 * Finds the home directory and puts it in place of a leading "~" in a path.
 */
#include "core/configuration/UserHome.h"

#include <QDir>

namespace qb {

QString UserHome::expand(const QString& path, const QString& home) {
    if (path == QLatin1String("~"))
        return home;
    // Only "~" before a slash or backslash counts, so "~bob/x" comes back unchanged.
    if (path.size() >= 2 && path.at(0) == QLatin1Char('~') &&
        (path.at(1) == QLatin1Char('/') || path.at(1) == QLatin1Char('\\'))) {
        const QString rest = path.mid(2);
        if (rest.isEmpty())
            return home;
        // Avoids a doubled separator: home "/" and "~/x" give "/x".
        if (home.endsWith(QLatin1Char('/')) || home.endsWith(QLatin1Char('\\')))
            return home + rest;
        return home + QLatin1Char('/') + rest;
    }
    return path;
}

QString UserHome::directory() {
    return QDir::homePath();
}

} // namespace qb
