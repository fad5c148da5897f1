#pragma once

namespace qb {

// The cursor movements of the panel lists, shared by the file panel and the
// saved-items list.
enum class PanelNavigationKey {
    Up = 0,
    Left = 1,
    Right = 2,
    Down = 3,
    Home = 4,
    End = 5,
    PageUp = 6,
    PageDown = 7
};

} // namespace qb
