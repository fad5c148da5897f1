/*
 * Translates between Qt key events and shortcut gestures, which name their keys with strings such
 * as "OemMinus". fromKey goes from a key to a name through an ordered series of rules: keypad,
 * fixed names, letters, physical position and finally the US layout. toKeyCombination goes from a
 * name back to a Qt key. Both read one constant set of hash tables, built on first use, and both
 * swap Control and Meta on macOS. The round trip can lose detail: Key_Enter becomes "Return",
 * which comes back as Key_Return.
 */
#include "app/platform/QtKeyMap.h"

#include <QHash>
#include <QKeyEvent>

namespace qb {

namespace {

struct KeyName {
    // A Qt::Key value, except in physicalKeys, where it is a native key code.
    int key;
    const char* name;
};

// Keys that have one name whatever the layout. The first entry of a name is also the
// key used for it on the way back.
const KeyName namedKeys[] = {
    {Qt::Key_Backspace, "Back"},    {Qt::Key_Tab, "Tab"},           {Qt::Key_Return, "Return"},
    {Qt::Key_Enter, "Return"},      {Qt::Key_Escape, "Escape"},     {Qt::Key_Space, "Space"},
    {Qt::Key_PageUp, "PageUp"},     {Qt::Key_PageDown, "PageDown"}, {Qt::Key_End, "End"},
    {Qt::Key_Home, "Home"},         {Qt::Key_Left, "Left"},         {Qt::Key_Up, "Up"},
    {Qt::Key_Right, "Right"},       {Qt::Key_Down, "Down"},         {Qt::Key_Insert, "Insert"},
    {Qt::Key_Delete, "Delete"},     {Qt::Key_Help, "Help"},         {Qt::Key_Print, "Snapshot"},
    {Qt::Key_Pause, "Pause"},       {Qt::Key_CapsLock, "CapsLock"}, {Qt::Key_NumLock, "NumLock"},
    {Qt::Key_ScrollLock, "Scroll"}, {Qt::Key_Cancel, "Cancel"},     {Qt::Key_Clear, "Clear"},
    {Qt::Key_Menu, "Apps"},         {Qt::Key_Sleep, "Sleep"},       {Qt::Key_Super_L, "LWin"},
    {Qt::Key_Super_R, "RWin"},      {Qt::Key_Shift, "LeftShift"},   {Qt::Key_Alt, "LeftAlt"},
    {Qt::Key_AltGr, "RightAlt"},
};

// Keypad keys, recognised by Qt::KeypadModifier. Keypad navigation keys (Num Lock off)
// fall through to the named keys.
const KeyName keypadKeys[] = {
    {Qt::Key_Asterisk, "Multiply"}, {Qt::Key_Plus, "Add"},     {Qt::Key_Minus, "Subtract"},
    {Qt::Key_Period, "Decimal"},    {Qt::Key_Slash, "Divide"}, {Qt::Key_Comma, "Separator"},
};

// The character a digit or punctuation key types on a US layout, plain or shifted.
const KeyName usLayoutKeys[] = {
    {Qt::Key_Minus, "OemMinus"},
    {Qt::Key_Underscore, "OemMinus"},
    {Qt::Key_Plus, "OemPlus"},
    {Qt::Key_Equal, "OemPlus"},
    {Qt::Key_Comma, "OemComma"},
    {Qt::Key_Less, "OemComma"},
    {Qt::Key_Period, "OemPeriod"},
    {Qt::Key_Greater, "OemPeriod"},
    {Qt::Key_Slash, "OemQuestion"},
    {Qt::Key_Question, "OemQuestion"},
    {Qt::Key_QuoteLeft, "OemTilde"},
    {Qt::Key_AsciiTilde, "OemTilde"},
    {Qt::Key_Semicolon, "OemSemicolon"},
    {Qt::Key_Colon, "OemSemicolon"},
    {Qt::Key_Apostrophe, "OemQuotes"},
    {Qt::Key_QuoteDbl, "OemQuotes"},
    {Qt::Key_BracketLeft, "OemOpenBrackets"},
    {Qt::Key_BraceLeft, "OemOpenBrackets"},
    {Qt::Key_BracketRight, "OemCloseBrackets"},
    {Qt::Key_BraceRight, "OemCloseBrackets"},
    {Qt::Key_Backslash, "OemPipe"},
    {Qt::Key_Bar, "OemPipe"},
    {Qt::Key_Exclam, "D1"},
    {Qt::Key_At, "D2"},
    {Qt::Key_NumberSign, "D3"},
    {Qt::Key_Dollar, "D4"},
    {Qt::Key_Percent, "D5"},
    {Qt::Key_AsciiCircum, "D6"},
    {Qt::Key_Ampersand, "D7"},
    {Qt::Key_Asterisk, "D8"},
    {Qt::Key_ParenLeft, "D9"},
    {Qt::Key_ParenRight, "D0"},
};

// Native codes of the digit-row and punctuation keys by position: XKB key codes on
// Linux (evdev + 8), set-1 scan codes on Windows, virtual key codes on macOS (where Qt
// leaves the scan code empty).
#if defined(Q_OS_MACOS)
constexpr quint32 keypadDecimalCode = 0x41;
// These codes do not follow the order of the keys: 5 is 0x17 and 6 is 0x16, so no digit can be
// computed from its neighbour.
const KeyName physicalKeys[] = {
    {0x12, "D1"},
    {0x13, "D2"},
    {0x14, "D3"},
    {0x15, "D4"},
    {0x17, "D5"},
    {0x16, "D6"},
    {0x1A, "D7"},
    {0x1C, "D8"},
    {0x19, "D9"},
    {0x1D, "D0"},
    {0x1B, "OemMinus"},
    {0x18, "OemPlus"},
    {0x21, "OemOpenBrackets"},
    {0x1E, "OemCloseBrackets"},
    {0x29, "OemSemicolon"},
    {0x27, "OemQuotes"},
    {0x32, "OemTilde"},
    {0x2A, "OemPipe"},
    {0x2B, "OemComma"},
    {0x2F, "OemPeriod"},
    {0x2C, "OemQuestion"},
    {0x0A, "OemBackslash"},
};
#elif defined(Q_OS_WIN)
constexpr quint32 keypadDecimalCode = 0x53;
// The same number means different keys on different platforms: 0x1B is OemCloseBrackets here and
// OemMinus on macOS. Only the table of the platform being built for may be compiled in.
const KeyName physicalKeys[] = {
    {0x02, "D1"},
    {0x03, "D2"},
    {0x04, "D3"},
    {0x05, "D4"},
    {0x06, "D5"},
    {0x07, "D6"},
    {0x08, "D7"},
    {0x09, "D8"},
    {0x0A, "D9"},
    {0x0B, "D0"},
    {0x0C, "OemMinus"},
    {0x0D, "OemPlus"},
    {0x1A, "OemOpenBrackets"},
    {0x1B, "OemCloseBrackets"},
    {0x27, "OemSemicolon"},
    {0x28, "OemQuotes"},
    {0x29, "OemTilde"},
    {0x2B, "OemPipe"},
    {0x33, "OemComma"},
    {0x34, "OemPeriod"},
    {0x35, "OemQuestion"},
    {0x56, "OemBackslash"},
};
#else
// evdev code 83 plus 8.
constexpr quint32 keypadDecimalCode = 91;
// The "1" key, for example, is evdev code 2 and so stands here as 10.
const KeyName physicalKeys[] = {
    {10, "D1"},
    {11, "D2"},
    {12, "D3"},
    {13, "D4"},
    {14, "D5"},
    {15, "D6"},
    {16, "D7"},
    {17, "D8"},
    {18, "D9"},
    {19, "D0"},
    {20, "OemMinus"},
    {21, "OemPlus"},
    {34, "OemOpenBrackets"},
    {35, "OemCloseBrackets"},
    {47, "OemSemicolon"},
    {48, "OemQuotes"},
    {49, "OemTilde"},
    {51, "OemPipe"},
    {59, "OemComma"},
    {60, "OemPeriod"},
    {61, "OemQuestion"},
    {94, "OemBackslash"},
};
#endif

// The first row for a key wins. Several keys may share one name, as Key_Minus and Key_Underscore
// do with "OemMinus".
QHash<int, QString> forward(const KeyName* begin, const KeyName* end) {
    QHash<int, QString> map;
    for (const KeyName* entry = begin; entry != end; ++entry) {
        if (!map.contains(entry->key))
            map.insert(entry->key, QString::fromLatin1(entry->name));
    }
    return map;
}

// Takes the row count from the array type, so rows can be added without a length to keep in step.
template <size_t N> QHash<int, QString> forward(const KeyName (&table)[N]) {
    return forward(table, table + N);
}

// Holds the lookups for both directions. The member initialisers fill the four forward maps; the
// constructor body then fills the two backward ones.
struct Tables {
    QHash<int, QString> named = forward(namedKeys);
    // Kept apart from usLayout because the same Qt key has two names: Key_Minus is "Subtract" on
    // the keypad and "OemMinus" elsewhere.
    QHash<int, QString> keypad = forward(keypadKeys);
    QHash<int, QString> usLayout = forward(usLayoutKeys);
    // Looked up by native code, unlike the three maps above. It is also the only forward map that
    // yields "OemBackslash".
    QHash<int, QString> physical = forward(physicalKeys);
    // Name to Qt key for the way back; keypad names are kept apart.
    QHash<QString, int> back;
    // A name found here also tells toKeyCombination to add the keypad modifier. "NumPad5" and "D5"
    // both lead to Key_5 and differ only in that flag.
    QHash<QString, int> keypadBack;

    Tables() {
        for (const KeyName& entry : keypadKeys)
            keypadBack.insert(QString::fromLatin1(entry.name), entry.key);
        for (const KeyName& entry : namedKeys) {
            // insert would overwrite, so this test is what makes the first row count: "Return"
            // stays with Key_Return although Key_Enter comes later.
            if (!back.contains(QString::fromLatin1(entry.name)))
                back.insert(QString::fromLatin1(entry.name), entry.key);
        }
        // usLayoutKeys lists two keys for each punctuation name, such as Key_Plus and Key_Equal
        // for "OemPlus", while the way back needs exactly one. This list makes that choice;
        // "OemPipe" and "OemBackslash" share Key_Backslash.
        const KeyName punctuation[] = {
            {Qt::Key_Plus, "OemPlus"},
            {Qt::Key_Minus, "OemMinus"},
            {Qt::Key_Comma, "OemComma"},
            {Qt::Key_Period, "OemPeriod"},
            {Qt::Key_Slash, "OemQuestion"},
            {Qt::Key_QuoteLeft, "OemTilde"},
            {Qt::Key_Semicolon, "OemSemicolon"},
            {Qt::Key_Apostrophe, "OemQuotes"},
            {Qt::Key_BracketLeft, "OemOpenBrackets"},
            {Qt::Key_BracketRight, "OemCloseBrackets"},
            {Qt::Key_Backslash, "OemPipe"},
            {Qt::Key_Backslash, "OemBackslash"},
        };
        for (const KeyName& entry : punctuation)
            back.insert(QString::fromLatin1(entry.name), entry.key);
        back.insert(QStringLiteral("LeftCtrl"), Qt::Key_Control);
        back.insert(QStringLiteral("RightCtrl"), Qt::Key_Control);
        // Qt reports both shift keys as Key_Shift, so fromKey answers "LeftShift" for either; a
        // gesture naming the right one still finds its key.
        back.insert(QStringLiteral("RightShift"), Qt::Key_Shift);
        for (int digit = 0; digit <= 9; ++digit) {
            back.insert(QStringLiteral("D%1").arg(digit), Qt::Key_0 + digit);
            keypadBack.insert(QStringLiteral("NumPad%1").arg(digit), Qt::Key_0 + digit);
        }
        // Qt numbers the function keys consecutively: n = 12 gives Key_F1 + 11, which is Key_F12.
        for (int n = 1; n <= 24; ++n)
            back.insert(QStringLiteral("F%1").arg(n), Qt::Key_F1 + n - 1);
        for (int letter = 0; letter < 26; ++letter)
            back.insert(QString(QLatin1Char(char('A' + letter))), Qt::Key_A + letter);
    }
};

// C++ builds a local static once, even when two threads make the first call together.
const Tables& tables() {
    static const Tables instance;
    return instance;
}

} // namespace

// On macOS Qt reports the Command key as ControlModifier and the Control key as MetaModifier. The
// swap undoes this, so Command+C becomes Meta+C in the gesture. Other flags are dropped, which is
// why fromKey tests KeypadModifier on the Qt value.
ShortcutModifiers QtKeyMap::modifiersOf(Qt::KeyboardModifiers modifiers, bool isMacOS) {
    ShortcutModifiers result;
    if (modifiers.testFlag(Qt::ControlModifier))
        result |= isMacOS ? ShortcutModifier::Meta : ShortcutModifier::Control;
    if (modifiers.testFlag(Qt::MetaModifier))
        result |= isMacOS ? ShortcutModifier::Control : ShortcutModifier::Meta;
    if (modifiers.testFlag(Qt::ShiftModifier))
        result |= ShortcutModifier::Shift;
    if (modifiers.testFlag(Qt::AltModifier))
        result |= ShortcutModifier::Alt;
    return result;
}

// The inverse of modifiersOf for these four flags. The two must change together, or a shortcut
// that was recorded would no longer match when converted back.
Qt::KeyboardModifiers QtKeyMap::qtModifiersOf(ShortcutModifiers modifiers, bool isMacOS) {
    Qt::KeyboardModifiers result;
    if (modifiers.testFlag(ShortcutModifier::Control))
        result |= isMacOS ? Qt::MetaModifier : Qt::ControlModifier;
    if (modifiers.testFlag(ShortcutModifier::Meta))
        result |= isMacOS ? Qt::ControlModifier : Qt::MetaModifier;
    if (modifiers.testFlag(ShortcutModifier::Shift))
        result |= Qt::ShiftModifier;
    if (modifiers.testFlag(ShortcutModifier::Alt))
        result |= Qt::AltModifier;
    return result;
}

// Passes on both native codes, since the platform decides which of them gives the key's position.
std::optional<ShortcutGesture> QtKeyMap::fromKeyEvent(const QKeyEvent& event, bool isMacOS) {
    return fromKey(event.key(), event.modifiers(), event.nativeScanCode(), event.nativeVirtualKey(), isMacOS);
}

// The order of the rules decides the name, because one Qt key can satisfy several. Key_Asterisk is
// "Multiply" with the keypad modifier; otherwise the key's position names it, or "D8" from the US
// layout when the position is unknown. isMacOS affects only the Control and Meta swap, while the
// native codes follow the platform the code is built for.
std::optional<ShortcutGesture> QtKeyMap::fromKey(int qtKey, Qt::KeyboardModifiers modifiers,
                                                 quint32 nativeScanCode, quint32 nativeVirtualKey,
                                                 bool isMacOS) {
    const Tables& t = tables();
    ShortcutModifiers held = modifiersOf(modifiers, isMacOS);
    // Captures held by reference, so the Shift added below for Backtab reaches the gesture.
    const auto gesture = [&](const QString& name) { return ShortcutGesture::fromKey(name, held); };

#if defined(Q_OS_MACOS)
    const quint32 physicalCode = nativeVirtualKey;
#else
    const quint32 physicalCode = nativeScanCode;
#endif

    if (modifiers.testFlag(Qt::KeypadModifier)) {
        // Layouts with a decimal comma type "," on the keypad's decimal key.
        if (physicalCode == keypadDecimalCode && (qtKey == Qt::Key_Comma || qtKey == Qt::Key_Period))
            return gesture(QStringLiteral("Decimal"));
        // Has to come before the general digit rule, which would name the keypad's 5 "D5" and not
        // "NumPad5".
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return gesture(QStringLiteral("NumPad%1").arg(qtKey - Qt::Key_0));
        // Keys without a row here go on to the rules below: keypad Enter becomes "Return", and the
        // arrow keys, which carry the keypad modifier on macOS, keep their own names.
        if (const auto name = t.keypad.constFind(qtKey); name != t.keypad.cend())
            return gesture(*name);
    }
    // X11 and Windows report Shift+Tab as Backtab; the model names the key, not the result.
    if (qtKey == Qt::Key_Backtab) {
        held |= ShortcutModifier::Shift;
        return gesture(QStringLiteral("Tab"));
    }
    // Qt swaps the two keys on macOS as it swaps their modifiers.
    if (qtKey == Qt::Key_Control)
        return gesture(isMacOS ? QStringLiteral("LWin") : QStringLiteral("LeftCtrl"));
    if (qtKey == Qt::Key_Meta)
        return gesture(isMacOS ? QStringLiteral("LeftCtrl") : QStringLiteral("LWin"));
    if (const auto name = t.named.constFind(qtKey); name != t.named.cend())
        return gesture(*name);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return gesture(QStringLiteral("F%1").arg(qtKey - Qt::Key_F1 + 1));
    // Letters follow the character, not the position: on a French layout the key where a US
    // keyboard has Q gives "A".
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return gesture(QString(QLatin1Char(char('A' + (qtKey - Qt::Key_A)))));

    // Position comes before the typed character so that digit shortcuts work on other layouts. The
    // French "1" key types "&"; its position gives "D1", where the US table would say "D7". A code
    // of 0 is taken as no code; on macOS it also belongs to the A key, which physicalKeys does not
    // list.
    if (physicalCode != 0) {
        if (const auto name = t.physical.constFind(int(physicalCode)); name != t.physical.cend())
            return gesture(*name);
    }
    // Reached when the native code is 0 or has no row, so the digit itself is the best evidence
    // left.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return gesture(QStringLiteral("D%1").arg(qtKey - Qt::Key_0));
    // The last resort reads the character as if typed on a US keyboard: Key_Exclam gives "D1".
    if (const auto name = t.usLayout.constFind(qtKey); name != t.usLayout.cend())
        return gesture(*name);
    // A key that no rule names, such as a volume key, makes no gesture.
    return std::nullopt;
}

// An unknown name gives Key_unknown with the modifiers still set, so callers have to test the key
// before using the result.
QKeyCombination QtKeyMap::toKeyCombination(const ShortcutGesture& gesture, bool isMacOS) {
    const Tables& t = tables();
    Qt::KeyboardModifiers modifiers = qtModifiersOf(gesture.modifiers(), isMacOS);
    int key = Qt::Key_unknown;
    if (const auto keypad = t.keypadBack.constFind(gesture.key()); keypad != t.keypadBack.cend()) {
        key = *keypad;
        modifiers |= Qt::KeypadModifier;
    } else if (gesture.key() == QLatin1String("LeftCtrl") || gesture.key() == QLatin1String("RightCtrl")) {
        // The same swap as for the modifiers, made here because the back table takes no account of
        // isMacOS. Left and right give the same key, so the side is lost.
        key = isMacOS ? Qt::Key_Meta : Qt::Key_Control;
    } else if (gesture.key() == QLatin1String("LWin") || gesture.key() == QLatin1String("RWin")) {
        key = isMacOS ? Qt::Key_Control : Qt::Key_Meta;
    } else {
        key = t.back.value(gesture.key(), Qt::Key_unknown);
    }
    return QKeyCombination(modifiers, Qt::Key(key));
}

QKeySequence QtKeyMap::toKeySequence(const std::optional<ShortcutGesture>& gesture, bool isMacOS) {
    if (!gesture)
        return QKeySequence();
    const QKeyCombination combination = toKeyCombination(*gesture, isMacOS);
    // Without this test the sequence would hold Key_unknown plus modifiers; an empty one lets
    // callers treat a missing gesture and an unknown key name alike.
    if (combination.key() == Qt::Key_unknown)
        return QKeySequence();
    return QKeySequence(combination);
}

} // namespace qb
