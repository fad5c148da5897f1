// The command surface of MainWindowViewModel: each command getter reads the command
// table (WindowCommands), and the function-key bar follows the active panel and the
// shortcut map (CommandBarModel).

#include "app/viewmodels/CommandBarModel.h"
#include "app/viewmodels/FeatureFlows.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/WindowCommands.h"
#include "app/viewmodels/WindowConfiguration.h"

namespace qb {

Command* MainWindowViewModel::functionKeyCommand() {
    return parts_->commands->command(WindowCommand::FunctionKey);
}
Command* MainWindowViewModel::switchPanelFromKeyCommand() {
    return parts_->commands->command(WindowCommand::SwitchPanelFromKey);
}
Command* MainWindowViewModel::changeLanguageToCommand() {
    return parts_->commands->command(WindowCommand::ChangeLanguageTo);
}
Command* MainWindowViewModel::refreshCommand() {
    return parts_->commands->command(WindowCommand::Refresh);
}
Command* MainWindowViewModel::exitCommand() {
    return parts_->commands->command(WindowCommand::Exit);
}
Command* MainWindowViewModel::toggleShowHiddenCommand() {
    return parts_->commands->command(WindowCommand::ToggleShowHidden);
}
Command* MainWindowViewModel::showFilesInPanelCommand() {
    return parts_->commands->command(WindowCommand::ShowFilesInPanel);
}
Command* MainWindowViewModel::swapPanelsCommand() {
    return parts_->commands->command(WindowCommand::SwapPanels);
}
Command* MainWindowViewModel::goHomeCommand() {
    return parts_->commands->command(WindowCommand::GoHome);
}
Command* MainWindowViewModel::goDownloadsCommand() {
    return parts_->commands->command(WindowCommand::GoDownloads);
}
Command* MainWindowViewModel::goDesktopCommand() {
    return parts_->commands->command(WindowCommand::GoDesktop);
}
Command* MainWindowViewModel::goToRootCommand() {
    return parts_->commands->command(WindowCommand::GoToRoot);
}
Command* MainWindowViewModel::syncPanelsCommand() {
    return parts_->commands->command(WindowCommand::SyncPanels);
}
Command* MainWindowViewModel::openDriveCommand() {
    return parts_->commands->command(WindowCommand::OpenDrive);
}
Command* MainWindowViewModel::aboutCommand() {
    return parts_->commands->command(WindowCommand::About);
}
Command* MainWindowViewModel::systemInfoFromMenuCommand() {
    return parts_->commands->command(WindowCommand::SystemInfoFromMenu);
}
Command* MainWindowViewModel::checkUpdatesFromMenuCommand() {
    return parts_->commands->command(WindowCommand::CheckUpdatesFromMenu);
}
Command* MainWindowViewModel::copyFromMenuCommand() {
    return parts_->commands->command(WindowCommand::CopyFromMenu);
}
Command* MainWindowViewModel::moveFromMenuCommand() {
    return parts_->commands->command(WindowCommand::MoveFromMenu);
}
Command* MainWindowViewModel::newFolderFromMenuCommand() {
    return parts_->commands->command(WindowCommand::NewFolderFromMenu);
}
Command* MainWindowViewModel::deleteFromMenuCommand() {
    return parts_->commands->command(WindowCommand::DeleteFromMenu);
}
Command* MainWindowViewModel::newTextFileFromMenuCommand() {
    return parts_->commands->command(WindowCommand::NewTextFileFromMenu);
}
Command* MainWindowViewModel::pasteFromClipboardFromMenuCommand() {
    return parts_->commands->command(WindowCommand::PasteFromClipboardFromMenu);
}
Command* MainWindowViewModel::settingsFromMenuCommand() {
    return parts_->commands->command(WindowCommand::SettingsFromMenu);
}
Command* MainWindowViewModel::keyboardShortcutsFromMenuCommand() {
    return parts_->commands->command(WindowCommand::KeyboardShortcutsFromMenu);
}
Command* MainWindowViewModel::searchFromMenuCommand() {
    return parts_->commands->command(WindowCommand::SearchFromMenu);
}
Command* MainWindowViewModel::searchChangesFromMenuCommand() {
    return parts_->commands->command(WindowCommand::SearchChangesFromMenu);
}
Command* MainWindowViewModel::compareDirectoriesFromMenuCommand() {
    return parts_->commands->command(WindowCommand::CompareDirectoriesFromMenu);
}
Command* MainWindowViewModel::compressFromMenuCommand() {
    return parts_->commands->command(WindowCommand::CompressFromMenu);
}
Command* MainWindowViewModel::burnDiscFromMenuCommand() {
    return parts_->commands->command(WindowCommand::BurnDiscFromMenu);
}
Command* MainWindowViewModel::convertVideoFromMenuCommand() {
    return parts_->commands->command(WindowCommand::ConvertVideoFromMenu);
}
Command* MainWindowViewModel::addQbignoreFromMenuCommand() {
    return parts_->commands->command(WindowCommand::AddQbignoreFromMenu);
}
Command* MainWindowViewModel::manageTerminalsFromMenuCommand() {
    return parts_->commands->command(WindowCommand::ManageTerminalsFromMenu);
}
Command* MainWindowViewModel::newConnectionFromMenuCommand() {
    return parts_->commands->command(WindowCommand::NewConnectionFromMenu);
}
Command* MainWindowViewModel::disconnectFromMenuCommand() {
    return parts_->commands->command(WindowCommand::DisconnectFromMenu);
}
Command* MainWindowViewModel::manageConnectionsFromMenuCommand() {
    return parts_->commands->command(WindowCommand::ManageConnectionsFromMenu);
}
Command* MainWindowViewModel::connectSavedCommand() {
    return parts_->commands->command(WindowCommand::ConnectSaved);
}
Command* MainWindowViewModel::showConnectionsInPanelCommand() {
    return parts_->commands->command(WindowCommand::ShowConnectionsInPanel);
}
Command* MainWindowViewModel::showTerminalsInPanelCommand() {
    return parts_->commands->command(WindowCommand::ShowTerminalsInPanel);
}
Command* MainWindowViewModel::compareDirectoriesFromKeyCommand() {
    return parts_->commands->command(WindowCommand::CompareDirectoriesFromKey);
}
Command* MainWindowViewModel::newTextFileFromKeyCommand() {
    return parts_->commands->command(WindowCommand::NewTextFileFromKey);
}
Command* MainWindowViewModel::searchChangesFromKeyCommand() {
    return parts_->commands->command(WindowCommand::SearchChangesFromKey);
}
Command* MainWindowViewModel::entryStatisticsFromKeyCommand() {
    return parts_->commands->command(WindowCommand::EntryStatisticsFromKey);
}
Command* MainWindowViewModel::inlineRenameFromKeyCommand() {
    return parts_->commands->command(WindowCommand::InlineRenameFromKey);
}
Command* MainWindowViewModel::addFavoriteFromTopBarCommand() {
    return parts_->commands->command(WindowCommand::AddFavoriteFromTopBar);
}

Command* MainWindowViewModel::commandFor(const ShortcutAction& action, QVariant* parameter) {
    return parts_->commands->commandFor(action, parameter);
}

QList<ShortcutBinding> MainWindowViewModel::shortcutBindings() {
    return parts_->commands->bindings(shortcutMap_);
}

void MainWindowViewModel::onFunctionKey(int number) {
    parts_->commands->runFunctionKey(number);
}

void MainWindowViewModel::applyKeyboardShortcuts(const ShortcutMap& map) {
    shortcutMap_ = map.clone();
    shortcutMap_.writeTo(parts_->settings->values().shortcuts);
    if (!disposed_)
        parts_->settings->saveSections({QStringLiteral("shortcuts")});
    updateCommandBarShortcuts();
    Q_EMIT keyboardShortcutsChanged();
}

void MainWindowViewModel::updateCommandBar() {
    parts_->commandBar->update(activePanel(), canTransferBetweenPanels());
}

void MainWindowViewModel::updateCommandBarShortcuts() {
    parts_->commandBar->updateShortcuts(shortcutMap_);
    QString disconnect = shortcutMap_.displayText(QStringLiteral("disconnect"));
    if (disconnect.isNull())
        disconnect = QString(QLatin1String(""));
    leftPanel()->setDisconnectShortcutText(disconnect);
    rightPanel()->setDisconnectShortcutText(disconnect);
}

} // namespace qb
