#pragma once

#include "app/controllers/ISearchDialogs.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace qb {

class SearchChangesWindow;
class SearchWindow;

// The search seam of a main window: the file-search and changed-files windows, each
// made once per model and kept (hidden, not closed, when the user closes it) until the
// window closes, and the modal review of a copy plan.
//
// A child of the window: its flows run in the window's task scope, and it outlives the
// controller that holds it.
class MainWindowSearchDialogs final : public QObject, public ISearchDialogs {
    Q_OBJECT

public:
    // window: the owner of the search windows (and of this object).
    explicit MainWindowSearchDialogs(QWidget* window);

    void showSearch(SearchViewModel* model) override;
    void showSearchChanges(SearchChangesViewModel* model) override;
    Task<void> showSearchChangesReviewAsync(std::shared_ptr<SearchChangesReviewViewModel> model) override;

    SearchWindow* searchWindow() const;
    SearchChangesWindow* searchChangesWindow() const;
    // Whether the widget is one of the kept search windows, which block nothing.
    bool isSearchWindow(const QWidget* widget) const;
    // Closes both kept windows for real, as the window goes.
    void closeSearchWindows();

private:
    QWidget* window_;
    QPointer<SearchWindow> searchWindow_;
    QPointer<SearchChangesWindow> searchChangesWindow_;
};

} // namespace qb
