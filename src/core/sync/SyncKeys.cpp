/*
 * Splits keys at their first slash and builds new ones from folded names, so that exporting and
 * applying agree on the spelling.
 */
#include "core/sync/SyncKeys.h"

#include "core/sync/SyncPlatform.h"

namespace qb {

QString SyncKeys::kindOf(const QString& key) {
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    return slash < 0 ? key : key.left(slash);
}

// Later slashes stay in the id: "setting/general/theme" gives "general/theme". Without a slash the
// id is empty.
QString SyncKeys::idOf(const QString& key) {
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString(QLatin1String("")) : key.mid(slash + 1);
}

QString SyncKeys::nameKey(const QString& name) {
    return name.trimmed().toLower();
}

QString SyncKeys::connectionKey(const QString& name) {
    return QStringLiteral("connection/") + nameKey(name);
}

QString SyncKeys::passwordKey(const QString& name) {
    return QStringLiteral("password/") + nameKey(name);
}

QString SyncKeys::shortcutsKey(const QString& platform) {
    return QStringLiteral("shortcuts/") + SyncPlatform::shortcutGroup(platform);
}

} // namespace qb
