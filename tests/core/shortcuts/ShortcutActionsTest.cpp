/*
 * Pins the table of shortcut actions: ids, labels, groups, function keys and the default gesture
 * for each platform. The rows below are an independent copy that is compared with ShortcutActions
 * by position; later tests run the defaults through ShortcutGesture and ShortcutRules and try
 * lookups with unknown input. Labels depend on the current language, so tests that read them first
 * open a LanguageScope. The last test covers the stripping of menu texts.
 */
#include "core/shortcuts/ShortcutActions.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/shortcuts/ShortcutRules.h"
#include "core/shortcuts/Shortcuts.h"

#include <QSet>
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

using test::LanguageScope;

// The table in order, with the English label each id must show and both defaults.
struct Row {
    const char* id;
    const char* englishLabel;
    // Runs from 1 to 10 for the command bar actions; 0 means the action has no function key slot,
    // even if its default gesture uses one, as Shift+F6 does for inline_rename.
    int functionKey;
    // Written as the table stores it, before parsing, so "Control+Q" and "Ctrl+Q" differ here
    // although they give the same gesture. An empty text means the action has no default on that
    // platform.
    const char* macDefault;
    const char* otherDefault;
};

// The order is part of the contract, because rows are matched with the actions by index. A new
// action needs its row at the same position.
const Row rows[] = {
    {"help", "Help", 1, "F1", "F1"},
    {"favorites", "Favorite Paths", 2, "F2", "F2"},
    {"view", "View", 3, "F3", "F3"},
    {"edit", "Edit", 4, "F4", "F4"},
    {"copy", "Copy", 5, "F5", "F5"},
    {"move", "Move", 6, "F6", "F6"},
    {"new_folder", "New Folder", 7, "F7", "F7"},
    {"delete", "Delete", 8, "F8", "F8"},
    {"terminals", "SSH/Telnet Terminals...", 9, "F9", "F9"},
    {"exit", "Exit", 10, "F10", "F10"},
    {"switch_panel", "Switch active panel", 0, "Tab", "Tab"},
    {"swap_panels", "Swap panels", 0, "Cmd+U", "Ctrl+U"},
    {"sync_panels", "Sync panel with the other panel", 0, "", ""},
    {"inline_rename", "Rename", 0, "Shift+F6", "Shift+F6"},
    {"entry_statistics", "Statistics...", 0, "Control+Q", "Ctrl+Q"},
    {"show_hidden", "Show Hidden Files", 0, "", ""},
    {"refresh", "Refresh", 0, "Cmd+R", "Ctrl+R"},
    {"panel_content_files", "Files and Folders", 0, "Cmd+D1", "Ctrl+D1"},
    {"panel_content_connections", "FTP/SFTP Servers", 0, "Cmd+D2", "Ctrl+D2"},
    {"panel_content_terminals", "SSH/Telnet Terminals", 0, "Cmd+D3", "Ctrl+D3"},
    {"go_home", "Go to the home directory", 0, "", ""},
    {"go_downloads", "Go to the downloads directory", 0, "", ""},
    {"go_desktop", "Go to the desktop directory", 0, "", ""},
    {"go_to_root", "Go to the root directory of the active panel", 0, "", ""},
    {"add_favorite", "Add current path to favorites", 0, "", ""},
    {"new_text_file", "New Text File", 0, "Shift+F4", "Shift+F4"},
    {"settings", "Settings...", 0, "Cmd+OemComma", ""},
    {"keyboard_shortcuts", "Keyboard Shortcuts...", 0, "", ""},
    {"paste_clipboard", "Paste from Clipboard...", 0, "", ""},
    {"search", "Search...", 0, "", ""},
    {"search_changes", "Search changes...", 0, "Cmd+F2", "Alt+F2"},
    {"compare_directories", "Compare Directories...", 0, "Shift+F2", "Shift+F2"},
    {"compress", "Compress...", 0, "", ""},
    {"add_qbignore", "Add .qbignore File", 0, "", ""},
    {"burn_disc", "Burn to Disc...", 0, "", ""},
    {"convert_video", "Convert Video...", 0, "", ""},
    {"new_connection", "New Connection...", 0, "", ""},
    {"disconnect", "Disconnect", 0, "Cmd+D", "Ctrl+D"},
    {"manage_connections", "Manage Connections...", 0, "", ""},
    {"check_updates", "Check for Updates...", 0, "", ""},
    {"about", "About", 0, "", ""},
    {"system_info", "System Information...", 0, "", ""},
};

TEST(ShortcutActions, TableHoldsTheActionsInOrderWithLabelsAndDefaults) {
    // Must be in place before label() is called below, since the expected labels are English.
    LanguageScope english("en");
    const QList<ShortcutAction>& all = ShortcutActions::all();
    // Guards the loop, which runs over the actions and indexes the rows with the same number;
    // extra actions would read past the array.
    ASSERT_EQ(all.size(), qsizetype(std::size(rows)));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Row& row = rows[i];
        const ShortcutAction& action = all.at(i);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(action.id, QString::fromLatin1(row.id));
        EXPECT_EQ(action.label(), QString::fromUtf8(row.englishLabel));
        EXPECT_EQ(action.functionKey, row.functionKey);
        // inline_rename is the one action limited to the panel; the rest apply to the whole
        // window.
        EXPECT_EQ(action.scope,
                  action.id == QLatin1String("inline_rename") ? ShortcutScope::Panel : ShortcutScope::Window);
        EXPECT_EQ(ShortcutActions::defaultText(action.id, true), QString::fromLatin1(row.macDefault));
        EXPECT_EQ(ShortcutActions::defaultText(action.id, false), QString::fromLatin1(row.otherDefault));
        // The lookup by id must return an action equal to the one in the list, not merely one with
        // the same id.
        EXPECT_EQ(ShortcutActions::byId().value(action.id), action);
    }
}

// A group takes its place from the first action that belongs to it, so moving an action in the
// table can reorder the groups.
TEST(ShortcutActions, GroupsInOrderOfFirstAppearance) {
    LanguageScope english("en");
    const QStringList expected = {QStringLiteral("shortcuts.group.command_bar"),
                                  QStringLiteral("shortcuts.group.panels"),
                                  QStringLiteral("menu.file"),
                                  QStringLiteral("menu.edit"),
                                  QStringLiteral("menu.functions"),
                                  QStringLiteral("menu.ftp"),
                                  QStringLiteral("menu.help")};
    EXPECT_EQ(ShortcutActions::groupKeys(), expected);
    // The range is written with an en dash, not a hyphen.
    EXPECT_EQ(MenuText::strip(Loc::tr(QStringLiteral("shortcuts.group.command_bar"))),
              QString::fromUtf8("Command bar F1\u2013F10"));
}

// Both platforms are checked in one run, since the platform is an argument and not a build
// setting.
TEST(ShortcutActions, DefaultsParseAndAreDistinctPerPlatform) {
    for (const bool isMacOS : {true, false}) {
        // Starts empty for each platform: the same gesture may serve on both, as F5 does, but two
        // actions may not share one on the same platform.
        QSet<ShortcutGesture> seen;
        for (const ShortcutAction& action : ShortcutActions::all()) {
            const QString text = ShortcutActions::defaultText(action.id, isMacOS);
            const std::optional<ShortcutGesture> gesture =
                ShortcutActions::defaultGesture(action.id, isMacOS);
            // Ties the two forms together: an empty text gives no gesture, and a text that is not
            // empty must parse. A misspelt default would otherwise silently leave its action
            // without a shortcut.
            EXPECT_EQ(gesture.has_value(), !text.isEmpty()) << action.id.toStdString();
            if (!gesture)
                continue;
            EXPECT_FALSE(seen.contains(*gesture)) << action.id.toStdString();
            seen.insert(*gesture);
            // A default must pass the rules the editor applies, or the user could never
            // assign it back after changing it.
            EXPECT_EQ(ShortcutRules::check(*gesture, isMacOS), ShortcutProblem::None)
                << action.id.toStdString();
        }
    }
}

TEST(ShortcutActions, LookupsOfDefaultsFunctionKeysAndPanelContent) {
    // The stored texts are "Control+Q" and "Ctrl+Q", but both parse to the same key and modifier.
    EXPECT_EQ(ShortcutActions::defaultGesture(QStringLiteral("entry_statistics"), true),
              ShortcutActions::defaultGesture(QStringLiteral("entry_statistics"), false));
    EXPECT_EQ(ShortcutActions::defaultGesture(QStringLiteral("settings"), true),
              ShortcutGesture::tryParse(QStringLiteral("Cmd+OemComma")));
    EXPECT_FALSE(ShortcutActions::defaultGesture(QStringLiteral("settings"), false).has_value());
    // An unknown id gives an empty text instead of an error.
    EXPECT_EQ(ShortcutActions::defaultText(QStringLiteral("no_such_action"), true), QString());
    // Ids are case-sensitive: "copy" exists, "Copy" does not.
    EXPECT_EQ(ShortcutActions::defaultText(QStringLiteral("Copy"), false), QString());

    ASSERT_TRUE(ShortcutActions::forFunctionKey(5).has_value());
    EXPECT_EQ(ShortcutActions::forFunctionKey(5)->id, QStringLiteral("copy"));
    EXPECT_EQ(ShortcutActions::forFunctionKey(10)->id, QStringLiteral("exit"));
    EXPECT_FALSE(ShortcutActions::forFunctionKey(11).has_value());
    // Most rows carry 0 as "no function key", so a plain comparison of numbers would wrongly
    // return switch_panel here.
    EXPECT_FALSE(ShortcutActions::forFunctionKey(0).has_value());

    EXPECT_EQ(ShortcutActions::panelContentId(PanelContent::Files), QStringLiteral("panel_content_files"));
    EXPECT_EQ(ShortcutActions::panelContentId(PanelContent::Connections),
              QStringLiteral("panel_content_connections"));
    EXPECT_EQ(ShortcutActions::panelContentId(PanelContent::Terminals),
              QStringLiteral("panel_content_terminals"));
    // A value outside the enum falls back to the files panel, and the gesture lookup below follows
    // the same fallback, giving Ctrl+D1.
    EXPECT_EQ(ShortcutActions::panelContentId(static_cast<PanelContent>(7)),
              QStringLiteral("panel_content_files"));
    // The result is in stored form, with "D3" for the digit key, not the "3" a user would be
    // shown.
    EXPECT_EQ(Shortcuts::panelContentGesture(PanelContent::Terminals, true), QStringLiteral("Cmd+D3"));
    EXPECT_EQ(Shortcuts::panelContentGesture(static_cast<PanelContent>(7), false), QStringLiteral("Ctrl+D1"));
}

TEST(ShortcutActions, LabelFollowsTheLanguageAndTextFormListsEveryField) {
    // Taken before any language is set; the same object then answers in Polish and in English, so
    // the label is looked up at each call and not kept in the action.
    const ShortcutAction copy = ShortcutActions::byId().value(QStringLiteral("copy"));
    {
        // The inner block ends this scope before the English one begins, so the two never overlap.
        LanguageScope polish("pl");
        EXPECT_EQ(copy.label(), QStringLiteral("Kopiuj"));
    }
    LanguageScope english("en");
    EXPECT_EQ(copy.toString(),
              QStringLiteral("ShortcutAction { Id = copy, LabelKey = action.copy, GroupKey = "
                             "shortcuts.group.command_bar, Scope = Window, FunctionKey = 5, "
                             "Label = Copy }"));
}

// One "&" marks the access key and is dropped, two together stand for a real one, and everything
// from the tab on is the shortcut hint. In "&&&a" the first two leave one "&" and the third marks
// the "a". A single "&" at the end has nothing to mark and disappears as well.
TEST(MenuText, StripsAccessMarksAndTheShortcutHint) {
    const std::pair<const char*, const char*> cases[] = {
        {"&Kopiuj\tF5", "Kopiuj"},
        {"Save && &Quit", "Save & Quit"},
        {"&&&a", "&a"},
        {"Trailing&", "Trailing"},
        {"\tF5", ""},
        {"plain", "plain"},
    };
    for (const auto& [text, stripped] : cases)
        EXPECT_EQ(MenuText::strip(QString::fromUtf8(text)), QString::fromUtf8(stripped)) << text;
}

} // namespace
