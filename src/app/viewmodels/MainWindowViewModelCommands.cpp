// The command surface of MainWindowViewModel: command objects, the function-key
// dispatch, the shortcut bindings and the command bar's captions and states.

#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandBarItem.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "core/loc/Loc.h"
#include "core/shortcuts/ShortcutAction.h"
#include "core/shortcuts/ShortcutActions.h"

#include <QPointer>

namespace qb {

Command* MainWindowViewModel::lazyCommand(Command*& slot, std::function<void(const QVariant&)> action) {
    if (!slot)
        slot = new Command(std::move(action), {}, this);
    return slot;
}

Command* MainWindowViewModel::functionKeyCommand() {
    return lazyCommand(functionKeyCommand_,
                       [this](const QVariant& number) { onFunctionKey(number.toInt()); });
}
Command* MainWindowViewModel::switchPanelFromKeyCommand() {
    return lazyCommand(switchPanelFromKeyCommand_, [this](const QVariant&) { switchPanel(); });
}
Command* MainWindowViewModel::changeLanguageToCommand() {
    // A pick from the Language menu is the user's choice even of the language shown; the
    // next save stores it.
    return lazyCommand(changeLanguageToCommand_, [this](const QVariant& code) {
        settings_.hasExplicitLanguage = true;
        changeLanguage(code.toString());
    });
}
Command* MainWindowViewModel::refreshCommand() {
    return lazyCommand(refreshCommand_, [this](const QVariant&) { keep(refreshPanelsAsync()); });
}
Command* MainWindowViewModel::exitCommand() {
    return lazyCommand(exitCommand_, [this](const QVariant&) { requestClose(); });
}
Command* MainWindowViewModel::toggleShowHiddenCommand() {
    return lazyCommand(toggleShowHiddenCommand_,
                       [this](const QVariant&) { setShowHiddenFiles(!showHiddenFiles_); });
}
Command* MainWindowViewModel::showFilesInPanelCommand() {
    return lazyCommand(showFilesInPanelCommand_,
                       [this](const QVariant&) { activePanel_->setContent(PanelContent::Files); });
}
Command* MainWindowViewModel::swapPanelsCommand() {
    return lazyCommand(swapPanelsCommand_, [this](const QVariant&) { keep(swapPanelsAsync()); });
}
Command* MainWindowViewModel::goHomeCommand() {
    return lazyCommand(goHomeCommand_, [this](const QVariant&) {
        keep(goToStandardLocalDirectoryAsync(standardDirectories_.home));
    });
}
Command* MainWindowViewModel::goDownloadsCommand() {
    return lazyCommand(goDownloadsCommand_, [this](const QVariant&) {
        keep(goToStandardLocalDirectoryAsync(standardDirectories_.downloads));
    });
}
Command* MainWindowViewModel::goDesktopCommand() {
    return lazyCommand(goDesktopCommand_, [this](const QVariant&) {
        keep(goToStandardLocalDirectoryAsync(standardDirectories_.desktop));
    });
}
Command* MainWindowViewModel::goToRootCommand() {
    return lazyCommand(goToRootCommand_, [this](const QVariant&) { keep(goToRootAsync()); });
}
Command* MainWindowViewModel::syncPanelsCommand() {
    return lazyCommand(syncPanelsCommand_, [this](const QVariant&) { keep(syncActivePanelAsync()); });
}
Command* MainWindowViewModel::openDriveCommand() {
    return lazyCommand(openDriveCommand_,
                       [this](const QVariant& id) { keep(openDriveAsync(id.toString())); });
}

void MainWindowViewModel::onFunctionKey(int number) {
    // A panel that shows saved connections or terminals turns view, edit, new folder and
    // delete into the list's own operations; the others do the same in both.
    const bool files = isActivePanelFiles();
    switch (number) {
    case 1:
        reportNotAvailable();
        break;
    case 2:
        showFavorites();
        break;
    case 3:
        if (files)
            keep(viewAsync());
        else
            reportNotAvailable();
        break;
    case 4:
        if (files)
            keep(editAsync());
        else
            reportNotAvailable();
        break;
    case 5:
        keep(copyAsync());
        break;
    case 6:
        keep(moveAsync());
        break;
    case 7:
        if (files)
            keep(newFolderAsync());
        else
            reportNotAvailable();
        break;
    case 8:
        if (files)
            keep(deleteAsync());
        else
            reportNotAvailable();
        break;
    case 9:
        keep(manageTerminalsAsync());
        break;
    case 10:
        requestClose();
        break;
    default:
        break;
    }
}

Command* MainWindowViewModel::commandFor(const ShortcutAction& action, QVariant* parameter) {
    if (parameter)
        *parameter = QVariant();
    if (action.functionKey > 0) {
        if (parameter)
            *parameter = action.functionKey;
        return functionKeyCommand();
    }
    using Getter = Command* (MainWindowViewModel::*)();
    static const QHash<QString, Getter> table{
        {QStringLiteral("switch_panel"), &MainWindowViewModel::switchPanelFromKeyCommand},
        {QStringLiteral("swap_panels"), &MainWindowViewModel::swapPanelsCommand},
        {QStringLiteral("sync_panels"), &MainWindowViewModel::syncPanelsCommand},
        {QStringLiteral("inline_rename"), &MainWindowViewModel::inlineRenameFromKeyCommand},
        {QStringLiteral("entry_statistics"), &MainWindowViewModel::entryStatisticsFromKeyCommand},
        {QStringLiteral("show_hidden"), &MainWindowViewModel::toggleShowHiddenCommand},
        {QStringLiteral("refresh"), &MainWindowViewModel::refreshCommand},
        {QStringLiteral("panel_content_files"), &MainWindowViewModel::showFilesInPanelCommand},
        {QStringLiteral("panel_content_connections"), &MainWindowViewModel::showConnectionsInPanelCommand},
        {QStringLiteral("panel_content_terminals"), &MainWindowViewModel::showTerminalsInPanelCommand},
        {QStringLiteral("go_home"), &MainWindowViewModel::goHomeCommand},
        {QStringLiteral("go_downloads"), &MainWindowViewModel::goDownloadsCommand},
        {QStringLiteral("go_desktop"), &MainWindowViewModel::goDesktopCommand},
        {QStringLiteral("go_to_root"), &MainWindowViewModel::goToRootCommand},
        {QStringLiteral("add_favorite"), &MainWindowViewModel::addFavoriteFromTopBarCommand},
        {QStringLiteral("new_text_file"), &MainWindowViewModel::newTextFileFromKeyCommand},
        {QStringLiteral("settings"), &MainWindowViewModel::settingsFromMenuCommand},
        {QStringLiteral("keyboard_shortcuts"), &MainWindowViewModel::keyboardShortcutsFromMenuCommand},
        {QStringLiteral("paste_clipboard"), &MainWindowViewModel::pasteFromClipboardFromMenuCommand},
        {QStringLiteral("search"), &MainWindowViewModel::searchFromMenuCommand},
        {QStringLiteral("search_changes"), &MainWindowViewModel::searchChangesFromKeyCommand},
        {QStringLiteral("compare_directories"), &MainWindowViewModel::compareDirectoriesFromKeyCommand},
        {QStringLiteral("compress"), &MainWindowViewModel::compressFromMenuCommand},
        {QStringLiteral("add_qbignore"), &MainWindowViewModel::addQbignoreFromMenuCommand},
        {QStringLiteral("burn_disc"), &MainWindowViewModel::burnDiscFromMenuCommand},
        {QStringLiteral("convert_video"), &MainWindowViewModel::convertVideoFromMenuCommand},
        {QStringLiteral("new_connection"), &MainWindowViewModel::newConnectionFromMenuCommand},
        {QStringLiteral("disconnect"), &MainWindowViewModel::disconnectFromMenuCommand},
        {QStringLiteral("manage_connections"), &MainWindowViewModel::manageConnectionsFromMenuCommand},
        {QStringLiteral("check_updates"), &MainWindowViewModel::checkUpdatesFromMenuCommand},
        {QStringLiteral("about"), &MainWindowViewModel::aboutCommand},
        {QStringLiteral("system_info"), &MainWindowViewModel::systemInfoFromMenuCommand},
    };
    const Getter getter = table.value(action.id);
    return getter ? (this->*getter)() : nullptr;
}

QList<ShortcutBinding> MainWindowViewModel::shortcutBindings() {
    QList<ShortcutBinding> bindings;
    for (const ShortcutAction& action : ShortcutActions::all()) {
        const std::optional<ShortcutGesture> gesture = shortcutMap_.get(action.id);
        if (!gesture)
            continue;
        QVariant parameter;
        Command* command = commandFor(action, &parameter);
        if (!command)
            continue;
        bindings.append({action.id, *gesture, command, parameter, action.scope == ShortcutScope::Panel});
    }
    return bindings;
}

void MainWindowViewModel::updateCommandBar() {
    const bool files = isActivePanelFiles();
    bool onItem = false;
    bool topLevel = true;
    if (!files) {
        const PanelItemsViewModel* list = activePanel_->items();
        const std::optional<PanelItem> item = list->itemUnderCursor();
        onItem = item && (item->kind == PanelItemKind::Item || item->kind == PanelItemKind::Category);
        topLevel = list->category().isEmpty();
    }
    const bool defaultEnabled = files || onItem;
    for (CommandBarItem* item : commandBar_) {
        QString key = functionKeyTable()[item->number() - 1].second;
        bool enabled = true;
        switch (item->number()) {
        case 3:
            key = files ? QStringLiteral("command.view") : QStringLiteral("command.info");
            enabled = defaultEnabled;
            break;
        case 4:
        case 8:
            enabled = defaultEnabled;
            break;
        case 5:
        case 6:
            enabled = canTransferBetweenPanels();
            break;
        case 7:
            key = files ? QStringLiteral("command.folder") : QStringLiteral("command.category");
            enabled = files || topLevel;
            break;
        default:
            break;
        }
        item->setIsEnabled(enabled);
        item->setTextKey(key);
    }
}

void MainWindowViewModel::updateCommandBarShortcuts() {
    // No gesture gives the empty text, never a null one (which setShortcut refuses).
    const QString none(QLatin1String(""));
    for (CommandBarItem* item : commandBar_) {
        const std::optional<ShortcutAction> action = ShortcutActions::forFunctionKey(item->number());
        const QString text =
            action ? ShortcutGesture::displayTextOf(shortcutMap_.get(action->id), shortcutMap_.isMacOS())
                   : none;
        item->setShortcut(text.isNull() ? none : text);
    }
    QString disconnect = shortcutMap_.displayText(QStringLiteral("disconnect"));
    if (disconnect.isNull())
        disconnect = none;
    leftPanel_->setDisconnectShortcutText(disconnect);
    rightPanel_->setDisconnectShortcutText(disconnect);
}

} // namespace qb
