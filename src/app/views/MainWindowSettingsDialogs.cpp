/*
 * Opens the settings dialog and the shortcut editor over a main window and lists the font families
 * of the system. Both dialog methods answer false when the window is already gone. The shortcut
 * editor runs between clearing the window's key bindings and applying them again.
 */
#include "app/views/MainWindowSettingsDialogs.h"

#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/ShortcutsViewModel.h"
#include "app/views/KeyRouter.h"
#include "app/views/MainWindow.h"
#include "app/views/SettingsWindow.h"
#include "app/views/ShortcutsWindow.h"
#include "core/Exception.h"

#include <QFontDatabase>

namespace qb {

MainWindowSettingsDialogs::MainWindowSettingsDialogs(MainWindow* window) : window_(window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

Task<bool> MainWindowSettingsDialogs::showSettingsAsync(std::shared_ptr<SettingsViewModel> model) {
    if (!window_)
        co_return false;
    auto showing = SettingsWindow::showAsync(window_, std::move(model));
    const bool accepted = co_await std::move(showing);
    co_return accepted;
}

Task<bool> MainWindowSettingsDialogs::showShortcutsAsync(std::shared_ptr<ShortcutsViewModel> model) {
    // The local pointer lives in the coroutine's frame, so the steps after the wait do not need
    // this object any more, and it turns null if the window is destroyed meanwhile.
    QPointer<MainWindow> window = window_;
    if (!window)
        co_return false;
    if (auto* router = window->findChild<KeyRouter*>())
        router->clearBindings();
    bool accepted = false;
    // An exception is held back until the bindings have been applied again and is then thrown on,
    // so a failing editor does not leave the window without shortcuts.
    std::exception_ptr failure;
    try {
        auto showing = ShortcutsWindow::showAsync(window, std::move(model));
        accepted = co_await std::move(showing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The bindings come back from the window's current map, changed or not.
    if (window)
        window->applyShortcuts();
    if (failure)
        std::rethrow_exception(failure);
    co_return accepted;
}

std::optional<QStringList> MainWindowSettingsDialogs::availableFontFamilies() {
    return QFontDatabase::families();
}

} // namespace qb
