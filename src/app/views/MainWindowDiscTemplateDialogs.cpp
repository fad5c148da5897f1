/*
 * Shows the directory properties over the main window and passes the window's task, with its bool
 * result, straight back to the caller.
 */
#include "app/views/MainWindowDiscTemplateDialogs.h"

#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/views/DirectoryPropertiesWindow.h"
#include "app/views/MainWindow.h"
#include "core/Exception.h"

namespace qb {

MainWindowDiscTemplateDialogs::MainWindowDiscTemplateDialogs(MainWindow* window) : window_(window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

Task<bool> MainWindowDiscTemplateDialogs::showDirectoryPropertiesAsync(
    std::shared_ptr<DirectoryPropertiesViewModel> model) {
    // The QPointer turns null if the main window is destroyed, so no dangling owner is passed.
    return DirectoryPropertiesWindow::showAsync(window_, std::move(model));
}

} // namespace qb
