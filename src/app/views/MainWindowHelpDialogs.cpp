/*
 * Opens the help and system-information windows over a main window that it tracks without owning.
 * The guarded pointer turns null once that window is destroyed, so both methods test it before
 * they use the model.
 */
#include "app/views/MainWindowHelpDialogs.h"

#include "app/viewmodels/HelpViewModel.h"
#include "app/viewmodels/SystemInfoViewModel.h"
#include "app/views/HelpWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/SystemInfoWindow.h"
#include "core/Exception.h"

namespace qb {

MainWindowHelpDialogs::MainWindowHelpDialogs(MainWindow* window) : window_(window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

Task<bool> MainWindowHelpDialogs::showHelpAsync(std::shared_ptr<HelpViewModel> model) {
    // With no window left, the answer is the same as when no shortcuts were requested.
    if (!window_)
        co_return false;
    auto showing = HelpWindow::showAsync(window_, std::move(model));
    const bool shortcutsRequested = co_await std::move(showing);
    co_return shortcutsRequested;
}

void MainWindowHelpDialogs::showSystemInfo(std::shared_ptr<SystemInfoViewModel> model) {
    if (!window_) {
        // No window will take the model over, so it is disposed here.
        model->dispose();
        return;
    }
    SystemInfoWindow::showOver(window_, std::move(model));
}

} // namespace qb
