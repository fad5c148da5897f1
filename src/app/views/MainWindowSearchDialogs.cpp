/*
 * Tracks one file-search window and one changed-files window for an owner window, and opens the
 * review of a copy plan over it. Both show methods go through showKept, which reuses or replaces
 * the window behind the pointer it is given, so the two kinds follow one rule.
 */
#include "app/views/MainWindowSearchDialogs.h"

#include "app/viewmodels/SearchChangesReviewViewModel.h"
#include "app/viewmodels/SearchChangesViewModel.h"
#include "app/viewmodels/SearchViewModel.h"
#include "app/views/SearchChangesReviewWindow.h"
#include "app/views/SearchChangesWindow.h"
#include "app/views/SearchWindow.h"
#include "core/Exception.h"

namespace qb {

namespace {

// The kept window shows again, or comes to the front; one made for another model is
// closed for real and a new one made.
template <typename Window, typename Model>
void showKept(QPointer<Window>& kept, QWidget* owner, Model* model) {
    // The pointer comes by reference, so a new window lands in the caller's member. A QPointer
    // turns null when its window is destroyed, so a deleted window leads to a new one here and not
    // to a call on a dangling pointer.
    if (!kept || kept->viewModel() != model) {
        if (kept) {
            kept->closeWithOwner();
            kept->deleteLater();
        }
        kept = Window::create(owner, model);
    }
    kept->showOrActivate(owner);
}

} // namespace

MainWindowSearchDialogs::MainWindowSearchDialogs(QWidget* window) : QObject(window), window_(window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

SearchWindow* MainWindowSearchDialogs::searchWindow() const {
    return searchWindow_;
}

SearchChangesWindow* MainWindowSearchDialogs::searchChangesWindow() const {
    return searchChangesWindow_;
}

void MainWindowSearchDialogs::showSearch(SearchViewModel* model) {
    showKept(searchWindow_, window_, model);
}

void MainWindowSearchDialogs::showSearchChanges(SearchChangesViewModel* model) {
    showKept(searchChangesWindow_, window_, model);
}

Task<void>
MainWindowSearchDialogs::showSearchChangesReviewAsync(std::shared_ptr<SearchChangesReviewViewModel> model) {
    return SearchChangesReviewWindow::showAsync(window_, std::move(model));
}

bool MainWindowSearchDialogs::isSearchWindow(const QWidget* widget) const {
    // The null test has to come first: a search window that was never made has a null pointer too,
    // and a null widget would compare equal to it.
    return widget && (widget == searchWindow_.data() || widget == searchChangesWindow_.data());
}

void MainWindowSearchDialogs::closeSearchWindows() {
    if (searchWindow_)
        searchWindow_->closeWithOwner();
    if (searchChangesWindow_)
        searchChangesWindow_->closeWithOwner();
}

} // namespace qb
