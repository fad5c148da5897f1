// The search seam of the main window: the file-search and changed-files windows, each
// made once and kept (hidden, not closed, when the user closes it), and the modal
// review of a copy plan.

#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/SearchChangesReviewViewModel.h"
#include "app/viewmodels/SearchChangesViewModel.h"
#include "app/viewmodels/SearchViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/SearchChangesReviewWindow.h"
#include "app/views/SearchChangesWindow.h"
#include "app/views/SearchWindow.h"

#include <QApplication>

namespace qb {

SearchWindow* MainWindow::searchWindow() const {
    return searchWindow_;
}

SearchChangesWindow* MainWindow::searchChangesWindow() const {
    return searchChangesWindow_;
}

void MainWindow::showSearch(SearchViewModel* model) {
    // A kept window serves only the model it was made for. Showing model A twice brings back the
    // same window; showing model B after that closes A's window and makes a new one.
    if (!searchWindow_ || searchWindow_->viewModel() != model) {
        if (searchWindow_) {
            searchWindow_->closeWithOwner();
            // The deletion is left to the event loop, so the old window is not destroyed in the
            // middle of a call that may still be running on it.
            searchWindow_->deleteLater();
        }
        searchWindow_ = SearchWindow::create(this, model);
    }
    searchWindow_->showOrActivate(this);
}

void MainWindow::showSearchChanges(SearchChangesViewModel* model) {
    // The same rule as in showSearch, with a window pointer of its own, so replacing one kind of
    // window leaves the other alone.
    if (!searchChangesWindow_ || searchChangesWindow_->viewModel() != model) {
        if (searchChangesWindow_) {
            searchChangesWindow_->closeWithOwner();
            searchChangesWindow_->deleteLater();
        }
        searchChangesWindow_ = SearchChangesWindow::create(this, model);
    }
    searchChangesWindow_->showOrActivate(this);
}

Task<void>
MainWindow::showSearchChangesReviewAsync(std::shared_ptr<SearchChangesReviewViewModel> model) {
    return SearchChangesReviewWindow::showAsync(this, std::move(model));
}

// Tells whether another window, such as an open dialog, is showing directly over this one. It goes
// through the application's top-level widgets and stops at the first match.
bool MainWindow::hasBlockingOwnedWindow() const {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A hidden widget does not count, and neither does one whose direct parent is some other
        // window.
        if (widget == this || !widget->isVisible() || widget->parentWidget() != this)
            continue;
        if (widget == searchWindow_.data() || widget == searchChangesWindow_.data())
            continue;
        return true;
    }
    return false;
}

void MainWindow::closeSearchWindows() {
    if (searchWindow_)
        searchWindow_->closeWithOwner();
    if (searchChangesWindow_)
        searchChangesWindow_->closeWithOwner();
}

} // namespace qb
