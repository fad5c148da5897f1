// The command surface of MainWindowViewModel: command objects, the function-key
// dispatch, the shortcut bindings and the command bar's captions and states.

#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandBarItem.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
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
    return lazyCommand(changeLanguageToCommand_,
                       [this](const QVariant& code) { changeLanguage(code.toString()); });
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
    // Keys whose operations belong to controllers that are not attached do nothing,
    // as a refused precondition does.
    switch (number) {
    case 5:
        keep(copyAsync());
        break;
    case 6:
        keep(moveAsync());
        break;
    case 7:
        keep(newFolderAsync());
        break;
    case 8:
        keep(deleteAsync());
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
    const QString& id = action.id;
    if (id == QLatin1String("switch_panel"))
        return switchPanelFromKeyCommand();
    if (id == QLatin1String("swap_panels"))
        return swapPanelsCommand();
    if (id == QLatin1String("sync_panels"))
        return syncPanelsCommand();
    if (id == QLatin1String("show_hidden"))
        return toggleShowHiddenCommand();
    if (id == QLatin1String("refresh"))
        return refreshCommand();
    if (id == QLatin1String("panel_content_files"))
        return showFilesInPanelCommand();
    if (id == QLatin1String("go_home"))
        return goHomeCommand();
    if (id == QLatin1String("go_downloads"))
        return goDownloadsCommand();
    if (id == QLatin1String("go_desktop"))
        return goDesktopCommand();
    if (id == QLatin1String("go_to_root"))
        return goToRootCommand();
    return nullptr;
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
    const bool defaultEnabled = files;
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
            enabled = files;
            break;
        default:
            break;
        }
        item->setIsEnabled(enabled);
        item->setTextKey(key);
    }
}

void MainWindowViewModel::updateCommandBarShortcuts() {
    for (CommandBarItem* item : commandBar_) {
        const std::optional<ShortcutAction> action = ShortcutActions::forFunctionKey(item->number());
        item->setShortcut(
            action ? ShortcutGesture::displayTextOf(shortcutMap_.get(action->id), shortcutMap_.isMacOS())
                   : QString(QLatin1String("")));
    }
    const QString disconnect = shortcutMap_.displayText(QStringLiteral("disconnect"));
    leftPanel_->setDisconnectShortcutText(disconnect);
    rightPanel_->setDisconnectShortcutText(disconnect);
}

} // namespace qb
