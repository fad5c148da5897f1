#pragma once

#include "app/controllers/ISettingsDialogs.h"

#include <QPointer>

namespace qb {

class MainWindow;

// The settings seam of a main window: the settings dialog and the shortcut editor,
// modal over it. While the editor is open the window's key bindings are off, so a
// combination being tried cannot run an action.
class MainWindowSettingsDialogs final : public ISettingsDialogs {
public:
    explicit MainWindowSettingsDialogs(MainWindow* window);

    Task<bool> showSettingsAsync(std::shared_ptr<SettingsViewModel> model) override;
    Task<bool> showShortcutsAsync(std::shared_ptr<ShortcutsViewModel> model) override;
    std::optional<QStringList> availableFontFamilies() override;

private:
    QPointer<MainWindow> window_;
};

} // namespace qb
