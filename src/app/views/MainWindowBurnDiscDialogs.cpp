/*
 * Forwards each burn request to the matching window's static showAsync, giving it the main window
 * as owner and returning that window's task unchanged.
 */
#include "app/views/MainWindowBurnDiscDialogs.h"

#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/viewmodels/BurnProgressViewModel.h"
#include "app/views/BurnDiscWindow.h"
#include "app/views/BurnProgressWindow.h"
#include "app/views/MainWindow.h"
#include "core/Exception.h"

namespace qb {

MainWindowBurnDiscDialogs::MainWindowBurnDiscDialogs(MainWindow* window) : window_(window) {
    // The throw ends construction, so no object that began without a window can reach the two
    // methods below.
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

Task<bool> MainWindowBurnDiscDialogs::showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) {
    return BurnDiscWindow::showAsync(window_, std::move(model));
}

Task<void> MainWindowBurnDiscDialogs::showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel> model) {
    return BurnProgressWindow::showAsync(window_, std::move(model));
}

} // namespace qb
