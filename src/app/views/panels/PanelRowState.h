#pragma once

#include "core/filesystems/FileEntry.h"

#include <QString>
#include <array>
#include <optional>

namespace qb {

// What the row and tile painters need of one row, copied from whichever model the list
// shows (file rows or saved items) at paint time; only visible rows are ever built.
struct PanelRowState {
    int index = -1;
    bool isAlternate = false;
    bool isCursor = false;
    bool isSelected = false;
    bool isGroup = false;
    bool isDropTarget = false;
    bool isSummary = false;
    std::array<QString, 4> texts;
    std::array<bool, 4> rightAligned{};
    // Numbers and times: a prefix of one reads as another value ("5242880…" as 5 MB),
    // so such a cell shows its text whole or only the ellipsis.
    std::array<bool, 4> shownWhole{};
    // File rows only: the parent row stands for the way up, the entry for a tile.
    bool isParent = false;
    std::optional<FileEntry> entry;

    bool operator==(const PanelRowState&) const = default;
};

} // namespace qb
