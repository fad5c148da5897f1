#pragma once

#include "core/configuration/TomlValue.h"

namespace qb {

enum class FavoriteLocationType { Local = 0, Ftp = 1 };

// A favourite place: a local path, or a path on a saved connection.
struct FavoriteLocation {
    QString name;
    QString path;
    FavoriteLocationType locationType = FavoriteLocationType::Local;
    QString connectionName;

    static FavoriteLocation fromTable(const TomlTablePtr& table);
    TomlTablePtr toTable() const;

    bool operator==(const FavoriteLocation&) const = default;
};

} // namespace qb
