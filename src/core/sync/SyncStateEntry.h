#pragma once

#include "core/sync/SyncCategory.h"
#include "core/sync/SyncVersion.h"

#include <QStringList>
#include <optional>

namespace qb {

// What this computer last recorded for one sync key: the version, the fingerprint of
// the value (empty for a tombstone) and the item's platforms.
struct SyncStateEntry {
    SyncCategory category = SyncCategory::Connections;
    SyncVersion version;
    bool deleted = false;
    QString fingerprint;
    std::optional<QStringList> platforms;

    bool operator==(const SyncStateEntry&) const = default;
};

} // namespace qb
