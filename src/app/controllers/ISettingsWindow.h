#pragma once

#include "app/controllers/ISettingsSyncWindow.h"

#include <memory>

class QObject;

namespace qb {

class CommandRegistry;
class FilePanelViewModel;
class IDelayScheduler;
class ShortcutMap;

// What the settings dialog and the shortcut editor use of their window, beyond what its
// settings-sync controller uses: the shortcut map and its apply path, the commands they
// register, the panel the focus goes back to, and the scheduler the dialog's LAN
// section ticks on. Its windowObject() is the parent of the flow.
class ISettingsWindow : public ISettingsSyncWindow {
public:
    virtual const ShortcutMap& shortcutMap() const = 0;
    // Stores a copy in the "shortcuts" section and rebinds the window's keys.
    virtual void applyKeyboardShortcuts(const ShortcutMap& map) = 0;
    virtual CommandRegistry& commands() const = 0;
    virtual FilePanelViewModel* activePanel() const = 0;
    virtual void requestPanelFocus(FilePanelViewModel* panel) = 0;
    virtual const std::shared_ptr<IDelayScheduler>& scheduler() const = 0;
};

} // namespace qb
