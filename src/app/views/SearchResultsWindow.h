#pragma once

#include <QDialog>

class QListView;

namespace qb {

// What the file search and the search for changed files share as windows: non-modal,
// created once per main window and kept. The user's close only cancels a run and hides
// the window, so its criteria and rows survive; closeWithOwner closes it for real.
// Escape is seen before the focused control. The result list mirrors its selection into
// the rows, and a double click means the row under the pointer, else the selected row:
// a press below the last row therefore leaves the selection as it is.
class SearchResultsWindow : public QDialog {
    Q_OBJECT

public:
    // Shows the window owned by owner (a missing owner is an argument error naming
    // "owner"), or raises it when it is already visible.
    void showOrActivate(QWidget* owner);
    void closeWithOwner();
    bool isClosed() const { return closed_; }
    QListView* resultsList() const { return results_; }

protected:
    explicit SearchResultsWindow(QWidget* owner);

    // The list, named "ResultsList", without a model yet.
    QListView* createResultsList();
    // Wires the list's selection (call after its model is set), double clicks and Escape.
    void watchResults();

    virtual void escapePressed() = 0;
    virtual void cancelSearch() = 0;
    virtual void setRowSelected(int row, bool selected) = 0;
    virtual void activateAt(const QPoint& viewportPosition) = 0;
    virtual QWidget* initialFocus() const = 0;
    // The window has closed for real: drop what ties it to its model.
    virtual void detachModel() = 0;

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListView* results_ = nullptr;
    bool forceClose_ = false;
    bool closed_ = false;
    bool prepared_ = false;
    bool pressBelowRows_ = false;
};

} // namespace qb
