/*
 * Checks the message that describe() builds for a refused gesture and the class that classOf()
 * gives to a key name. Both tests walk a table of cases and print the failing one. The expected
 * messages are English, so the first test holds a LanguageScope while it runs.
 */
#include "core/shortcuts/ShortcutRules.h"
#include "core/loc/Loc.h"

#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

using test::LanguageScope;

// After a text that does not parse, the default gesture lets the loop go on with the failure
// already recorded.
ShortcutGesture gesture(const char* text) {
    const auto parsed = ShortcutGesture::tryParse(QString::fromUtf8(text));
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(ShortcutGesture());
}

// Platform decides both the names and the order of modifiers: Ctrl+Shift+Alt+Cmd+Q is shown as
// Control+Option+Shift+Cmd+Q on macOS and as Win+Ctrl+Alt+Shift+Q elsewhere. None, Ignored and a
// value outside the named ones, here 42, give an empty message.
TEST(ShortcutRules, DescribeNamesThePlatformsWords) {
    LanguageScope english("en");
    const std::tuple<ShortcutProblem, const char*, bool, const char*> cases[] = {
        {ShortcutProblem::NeedsModifier, "Alt+A", true,
         "On its own this key types characters or controls the panel list. Combine it with Cmd or choose a "
         "function key."},
        {ShortcutProblem::NeedsModifier, "Alt+A", false,
         "On its own this key types characters or controls the panel list. Combine it with Ctrl or choose a "
         "function key."},
        {ShortcutProblem::System, "Ctrl+Shift+Alt+Cmd+Q", true,
         "Control+Option+Shift+Cmd+Q is reserved by the system."},
        {ShortcutProblem::System, "Ctrl+Shift+Alt+Cmd+Q", false,
         "Win+Ctrl+Alt+Shift+Q is reserved by the system."},
        {ShortcutProblem::TextEditing, "Cmd+Left", true,
         "Cmd+\u2190 edits text in the path field and when renaming. Choose another shortcut."},
        {ShortcutProblem::Panel, "Ctrl+Space", false,
         "Ctrl+Space operates the panel list and cannot be an action shortcut."},
        {ShortcutProblem::AltGr, "Ctrl+Alt+OemPlus", false,
         "Ctrl+Alt++ works as AltGr, which types national characters. Choose another shortcut."},
        {ShortcutProblem::Unsupported, "Escape", false, "This key cannot be used in a shortcut."},
        {ShortcutProblem::None, "F5", false, ""},
        {ShortcutProblem::Ignored, "LeftShift", true, ""},
        {static_cast<ShortcutProblem>(42), "F5", true, ""},
    };
    for (const auto& [problem, text, isMacOS, message] : cases)
        EXPECT_EQ(ShortcutRules::describe(problem, gesture(text), isMacOS), QString::fromUtf8(message))
            << message;
}

// Function keys run from F1 to F24. F0, F25 and Fx look similar but fall to Other, so a leading F
// is not enough, and a name without a class of its own is no error.
TEST(ShortcutRules, ClassOfKeyNames) {
    const std::pair<const char*, KeyClass> cases[] = {
        {"F1", KeyClass::Function},      {"F24", KeyClass::Function},     {"F25", KeyClass::Other},
        {"F0", KeyClass::Other},         {"Fx", KeyClass::Other},         {"Tab", KeyClass::Tab},
        {"Q", KeyClass::Letter},         {"D0", KeyClass::Digit},         {"NumPad7", KeyClass::NumPad},
        {"Separator", KeyClass::NumPad}, {"Oem8", KeyClass::Punctuation}, {"PageDown", KeyClass::Navigation},
        {"Return", KeyClass::Editing},   {"Escape", KeyClass::Escape},    {"Apps", KeyClass::Other},
        {"RWin", KeyClass::Other},
    };
    for (const auto& [key, keyClass] : cases)
        EXPECT_EQ(ShortcutRules::classOf(QString::fromLatin1(key)), keyClass) << key;
}

} // namespace
