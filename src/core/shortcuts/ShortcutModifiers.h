#pragma once

#include <QFlags>

namespace qb {

// The modifier keys held with a shortcut key. Meta is the Command key on macOS and
// the Windows (Super) key elsewhere; Alt is the Option key on macOS.
enum class ShortcutModifier : unsigned int { None = 0, Control = 1, Shift = 2, Alt = 4, Meta = 8 };
Q_DECLARE_FLAGS(ShortcutModifiers, ShortcutModifier)
Q_DECLARE_OPERATORS_FOR_FLAGS(ShortcutModifiers)

} // namespace qb
