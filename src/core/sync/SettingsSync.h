#pragma once

#include "core/sync/SyncContext.h"
#include "core/sync/SyncPackage.h"
#include "core/sync/SyncPlan.h"
#include "core/sync/SyncState.h"

#include <QStringList>
#include <chrono>
#include <optional>

namespace qb {

class SettingsStore;

// The one way in for exporting, previewing and applying settings packages. Each call
// is one transaction under the settings store's write lock: read the settings, bring
// the sync state up to date with them, do the work, write what changed, release the
// lock (on every path out). Nothing is cached between calls. Blocking: callers run it
// off the UI thread.
class SettingsSync {
public:
    // The tables an import writes back; every other table stays as read under the lock.
    static const QStringList& sections();

    static SyncPackage exportPackage(SettingsStore& store, const QSet<SyncCategory>& categories,
                                     const SyncContext& context, const QString& appVersion,
                                     const QString& deviceName,
                                     std::optional<std::chrono::milliseconds> lockWait = std::nullopt);
    static SyncPlan plan(SettingsStore& store, const SyncPackage& package, const QSet<SyncCategory>& selected,
                         const SyncContext& context);
    // chosen come from an earlier plan of the same package; only those that still appear
    // with the same key and kind in a fresh plan under the lock are applied.
    static SyncApplyResult apply(SettingsStore& store, const SyncPackage& package,
                                 const QSet<SyncCategory>& selected, const QList<SyncChange>& chosen,
                                 const SyncContext& context);
    static void confirmPasswords(SettingsStore& store, const SyncApplyResult& result,
                                 const QList<SyncPasswordChange>& written, const QByteArray& secretKey,
                                 qint64 now);
    // A new state while there is no settings file (or an empty one).
    static SyncState loadState(const SettingsStore& store);
};

} // namespace qb
