#pragma once

#include "core/configuration/TomlValue.h"
#include "core/sync/SyncCategory.h"
#include "core/sync/SyncVersion.h"

#include <QStringList>
#include <optional>

namespace qb {

// One entry of a settings package: a value (missing for a tombstone) with its key,
// version and the category name as carried, which may be one this program does not know.
struct SyncPackageEntry {
    QString key;
    QString categoryName;
    SyncVersion version;
    bool deleted = false;
    std::optional<QStringList> platforms;
    TomlValue value;

    // Parsed from categoryName on every read; none for an unknown name.
    std::optional<SyncCategory> category() const;
    // A password entry's value is masked.
    QString toString() const;
    bool operator==(const SyncPackageEntry& other) const;
};

} // namespace qb
