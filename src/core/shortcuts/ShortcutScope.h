#pragma once

namespace qb {

// Where the main window binds an action: on the window, or on each file panel so that
// the action applies to the panel that has the focus.
enum class ShortcutScope { Window = 0, Panel = 1 };

} // namespace qb
