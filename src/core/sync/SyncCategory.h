#pragma once

#include <QHashFunctions>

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

inline size_t qHash(SyncCategory category, size_t seed = 0) noexcept {
    return ::qHash(int(category), seed);
}

} // namespace qb
