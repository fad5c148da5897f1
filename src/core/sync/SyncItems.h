#pragma once

#include "core/configuration/Settings.h"
#include "core/sync/SyncItem.h"
#include "core/sync/SyncPackageEntry.h"

#include <QHash>
#include <QList>
#include <optional>

namespace qb {

// Saved connection name (as saved) to its password, as read from the keychain.
using SyncPasswords = QHash<QString, QString>;

struct SyncSettingTarget {
    bool accepted = false;
    QString section;
    QString name;
};

struct SyncFavoriteDescription {
    bool ok = false;
    QString key;
    TomlValue value;
    std::optional<QStringList> platforms;
};

// The translation between Settings and sync items: which pieces of the settings travel,
// under which keys, and how incoming entries are written back. Pure functions over the
// values passed in; no file, lock, clock or keychain.
class SyncItems {
public:
    // The program settings that travel, in export order.
    static const QStringList& generalKeys();
    static const QStringList& panelKeys();
    // Travel only inside the font item.
    static const QStringList& fontKeys();
    // Never travel and are never accepted.
    static const QStringList& excludedGeneralKeys();

    // Without passwords no password items are made.
    static QList<SyncItem> fromSettings(const Settings& settings, const QString& platform,
                                        const QString& homeDirectory,
                                        const std::optional<SyncPasswords>& passwords);
    // A new Settings with the entries written in; the one passed in stays as it was.
    // Platforms are not checked here: keeping other systems' entries out is the plan's task.
    static Settings apply(const Settings& settings, const QList<SyncPackageEntry>& entries,
                          const QString& platform, const QString& homeDirectory);
    static SyncSettingTarget settingTarget(const QString& entryKey);
    static SyncFavoriteDescription describeFavorite(const FavoriteLocation& favorite, const QString& platform,
                                                    const QString& homeDirectory);
    static TomlTablePtr portableKeyPath(const TomlTablePtr& table, const QString& platform,
                                        const QString& homeDirectory);
};

} // namespace qb
