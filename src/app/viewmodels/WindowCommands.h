#pragma once

#include "app/viewmodels/ShortcutBinding.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QVariant>

namespace qb {

class Command;
class FeatureFlows;
class MainWindowViewModel;
class ShortcutMap;
struct ShortcutAction;

// The commands of a main window that menus, keys, buttons and the top bar run.
enum class WindowCommand {
    FunctionKey,
    SwitchPanelFromKey,
    ChangeLanguageTo,
    Refresh,
    Exit,
    ToggleShowHidden,
    ShowFilesInPanel,
    SwapPanels,
    GoHome,
    GoDownloads,
    GoDesktop,
    GoToRoot,
    SyncPanels,
    OpenDrive,
    About,
    SystemInfoFromMenu,
    CheckUpdatesFromMenu,
    CopyFromMenu,
    MoveFromMenu,
    NewFolderFromMenu,
    DeleteFromMenu,
    NewTextFileFromMenu,
    PasteFromClipboardFromMenu,
    SettingsFromMenu,
    KeyboardShortcutsFromMenu,
    SearchFromMenu,
    SearchChangesFromMenu,
    CompareDirectoriesFromMenu,
    CompressFromMenu,
    BurnDiscFromMenu,
    ConvertVideoFromMenu,
    AddQbignoreFromMenu,
    ManageTerminalsFromMenu,
    NewConnectionFromMenu,
    DisconnectFromMenu,
    ManageConnectionsFromMenu,
    ConnectSaved,
    ShowConnectionsInPanel,
    ShowTerminalsInPanel,
    CompareDirectoriesFromKey,
    NewTextFileFromKey,
    SearchChangesFromKey,
    EntryStatisticsFromKey,
    InlineRenameFromKey,
    AddFavoriteFromTopBar,
};

// The command table of a main window: what each command runs, the shortcut actions
// bound to commands, and the function keys. A command is made on first use and kept
// for the window's life, so every read returns the same object; each runs one
// operation of the window (those of the flows with controllers of their own through
// FeatureFlows) and keeps a started task as the window's last operation.
class WindowCommands final : public QObject {
    Q_OBJECT

public:
    WindowCommands(MainWindowViewModel& window, FeatureFlows& features);

    Command* command(WindowCommand id);
    // The command that runs a shortcut action, with its parameter, or nullptr.
    Command* commandFor(const ShortcutAction& action, QVariant* parameter);
    // Every action with a gesture in the map and a command, in table order.
    QList<ShortcutBinding> bindings(const ShortcutMap& map);
    // A panel that shows saved connections or terminals turns view, edit, new folder and
    // delete into the list's own operations; the other keys do the same in both.
    void runFunctionKey(int number);

private:
    Command* make(WindowCommand id);

    MainWindowViewModel& window_;
    FeatureFlows& features_;
    QHash<int, Command*> commands_;
};

} // namespace qb
