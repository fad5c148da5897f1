/*
 * Drives the view model of a keyboard shortcut editor, built fresh from the default shortcut map
 * for each test. A test selects a row by action id, gives it a gesture through assign or puts a
 * default back, then reads the row texts, the note and the change flags. The selected row is
 * shared state: assign and restoreDefault act on it, so the last select decides which action the
 * next steps edit. Expected texts are in English, which the fixture sets before it builds the
 * model.
 */
#include "app/viewmodels/ShortcutsViewModel.h"
#include "app/viewmodels/ShortcutRow.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutMap.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

using M = ShortcutModifier;

// The result of fromKey is dereferenced without a check, so a test may pass only key names and
// modifiers that fromKey accepts.
ShortcutGesture gesture(const char* key, ShortcutModifiers modifiers = {}) {
    return *ShortcutGesture::fromKey(QString::fromLatin1(key), modifiers);
}

class ShortcutsViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
    // rowOf throws KeyNotFoundException for an unknown id, so a mistyped id ends the test at once
    // instead of clearing the selection.
    void select(const char* id) { model.setSelectedRow(model.rowOf(QString::fromLatin1(id))); }
    ShortcutRow* row(const char* id) const { return model.rowOf(QString::fromLatin1(id)); }

    // Members are built in declaration order and before SetUp runs, so the language must stay
    // above the model for the model to be constructed in English.
    test::LanguageScope english{"en"};
    ShortcutsViewModel model{ShortcutMap::defaults(false)};
};

} // namespace

TEST_F(ShortcutsViewModelTest, OpensOnHelpWithItsShortcut) {
    ASSERT_TRUE(model.hasSelectedAction());
    EXPECT_EQ(model.selectedRow()->action()->id, QStringLiteral("help"));
    EXPECT_EQ(model.captureText(), QStringLiteral("F1"));
    EXPECT_EQ(model.defaultText(), QStringLiteral("Default: F1"));
    EXPECT_TRUE(model.note().isEmpty());
    int headings = 0;
    for (const ShortcutRow* r : model.rows())
        headings += r->isGroup() ? 1 : 0;
    // The 49 rows are 7 headings and 42 actions. Adding an action or a group to the default map
    // means changing these numbers.
    EXPECT_EQ(headings, 7);
    EXPECT_EQ(model.rows().size(), 49);
    EXPECT_TRUE(model.rows().first()->isGroup());
}

TEST_F(ShortcutsViewModelTest, ACombinationHeldElsewhereMovesWithANote) {
    select("copy");
    // F6 starts out with "move". assign takes it from there without asking, and the note is the
    // only notice that another action lost its key.
    ASSERT_TRUE(model.assign(gesture("F6")));
    EXPECT_EQ(row("copy")->shortcutText(), QStringLiteral("F6"));
    EXPECT_FALSE(row("move")->hasShortcut());
    EXPECT_EQ(row("move")->shortcutText(), QStringLiteral("none"));
    EXPECT_TRUE(row("move")->isChanged());
    EXPECT_EQ(model.note(), QStringLiteral("F6 was the shortcut of “") + row("move")->label() +
                                QStringLiteral("” — that action now has no shortcut."));
    EXPECT_FALSE(model.isNoteWarning());
    EXPECT_TRUE(model.hasChanges());
    EXPECT_TRUE(model.canRestoreDefault());
    EXPECT_TRUE(model.canRestoreAll());

    // The combination the action already holds clears the note and changes nothing.
    EXPECT_FALSE(model.assign(gesture("F6")));
    EXPECT_TRUE(model.note().isEmpty());
}

TEST_F(ShortcutsViewModelTest, RefusedCombinationsLeaveTheMapAndSayWhy) {
    select("copy");
    // Each refusal returns false, sets a warning and leaves the map unedited. Only a fragment of
    // each note is compared, so the rest of the wording can change.
    const struct {
        const char* name;
        ShortcutGesture pressed;
        bool warning;
        const char* contains;
    } cases[] = {
        {"Alt+F4 is the system's", gesture("F4", M::Alt), true, "reserved by the system"},
        {"A alone needs a modifier", gesture("A"), true, "Ctrl"},
        {"Ctrl+Alt+A acts as AltGr", gesture("A", M::Control | M::Alt), true, "AltGr"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(model.assign(c.pressed)) << c.name;
        EXPECT_EQ(model.isNoteWarning(), c.warning) << c.name;
        EXPECT_TRUE(model.note().contains(QString::fromUtf8(c.contains)))
            << c.name << ": " << model.note().toStdString();
        EXPECT_FALSE(model.hasChanges()) << c.name;
    }
    // The note still holds the AltGr warning from the last case. A modifier key pressed alone is
    // refused silently, so that warning has to survive it.
    const QString before = model.note();
    EXPECT_FALSE(model.assign(gesture("LeftShift", M::Shift)));
    EXPECT_EQ(model.note(), before);
    EXPECT_TRUE(model.isNoteWarning());
    // Selecting another row clears the note.
    select("move");
    EXPECT_TRUE(model.note().isEmpty());
    EXPECT_FALSE(model.isNoteWarning());
}

TEST_F(ShortcutsViewModelTest, RestoreDefaultTakesTheDefaultBackFromItsHolder) {
    select("help");
    ASSERT_TRUE(model.assign(gesture("F5")));
    EXPECT_FALSE(row("copy")->hasShortcut());
    select("copy");
    // Copy had lost F5 and held nothing, so it has no key to hand over in exchange. Help therefore
    // ends up empty rather than back on F1, and the note names it.
    model.restoreDefault();
    EXPECT_EQ(row("copy")->shortcutText(), QStringLiteral("F5"));
    EXPECT_FALSE(row("help")->hasShortcut());
    EXPECT_TRUE(model.note().contains(row("help")->label()));

    model.restoreAll();
    EXPECT_FALSE(model.canRestoreAll());
    EXPECT_FALSE(model.hasChanges());
    EXPECT_TRUE(model.note().isEmpty());
    EXPECT_EQ(row("help")->shortcutText(), QStringLiteral("F1"));
}

// Default undoes a move: F3 given to Refresh left View without a shortcut; Default on
// Refresh gives Refresh Ctrl+R again and F3 back to View, and says so.
TEST_F(ShortcutsViewModelTest, RestoreDefaultGivesTheShortcutItReleasesBackToItsDefaultOwner) {
    select("refresh");
    ASSERT_TRUE(model.assign(gesture("F3")));
    ASSERT_FALSE(row("view")->hasShortcut());
    model.restoreDefault();
    EXPECT_EQ(row("refresh")->shortcutText(), QStringLiteral("Ctrl+R"));
    EXPECT_EQ(row("view")->shortcutText(), QStringLiteral("F3"));
    EXPECT_FALSE(row("view")->isChanged());
    EXPECT_EQ(model.note(), QStringLiteral("F3 went back to “") + row("view")->label() + QStringLiteral("”."));
    EXPECT_FALSE(model.hasChanges());
    EXPECT_FALSE(model.canRestoreAll());

    // A shortcut that was nobody's default stays free when its holder takes its default.
    select("refresh");
    // F11 is not a default of any action, so taking Ctrl+R back releases it to nobody and the
    // lookup finds no holder.
    ASSERT_TRUE(model.assign(gesture("F11")));
    model.restoreDefault();
    EXPECT_EQ(model.editedMap().actionUsing(gesture("F11"), QString()), std::nullopt);
    EXPECT_FALSE(model.hasChanges());
}

TEST_F(ShortcutsViewModelTest, RestoreDefaultOfAnActionWithoutOneRemovesItsShortcut) {
    select("keyboard_shortcuts");
    ASSERT_TRUE(model.assign(gesture("F9", M::Control)));
    // This action has no default, so restoring amounts to clearing: Ctrl+F9 goes away and the map
    // equals the defaults again.
    model.restoreDefault();
    EXPECT_FALSE(row("keyboard_shortcuts")->hasShortcut());
    EXPECT_FALSE(model.canClear());
    EXPECT_FALSE(model.hasChanges());
}

TEST_F(ShortcutsViewModelTest, MovingTwoKeysThroughOneActionLeavesTheFirstHolderWithout) {
    select("copy");
    ASSERT_TRUE(model.assign(gesture("F7")));
    // F5 is the default of "copy" itself. Taking it releases F7, but assign does not hand a
    // released key back to its default owner as restoreDefault does, so "new_folder" stays empty.
    ASSERT_TRUE(model.assign(gesture("F5")));
    EXPECT_FALSE(row("new_folder")->hasShortcut());
    EXPECT_EQ(row("copy")->shortcutText(), QStringLiteral("F5"));
    EXPECT_TRUE(model.hasChanges());
}

TEST_F(ShortcutsViewModelTest, ALanguageSwitchKeepsEditsAndSelection) {
    select("copy");
    ASSERT_TRUE(model.assign(gesture("F6")));
    const QString englishNone = row("move")->shortcutText();
    test::LanguageScope polish{"pl"};
    model.retranslate();
    // The rows are looked up again after the switch, so the selection must point at the row that
    // now stands for "copy".
    EXPECT_EQ(model.selectedRow(), row("copy"));
    EXPECT_EQ(row("copy")->shortcutText(), QStringLiteral("F6"));
    EXPECT_EQ(row("move")->shortcutText(), Loc::tr(QStringLiteral("shortcuts.none")));
    EXPECT_NE(row("move")->shortcutText(), englishNone);
    EXPECT_EQ(row("copy")->label(), ShortcutActions::byId().value(QStringLiteral("copy")).label());
}

TEST_F(ShortcutsViewModelTest, WithoutASelectedActionNothingChanges) {
    // The first row is a group heading, which can be selected but carries no action. F6 is
    // accepted for "copy" in other tests and refused here only for lack of a target.
    model.setSelectedRow(model.rows().first());
    EXPECT_FALSE(model.hasSelectedAction());
    EXPECT_TRUE(model.captureText().isEmpty());
    EXPECT_TRUE(model.defaultText().isEmpty());
    EXPECT_FALSE(model.assign(gesture("F6")));
    EXPECT_FALSE(model.canClear());
    EXPECT_THROW(model.rowOf(QStringLiteral("no_such_action")), KeyNotFoundException);
}
