/*
 * Passes compare options and compare results on to their windows, with the main window as owner,
 * and hands back the tasks those windows return.
 */
#include "app/views/MainWindowCompareDialogs.h"

#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/views/CompareOptionsWindow.h"
#include "app/views/CompareResultWindow.h"
#include "app/views/MainWindow.h"
#include "core/Exception.h"

namespace qb {

MainWindowCompareDialogs::MainWindowCompareDialogs(MainWindow* window) : window_(window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

// Not a coroutine: the model's shared ownership moves on into the call, and the caller awaits the
// options window's own task.
Task<bool> MainWindowCompareDialogs::showCompareOptionsAsync(std::shared_ptr<CompareOptionsViewModel> model) {
    return CompareOptionsWindow::showAsync(window_, std::move(model));
}

Task<void> MainWindowCompareDialogs::showCompareResultAsync(std::shared_ptr<CompareResultViewModel> model) {
    return CompareResultWindow::showAsync(window_, std::move(model));
}

} // namespace qb
