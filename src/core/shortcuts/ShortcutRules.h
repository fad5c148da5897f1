#pragma once

#include "core/shortcuts/ShortcutGesture.h"

#include <QString>

namespace qb {

// Why a key combination may not become a shortcut.
enum class ShortcutProblem {
    None = 0,
    Ignored = 1,
    NeedsModifier = 2,
    TextEditing = 3,
    System = 4,
    Panel = 5,
    AltGr = 6,
    Unsupported = 7,
};

enum class KeyClass {
    Function = 0,
    Tab = 1,
    Letter = 2,
    Digit = 3,
    NumPad = 4,
    Punctuation = 5,
    Navigation = 6,
    Editing = 7,
    Escape = 8,
    Other = 9,
};

// Decides whether a combination may carry an action: one that types text, moves in
// the panel list, edits the path field, is taken by the system or acts as AltGr would
// either never reach the action or break typing. The editor asks before every
// assignment; settings read from a file or an imported package are checked too.
class ShortcutRules {
public:
    static ShortcutProblem check(const ShortcutGesture& gesture, bool isMacOS);
    // The translated reason; "" for None and Ignored.
    static QString describe(ShortcutProblem problem, const ShortcutGesture& gesture, bool isMacOS);
    static KeyClass classOf(const QString& key);

private:
    static QString describeOrThrow(ShortcutProblem problem, const ShortcutGesture& gesture, bool isMacOS);
};

} // namespace qb
