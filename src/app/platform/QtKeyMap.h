#pragma once

#include "core/shortcuts/ShortcutGesture.h"
#include "core/shortcuts/Shortcuts.h"

#include <QKeyCombination>
#include <QKeySequence>
#include <optional>

class QKeyEvent;

namespace qb {

// Turns Qt key events into the shortcut model's gestures and gestures back into Qt key
// combinations. Shortcuts are matched here rather than by QKeySequence because the
// stored names are physical keys: a digit or punctuation key is named by where it sits
// (its native scan code), so Ctrl+1 stays Ctrl+1 on AZERTY or Czech layouts whose top
// row types other characters; letters follow the layout, as users expect of Ctrl+Z.
// Without a usable native code the character is read as on a US layout. On macOS Qt
// reports Command as Control and Control as Meta, which is undone here.
class QtKeyMap {
public:
    // None for keys the shortcut model does not know (national letters, media keys).
    static std::optional<ShortcutGesture> fromKeyEvent(const QKeyEvent& event,
                                                       bool isMacOS = Shortcuts::isMacOS());
    static std::optional<ShortcutGesture> fromKey(int qtKey, Qt::KeyboardModifiers modifiers,
                                                  quint32 nativeScanCode, quint32 nativeVirtualKey,
                                                  bool isMacOS = Shortcuts::isMacOS());

    static ShortcutModifiers modifiersOf(Qt::KeyboardModifiers modifiers,
                                         bool isMacOS = Shortcuts::isMacOS());
    static Qt::KeyboardModifiers qtModifiersOf(ShortcutModifiers modifiers,
                                               bool isMacOS = Shortcuts::isMacOS());

    // Keypad keys carry Qt::KeypadModifier; punctuation takes its unshifted US character
    // ("+" for OemPlus, as the display form shows it). Qt::Key_unknown for a key Qt
    // cannot name (Oem8).
    static QKeyCombination toKeyCombination(const ShortcutGesture& gesture,
                                            bool isMacOS = Shortcuts::isMacOS());
    // For menus and tool tips; empty for none.
    static QKeySequence toKeySequence(const std::optional<ShortcutGesture>& gesture,
                                      bool isMacOS = Shortcuts::isMacOS());
};

} // namespace qb
