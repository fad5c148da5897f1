/*
 * Holds the fixed list of actions that can carry a shortcut, with their groups and their default
 * gestures for macOS and for other platforms. The rows are plain constants; the first call to an
 * accessor that needs them builds one Table, which holds the actions in row order, the lookups by
 * id, and each default both as text and parsed. Later calls only read that table, so the
 * references handed out stay valid until the program's static objects are destroyed.
 */
#include "core/shortcuts/ShortcutActions.h"

#include "core/shortcuts/Shortcuts.h"

namespace qb {

namespace {

// The source form of one action, in Latin-1 literals. Rows are filled by position, so a change to
// the order of these members must be made in every row as well.
struct Row {
    const char* id;
    const char* labelKey;
    const char* groupKey;
    ShortcutScope scope;
    // 1 to 10 name a command-bar button, each used by one row; 0 means the action has none.
    int functionKey;
    // nullptr: no default on that platform; "panel:N": the panel-content default.
    const char* macDefault;
    // Used wherever isMacOS is false. The two defaults are independent: "settings" has one on
    // macOS and none elsewhere.
    const char* otherDefault;
};

// Group keys used by many rows. The grouping compares the text, so a differing spelling would open
// a new group.
constexpr const char* commandBar = "shortcuts.group.command_bar";
constexpr const char* panels = "shortcuts.group.panels";
constexpr ShortcutScope window = ShortcutScope::Window;

// Row order is visible to callers: all() keeps it, and groupKeys() takes the groups in the order
// they first appear here. Ids must be unique, since a repeated one would stand twice in the list
// while the hashes kept only the later row.
const Row rows[] = {
    {"help", "command.help", commandBar, window, 1, "F1", "F1"},
    {"favorites", "favorite.dialog.title", commandBar, window, 2, "F2", "F2"},
    {"view", "context.view", commandBar, window, 3, "F3", "F3"},
    {"edit", "context.edit", commandBar, window, 4, "F4", "F4"},
    {"copy", "action.copy", commandBar, window, 5, "F5", "F5"},
    {"move", "action.move", commandBar, window, 6, "F6", "F6"},
    {"new_folder", "action.new_folder", commandBar, window, 7, "F7", "F7"},
    {"delete", "action.delete", commandBar, window, 8, "F8", "F8"},
    {"terminals", "action.manage_terminals", commandBar, window, 9, "F9", "F9"},
    {"exit", "action.exit", commandBar, window, 10, "F10", "F10"},
    {"switch_panel", "shortcuts.action.switch_panel", panels, window, 0, "Tab", "Tab"},
    {"swap_panels", "action.swap_panels", panels, window, 0, "Cmd+U", "Ctrl+U"},
    {"sync_panels", "action.sync_panel", panels, window, 0, nullptr, nullptr},
    {"inline_rename", "context.rename", panels, ShortcutScope::Panel, 0, "Shift+F6", "Shift+F6"},
    {"entry_statistics", "context.statistics", panels, window, 0, "Control+Q", "Ctrl+Q"},
    {"show_hidden", "action.show_hidden", panels, window, 0, nullptr, nullptr},
    {"refresh", "action.refresh", panels, window, 0, "Cmd+R", "Ctrl+R"},
    {"panel_content_files", "action.panel_content.files", panels, window, 0, "panel:0", "panel:0"},
    {"panel_content_connections", "action.panel_content.connections", panels, window, 0, "panel:1",
     "panel:1"},
    {"panel_content_terminals", "action.panel_content.terminals", panels, window, 0, "panel:2", "panel:2"},
    {"go_home", "action.go_home", panels, window, 0, nullptr, nullptr},
    {"go_downloads", "action.go_downloads", panels, window, 0, nullptr, nullptr},
    {"go_desktop", "action.go_desktop", panels, window, 0, nullptr, nullptr},
    {"go_to_root", "action.go_to_root", panels, window, 0, nullptr, nullptr},
    {"add_favorite", "action.add_favorite", panels, window, 0, nullptr, nullptr},
    {"new_text_file", "action.new_text_file", "menu.file", window, 0, "Shift+F4", "Shift+F4"},
    {"settings", "action.settings", "menu.file", window, 0, "Cmd+OemComma", nullptr},
    {"keyboard_shortcuts", "action.keyboard_shortcuts", "menu.file", window, 0, nullptr, nullptr},
    {"paste_clipboard", "action.paste_clipboard", "menu.edit", window, 0, nullptr, nullptr},
    {"search", "menu.functions.search", "menu.functions", window, 0, nullptr, nullptr},
    {"search_changes", "menu.functions.search_changes", "menu.functions", window, 0, "Cmd+F2", "Alt+F2"},
    {"compare_directories", "action.compare_directories", "menu.functions", window, 0, "Shift+F2",
     "Shift+F2"},
    {"compress", "action.compress", "menu.functions", window, 0, nullptr, nullptr},
    {"add_qbignore", "action.add_qbignore", "menu.functions", window, 0, nullptr, nullptr},
    {"burn_disc", "action.burn_disc", "menu.functions", window, 0, nullptr, nullptr},
    {"convert_video", "action.convert_video", "menu.functions", window, 0, nullptr, nullptr},
    {"new_connection", "action.new_connection", "menu.ftp", window, 0, nullptr, nullptr},
    {"disconnect", "action.disconnect", "menu.ftp", window, 0, "Cmd+D", "Ctrl+D"},
    {"manage_connections", "action.manage_connections", "menu.ftp", window, 0, nullptr, nullptr},
    {"check_updates", "action.check_updates", "menu.help", window, 0, nullptr, nullptr},
    {"about", "action.about", "menu.help", window, 0, nullptr, nullptr},
    {"system_info", "action.system_info", "menu.help", window, 0, nullptr, nullptr},
};

// Resolves one default of a row to gesture text: nullptr becomes a null string, a "panel:N" entry
// is asked of Shortcuts for the given platform, and other text is returned unchanged.
QString defaultFrom(const char* text, bool isMacOS) {
    if (!text)
        return QString();
    const QString value = QString::fromLatin1(text);
    // "panel:1" leaves "1" after the six-character prefix, which is cast to PanelContent. The
    // numbers in the rows must therefore follow the values of that enum; renumbering it would hand
    // the defaults to the wrong panels.
    if (value.startsWith(QLatin1String("panel:")))
        return Shortcuts::panelContentGesture(static_cast<PanelContent>(value.mid(6).toInt()), isMacOS);
    return value;
}

// Everything derived from the rows, filled once by the constructor and only read afterwards.
struct Table {
    QList<ShortcutAction> all;
    // Each group once, in order of first appearance: the command bar, the panels, then the menus
    // from "menu.file" to "menu.help".
    QStringList groupKeys;
    QHash<QString, ShortcutAction> byId;
    QHash<QString, QString> macDefaults;
    QHash<QString, QString> otherDefaults;
    // The same defaults parsed once, for the maps that compare against them per action.
    QHash<QString, std::optional<ShortcutGesture>> macGestures;
    QHash<QString, std::optional<ShortcutGesture>> otherGestures;

    // Every id gets an entry in all four default maps, even without a default; its text is then
    // null.
    Table() {
        for (const Row& row : rows) {
            ShortcutAction action{QString::fromLatin1(row.id), QString::fromLatin1(row.labelKey),
                                  QString::fromLatin1(row.groupKey), row.scope, row.functionKey};
            if (!groupKeys.contains(action.groupKey))
                groupKeys.append(action.groupKey);
            byId.insert(action.id, action);
            macDefaults.insert(action.id, defaultFrom(row.macDefault, true));
            otherDefaults.insert(action.id, defaultFrom(row.otherDefault, false));
            // Parses the text stored just above, so the gesture and the text of a default cannot
            // disagree.
            macGestures.insert(action.id, ShortcutGesture::tryParse(macDefaults.value(action.id)));
            otherGestures.insert(action.id, ShortcutGesture::tryParse(otherDefaults.value(action.id)));
            // Moved last, because the inserts above still read action.id.
            all.append(std::move(action));
        }
    }
};

const Table& table() {
    // Built on first use, and by one thread only if several arrive together. The constructor calls
    // into Shortcuts and ShortcutGesture, so neither may come back to table() while it runs:
    // re-entering the initialization of a static is undefined.
    static const Table instance;
    return instance;
}

} // namespace

const QList<ShortcutAction>& ShortcutActions::all() {
    return table().all;
}

const QStringList& ShortcutActions::groupKeys() {
    return table().groupKeys;
}

const QHash<QString, ShortcutAction>& ShortcutActions::byId() {
    return table().byId;
}

// An unknown id gives a null string, the same answer as an action without a default; byId() tells
// the two apart.
QString ShortcutActions::defaultText(const QString& actionId, bool isMacOS) {
    const Table& t = table();
    return (isMacOS ? t.macDefaults : t.otherDefaults).value(actionId);
}

// An unknown id gives nullopt, since the hash answers a missing key with an empty optional.
std::optional<ShortcutGesture> ShortcutActions::defaultGesture(const QString& actionId, bool isMacOS) {
    const Table& t = table();
    return (isMacOS ? t.macGestures : t.otherGestures).value(actionId);
}

std::optional<ShortcutAction> ShortcutActions::forFunctionKey(int n) {
    // 0 marks "no button" in the table; it must not find the first such action.
    if (n <= 0)
        return std::nullopt;
    // Returns a copy of the first match in row order; a number no row uses, such as 11, falls
    // through to nullopt.
    for (const ShortcutAction& action : table().all) {
        if (action.functionKey == n)
            return action;
    }
    return std::nullopt;
}

// The ids must match those in the rows, or a lookup by the result finds nothing. A value other
// than Connections and Terminals gives the files action.
QString ShortcutActions::panelContentId(PanelContent content) {
    switch (content) {
    case PanelContent::Connections:
        return QStringLiteral("panel_content_connections");
    case PanelContent::Terminals:
        return QStringLiteral("panel_content_terminals");
    default:
        return QStringLiteral("panel_content_files");
    }
}

} // namespace qb
