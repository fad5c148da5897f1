#pragma once

#include "core/configuration/TomlValue.h"

#include <QMap>

namespace qb {

// The "shortcuts" section: the user's gesture for each action id that differs from its
// default; an empty text means the user removed the shortcut.
struct ShortcutSettings {
    QMap<QString, QString> gestures;

    static ShortcutSettings fromTable(const TomlTablePtr& table);
    // Rewrites the whole table in ordinal order of the action ids.
    void writeTo(const TomlTablePtr& table) const;

    bool operator==(const ShortcutSettings&) const = default;
};

} // namespace qb
