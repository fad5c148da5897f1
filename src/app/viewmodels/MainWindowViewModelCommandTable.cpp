// The command objects of MainWindowViewModel that the menus, the key bindings and the
// top bar run, and the forwarding operations whose subsystems are still to come.
// Commands are made on first use and kept, so every read returns the same object.

#include "app/services/IAppUpdates.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/Loc.h"

namespace qb {

// Looks the command up by name and builds it only when the name is new, so the first call's action
// and canExecute stay for good and those passed by later calls are dropped. Each command therefore
// needs a name of its own: two sharing "copyFromMenu" would both run whichever action came first.
Command* MainWindowViewModel::namedCommand(const char* name, std::function<void(const QVariant&)> action,
                                           std::function<bool()> canExecute) {
    const QString key = QString::fromLatin1(name);
    // Indexing adds a null entry for an unknown name, and the reference lets the assignment below
    // fill that same entry without a second lookup.
    Command*& slot = namedCommands_[key];
    if (!slot)
        slot = new Command(std::move(action), std::move(canExecute), this);
    return slot;
}

// The text is looked up at the moment of the call, so it is in the language then in use. The
// literal 3 picks the int overload of showStatus, which passes 3.0 on to the double one.
void MainWindowViewModel::reportNotAvailable() {
    showStatus(Loc::tr(QStringLiteral("status.not_available_yet")), 3);
}

// Does nothing while the active panel shows a list of connections or terminals.
void MainWindowViewModel::inlineRename() {
    if (isActivePanelFiles())
        activePanel_->startInlineRename();
}

void MainWindowViewModel::applyKeyboardShortcuts(const ShortcutMap& map) {
    // The window keeps its own clone, so it does not depend on the map the caller passed in.
    shortcutMap_ = map.clone();
    // Must come before the save: saveSections is given settings_, so the new keys have to be in it
    // by then.
    shortcutMap_.writeTo(settings_.shortcuts);
    // Without a store, or after dispose(), the new keys hold in memory only. Otherwise settings_
    // is replaced by what the store returns.
    if (store_ && !disposed_)
        settings_ = store_->saveSections(settings_, {QStringLiteral("shortcuts")});
    // Runs before the signal, so slots connected to keyboardShortcutsChanged find both
    // shortcutMap() and the command bar already updated.
    updateCommandBarShortcuts();
    Q_EMIT keyboardShortcutsChanged();
}

// --- Help menu ----------------------------------------------------------------------------

Command* MainWindowViewModel::aboutCommand() {
    return namedCommand("about", [this](const QVariant&) { reportNotAvailable(); });
}
Command* MainWindowViewModel::systemInfoFromMenuCommand() {
    return namedCommand("systemInfoFromMenu", [this](const QVariant&) { reportNotAvailable(); });
}
Command* MainWindowViewModel::checkUpdatesFromMenuCommand() {
    return namedCommand("checkUpdatesFromMenu", [this](const QVariant&) {
        // The explicit this-> is needed because the variable declared here hides the method of the
        // same name in its own initializer. When there is no update service the command does
        // nothing. The check ignores the checkUpdatesOnStartup setting and passes false where the
        // start-up check passes true.
        if (IAppUpdates* updates = this->updates())
            keep(updates->checkAsync(CancellationToken(), false));
    });
}

// --- File and Edit menus ----------------------------------------------------------------------

Command* MainWindowViewModel::copyFromMenuCommand() {
    // No canExecute is given, because copyAsync itself returns early when the active panel shows a
    // list, no transfer controller is attached, a drop is in progress or the window is disposed.
    // keep() takes the task, so a failure in it is logged and shown.
    return namedCommand("copyFromMenu", [this](const QVariant&) { keep(copyAsync()); });
}
Command* MainWindowViewModel::moveFromMenuCommand() {
    // Takes the same path as the copy, with move set to true, so a list in the other panel stops
    // it with the same warning.
    return namedCommand("moveFromMenu", [this](const QVariant&) { keep(moveAsync()); });
}
Command* MainWindowViewModel::newFolderFromMenuCommand() {
    return namedCommand("newFolderFromMenu", [this](const QVariant&) { keep(newFolderAsync()); });
}
Command* MainWindowViewModel::deleteFromMenuCommand() {
    return namedCommand("deleteFromMenu", [this](const QVariant&) { keep(deleteAsync()); });
}
Command* MainWindowViewModel::newTextFileFromMenuCommand() {
    return namedCommand("newTextFileFromMenu", [this](const QVariant&) { keep(newTextFileAsync()); });
}
Command* MainWindowViewModel::pasteFromClipboardFromMenuCommand() {
    // Pastes into the panel that is active when the command runs; a panel's own paste request
    // makes that panel active first.
    return namedCommand("pasteFromClipboardFromMenu",
                        [this](const QVariant&) { keep(pasteFromClipboardAsync()); });
}
Command* MainWindowViewModel::settingsFromMenuCommand() {
    return namedCommand("settingsFromMenu", [this](const QVariant&) { reportNotAvailable(); });
}
Command* MainWindowViewModel::keyboardShortcutsFromMenuCommand() {
    return namedCommand("keyboardShortcutsFromMenu", [this](const QVariant&) { reportNotAvailable(); });
}

// --- Functions menu -----------------------------------------------------------------------------

Command* MainWindowViewModel::searchFromMenuCommand() {
    return namedCommand("searchFromMenu", [this](const QVariant&) { keep(openSearchAsync()); });
}
Command* MainWindowViewModel::searchChangesFromMenuCommand() {
    return namedCommand("searchChangesFromMenu", [this](const QVariant&) { keep(openSearchChangesAsync()); });
}
Command* MainWindowViewModel::compareDirectoriesFromMenuCommand() {
    return namedCommand("compareDirectoriesFromMenu",
                        [this](const QVariant&) { keep(compareDirectoriesAsync()); });
}
Command* MainWindowViewModel::compressFromMenuCommand() {
    return namedCommand("compressFromMenu", [this](const QVariant&) { keep(compressAsync()); });
}
Command* MainWindowViewModel::burnDiscFromMenuCommand() {
    return namedCommand("burnDiscFromMenu", [this](const QVariant&) { keep(burnDiscAsync()); });
}
Command* MainWindowViewModel::convertVideoFromMenuCommand() {
    return namedCommand("convertVideoFromMenu", [this](const QVariant&) { keep(convertVideoAsync()); });
}
Command* MainWindowViewModel::addQbignoreFromMenuCommand() {
    return namedCommand("addQbignoreFromMenu", [this](const QVariant&) { keep(addQbignoreAsync()); });
}

// --- FTP and Terminal menus ---------------------------------------------------------------------

Command* MainWindowViewModel::manageTerminalsFromMenuCommand() {
    return namedCommand("manageTerminalsFromMenu", [this](const QVariant&) { keep(manageTerminalsAsync()); });
}
Command* MainWindowViewModel::newConnectionFromMenuCommand() {
    return namedCommand("newConnectionFromMenu", [this](const QVariant&) { keep(newConnectionAsync()); });
}
Command* MainWindowViewModel::disconnectFromMenuCommand() {
    // Has to be read before namedCommand, which adds the name; read afterwards it would be true
    // every time and the connection below would never be made.
    const bool created = namedCommands_.contains(QStringLiteral("disconnectFromMenu"));
    Command* command = namedCommand(
        "disconnectFromMenu", [this](const QVariant&) { reportNotAvailable(); },
        [this] { return canDisconnect(); });
    // Connects on the first call only. Connecting on each read would stack up: after three reads,
    // one change of canDisconnect would raise the command's signal three times.
    if (!created)
        connect(this, &MainWindowViewModel::canDisconnectChanged, command, &Command::raiseCanExecuteChanged);
    return command;
}
Command* MainWindowViewModel::manageConnectionsFromMenuCommand() {
    return namedCommand("manageConnectionsFromMenu",
                        [this](const QVariant&) { keep(manageConnectionsAsync()); });
}
Command* MainWindowViewModel::connectSavedCommand() {
    return namedCommand("connectSaved", [this](const QVariant&) { reportNotAvailable(); });
}

// --- Panel content and keys -----------------------------------------------------------------------

Command* MainWindowViewModel::showConnectionsInPanelCommand() {
    // activePanel_ is read when the command runs, not when it is made, so the switch follows the
    // panel that is active at that time.
    return namedCommand("showConnectionsInPanel",
                        [this](const QVariant&) { activePanel_->setContent(PanelContent::Connections); });
}
Command* MainWindowViewModel::showTerminalsInPanelCommand() {
    return namedCommand("showTerminalsInPanel",
                        [this](const QVariant&) { activePanel_->setContent(PanelContent::Terminals); });
}
Command* MainWindowViewModel::compareDirectoriesFromKeyCommand() {
    // Has a name of its own, so the key and the menu item hold separate Command objects even
    // though both start the same operation.
    return namedCommand("compareDirectoriesFromKey",
                        [this](const QVariant&) { keep(compareDirectoriesAsync()); });
}
Command* MainWindowViewModel::newTextFileFromKeyCommand() {
    return namedCommand("newTextFileFromKey", [this](const QVariant&) {
        // A list panel makes a new saved connection or terminal instead.
        if (isActivePanelConnections() || isActivePanelTerminals())
            reportNotAvailable();
        else
            keep(newTextFileAsync());
    });
}
Command* MainWindowViewModel::searchChangesFromKeyCommand() {
    return namedCommand("searchChangesFromKey", [this](const QVariant&) { keep(openSearchChangesAsync()); });
}
Command* MainWindowViewModel::entryStatisticsFromKeyCommand() {
    return namedCommand("entryStatisticsFromKey", [this](const QVariant&) { keep(entryStatisticsAsync()); });
}
Command* MainWindowViewModel::inlineRenameFromKeyCommand() {
    // inlineRename is a plain call that starts no task, so nothing goes to keep().
    return namedCommand("inlineRenameFromKey", [this](const QVariant&) { inlineRename(); });
}
Command* MainWindowViewModel::addFavoriteFromTopBarCommand() {
    return namedCommand("addFavoriteFromTopBar", [this](const QVariant&) { addFavoriteFromTopBar(); });
}

// --- Forwarding operations of later subsystems ----------------------------------------------------

namespace {

// A coroutine that ends at once, giving ordinary functions a finished task to return.
QCoro::Task<void> done() {
    co_return;
}

// The preview, search and functions controllers refuse a panel that shows a list, so
// the seam keeps that refusal.
QCoro::Task<void> filesOnlyNotAvailable(MainWindowViewModel& window) {
    // This is not a coroutine, so the message appears during the call itself and the window
    // reference is not used after the return.
    if (window.isActivePanelFiles())
        window.reportNotAvailable();
    return done();
}

} // namespace

QCoro::Task<void> MainWindowViewModel::viewAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::editAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::newTextFileAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::compareDirectoriesAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::burnDiscAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::convertVideoAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::extractAudioAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::compressAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::addQbignoreAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::openSearchAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::openSearchChangesAsync() {
    return filesOnlyNotAvailable(*this);
}

QCoro::Task<void> MainWindowViewModel::manageTerminalsAsync() {
    // Reports whatever the active panel shows, since managing terminals does not depend on a files
    // panel.
    reportNotAvailable();
    return done();
}

QCoro::Task<void> MainWindowViewModel::newConnectionAsync() {
    reportNotAvailable();
    return done();
}

QCoro::Task<void> MainWindowViewModel::manageConnectionsAsync() {
    reportNotAvailable();
    return done();
}

QCoro::Task<void> MainWindowViewModel::showDirectoryPropertiesAsync(FilePanelViewModel* panel,
                                                                    std::optional<FileEntry>) {
    // A null panel gives a finished task and no message. What the panel shows is not checked,
    // unlike in filesOnlyNotAvailable.
    if (panel)
        reportNotAvailable();
    return done();
}

QCoro::Task<void> MainWindowViewModel::openArchiveEntryAsync(FilePanelViewModel* panel, FileEntry) {
    // Follows the same rule as the directory properties: a message for a given panel, silence for
    // null, and a finished task either way.
    if (panel)
        reportNotAvailable();
    return done();
}

} // namespace qb
