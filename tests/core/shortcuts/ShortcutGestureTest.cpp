/*
 * Checks how a key gesture is read from text, stored, shown and judged on macOS and elsewhere. One
 * large table drives a parameterised test that takes each row through tryParse, toText,
 * toDisplayText and ShortcutRules::check. The separate tests after it cover what rows cannot
 * express: the fixed list of key names, building a gesture from a key name, equality and hashing,
 * the absent gesture, and the words accepted as modifiers.
 */
#include "core/shortcuts/ShortcutGesture.h"
#include "core/Exception.h"
#include "core/shortcuts/ShortcutRules.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace qb;

namespace {

using P = ShortcutProblem;

// One row per typed or stored text: how it parses, how it is stored and shown on both
// platforms, and what the rules say about it where that matters. An empty stored text
// means the text must not parse.
struct GestureCase {
    const char* text;
    // The canonical form, the same on both platforms, with modifiers in the order Ctrl, Shift,
    // Alt, Cmd whatever order was typed. "Cmd+Alt+Shift+Ctrl+F5" is stored as
    // "Ctrl+Shift+Alt+Cmd+F5".
    const char* stored;
    // For the eye only and not always readable back: "Ctrl+D1" is shown as "Control+1", while the
    // bare "1" does not parse as a key. The modifiers come in the order Control, Option, Shift,
    // Cmd.
    const char* shownOnMac;
    // Here the order is Win, Ctrl, Alt, Shift, and the Cmd modifier is shown as Win.
    const char* shownElsewhere;
    // Left empty where the verdict is not checked, which is different from None, the verdict that
    // the gesture is allowed. The check returns a single problem, so the order of the rules
    // matters: off macOS Cmd+R is System, but Cmd+CapsLock is Unsupported.
    std::optional<ShortcutProblem> onMac;
    std::optional<ShortcutProblem> elsewhere;
};

// Plus is both separator and key, which the first rows pin down. In "Ctrl++" the second plus is
// the key; a leading empty part is ignored, so "+A" is just A and "++" is the plus key. An empty
// part in the middle, as in "Ctrl++A", is refused, and so is a modifier named twice, even under
// two names as in "Ctrl+Control+A".
const GestureCase gestureCases[] = {
    // Parsing: the plus key, empty parts, unknown words and repeated modifiers.
    {"Ctrl++", "Ctrl+OemPlus", "Control++", "Ctrl++", P::None, P::None},
    {"+", "OemPlus", "+", "+", P::NeedsModifier, P::NeedsModifier},
    {"++", "OemPlus", "+", "+", {}, {}},
    {"+A", "A", "A", "A", {}, {}},
    {"Ctrl+", "", "", "", {}, {}},
    {"Ctrl++A", "", "", "", {}, {}},
    {"Ctrl+Control+A", "", "", "", {}, {}},
    {"Hyper+A", "", "", "", {}, {}},
    {"Ctrl+Hyper+C", "", "", "", {}, {}},
    {"Shift+1", "", "", "", {}, {}},
    {"1", "", "", "", {}, {}},
    {"Num 1", "", "", "", {}, {}},
    {"Cmd", "", "", "", {}, {}},
    {"\u2318", "", "", "", {}, {}},
    {"", "", "", "", {}, {}},
    {"   ", "", "", "", {}, {}},
    {" cmd + r ", "Cmd+R", "Cmd+R", "Win+R", P::None, P::System},
    {"\u2318+K", "Cmd+K", "Cmd+K", "Win+K", P::None, P::System},
    {"CONTROL+shift+tab", "Ctrl+Shift+Tab", "Control+Shift+Tab", "Ctrl+Shift+Tab", P::None, P::None},
    {"Cmd+Shift+R", "Shift+Cmd+R", "Shift+Cmd+R", "Win+Shift+R", P::None, P::System},
    {"Control+Q", "Ctrl+Q", "Control+Q", "Ctrl+Q", P::None, P::None},
    // Key names: aliases and known keys in any letter case.
    {"Enter", "Return", "Enter", "Enter", P::NeedsModifier, P::NeedsModifier},
    {"return", "Return", "Enter", "Enter", {}, {}},
    {"RETURN", "Return", "Enter", "Enter", {}, {}},
    {"PgDn", "PageDown", "PgDn", "PgDn", P::NeedsModifier, P::NeedsModifier},
    {"next", "PageDown", "PgDn", "PgDn", {}, {}},
    {"pagedown", "PageDown", "PgDn", "PgDn", {}, {}},
    {"f5", "F5", "F5", "F5", P::None, P::None},
    {"Shift+F5", "Shift+F5", "Shift+F5", "Shift+F5", P::None, P::None},
    {"a", "A", "A", "A", P::NeedsModifier, P::NeedsModifier},
    {"numpad3", "NumPad3", "Num 3", "Num 3", P::NeedsModifier, P::NeedsModifier},
    {"oem102", "OemBackslash", "\\", "\\", {}, {}},
    // Stored and displayed modifier order.
    {"Ctrl+Shift+Alt+Cmd+F5", "Ctrl+Shift+Alt+Cmd+F5", "Control+Option+Shift+Cmd+F5", "Win+Ctrl+Alt+Shift+F5",
     P::None, P::System},
    {"Cmd+Alt+Shift+Ctrl+F5",
     "Ctrl+Shift+Alt+Cmd+F5",
     "Control+Option+Shift+Cmd+F5",
     "Win+Ctrl+Alt+Shift+F5",
     {},
     {}},
    // Shown key names.
    {"Cmd+OemComma", "Cmd+OemComma", "Cmd+,", "Win+,", P::None, P::System},
    {"Ctrl+D1", "Ctrl+D1", "Control+1", "Ctrl+1", P::None, P::None},
    {"Ctrl+NumPad5", "Ctrl+NumPad5", "Control+Num 5", "Ctrl+Num 5", P::None, P::None},
    {"Alt+Left", "Alt+Left", "Option+\u2190", "Alt+\u2190", P::TextEditing, P::None},
    {"Alt+Back", "Alt+Back", "Option+Backspace", "Alt+Backspace", P::TextEditing, P::None},
    {"Alt+Return", "Alt+Return", "Option+Enter", "Alt+Enter", P::None, P::None},
    // Rules: reserved by the system.
    {"Cmd+Q", "Cmd+Q", "Cmd+Q", "Win+Q", P::System, P::System},
    {"Cmd+Shift+Q", "Shift+Cmd+Q", "Shift+Cmd+Q", "Win+Shift+Q", P::System, P::System},
    {"Cmd+Tab", "Cmd+Tab", "Cmd+Tab", "Win+Tab", P::System, P::System},
    {"Cmd+Space", "Cmd+Space", "Cmd+Space", "Win+Space", P::System, P::System},
    {"Cmd+Shift+D4", "Shift+Cmd+D4", "Shift+Cmd+4", "Win+Shift+4", P::System, P::System},
    {"Cmd+D4", "Cmd+D4", "Cmd+4", "Win+4", P::None, P::System},
    {"Ctrl+Left", "Ctrl+Left", "Control+\u2190", "Ctrl+\u2190", P::System, P::TextEditing},
    {"Ctrl+Home", "Ctrl+Home", "Control+Home", "Ctrl+Home", P::None, P::TextEditing},
    {"Win+F5", "Cmd+F5", "Cmd+F5", "Win+F5", P::None, P::System},
    {"Alt+F4", "Alt+F4", "Option+F4", "Alt+F4", P::None, P::System},
    {"Alt+Tab", "Alt+Tab", "Option+Tab", "Alt+Tab", P::None, P::System},
    {"Alt+Space", "Alt+Space", "Option+Space", "Alt+Space", P::None, P::System},
    // Rules: used by the panel list.
    {"Ctrl+Space", "Ctrl+Space", "Control+Space", "Ctrl+Space", P::Panel, P::Panel},
    {"Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", P::Panel, P::Panel},
    {"Tab", "Tab", "Tab", "Tab", P::None, P::None},
    // Rules: text editing.
    {"Cmd+A", "Cmd+A", "Cmd+A", "Win+A", P::TextEditing, P::System},
    {"Cmd+Shift+Z", "Shift+Cmd+Z", "Shift+Cmd+Z", "Win+Shift+Z", P::TextEditing, P::System},
    {"Cmd+Left", "Cmd+Left", "Cmd+\u2190", "Win+\u2190", P::TextEditing, P::System},
    {"Ctrl+A", "Ctrl+A", "Control+A", "Ctrl+A", P::None, P::TextEditing},
    {"Ctrl+Shift+A", "Ctrl+Shift+A", "Control+Shift+A", "Ctrl+Shift+A", P::None, P::TextEditing},
    {"Ctrl+Insert", "Ctrl+Insert", "Control+Insert", "Ctrl+Insert", P::None, P::TextEditing},
    {"Shift+Insert", "Shift+Insert", "Shift+Insert", "Shift+Insert", P::NeedsModifier, P::TextEditing},
    {"Ctrl+Shift+Insert", "Ctrl+Shift+Insert", "Control+Shift+Insert", "Ctrl+Shift+Insert", P::None,
     P::TextEditing},
    // Rules: AltGr, modifiers a key needs, keys that never work.
    {"Cmd+Alt+A", "Alt+Cmd+A", "Option+Cmd+A", "Win+Alt+A", P::None, P::System},
    {"Ctrl+Alt+A", "Ctrl+Alt+A", "Control+Option+A", "Ctrl+Alt+A", P::None, P::AltGr},
    {"Ctrl+Alt+D1", "Ctrl+Alt+D1", "Control+Option+1", "Ctrl+Alt+1", P::None, P::AltGr},
    {"Ctrl+Alt+F5", "Ctrl+Alt+F5", "Control+Option+F5", "Ctrl+Alt+F5", P::None, P::None},
    {"Ctrl+Alt+Left", "Ctrl+Alt+Left", "Control+Option+\u2190", "Ctrl+Alt+\u2190", P::None, P::None},
    {"Alt+A", "Alt+A", "Option+A", "Alt+A", P::NeedsModifier, P::NeedsModifier},
    {"Shift+A", "Shift+A", "Shift+A", "Shift+A", P::NeedsModifier, P::NeedsModifier},
    {"Shift+Delete", "Shift+Delete", "Shift+Delete", "Shift+Delete", P::NeedsModifier, P::NeedsModifier},
    {"Space", "Space", "Space", "Space", P::NeedsModifier, P::NeedsModifier},
    {"F5", "F5", "F5", "F5", P::None, P::None},
    {"LeftShift", "LeftShift", "LeftShift", "LeftShift", P::Ignored, P::Ignored},
    {"Ctrl+Shift+LeftShift", "Ctrl+Shift+LeftShift", "Control+Shift+LeftShift", "Ctrl+Shift+LeftShift",
     P::Ignored, P::Ignored},
    {"Escape", "Escape", "Esc", "Esc", P::Unsupported, P::Unsupported},
    {"Ctrl+Esc", "Ctrl+Escape", "Control+Esc", "Ctrl+Esc", P::Unsupported, P::Unsupported},
    {"CapsLock", "CapsLock", "CapsLock", "CapsLock", P::Unsupported, P::Unsupported},
    {"Cmd+Capital", "Cmd+CapsLock", "Cmd+CapsLock", "Win+CapsLock", P::Unsupported, P::Unsupported},
};

class GestureTable : public ::testing::TestWithParam<GestureCase> {};

// Takes one row through the whole path, so a failure names the stage that went wrong: parsing,
// storing, showing or judging.
TEST_P(GestureTable, ParsesStoresShowsAndChecks) {
    const GestureCase& c = GetParam();
    const std::optional<ShortcutGesture> gesture = ShortcutGesture::tryParse(QString::fromUtf8(c.text));
    if (QByteArray(c.stored).isEmpty()) {
        // The streamed text is evaluated only if the check fails, that is when a gesture does
        // exist, so the optional is not read while empty.
        EXPECT_FALSE(gesture.has_value()) << gesture->toText().toStdString();
        return;
    }
    // Stops the test here, because the lines below dereference the gesture.
    ASSERT_TRUE(gesture.has_value());
    EXPECT_EQ(gesture->toText(), QString::fromUtf8(c.stored));
    EXPECT_EQ(gesture->toDisplayText(true), QString::fromUtf8(c.shownOnMac));
    EXPECT_EQ(gesture->toDisplayText(false), QString::fromUtf8(c.shownElsewhere));
    // The stored text reads back as the same gesture.
    EXPECT_EQ(ShortcutGesture::tryParse(gesture->toText()), gesture);
    // The platform is passed as an argument, so both verdicts are checked on whatever system runs
    // the tests.
    if (c.onMac) {
        EXPECT_EQ(ShortcutRules::check(*gesture, true), *c.onMac);
    }
    if (c.elsewhere) {
        EXPECT_EQ(ShortcutRules::check(*gesture, false), *c.elsewhere);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GestureTable, ::testing::ValuesIn(gestureCases),
                         [](const ::testing::TestParamInfo<GestureCase>& info) {
                             // Test names may hold only letters, digits and underscores, which
                             // rules out the gesture text itself. The number is the row's position
                             // counted from 0, so a row inserted in the table renames those after
                             // it.
                             return "case" + std::to_string(info.index);
                         });

// Spot checks at the borders between blocks are enough to notice an inserted or missing name,
// since it would shift what follows.
TEST(ShortcutGesture, KnownKeysAreTheFixedTableInOrder) {
    const QStringList& keys = ShortcutGesture::knownKeys();
    ASSERT_EQ(keys.size(), 122);
    EXPECT_EQ(keys.first(), QStringLiteral("Back"));
    EXPECT_EQ(keys.at(51), QStringLiteral("OemBackslash"));
    // The 26 letters fill 52 to 77, which puts D0 at 78.
    EXPECT_EQ(keys.at(52), QStringLiteral("A"));
    EXPECT_EQ(keys.at(78), QStringLiteral("D0"));
    // Each digit key is followed by its number pad twin, so ten pairs fill 78 to 97 and NumPad9
    // lands at 78 + 2 * 9 + 1 = 97.
    EXPECT_EQ(keys.at(79), QStringLiteral("NumPad0"));
    EXPECT_EQ(keys.at(97), QStringLiteral("NumPad9"));
    EXPECT_EQ(keys.at(98), QStringLiteral("F1"));
    // F1 at 98 plus 23 more gives index 121, the last of 122.
    EXPECT_EQ(keys.last(), QStringLiteral("F24"));
    // A set drops duplicates, so an equal size proves that no name occurs twice.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 122);
}

// Accepts aliases just as parsing does, so "esc" ends up under its stored name. A name that is not
// known gives no gesture instead of one that could never be triggered.
TEST(ShortcutGesture, FromKeyNormalisesTheNameAndKeepsTheModifiers) {
    const auto gesture =
        ShortcutGesture::fromKey(QStringLiteral("esc"), ShortcutModifier::Control | ShortcutModifier::Meta);
    ASSERT_TRUE(gesture.has_value());
    EXPECT_EQ(gesture->key(), QStringLiteral("Escape"));
    EXPECT_EQ(gesture->modifiers(), ShortcutModifier::Control | ShortcutModifier::Meta);
    EXPECT_FALSE(ShortcutGesture::fromKey(QStringLiteral("Hyper"), {}).has_value());
}

// The two spellings of Ctrl+F5 must be one gesture, or a set or hash of gestures would miss a
// duplicate.
TEST(ShortcutGesture, EqualityAndHashCoverKeyAndModifiers) {
    const auto a = ShortcutGesture::tryParse(QStringLiteral("ctrl+f5"));
    const auto b = ShortcutGesture::tryParse(QStringLiteral("Control+F5"));
    const auto c = ShortcutGesture::tryParse(QStringLiteral("Shift+F5"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    // Equal gestures need equal hashes for use in a QSet; the reverse is not required, so unequal
    // ones are not compared by hash.
    EXPECT_EQ(qHash(*a), qHash(*b));
    EXPECT_NE(*a, *c);
    // The same modifiers on another key are another gesture.
    const auto d = ShortcutGesture::tryParse(QStringLiteral("Ctrl+F6"));
    ASSERT_TRUE(d);
    EXPECT_NE(*a, *d);
    // An absent gesture differs from any present one, so "no shortcut" cannot pass for a match.
    EXPECT_NE(std::optional<ShortcutGesture>(), a);
}

// Both helpers take the optional itself, so a caller can hand over the result of tryParse without
// testing it first.
TEST(ShortcutGesture, NoneHasEmptyTexts) {
    EXPECT_EQ(ShortcutGesture::textOf(std::nullopt), QString());
    EXPECT_EQ(ShortcutGesture::displayTextOf(std::nullopt, true), QString());
    EXPECT_EQ(ShortcutGesture::displayTextOf(ShortcutGesture::tryParse(QStringLiteral("Ctrl+U")), false),
              QStringLiteral("Ctrl+U"));
}

// A null string is refused with an exception, while names without a special display form, such as
// Insert, come back unchanged. Digit keys lose their "D".
TEST(ShortcutGesture, DisplayKeyNameRefusesAMissingName) {
    EXPECT_THROW(ShortcutGesture::displayKeyName(QString()), ArgumentNullException);
    EXPECT_EQ(ShortcutGesture::displayKeyName(QStringLiteral("D7")), QStringLiteral("7"));
    EXPECT_EQ(ShortcutGesture::displayKeyName(QStringLiteral("Insert")), QStringLiteral("Insert"));
    EXPECT_EQ(ShortcutGesture::displayKeyName(QStringLiteral("Snapshot")), QStringLiteral("PrintScreen"));
}

// Letter case does not matter, but the word must be exact: "ctrl " with a space is not recognised.
// The table row " cmd + r " does parse, so spaces are dealt with outside this lookup.
TEST(ShortcutGesture, ModifierWords) {
    const std::pair<const char*, std::optional<ShortcutModifier>> words[] = {
        {"CTL", ShortcutModifier::Control},
        {"Option", ShortcutModifier::Alt},
        {"opt", ShortcutModifier::Alt},
        {"Super", ShortcutModifier::Meta},
        {"command", ShortcutModifier::Meta},
        {"meta", ShortcutModifier::Meta},
        {"hyper", std::nullopt},
        {"", std::nullopt},
        {"ctrl ", std::nullopt},
    };
    for (const auto& [word, flag] : words)
        EXPECT_EQ(ShortcutGesture::parseModifier(QString::fromUtf8(word)), flag) << word;
}

} // namespace
