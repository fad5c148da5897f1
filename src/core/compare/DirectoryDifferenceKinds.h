#pragma once

#include "core/compare/DirectoryDifference.h"

#include <QString>

namespace qb {

// The catalog keys of the kinds of difference, and which kinds have an entry on both
// sides (those a user may delete from either side).
class DirectoryDifferenceKinds {
public:
    // ArgumentOutOfRangeException ("kind") for a value outside the enumeration.
    static QString translationKey(DirectoryDifferenceKind kind);
    static bool isOnBothSides(DirectoryDifferenceKind kind) noexcept {
        return kind != DirectoryDifferenceKind::MissingLeft && kind != DirectoryDifferenceKind::MissingRight;
    }
};

} // namespace qb
