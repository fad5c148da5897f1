/*
 * Judges whether a gesture may be a shortcut on the given platform and words the reason when it
 * may not. check sorts the key into a class with classOf, then runs the refusals from the most
 * specific to the general need for a modifier, and the first match decides the reason the user
 * sees. Reordering the tests therefore changes messages even where the verdict stays the same.
 * describe turns the result into translated text. Keys are compared in their canonical spelling,
 * which gestures made by the ShortcutGesture parsers have.
 */
#include "core/shortcuts/ShortcutRules.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QSet>

namespace qb {

namespace {

QSet<QString> keySet(std::initializer_list<const char*> names) {
    QSet<QString> set;
    for (const char* name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

// The sets hold canonical key names; an alias such as "Enter" in place of "Return" would never
// match.
struct RuleSets {
    const QSet<QString> loneModifierKeys =
        keySet({"LeftShift", "RightShift", "LeftCtrl", "RightCtrl", "LeftAlt", "RightAlt", "LWin", "RWin"});
    const QSet<QString> navigationKeys =
        keySet({"Left", "Right", "Up", "Down", "Home", "End", "PageUp", "PageDown"});
    const QSet<QString> editingKeys = keySet({"Back", "Return", "Space", "Insert", "Delete"});
    const QSet<QString> numPadOperatorKeys =
        keySet({"Multiply", "Add", "Separator", "Subtract", "Decimal", "Divide"});
    const QSet<QString> textEditingLetters = keySet({"A", "C", "V", "X", "Z", "Y"});
    const QSet<QString> textEditingKeys =
        keySet({"Left", "Right", "Up", "Down", "Home", "End", "Back", "Delete", "Insert"});
    const QSet<QString> macSystemKeys = keySet({"Q", "W", "H", "M", "Tab", "Space", "OemTilde"});
    const QSet<QString> arrowKeys = keySet({"Left", "Right", "Up", "Down"});
};

const RuleSets& sets() {
    static const RuleSets instance;
    return instance;
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// "F12" passes, "F" alone is left to the letter test, and "F25" is out of range. Digits too long
// for an int make toInt return 0, which the range check refuses.
bool isFunctionKeyName(const QString& key) {
    if (key.size() < 2 || key.at(0) != QLatin1Char('F'))
        return false;
    for (qsizetype i = 1; i < key.size(); ++i) {
        if (!isAsciiDigit(key.at(i)))
            return false;
    }
    const int number = key.mid(1).toInt();
    return number >= 1 && number <= 24;
}

} // namespace

// The tests run in order and the first match wins. Exact lengths separate names that begin alike:
// "D" is a letter, "D5" a digit and "Delete" an editing key. "NumLock" does not start with
// "NumPad" and ends as Other.
KeyClass ShortcutRules::classOf(const QString& key) {
    const RuleSets& s = sets();
    if (isFunctionKeyName(key))
        return KeyClass::Function;
    if (key == QLatin1String("Tab"))
        return KeyClass::Tab;
    if (key.size() == 1 && key.at(0) >= QLatin1Char('A') && key.at(0) <= QLatin1Char('Z'))
        return KeyClass::Letter;
    if (key.size() == 2 && key.at(0) == QLatin1Char('D') && isAsciiDigit(key.at(1)))
        return KeyClass::Digit;
    if (key.startsWith(QLatin1String("NumPad")) || s.numPadOperatorKeys.contains(key))
        return KeyClass::NumPad;
    if (key.startsWith(QLatin1String("Oem")))
        return KeyClass::Punctuation;
    if (s.navigationKeys.contains(key))
        return KeyClass::Navigation;
    if (s.editingKeys.contains(key))
        return KeyClass::Editing;
    if (key == QLatin1String("Escape"))
        return KeyClass::Escape;
    return KeyClass::Other;
}

ShortcutProblem ShortcutRules::check(const ShortcutGesture& gesture, bool isMacOS) {
    const RuleSets& s = sets();
    const QString& key = gesture.key();
    const ShortcutModifiers m = gesture.modifiers();
    const bool control = m.testFlag(ShortcutModifier::Control);
    const bool shift = m.testFlag(ShortcutModifier::Shift);
    const bool alt = m.testFlag(ShortcutModifier::Alt);
    const bool meta = m.testFlag(ShortcutModifier::Meta);

    // Must come before the class test: these keys are of class Other and would be reported as
    // Unsupported, whereas Ignored has no message. That fits a modifier pressed on its own while a
    // combination is being entered.
    if (s.loneModifierKeys.contains(key))
        return ShortcutProblem::Ignored;

    const KeyClass keyClass = classOf(key);
    if (keyClass == KeyClass::Escape || keyClass == KeyClass::Other)
        return ShortcutProblem::Unsupported;

    if (!isMacOS) {
        if (meta)
            return ShortcutProblem::System;
        // Control lifts this refusal: Alt+F4 is System, but Ctrl+Alt+F4 goes on and is accepted as
        // a function key.
        if (alt && !control &&
            (key == QLatin1String("F4") || key == QLatin1String("Tab") || key == QLatin1String("Space")))
            return ShortcutProblem::System;
    } else {
        if (meta && s.macSystemKeys.contains(key))
            return ShortcutProblem::System;
        // The digits are refused only together with Shift; Cmd+D3 alone passes, and it is the
        // default that Shortcuts gives the terminals panel on macOS.
        if (meta && shift &&
            (key == QLatin1String("D3") || key == QLatin1String("D4") || key == QLatin1String("D5")))
            return ShortcutProblem::System;
        // Shift does not matter here, so Control+Shift+Left is refused as well, while adding Cmd
        // or Option gets past this test.
        if (control && !meta && !alt && s.arrowKeys.contains(key))
            return ShortcutProblem::System;
    }

    if (key == QLatin1String("Space") && (control || meta))
        return ShortcutProblem::Panel;
    // The modifiers must be exactly Shift; Ctrl+Shift+Tab goes on and is accepted.
    if (key == QLatin1String("Tab") && m == ShortcutModifiers(ShortcutModifier::Shift))
        return ShortcutProblem::Panel;

    // Editing commands use Cmd on macOS and Ctrl elsewhere. Control+C is therefore accepted on
    // macOS but refused on the other desktops, and Shift makes no difference: Ctrl+Shift+C is
    // refused there too.
    const bool primary = isMacOS ? meta : control;
    if (primary && !alt && (s.textEditingLetters.contains(key) || s.textEditingKeys.contains(key)))
        return ShortcutProblem::TextEditing;
    if (isMacOS) {
        // Only these four keys are held back with Option; Option+Up goes on and is accepted as a
        // navigation key.
        if (alt && !meta && !control &&
            (key == QLatin1String("Left") || key == QLatin1String("Right") || key == QLatin1String("Back") ||
             key == QLatin1String("Delete")))
            return ShortcutProblem::TextEditing;
    } else if ((m == ShortcutModifiers(ShortcutModifier::Control) ||
                m == ShortcutModifiers(ShortcutModifier::Shift)) &&
               key == QLatin1String("Insert")) {
        // Shift+Insert needs this branch to get the right reason, as the general rule below would
        // only ask for another modifier.
        return ShortcutProblem::TextEditing;
    }

    // AltGr commonly arrives as Ctrl+Alt, and with these classes it can type a character. Keys
    // that type none stay free: Ctrl+Alt+F5 and Ctrl+Alt+Left are accepted.
    if (!isMacOS && control && alt &&
        (keyClass == KeyClass::Letter || keyClass == KeyClass::Digit || keyClass == KeyClass::NumPad ||
         keyClass == KeyClass::Punctuation))
        return ShortcutProblem::AltGr;

    switch (keyClass) {
    case KeyClass::Function:
        return ShortcutProblem::None;
    case KeyClass::Tab:
        // A Tab without modifiers is allowed, since !m is true for an empty set.
        return (!m || control || meta || (alt && isMacOS)) ? ShortcutProblem::None
                                                           : ShortcutProblem::NeedsModifier;
    case KeyClass::Letter:
    case KeyClass::Digit:
    case KeyClass::NumPad:
    case KeyClass::Punctuation:
        // Alt and Shift are not enough for keys that type text: Alt+G is refused with
        // NeedsModifier.
        return (control || meta) ? ShortcutProblem::None : ShortcutProblem::NeedsModifier;
    case KeyClass::Navigation:
    case KeyClass::Editing:
        // Alt is enough here, so Alt+Home passes while Home or Shift+Home does not.
        return (control || meta || alt) ? ShortcutProblem::None : ShortcutProblem::NeedsModifier;
    default:
        return ShortcutProblem::Unsupported;
    }
}

// The empty text also stands for a failed lookup, so it must not be read as proof that the gesture
// is allowed; only the result of check tells that.
QString ShortcutRules::describe(ShortcutProblem problem, const ShortcutGesture& gesture, bool isMacOS) {
    // The editor shows this inline; a damaged catalog must not take the editor down.
    try {
        return describeOrThrow(problem, gesture, isMacOS);
    } catch (const Exception&) {
        return QString();
    }
}

QString ShortcutRules::describeOrThrow(ShortcutProblem problem, const ShortcutGesture& gesture,
                                       bool isMacOS) {
    // Captures by reference, which holds because the lambda is used only within this call.
    const auto withShortcut = [&](const char* key) {
        return Loc::tr(QString::fromLatin1(key),
                       {{QStringLiteral("shortcut"), gesture.toDisplayText(isMacOS)}});
    };
    switch (problem) {
    case ShortcutProblem::NeedsModifier:
        // Names the platform's primary modifier, although check also accepts others for some keys.
        return Loc::tr(
            QStringLiteral("shortcuts.problem.needs_modifier"),
            {{QStringLiteral("modifier"), isMacOS ? QStringLiteral("Cmd") : QStringLiteral("Ctrl")}});
    case ShortcutProblem::TextEditing:
        return withShortcut("shortcuts.problem.text_editing");
    case ShortcutProblem::System:
        return withShortcut("shortcuts.problem.system");
    case ShortcutProblem::Panel:
        return withShortcut("shortcuts.problem.panel");
    case ShortcutProblem::AltGr:
        return withShortcut("shortcuts.problem.altgr");
    case ShortcutProblem::Unsupported:
        return Loc::tr(QStringLiteral("shortcuts.problem.unsupported"));
    default:
        return QString();
    }
}

} // namespace qb
