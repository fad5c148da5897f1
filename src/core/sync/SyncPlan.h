#pragma once

#include "core/sync/SyncChange.h"
#include "core/sync/SyncItem.h"
#include "core/sync/SyncPackage.h"
#include "core/sync/SyncState.h"

#include <QSet>
#include <optional>

namespace qb {

// What an incoming package would change here, judged entry by entry against the local
// items and the sync state: a change to show (added, updated, deleted, newer here), an
// adoption (the values agree; only the newer version is remembered) or a skip. apply()
// carries out the changes the user keeps; passwords never reach the settings, they
// come back as keychain writes that confirmPasswords() records once done. No I/O.
class SyncPlan {
public:
    struct Classification {
        bool changed = false;
        SyncChangeKind kind = SyncChangeKind::Added;
    };

    static SyncPlan create(const SyncPackage& package, const SyncState& state, const QList<SyncItem>& items,
                           const QSet<SyncCategory>& selected, const QString& platform,
                           const std::optional<QByteArray>& secretKey);
    // Changes state in memory; settings stay as they were.
    SyncApplyResult apply(const Settings& settings, SyncState& state, const QList<SyncChange>& chosen,
                          const QString& platform, const QString& homeDirectory, qint64 now) const;
    static void confirmPasswords(SyncState& state, const QList<SyncPasswordChange>& written,
                                 const QList<SyncPackageEntry>& adoptions, const QByteArray& secretKey,
                                 qint64 now);

    // In category order, package order within a category.
    const QList<SyncChange>& changes() const { return changes_; }
    const QList<SyncPackageEntry>& adoptions() const { return adoptions_; }
    const QList<SyncCategory>& skippedCategories() const { return skippedCategories_; }
    int otherPlatformCount() const { return otherPlatformCount_; }
    int unknownCount() const { return unknownCount_; }

    static Classification classify(const SyncPackageEntry& entry, SyncCategory category,
                                   const SyncStateEntry* stateEntry, const SyncItem* localItem,
                                   const std::optional<QByteArray>& secretKey);
    static bool sameValue(const SyncPackageEntry& entry, SyncCategory category, const SyncItem& localItem,
                          const std::optional<QByteArray>& secretKey);
    static bool isKnownKind(const QString& key, SyncCategory category);
    static int indexOf(SyncCategory category);
    static QString passwordConnectionName(const SyncChange& change, const Settings& settings);

private:
    QList<SyncChange> changes_;
    QList<SyncPackageEntry> adoptions_;
    QList<SyncCategory> skippedCategories_;
    int otherPlatformCount_ = 0;
    int unknownCount_ = 0;
};

} // namespace qb
