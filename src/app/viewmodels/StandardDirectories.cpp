#include "app/viewmodels/StandardDirectories.h"

#include <QDir>
#include <QStandardPaths>

namespace qb {

StandardDirectories StandardDirectories::resolve(const QString& home) {
    // The system names only count for the user's own home; a home given for another
    // place (tests, a different account) gets the plain English folder names.
    const bool ownHome = QDir::cleanPath(home) == QDir::cleanPath(QDir::homePath());
    auto located = [&](QStandardPaths::StandardLocation location, const QString& fallback) {
        if (ownHome) {
            const QString path = QStandardPaths::writableLocation(location);
            if (!path.isEmpty() && QDir::cleanPath(path) != QDir::cleanPath(home))
                return path;
        }
        return QDir(home).filePath(fallback);
    };
    return {home, located(QStandardPaths::DownloadLocation, QStringLiteral("Downloads")),
            located(QStandardPaths::DesktopLocation, QStringLiteral("Desktop"))};
}

} // namespace qb
