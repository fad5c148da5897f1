/*
 * Keeps one search window alive by hiding it on the user's close, and turns list, key and close
 * events into the hooks a subclass fills in. A subclass calls createResultsList, gives the list
 * its model and then calls watchResults, in that order, since the list has no selection model
 * before that. Selection changes, double clicks and Escape then reach the subclass until
 * closeEvent sets closed_, which nothing here resets.
 */
#include "app/views/SearchResultsWindow.h"

#include "app/views/DialogWindows.h"
#include "app/views/WindowSizing.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QCloseEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QTimer>

namespace qb {

SearchResultsWindow::SearchResultsWindow(QWidget* owner) : QDialog(owner) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
}

QListView* SearchResultsWindow::createResultsList() {
    results_ = new QListView(this);
    results_->setObjectName(QStringLiteral("ResultsList"));
    results_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    results_->setUniformItemSizes(true);
    return results_;
}

void SearchResultsWindow::watchResults() {
    // Giving the list another model later would also give it a new selection model, and this
    // connection would stay with the old one.
    connect(results_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                if (closed_)
                    return;
                for (const QModelIndex& index : deselected.indexes())
                    setRowSelected(index.row(), false);
                for (const QModelIndex& index : selected.indexes())
                    setRowSelected(index.row(), true);
            });
    results_->viewport()->installEventFilter(this);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (!closed_)
            escapePressed();
    });
}

void SearchResultsWindow::showOrActivate(QWidget* owner) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (isVisible()) {
        DialogWindows::raiseAboveOwner(this);
        return;
    }
    // The preparation happens once; a showing after a hide goes straight to show().
    if (!prepared_) {
        DialogWindows::prepare(owner, this);
        prepared_ = true;
    }
    show();
}

void SearchResultsWindow::closeWithOwner() {
    if (closed_)
        return;
    // Set before close(), because closeEvent reads it to tell this close from the user's.
    forceClose_ = true;
    close();
}

void SearchResultsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    WindowSizing::clampToScreen(this);
    // A QPointer, because the timer below fires after this method has returned, when the widget
    // may already be gone.
    QPointer<QWidget> first = initialFocus();
    if (first)
        first->setFocus(Qt::OtherFocusReason);
    // Once more after the window has been activated, which gives the focus to its first control.
    QTimer::singleShot(0, this, [first] {
        if (first)
            first->setFocus(Qt::OtherFocusReason);
    });
}

void SearchResultsWindow::reject() {
    if (!closed_)
        escapePressed();
}

void SearchResultsWindow::closeEvent(QCloseEvent* event) {
    // A spontaneous event comes from the window system, as from the title bar's close button. It
    // is ignored, so closed_ stays false and the window can be shown again.
    if (!forceClose_ && event->spontaneous()) {
        event->ignore();
        cancelSearch();
        hide();
        return;
    }
    // Not QDialog's close, which goes through reject() and would only cancel a run.
    event->accept();
    closed_ = true;
    disconnect(&Loc::instance(), nullptr, this, nullptr);
    if (results_)
        results_->viewport()->removeEventFilter(this);
    detachModel();
}

bool SearchResultsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (results_ && watched == results_->viewport()) {
        const auto type = event->type();
        if (type == QEvent::MouseButtonDblClick) {
            activateAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        }
        // The list would clear its selection when a plain click below the rows ends, and
        // the double click there would then find no row to open.
        if (type == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Presses with a modifier or another button still go to the list. A swallowed press
            // cannot move the focus, so that is done by hand.
            pressBelowRows_ = mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::NoModifier &&
                              !results_->indexAt(mouse->position().toPoint()).isValid();
            if (pressBelowRows_) {
                results_->setFocus(Qt::MouseFocusReason);
                return true;
            }
        }
        // The release that ends a swallowed press is swallowed too, and the flag is cleared so
        // that later ones pass.
        if (type == QEvent::MouseButtonRelease && pressBelowRows_) {
            pressBelowRows_ = false;
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace qb
