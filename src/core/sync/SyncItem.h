#pragma once

#include "core/configuration/TomlValue.h"
#include "core/sync/SyncCategory.h"

#include <QStringList>
#include <optional>

namespace qb {

// One independently versioned piece of the settings: its key, category and value, and
// the platforms it is bound to (none: every platform).
struct SyncItem {
    QString key;
    SyncCategory category = SyncCategory::Connections;
    TomlValue value;
    std::optional<QStringList> platforms;

    bool isSecret() const { return category == SyncCategory::Passwords; }
    // Values of the passwords category are masked.
    QString toString() const;
    bool operator==(const SyncItem& other) const;
};

// The text form of a record's value, with secrets masked; shared by the sync records.
QString syncValueText(const TomlValue& value, bool secret);
QString syncPlatformsText(const std::optional<QStringList>& platforms);

} // namespace qb
