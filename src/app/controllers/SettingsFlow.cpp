/*
 * Opens the settings dialog and the shortcut editor of one window and carries what was accepted
 * back into it. Both commands follow the same path: a model is built from the window's current
 * values, the dialog is awaited, and the result goes through the window's own apply methods. The
 * two adopt methods are the receiving side, merging settings that were saved elsewhere into this
 * window's copy without announcing them again. The sync controller made in the constructor is
 * shared by all showings of the dialog.
 */
#include "app/controllers/SettingsFlow.h"

#include "app/viewmodels/CommandRegistry.h"

#include "app/controllers/ISettingsDialogs.h"
#include "app/controllers/SettingsSyncController.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/controllers/ISettingsWindow.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/ShortcutsViewModel.h"
#include "core/Exception.h"

namespace qb {

// The window object becomes the parent, which is what lets of() find the flow later.
SettingsFlow::SettingsFlow(ISettingsWindow& window, std::unique_ptr<ISettingsDialogs> dialogs)
    : QObject(window.windowObject()), window_(window), dialogs_(std::move(dialogs)) {
    // Tests the member because the parameter has already been moved from.
    if (!dialogs_)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    sync_ = new SettingsSyncController(&window, this);
    CommandRegistry& commands = window_.commands();
    commands.addFlow(QStringLiteral("settings"), [this] { return showSettingsAsync(); });
    commands.addFlow(QStringLiteral("keyboard_shortcuts"), [this] { return showKeyboardShortcutsAsync(); });
}

// Defined here because the unique_ptr needs the complete dialogs type to delete it.
SettingsFlow::~SettingsFlow() = default;

SettingsFlow* SettingsFlow::of(const QObject* window) {
    return window ? window->findChild<SettingsFlow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

Task<void> SettingsFlow::showSettingsAsync() {
    ISettingsWindow& window = window_;
    auto model = std::make_shared<SettingsViewModel>(window.settings(), dialogs_->availableFontFamilies());
    model->setSyncController(sync_);
    // The sync tab's LAN part needs both the process's LAN service and this controller.
    std::shared_ptr<LanSyncSectionViewModel> lan;
    if (window.lanService() && sync_ && window.scheduler()) {
        lan = std::make_shared<LanSyncSectionViewModel>(window.lanService(), sync_, window.scheduler().get());
        model->setLan(lan);
    }
    bool accepted = false;
    // Held back so that the LAN section and the model are closed before the error travels on.
    std::exception_ptr failure;
    try {
        auto showing = dialogs_->showSettingsAsync(model);
        accepted = co_await std::move(showing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The window has gone: so has what its buttons started.
    if (lan)
        lan->dispose();
    model->close();
    if (failure)
        std::rethrow_exception(failure);
    // The copy is taken after the dialog closes, so that what a sync import changed in the window
    // meanwhile is the base. Cancel skips this whole block.
    if (accepted) {
        Settings changed = window.settings();
        model->apply(changed);
        auto applying = window.applySettingsAsync(changed);
        co_await std::move(applying);
        Q_EMIT acceptedSettingsSaved(window.settings());
    }
    window.requestPanelFocus(window.activePanel());
}

Task<void> SettingsFlow::showKeyboardShortcutsAsync() {
    ISettingsWindow& window = window_;
    auto model = std::make_shared<ShortcutsViewModel>(window.shortcutMap());
    auto showing = dialogs_->showShortcutsAsync(model);
    const bool accepted = co_await std::move(showing);
    // OK without an edit leaves the shortcut map alone.
    if (accepted && model->hasChanges())
        window.applyKeyboardShortcuts(model->editedMap());
    window.requestPanelFocus(window.activePanel());
}

Task<void> SettingsFlow::adoptSavedSettingsAsync(Settings saved) {
    ISettingsWindow& window = window_;
    // Only the sections the dialog writes; the rest of this window's copy stays its own.
    Settings mine = window.settings();
    SettingsViewModel(saved).apply(mine);
    auto applying = window.applySettingsAsync(mine);
    co_await std::move(applying);
}

Task<void> SettingsFlow::adoptImportedSettingsAsync(Settings saved) {
    ISettingsWindow& window = window_;
    Settings mine = window.settings();
    // These eight sections are replaced whole; others, such as sync, keep this window's values. A
    // further imported section has to be added here to reach other windows.
    mine.general = saved.general;
    mine.panels = saved.panels;
    mine.connections = saved.connections;
    mine.connectionCategories = saved.connectionCategories;
    mine.terminals = saved.terminals;
    mine.terminalCategories = saved.terminalCategories;
    mine.favorites = saved.favorites;
    mine.shortcuts = saved.shortcuts;
    auto applying = window.applyImportedSettingsAsync(mine);
    co_await std::move(applying);
}

} // namespace qb
