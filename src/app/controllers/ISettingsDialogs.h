#pragma once

#include <QStringList>
#include "app/viewmodels/Task.h"

#include <memory>
#include <optional>

namespace qb {

class SettingsViewModel;
class ShortcutsViewModel;

// The main window's dialogs for the settings and the keyboard shortcuts. Both answer
// true only when the user confirmed with OK.
class ISettingsDialogs {
public:
    virtual ~ISettingsDialogs() = default;
    virtual Task<bool> showSettingsAsync(std::shared_ptr<SettingsViewModel> model) = 0;
    // The window's own key bindings are off while the editor is open.
    virtual Task<bool> showShortcutsAsync(std::shared_ptr<ShortcutsViewModel> model) = 0;
    // The installed font families; none when they cannot be listed.
    virtual std::optional<QStringList> availableFontFamilies() = 0;
};

} // namespace qb
