#pragma once

#include "core/configuration/TomlValue.h"
#include "core/sync/SyncCategory.h"
#include "core/sync/SyncItem.h"
#include "core/sync/SyncPackageEntry.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>
#include <optional>

namespace qb {

class SyncState;

// The unit settings sync moves between computers: versioned entries plus where and when
// they were made. Its TOML text is what a .qbsync file encrypts and what paired
// computers exchange. Not changed after it is built or parsed.
class SyncPackage {
public:
    int format = 1;
    QString appVersion;
    QString deviceId;
    QString deviceName;
    QString platform;
    QDateTime exportedAt = minimumTime();
    QStringList categories;
    QList<SyncPackageEntry> entries;

    static QDateTime minimumTime();

    // Live entries of the items in item order, then tombstones of the state by key.
    static SyncPackage create(const SyncState& state, const QList<SyncItem>& items,
                              const QSet<SyncCategory>& categories, const QString& appVersion,
                              const QString& deviceName, const QString& platform,
                              const QDateTime& exportedAt);
    QString toToml() const;
    // SyncFileException: Damaged for bad TOML or a format below 1, NewerFormat above 1.
    // Malformed entries are left out.
    static SyncPackage parse(const QString& toml);
    bool contains(SyncCategory category) const;

    // The non-empty strings of an array; none when there are none.
    static std::optional<QStringList> platformsOf(const TomlValue& value);
    static TomlArrayPtr arrayOf(const QStringList& names);
};

} // namespace qb
