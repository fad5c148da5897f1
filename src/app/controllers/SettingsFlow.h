#pragma once

#include "core/configuration/Settings.h"

#include <QObject>
#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class ISettingsDialogs;
class ISettingsWindow;
class SettingsSyncController;

// The settings dialog and the keyboard-shortcut editor of one main window. Each opens
// over a fresh model of the window's values and only OK changes the window: accepted
// settings go through the window's own apply-and-save path, an edited shortcut map
// through its shortcut path, and the focus then returns to the active panel. Settings
// accepted here are announced, so that the process's other windows take them before
// their next save could write older values back; so are the sections an import wrote.
// The flow owns the window's one settings-sync controller, which the dialog's sync tab
// is handed, and, when the window has the LAN service, makes the tab's LAN section for
// each showing and disposes it afterwards.
class SettingsFlow final : public QObject {
    Q_OBJECT

public:
    // A child of the window's view model; dialogs is required ("dialogs").
    SettingsFlow(ISettingsWindow& window, std::unique_ptr<ISettingsDialogs> dialogs);
    ~SettingsFlow() override;
    // The flow attached to a window; none before its window attached one.
    static SettingsFlow* of(const QObject* window);
    SettingsSyncController* syncController() const { return sync_; }

    Task<void> showSettingsAsync();
    Task<void> showKeyboardShortcutsAsync();
    // Settings another window accepted and saved: the sections the dialog writes are taken
    // into this window's copy and applied.
    Task<void> adoptSavedSettingsAsync(Settings saved);
    // Settings another window imported: the imported sections replace this window's copy.
    Task<void> adoptImportedSettingsAsync(Settings saved);

Q_SIGNALS:
    void acceptedSettingsSaved(const qb::Settings& saved);

private:
    ISettingsWindow& window_;
    std::unique_ptr<ISettingsDialogs> dialogs_;
    SettingsSyncController* sync_ = nullptr;
};

} // namespace qb
