#pragma once

#include "core/configuration/Settings.h"
#include "core/sync/SyncCategory.h"
#include "core/sync/SyncPackageEntry.h"

#include <QList>
#include <QPair>
#include <QStringList>

namespace qb {

enum class SyncChangeKind {
    Added = 0,
    Updated = 1,
    Deleted = 2,
    // The values differ but this computer changed the item later; applying it anyway is allowed.
    LocalNewer = 3,
};

// What one incoming entry would change here; localValue is missing when there is no
// local item of the key.
struct SyncChange {
    SyncPackageEntry incoming;
    SyncChangeKind kind = SyncChangeKind::Added;
    SyncCategory category = SyncCategory::Connections;
    TomlValue localValue;

    bool selectedByDefault() const { return kind != SyncChangeKind::LocalNewer; }
    const QString& key() const { return incoming.key; }
    QString toString() const;
    bool operator==(const SyncChange& other) const;
};

// A keychain write the caller carries out; an empty password removes the stored one.
struct SyncPasswordChange {
    QString connectionName;
    QString password;
    SyncPackageEntry entry;
    bool forced = false;

    // The password is masked.
    QString toString() const;
    bool operator==(const SyncPasswordChange&) const = default;
};

struct SyncApplyResult {
    Settings settings = Settings::defaults();
    QList<SyncPasswordChange> passwords;
    QStringList removedConnectionNames;
    QList<QPair<QString, QString>> renamedConnections;
    int appliedCount = 0;
    QList<SyncPackageEntry> passwordAdoptions;
};

} // namespace qb
