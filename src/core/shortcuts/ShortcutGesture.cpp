/*
 * Turns shortcut texts into key combinations and back, in a stored form and a shown form. Both
 * ways in, tryParse for a whole text and fromKey for a key name, end in normalizeKey, which
 * reduces aliases and letter case to one canonical name, so gestures for the same keys compare and
 * hash equal. The lookups share one KeyTables instance, built on the first call to tables() and
 * constant from then on. What toText writes can be read back by tryParse, whereas the display form
 * uses symbols and platform words and is not meant for parsing.
 */
#include "core/shortcuts/ShortcutGesture.h"

#include "core/Exception.h"

#include <QHash>

namespace qb {

namespace {

// The known keys, the alias spellings and the shown names, built once. Aliases are
// keyed by their lower-case spelling so that lookups ignore letter case.
struct KeyTables {
    // Filled first, because the lower-case index below is derived from it.
    QStringList known;
    // Lower-case spelling to canonical name, such as "pageup" to "PageUp".
    QHash<QString, QString> knownByLower;
    // The targets must be spelled exactly as in the known list, since normalizeKey returns them
    // without a second lookup.
    QHash<QString, QString> aliases;
    // Looked up by exact canonical spelling; a key without an entry falls through to the digit and
    // number-pad rules in displayKeyName.
    QHash<QString, QString> displayNames;

    KeyTables() {
        // The builder is called directly because knownKeys() goes through tables() and would
        // re-enter the static that is still being constructed.
        known = ShortcutGesture::buildKnownKeys();
        // Insertion in fill order with "first wins" keeps the table's first match.
        for (const QString& name : std::as_const(known)) {
            const QString lower = name.toLower();
            if (!knownByLower.contains(lower))
                knownByLower.insert(lower, name);
        }
        // The punctuation entries let a typed character stand for its key: "Ctrl+," is read as
        // Ctrl with OemComma.
        const std::pair<const char*, const char*> aliasPairs[] = {
            {"+", "OemPlus"},
            {"-", "OemMinus"},
            {".", "OemPeriod"},
            {",", "OemComma"},
            {"Enter", "Return"},
            {"Backspace", "Back"},
            {"Esc", "Escape"},
            {"PgUp", "PageUp"},
            {"PgDn", "PageDown"},
            {"Prior", "PageUp"},
            {"Next", "PageDown"},
            {"PrintScreen", "Snapshot"},
            {"Capital", "CapsLock"},
            {"Oem1", "OemSemicolon"},
            {"Oem2", "OemQuestion"},
            {"Oem3", "OemTilde"},
            {"Oem4", "OemOpenBrackets"},
            {"Oem5", "OemPipe"},
            {"Oem6", "OemCloseBrackets"},
            {"Oem7", "OemQuotes"},
            {"Oem102", "OemBackslash"},
        };
        for (const auto& [typed, canonical] : aliasPairs)
            aliases.insert(QString::fromLatin1(typed).toLower(), QString::fromLatin1(canonical));
        // Shown texts need not be unique: OemPipe and OemBackslash both appear as a backslash, so
        // a shown name cannot be mapped back to one key.
        const std::pair<const char*, const char*> displayPairs[] = {
            {"OemPlus", "+"},         {"OemMinus", "-"},
            {"OemPeriod", "."},       {"OemComma", ","},
            {"OemQuestion", "/"},     {"OemTilde", "`"},
            {"OemSemicolon", ";"},    {"OemQuotes", "'"},
            {"OemOpenBrackets", "["}, {"OemCloseBrackets", "]"},
            {"OemPipe", "\\"},        {"OemBackslash", "\\"},
            {"Add", "Num +"},         {"Subtract", "Num -"},
            {"Multiply", "Num *"},    {"Divide", "Num /"},
            {"Decimal", "Num ."},     {"Separator", "Num ,"},
            {"Back", "Backspace"},    {"Return", "Enter"},
            {"Escape", "Esc"},        {"PageUp", "PgUp"},
            {"PageDown", "PgDn"},     {"Left", "\u2190"},
            {"Right", "\u2192"},      {"Up", "\u2191"},
            {"Down", "\u2193"},       {"Snapshot", "PrintScreen"},
        };
        // The shown side needs fromUtf8 because the arrows lie outside Latin-1 and take several
        // bytes each.
        for (const auto& [key, shown] : displayPairs)
            displayNames.insert(QString::fromLatin1(key), QString::fromUtf8(shown));
    }
};

// A local static is initialised once even if several threads make the first call, so callers need
// no lock.
const KeyTables& tables() {
    static const KeyTables instance;
    return instance;
}

} // namespace

// The total is 52 listed names, 26 letters, 20 digit and number-pad keys and 24 function keys,
// which makes 122.
QStringList ShortcutGesture::buildKnownKeys() {
    QStringList keys = {
        QStringLiteral("Back"),
        QStringLiteral("Tab"),
        QStringLiteral("Return"),
        QStringLiteral("Escape"),
        QStringLiteral("Space"),
        QStringLiteral("PageUp"),
        QStringLiteral("PageDown"),
        QStringLiteral("End"),
        QStringLiteral("Home"),
        QStringLiteral("Left"),
        QStringLiteral("Up"),
        QStringLiteral("Right"),
        QStringLiteral("Down"),
        QStringLiteral("Insert"),
        QStringLiteral("Delete"),
        QStringLiteral("Help"),
        QStringLiteral("Snapshot"),
        QStringLiteral("Pause"),
        QStringLiteral("CapsLock"),
        QStringLiteral("NumLock"),
        QStringLiteral("Scroll"),
        QStringLiteral("Cancel"),
        QStringLiteral("Clear"),
        QStringLiteral("Apps"),
        QStringLiteral("Sleep"),
        QStringLiteral("LWin"),
        QStringLiteral("RWin"),
        QStringLiteral("LeftShift"),
        QStringLiteral("RightShift"),
        QStringLiteral("LeftCtrl"),
        QStringLiteral("RightCtrl"),
        QStringLiteral("LeftAlt"),
        QStringLiteral("RightAlt"),
        QStringLiteral("Multiply"),
        QStringLiteral("Add"),
        QStringLiteral("Separator"),
        QStringLiteral("Subtract"),
        QStringLiteral("Decimal"),
        QStringLiteral("Divide"),
        QStringLiteral("OemSemicolon"),
        QStringLiteral("OemPlus"),
        QStringLiteral("OemComma"),
        QStringLiteral("OemMinus"),
        QStringLiteral("OemPeriod"),
        QStringLiteral("OemQuestion"),
        QStringLiteral("OemTilde"),
        QStringLiteral("OemOpenBrackets"),
        QStringLiteral("OemPipe"),
        QStringLiteral("OemCloseBrackets"),
        QStringLiteral("OemQuotes"),
        QStringLiteral("Oem8"),
        QStringLiteral("OemBackslash"),
    };
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        keys.append(QString(QLatin1Char(letter)));
    // The two families alternate (D0, NumPad0, D1, NumPad1); splitting the loop would change the
    // order that knownKeys() exposes.
    for (int digit = 0; digit <= 9; ++digit) {
        keys.append(QStringLiteral("D%1").arg(digit));
        keys.append(QStringLiteral("NumPad%1").arg(digit));
    }
    for (int n = 1; n <= 24; ++n)
        keys.append(QStringLiteral("F%1").arg(n));
    return keys;
}

const QStringList& ShortcutGesture::knownKeys() {
    return tables().known;
}

// "esc" is found among the aliases and gives "Escape"; "f5" is not, and comes from the known keys
// as "F5". A bare "5" is in neither table and gives none, because the digit key is named "D5".
std::optional<QString> ShortcutGesture::normalizeKey(const QString& name) {
    const QString lower = name.toLower();
    const KeyTables& t = tables();
    if (const auto alias = t.aliases.constFind(lower); alias != t.aliases.cend())
        return *alias;
    if (const auto known = t.knownByLower.constFind(lower); known != t.knownByLower.cend())
        return *known;
    return std::nullopt;
}

std::optional<ShortcutModifier> ShortcutGesture::parseModifier(const QString& token) {
    const QString word = token.toLower();
    if (word == QLatin1String("ctrl") || word == QLatin1String("ctl") || word == QLatin1String("control"))
        return ShortcutModifier::Control;
    if (word == QLatin1String("shift"))
        return ShortcutModifier::Shift;
    if (word == QLatin1String("alt") || word == QLatin1String("opt") || word == QLatin1String("option"))
        return ShortcutModifier::Alt;
    if (word == QLatin1String("cmd") || word == QLatin1String("command") || word == QLatin1String("meta") ||
        word == QLatin1String("win") || word == QLatin1String("super") || word == QString(QChar(0x2318)))
        return ShortcutModifier::Meta;
    return std::nullopt;
}

// Cuts the text at its last separating plus into a key and a modifier part, then checks each on
// its own. " ctrl + shift+f5" becomes the key "f5" and the pieces "ctrl" and "shift", and ends as
// Ctrl+Shift+F5.
std::optional<ShortcutGesture> ShortcutGesture::tryParse(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;

    QString modifierPart;
    QString keyPart;
    if (t.size() >= 2 && t.endsWith(QLatin1Char('+')) && t.at(t.size() - 2) == QLatin1Char('+')) {
        // "Ctrl++" names the plus key; the "+" before it separates it from the modifiers.
        keyPart = QStringLiteral("+");
        // Both plus signs go: "Ctrl++" has 6 characters and left(4) leaves "Ctrl". Keeping one
        // would add an empty last piece, which the loop below refuses.
        modifierPart = t.left(t.size() - 2);
    } else if (t == QLatin1String("+")) {
        // The general branch would take this single character for a separator and find no key
        // after it.
        keyPart = t;
    } else {
        // For "Ctrl+" the last plus is at index 4, so the key part is empty and the text is
        // refused below. Without a plus the index is -1 and the whole text is the key.
        const qsizetype plus = t.lastIndexOf(QLatin1Char('+'));
        keyPart = plus >= 0 ? t.mid(plus + 1) : t;
        modifierPart = plus >= 0 ? t.left(plus) : QString();
    }

    keyPart = keyPart.trimmed();
    if (keyPart.isEmpty())
        return std::nullopt;

    ShortcutModifiers modifiers;
    if (!modifierPart.isEmpty()) {
        // Empty pieces are kept so that a doubled separator is noticed: "Ctrl++A" splits into
        // "Ctrl" and "", and the empty piece is no modifier.
        const QStringList pieces = modifierPart.split(QLatin1Char('+'), Qt::KeepEmptyParts);
        for (const QString& piece : pieces) {
            const std::optional<ShortcutModifier> flag = parseModifier(piece.trimmed());
            // The test is on the flag, not the word, so "Ctrl+Control+F5" also counts as a
            // repeated modifier.
            if (!flag || modifiers.testFlag(*flag))
                return std::nullopt;
            modifiers |= *flag;
        }
    }

    std::optional<QString> key = normalizeKey(keyPart);
    if (!key)
        return std::nullopt;
    return ShortcutGesture(std::move(*key), modifiers);
}

std::optional<ShortcutGesture> ShortcutGesture::fromKey(const QString& keyName, ShortcutModifiers modifiers) {
    std::optional<QString> key = normalizeKey(keyName);
    if (!key)
        return std::nullopt;
    return ShortcutGesture(std::move(*key), modifiers);
}

// The fixed order gives each gesture one text: "alt+ctrl+f5" is written as "Ctrl+Alt+F5". The plus
// key appears as "OemPlus", so a plus sign in the result is only a separator.
QString ShortcutGesture::toText() const {
    QString text;
    if (modifiers_.testFlag(ShortcutModifier::Control))
        text += QStringLiteral("Ctrl+");
    if (modifiers_.testFlag(ShortcutModifier::Shift))
        text += QStringLiteral("Shift+");
    if (modifiers_.testFlag(ShortcutModifier::Alt))
        text += QStringLiteral("Alt+");
    if (modifiers_.testFlag(ShortcutModifier::Meta))
        text += QStringLiteral("Cmd+");
    return text + key_;
}

QString ShortcutGesture::toDisplayText(bool isMacOS) const {
    struct Word {
        ShortcutModifier flag;
        const char* text;
    };
    // Array order is display order and differs from the stored order. Shift and Meta with A reads
    // "Shift+Cmd+A" on macOS and "Win+Shift+A" elsewhere.
    static const Word macWords[] = {{ShortcutModifier::Control, "Control"},
                                    {ShortcutModifier::Alt, "Option"},
                                    {ShortcutModifier::Shift, "Shift"},
                                    {ShortcutModifier::Meta, "Cmd"}};
    static const Word otherWords[] = {{ShortcutModifier::Meta, "Win"},
                                      {ShortcutModifier::Control, "Ctrl"},
                                      {ShortcutModifier::Alt, "Alt"},
                                      {ShortcutModifier::Shift, "Shift"}};
    QString text;
    // Both arrays must keep the same length, otherwise the conditional no longer yields an array
    // to loop over.
    for (const Word& word : isMacOS ? macWords : otherWords) {
        if (modifiers_.testFlag(word.flag))
            text += QLatin1String(word.text) + QLatin1Char('+');
    }
    return text + displayKeyName(key_);
}

// None becomes the empty text, which ShortcutMap::fromSettings reads as a removed default.
QString ShortcutGesture::textOf(const std::optional<ShortcutGesture>& gesture) {
    return gesture ? gesture->toText() : QString();
}

QString ShortcutGesture::displayTextOf(const std::optional<ShortcutGesture>& gesture, bool isMacOS) {
    return gesture ? gesture->toDisplayText(isMacOS) : QString();
}

// Only a null string is refused; an empty one comes back unchanged. A default-constructed gesture
// has a null key, so asking for its display text throws here.
QString ShortcutGesture::displayKeyName(const QString& key) {
    if (key.isNull())
        throw ArgumentNullException(QStringLiteral("key"));
    const KeyTables& t = tables();
    if (const auto shown = t.displayNames.constFind(key); shown != t.displayNames.cend())
        return *shown;
    // The length test limits this to D0 to D9: "D5" is shown as "5", while the letter "D" and
    // "Delete" pass through.
    if (key.size() == 2 && key.at(0) == QLatin1Char('D') && key.at(1) >= QLatin1Char('0') &&
        key.at(1) <= QLatin1Char('9'))
        return key.right(1);
    // "NumPad7" has 7 characters and is shown as "Num 7".
    if (key.size() == 7 && key.startsWith(QLatin1String("NumPad")))
        return QStringLiteral("Num ") + key.right(1);
    return key;
}

} // namespace qb
