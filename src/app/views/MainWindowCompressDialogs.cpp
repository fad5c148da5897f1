/*
 * Hands the compress model to its window over the main window and returns that window's task,
 * whose bool reaches the caller unchanged.
 */
#include "app/views/MainWindowCompressDialogs.h"

#include "app/viewmodels/CompressViewModel.h"
#include "app/views/CompressWindow.h"
#include "app/views/MainWindow.h"
#include "core/Exception.h"

namespace qb {

MainWindowCompressDialogs::MainWindowCompressDialogs(MainWindow* window) : window_(window) {
    // Checked once here; the method below does not test the pointer again.
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

Task<bool> MainWindowCompressDialogs::showCompressAsync(std::shared_ptr<CompressViewModel> model) {
    return CompressWindow::showAsync(window_, std::move(model));
}

} // namespace qb
