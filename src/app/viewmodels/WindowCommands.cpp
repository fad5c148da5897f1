/*
 * Connects command ids to what the window and the feature flows do, for menus, buttons and keys
 * alike. A command is made on its first request and then reused, so callers asking for the same id
 * share one object and its enabled state. Shortcuts take a second path: bindings goes through the
 * known actions, commandFor maps each to an id and an optional parameter, and command supplies the
 * object. Function keys share a single command that carries the key number as its parameter and
 * branches in runFunctionKey.
 */
#include "app/viewmodels/WindowCommands.h"

#include "app/controllers/UpdatesController.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/FeatureFlows.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/shortcuts/ShortcutAction.h"
#include "core/shortcuts/ShortcutActions.h"
#include "core/shortcuts/ShortcutMap.h"

namespace qb {

// Parented to the window, so the commands can't outlive it. The feature flows are kept by
// reference and must live as long as a command may run.
WindowCommands::WindowCommands(MainWindowViewModel& window, FeatureFlows& features)
    : QObject(&window), window_(window), features_(features) {}

Command* WindowCommands::command(WindowCommand id) {
    // A reference to the stored pointer, so the assignment below fills the cache. A null from make
    // leaves the slot empty, and the next request tries again.
    Command*& slot = commands_[int(id)];
    if (!slot)
        slot = make(id);
    return slot;
}

// Called by command for an empty slot; calling it directly would create a second object for the
// same id. The new commands have this object as parent, which deletes them.
Command* WindowCommands::make(WindowCommand id) {
    // The lambdas below capture w and f by reference and run long after this method has returned.
    // That works because both names are bound to the window and the flows themselves, not to
    // locals that end here.
    MainWindowViewModel& w = window_;
    FeatureFlows& f = features_;
    // Each row: what the command runs; keep() hands a started task to the operation
    // host, with the title its error box carries.
    auto run = [this](std::function<void(const QVariant&)> action) {
        return new Command(std::move(action), {}, this);
    };
    // Takes a function that starts the task, not a task, since a command can be triggered many
    // times and needs a new task each time. The parameter passed to the command is ignored, so
    // rows that read it use run instead.
    auto keep = [this, &w](std::function<Task<void>()> start,
                           const char* errorTitle = "error.generic") {
        const QString title = QString::fromLatin1(errorTitle);
        return new Command([&w, start = std::move(start), title](const QVariant&) { w.keep(start(), title); },
                           {}, this);
    };
    switch (id) {
    case WindowCommand::FunctionKey:
        // A parameter that isn't a number converts to 0, which runFunctionKey ignores.
        return run([this](const QVariant& number) { runFunctionKey(number.toInt()); });
    case WindowCommand::SwitchPanelFromKey:
        return run([&w](const QVariant&) { w.switchPanel(); });
    case WindowCommand::ChangeLanguageTo:
        return run([&w](const QVariant& code) { w.changeLanguageTo(code.toString()); });
    case WindowCommand::Refresh:
        return keep([&w] { return w.refreshPanelsAsync(); });
    case WindowCommand::Exit:
        return run([&w](const QVariant&) { w.requestClose(); });
    case WindowCommand::ToggleShowHidden:
        // Reads the current setting when triggered, not when the command is made; a value captured
        // here would make the toggle work only once.
        return run([&w](const QVariant&) { w.setShowHiddenFiles(!w.showHiddenFiles()); });
    case WindowCommand::ShowFilesInPanel:
        return run([&w](const QVariant&) { w.showPanelContent(w.activePanel(), PanelContent::Files); });
    case WindowCommand::SwapPanels:
        return keep([&w] { return w.swapPanelsAsync(); });
    case WindowCommand::GoHome:
        // The directories are likewise looked up at each trigger, so the command holds no path of
        // its own.
        return keep([&w] { return w.goToStandardLocalDirectoryAsync(w.standardDirectories().home); });
    case WindowCommand::GoDownloads:
        return keep([&w] { return w.goToStandardLocalDirectoryAsync(w.standardDirectories().downloads); });
    case WindowCommand::GoDesktop:
        return keep([&w] { return w.goToStandardLocalDirectoryAsync(w.standardDirectories().desktop); });
    case WindowCommand::GoToRoot:
        return keep([&w] { return w.goToRootAsync(); });
    case WindowCommand::SyncPanels:
        return keep([&w] { return w.syncActivePanelAsync(); });
    case WindowCommand::OpenDrive:
        // Uses run because the drive comes in as the parameter, and hands the task to the window
        // itself.
        return run([&w](const QVariant& drive) { w.keep(w.openDriveAsync(drive.toString())); });
    case WindowCommand::About:
        return run([&f](const QVariant&) { f.showAbout(); });
    case WindowCommand::SystemInfoFromMenu:
        return run([&f](const QVariant&) { f.showSystemInfo(); });
    case WindowCommand::CheckUpdatesFromMenu:
        return run([&w](const QVariant&) {
            // The controller is asked for on each trigger and may be absent, in which case the
            // command does nothing.
            if (UpdatesController* updates = w.updatesController())
                w.keep(updates->checkAsync(CancellationToken(), false));
        });
    case WindowCommand::CopyFromMenu:
        // Copy, move, delete, paste and entry statistics name their own error title; the other
        // keep rows fall back to the generic one.
        return keep([&w] { return w.copyAsync(); }, "error.copy");
    case WindowCommand::MoveFromMenu:
        return keep([&w] { return w.moveAsync(); }, "error.move");
    case WindowCommand::NewFolderFromMenu:
        return keep([&w] { return w.newFolderAsync(); });
    case WindowCommand::DeleteFromMenu:
        return keep([&w] { return w.deleteAsync(); }, "error.delete");
    case WindowCommand::NewTextFileFromMenu:
        return keep([&w] { return w.newTextFileAsync(); });
    case WindowCommand::PasteFromClipboardFromMenu:
        return keep([&w] { return w.pasteFromClipboardAsync(); }, "error.paste_clipboard");
    case WindowCommand::SettingsFromMenu:
        return run([&f](const QVariant&) { f.showSettings(); });
    case WindowCommand::KeyboardShortcutsFromMenu:
        return run([&f](const QVariant&) { f.showKeyboardShortcuts(); });
    case WindowCommand::SearchFromMenu:
        return keep([&w] { return w.openSearchAsync(); });
    case WindowCommand::SearchChangesFromMenu:
    // Both ids run the same action but have separate slots, so the menu and the key get two
    // distinct Command objects.
    case WindowCommand::SearchChangesFromKey:
        return keep([&w] { return w.openSearchChangesAsync(); });
    case WindowCommand::CompareDirectoriesFromMenu:
    case WindowCommand::CompareDirectoriesFromKey:
        return keep([&w] { return w.compareDirectoriesAsync(); });
    case WindowCommand::CompressFromMenu:
        return keep([&w] { return w.compressAsync(); });
    case WindowCommand::BurnDiscFromMenu:
        return keep([&w] { return w.burnDiscAsync(); });
    case WindowCommand::ConvertVideoFromMenu:
        return keep([&w] { return w.convertVideoAsync(); });
    case WindowCommand::AddQbignoreFromMenu:
        return keep([&w] { return w.addQbignoreAsync(); });
    case WindowCommand::ManageTerminalsFromMenu:
        return keep([&w] { return w.manageTerminalsAsync(); });
    case WindowCommand::NewConnectionFromMenu:
        return keep([&w] { return w.newConnectionAsync(); });
    case WindowCommand::DisconnectFromMenu: {
        // The one command here with a condition for being enabled, which is why it is built by
        // hand instead of through the helpers.
        auto* command = new Command(
            [&w](const QVariant&) {
                w.keep(w.disconnectPanelAsync(w.activePanel()), QStringLiteral("error.generic"));
            },
            [&w] { return w.canDisconnect(); }, this);
        // Without this connection, users of the command wouldn't learn that the condition has
        // changed. The command is the receiver, so the connection ends when it is deleted.
        connect(&w, &MainWindowViewModel::canDisconnectChanged, command, &Command::raiseCanExecuteChanged);
        return command;
    }
    case WindowCommand::ManageConnectionsFromMenu:
        return keep([&w] { return w.manageConnectionsAsync(); });
    case WindowCommand::ConnectSaved:
        // The parameter is an integer identifying the saved connection; a value that doesn't
        // convert becomes 0.
        return run([&w](const QVariant& parameter) { w.keep(w.connectToSavedAsync(parameter.toInt())); });
    case WindowCommand::ShowConnectionsInPanel:
        return run([&w](const QVariant&) { w.showPanelContent(w.activePanel(), PanelContent::Connections); });
    case WindowCommand::ShowTerminalsInPanel:
        return run([&w](const QVariant&) { w.showPanelContent(w.activePanel(), PanelContent::Terminals); });
    case WindowCommand::NewTextFileFromKey:
        return run([&w, &f](const QVariant&) {
            // A list panel makes a new saved connection or terminal instead.
            if (w.isActivePanelConnections() || w.isActivePanelTerminals())
                w.keep(w.newPanelItemAsync(w.activePanel()));
            else
                w.keep(w.newTextFileAsync());
        });
    case WindowCommand::EntryStatisticsFromKey:
        return keep([&w] { return w.entryStatisticsAsync(); }, "error.entry_stats");
    case WindowCommand::InlineRenameFromKey:
        return run([&w](const QVariant&) { w.inlineRename(); });
    case WindowCommand::AddFavoriteFromTopBar:
        return run([&w](const QVariant&) { w.addFavoriteFromTopBar(); });
    }
    // Reached by an id that has no case above. The null passes through command and commandFor, and
    // bindings skips such an action.
    return nullptr;
}

// Keys 3, 4, 7 and 8 act on files or, in a list panel, on its items or categories; the others do
// the same whatever the panel shows. The panel kind is read once, before a task can change it.
void WindowCommands::runFunctionKey(int number) {
    MainWindowViewModel& w = window_;
    const bool files = w.isActivePanelFiles();
    switch (number) {
    case 1:
        features_.showHelp();
        break;
    case 2:
        w.showFavorites();
        break;
    case 3:
        if (files)
            w.keep(w.viewAsync());
        else
            w.keep(w.showPanelItemInfoAsync(w.activePanel()));
        break;
    case 4:
        if (files)
            w.keep(w.editAsync());
        else
            w.keep(w.editPanelItemAsync(w.activePanel()));
        break;
    case 5:
        // No branch on the panel kind here or for key 6: both call the window's copy or move
        // directly.
        w.keep(w.copyAsync(), QStringLiteral("error.copy"));
        break;
    case 6:
        w.keep(w.moveAsync(), QStringLiteral("error.move"));
        break;
    case 7:
        if (files)
            w.keep(w.newFolderAsync());
        else
            w.keep(w.newPanelCategoryAsync(w.activePanel()));
        break;
    case 8:
        // Deleting files has its own error title, while deleting a list item uses the window's
        // default.
        if (files)
            w.keep(w.deleteAsync(), QStringLiteral("error.delete"));
        else
            w.keep(w.deletePanelItemAsync(w.activePanel()));
        break;
    case 9:
        w.keep(w.manageTerminalsAsync());
        break;
    case 10:
        w.requestClose();
        break;
    // Numbers outside 1 to 10 are ignored, including the 0 from a parameter that didn't convert.
    default:
        break;
    }
}

// Finds the command for a shortcut action, or null when its id is unknown. The parameter pointer
// is optional, but a caller that leaves it out can't tell the function keys apart, as they share
// one command.
Command* WindowCommands::commandFor(const ShortcutAction& action, QVariant* parameter) {
    // Cleared first, so a variant reused by the caller can't keep a value from an earlier action.
    if (parameter)
        *parameter = QVariant();
    // A function key takes precedence over the table. With functionKey 5 the shared command is
    // returned with parameter 5, and triggering it reaches the copy case of runFunctionKey.
    if (action.functionKey > 0) {
        if (parameter)
            *parameter = action.functionKey;
        return command(WindowCommand::FunctionKey);
    }
    // Built once, on the first call that gets this far. Most ids reuse the menu's command, so key
    // and menu share an object; new_text_file maps to the key variant because that one also
    // handles list panels. A new shortcut action without a function key needs a row here, or it
    // gets no binding.
    static const QHash<QString, WindowCommand> table{
        {QStringLiteral("switch_panel"), WindowCommand::SwitchPanelFromKey},
        {QStringLiteral("swap_panels"), WindowCommand::SwapPanels},
        {QStringLiteral("sync_panels"), WindowCommand::SyncPanels},
        {QStringLiteral("inline_rename"), WindowCommand::InlineRenameFromKey},
        {QStringLiteral("entry_statistics"), WindowCommand::EntryStatisticsFromKey},
        {QStringLiteral("show_hidden"), WindowCommand::ToggleShowHidden},
        {QStringLiteral("refresh"), WindowCommand::Refresh},
        {QStringLiteral("panel_content_files"), WindowCommand::ShowFilesInPanel},
        {QStringLiteral("panel_content_connections"), WindowCommand::ShowConnectionsInPanel},
        {QStringLiteral("panel_content_terminals"), WindowCommand::ShowTerminalsInPanel},
        {QStringLiteral("go_home"), WindowCommand::GoHome},
        {QStringLiteral("go_downloads"), WindowCommand::GoDownloads},
        {QStringLiteral("go_desktop"), WindowCommand::GoDesktop},
        {QStringLiteral("go_to_root"), WindowCommand::GoToRoot},
        {QStringLiteral("add_favorite"), WindowCommand::AddFavoriteFromTopBar},
        {QStringLiteral("new_text_file"), WindowCommand::NewTextFileFromKey},
        {QStringLiteral("settings"), WindowCommand::SettingsFromMenu},
        {QStringLiteral("keyboard_shortcuts"), WindowCommand::KeyboardShortcutsFromMenu},
        {QStringLiteral("paste_clipboard"), WindowCommand::PasteFromClipboardFromMenu},
        {QStringLiteral("search"), WindowCommand::SearchFromMenu},
        {QStringLiteral("search_changes"), WindowCommand::SearchChangesFromKey},
        {QStringLiteral("compare_directories"), WindowCommand::CompareDirectoriesFromKey},
        {QStringLiteral("compress"), WindowCommand::CompressFromMenu},
        {QStringLiteral("add_qbignore"), WindowCommand::AddQbignoreFromMenu},
        {QStringLiteral("burn_disc"), WindowCommand::BurnDiscFromMenu},
        {QStringLiteral("convert_video"), WindowCommand::ConvertVideoFromMenu},
        {QStringLiteral("new_connection"), WindowCommand::NewConnectionFromMenu},
        {QStringLiteral("disconnect"), WindowCommand::DisconnectFromMenu},
        {QStringLiteral("manage_connections"), WindowCommand::ManageConnectionsFromMenu},
        {QStringLiteral("check_updates"), WindowCommand::CheckUpdatesFromMenu},
        {QStringLiteral("about"), WindowCommand::About},
        {QStringLiteral("system_info"), WindowCommand::SystemInfoFromMenu},
    };
    const auto found = table.constFind(action.id);
    return found == table.constEnd() ? nullptr : command(*found);
}

// Lists the active shortcuts in the order of ShortcutActions::all(). An action is left out if the
// map has no gesture for it or no command is found. Calling this again after the map changes
// yields the same Command objects, since they come from the cache.
QList<ShortcutBinding> WindowCommands::bindings(const ShortcutMap& map) {
    QList<ShortcutBinding> bindings;
    for (const ShortcutAction& action : ShortcutActions::all()) {
        const std::optional<ShortcutGesture> gesture = map.get(action.id);
        if (!gesture)
            continue;
        // A fresh variant for each action; it stays invalid except for function keys.
        QVariant parameter;
        Command* command = commandFor(action, &parameter);
        if (!command)
            continue;
        // The last field is true for actions limited to the panel, so whoever installs the binding
        // can tell them from the rest.
        bindings.append({action.id, *gesture, command, parameter, action.scope == ShortcutScope::Panel});
    }
    return bindings;
}

} // namespace qb
