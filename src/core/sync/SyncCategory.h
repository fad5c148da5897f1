#pragma once

namespace qb {

// What a settings package can carry; the values are stored, keep them.
enum class SyncCategory {
    Connections = 0,
    Passwords = 1,
    Terminals = 2,
    Favorites = 3,
    ProgramSettings = 4,
    Language = 5,
    Theme = 6,
    Font = 7,
    Shortcuts = 8,
};

} // namespace qb
