#pragma once

#include "core/configuration/TomlValue.h"

namespace qb {

// The "window" section: main window geometry; -1 means "let the system place it".
struct WindowSettings {
    int width = 1200;
    int height = 800;
    int x = -1;
    int y = -1;

    static WindowSettings fromTable(const TomlTablePtr& table);
    void writeTo(const TomlTablePtr& table) const;

    bool operator==(const WindowSettings&) const = default;
};

} // namespace qb
