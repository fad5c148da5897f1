#pragma once

#include <QStringList>

namespace qb {

// Platform names ("macos", "windows", "linux"), the platforms an item is bound to, and
// the portable form of paths under the home folder ("~", "~/rest"), which travels
// between computers whatever their home folders are called.
class SyncPlatform {
public:
    // The running system.
    static QString current();
    static QString displayName(const QString& platform);
    // "macos" alone, or "windows" and "linux" together ("ctrl").
    static QStringList shortcutPlatforms(const QString& platform);
    static QString shortcutGroup(const QString& platform);
    static QString portablePath(const QString& path, const QString& homeDirectory, const QString& platform);
    static bool isPortable(const QString& path);
};

} // namespace qb
