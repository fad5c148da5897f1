// The command surface of MainWindowViewModel: the window's own commands in the
// registry every flow adds its commands to, and the function-key bar that follows the
// active panel and the shortcut map (CommandBarModel).

#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandBarModel.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelPair.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "app/viewmodels/WindowPreferences.h"
#include "core/shortcuts/ShortcutAction.h"
#include "core/shortcuts/ShortcutActions.h"

namespace qb {

CommandRegistry& MainWindowViewModel::commands() const {
    return *parts_->commands;
}

// The handlers capture this without a guard, so the registry must not run them once the view model
// is gone. The ids are plain strings, and callers that look a command up need exactly the same
// spelling.
void MainWindowViewModel::registerCommands() {
    CommandRegistry& commands = *parts_->commands;
    commands.add(QStringLiteral("exit"), [this](const QVariant&) { requestClose(); });
    commands.add(QStringLiteral("switch_panel"), [this](const QVariant&) {
        // The order matters: the signal reads activePanel() after the change, so the index it
        // carries is that of the panel just switched to.
        setActive(inactivePanel());
        Q_EMIT panelFocusRequested(parts_->panels->indexOf(activePanel()));
    });
    commands.add(QStringLiteral("show_hidden"),
                 [this](const QVariant&) { setShowHiddenFiles(!parts_->preferences->showHiddenFiles()); });
    commands.add(QStringLiteral("change_language"), [this](const QVariant& code) {
        parts_->runtimeSettings->changeLanguageTo(code.toString());
    });
    commands.add(QStringLiteral("inline_rename"), [this](const QVariant&) {
        // When the active panel is not showing files, the command ends without doing anything.
        if (isActivePanelFiles())
            activePanel()->startInlineRename();
    });
}

QList<ShortcutBinding> MainWindowViewModel::shortcutBindings() {
    return parts_->commands->bindings(shortcutMap_);
}

void MainWindowViewModel::onFunctionKey(int number) {
    // A function key without an action gives an empty optional and is ignored.
    if (const std::optional<ShortcutAction> action = ShortcutActions::forFunctionKey(number))
        parts_->commands->command(action->id)->execute();
}

void MainWindowViewModel::applyKeyboardShortcuts(const ShortcutMap& map) {
    shortcutMap_ = map.clone();
    // The new map has to be in the configuration values before the save starts, because the save
    // is only given a section name and not the map itself.
    shortcutMap_.writeTo(parts_->configuration->values().shortcuts);
    // After disposal the map still takes effect in memory, but no new save is started.
    if (!disposed_)
        keep(parts_->configuration->saveSectionsAsync({QStringLiteral("shortcuts")}));
    // The bar and both panels get their new texts before the signal, so a listener that reads them
    // finds the current ones.
    updateCommandBarShortcuts();
    Q_EMIT keyboardShortcutsChanged();
}

void MainWindowViewModel::updateCommandBar() {
    parts_->commandBar->update(activePanel(), canTransferBetweenPanels());
}

void MainWindowViewModel::updateCommandBarShortcuts() {
    parts_->commandBar->updateShortcuts(shortcutMap_);
    // Both panels get the text, not just the active one, since either can become active without
    // this method running again.
    QString disconnect = shortcutMap_.displayText(QStringLiteral("disconnect"));
    if (disconnect.isNull())
        disconnect = QString(QLatin1String(""));
    leftPanel()->setDisconnectShortcutText(disconnect);
    rightPanel()->setDisconnectShortcutText(disconnect);
}

} // namespace qb
