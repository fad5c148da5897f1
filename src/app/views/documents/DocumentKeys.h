#pragma once

#include <Qt>

class QKeyEvent;

namespace qb {

// The modifier rules of the drawn document views: Command (Ctrl here, the ⌘ key on
// macOS, where Qt maps it to ControlModifier) for commands, Option (Alt) for word-wise
// caret moves, Command+Shift+Z for redo.
class DocumentKeys {
public:
    static bool isCommand(Qt::KeyboardModifiers modifiers) { return modifiers.testFlag(Qt::ControlModifier); }
    static bool isWord(Qt::KeyboardModifiers modifiers) { return modifiers.testFlag(Qt::AltModifier); }
    static bool isRedo(const QKeyEvent& event);
};

} // namespace qb
