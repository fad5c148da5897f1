#pragma once

#include "core/sync/SyncCategory.h"
#include "core/sync/SyncItems.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <optional>

namespace qb {

// What the core cannot know by itself for one sync operation: the platform, the home
// folder, the time, and what was read from the keychain. Passwords take part only when
// both the passwords and the sync key are present, so an unread keychain never marks a
// password deleted.
struct SyncContext {
    QString platform;
    QString homeDirectory;
    qint64 now = 0;
    std::optional<SyncPasswords> passwords;
    std::optional<QByteArray> secretKey;
    std::optional<QStringList> unreadablePasswords;

    QSet<SyncCategory> observed() const;
    // The password keys of connections whose stored password was not obtained.
    QSet<QString> unread() const;
    // Passwords and the key's bytes are never shown.
    QString toString() const;
    bool operator==(const SyncContext&) const = default;
};

} // namespace qb
