/*
 * Connects a table-like list to the items model of a panel: it supplies row states for painting
 * and passes keys, clicks and drags on to the model. A left press records a drag candidate, a move
 * past the threshold turns it into a drag, and the release hands source and target rows to the
 * model. Throughout the drag, the last pointer position is kept so that timed scrolling can
 * recompute the drop target. Whatever interrupts a drag goes through cancelDrag, which resets the
 * shared drag state.
 */
#include "app/views/panels/PanelItemListControl.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelItemRowViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/views/panels/PanelTableLayout.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <cmath>

namespace qb {

namespace {

// Keys and clicks are compared through this mask, so other flags, such as the keypad one, do not
// turn a plain key into a modified one.
constexpr Qt::KeyboardModifiers exactModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

PanelItemListControl::PanelItemListControl(QWidget* parent) : PanelTableItemsControl(parent) {}

void PanelItemListControl::setPanel(FilePanelViewModel* panel) {
    // Has to run before panel_ changes, since it clears the drop target on the model of the old
    // panel.
    cancelDrag();
    // Connections to the old model are cut, or its signals would go on refreshing this list for a
    // panel it no longer shows.
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    panel_ = panel;
    connectModel();
    painter_.clear();
    refreshGeometry();
}

PanelItemsViewModel* PanelItemListControl::viewModel() const {
    return panel_ ? panel_->items() : nullptr;
}

void PanelItemListControl::connectModel() {
    PanelItemsViewModel* model = viewModel();
    if (!model)
        return;
    connections_ << connect(model, &PanelItemsViewModel::rowsChanged, this, [this] {
        // A rebuild ends a drag: its rows are gone.
        cancelDrag();
        painter_.clear();
        refreshGeometry();
    });
    connections_ << connect(model, &PanelItemsViewModel::cursorRowChanged, this,
                            [this] { viewport()->update(); });
}

int PanelItemListControl::rowCount() const {
    const PanelItemsViewModel* model = viewModel();
    return model ? int(model->rows().size()) : 0;
}

PanelRowState PanelItemListControl::rowState(int index) const {
    PanelRowState state;
    const PanelItemsViewModel* model = viewModel();
    // An index outside the rows, or no model, yields a default state.
    if (!model || index < 0 || index >= model->rows().size())
        return state;
    const PanelItemRowViewModel* row = model->rows()[index];
    state.index = row->index();
    state.isAlternate = row->isAlternate();
    state.isCursor = row->isCursor();
    state.isGroup = row->isGroup();
    state.isDropTarget = row->isDropTarget();
    for (int column = 0; column < 4; ++column)
        state.texts[column] = row->text(static_cast<PanelColumn>(column));
    return state;
}

void PanelItemListControl::keyPressEvent(QKeyEvent* event) {
    PanelItemsViewModel* model = viewModel();
    // Tested before the modifiers, so Escape ends a drag whatever else is held down.
    if (dragging_ && event->key() == Qt::Key_Escape) {
        cancelDrag();
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & exactModifiers;
    if (model && modifiers == Qt::NoModifier) {
        // A key counts as consumed when it is known here and the model acted on it; a known key
        // the model declines still reaches the base class.
        bool handled = false;
        bool known = true;
        if (const auto move = navigationKeyOf(event->key())) {
            handled = model->moveCursor(*move);
        } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            handled = model->activateCursor();
        } else if (event->key() == Qt::Key_Backspace) {
            handled = model->requestParent();
        } else if (event->key() == Qt::Key_Menu) {
            const int cursor = model->cursorRow();
            QPoint at(0, 0);
            if (cursor >= 0) {
                // Scrolling comes first because the rectangle read next depends on the scroll
                // position. The menu opens at the row's lower edge, indented by the row height or
                // half the width, whichever is less: 22 for a row of 400 by 22. With no cursor row
                // it opens at the viewport's corner.
                scrollToRow(cursor);
                const QRectF rect = rowRect(cursor);
                at = QPoint(int(rect.left() + std::min(rect.width() / 2, rect.height())), int(rect.bottom()));
            }
            Q_EMIT contextMenuRequested(cursor >= 0 ? std::optional<int>(cursor) : std::nullopt,
                                        viewport()->mapToGlobal(at));
            handled = true;
        } else {
            known = false;
        }
        if (known && handled) {
            event->accept();
            return;
        }
    }
    PanelTableItemsControl::keyPressEvent(event);
}

void PanelItemListControl::mousePressEvent(QMouseEvent* event) {
    press(event, 1);
}

void PanelItemListControl::mouseDoubleClickEvent(QMouseEvent* event) {
    press(event, 2);
}

// Shared by single and double clicks. It first drops whatever drag state an earlier press left
// behind.
void PanelItemListControl::press(QMouseEvent* event, int clickCount) {
    cancelDrag();
    setFocus(Qt::MouseFocusReason);
    PanelItemsViewModel* model = viewModel();
    if (!model) {
        event->ignore();
        return;
    }
    const QPointF point = event->position();
    const int row = rowIndexAt(point.x(), point.y());
    if (event->button() == Qt::RightButton) {
        // The cursor moves before the menu is requested, so both refer to the same row. A click
        // beside the rows leaves the cursor alone and asks for a menu without a row.
        if (row >= 0)
            model->setCursor(row);
        Q_EMIT contextMenuRequested(row >= 0 ? std::optional<int>(row) : std::nullopt,
                                    viewport()->mapToGlobal(point.toPoint()));
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && row >= 0 &&
        (event->modifiers() & exactModifiers) == Qt::NoModifier) {
        if (clickCount >= 2) {
            model->activateRow(row);
        } else {
            model->setCursor(row);
            // Reads the row that setCursor has just been given. Rows of another kind than Item
            // never become a candidate, so they cannot be dragged.
            const std::optional<PanelItem> item = model->itemUnderCursor();
            if (item && item->kind == PanelItemKind::Item) {
                candidate_ = row;
                pressPoint_ = point;
            }
        }
        event->accept();
        return;
    }
    event->ignore();
}

void PanelItemListControl::mouseMoveEvent(QMouseEvent* event) {
    if (candidate_ < 0 || !viewModel()) {
        PanelTableItemsControl::mouseMoveEvent(event);
        return;
    }
    // The button is up although no release ended the candidate here, so the drag is dropped
    // instead of following a free pointer.
    if (!(event->buttons() & Qt::LeftButton)) {
        cancelDrag();
        return;
    }
    const QPointF point = event->position();
    if (!dragging_) {
        // Reaching the threshold on one axis is enough to start; until then the press remains a
        // click.
        if (std::abs(point.x() - pressPoint_.x()) < dragThreshold &&
            std::abs(point.y() - pressPoint_.y()) < dragThreshold)
            return;
        dragging_ = true;
        // Created on the first drag and reused afterwards; as a child of this widget it is deleted
        // with it.
        if (!autoScrollTimer_) {
            autoScrollTimer_ = new QTimer(this);
            autoScrollTimer_->setInterval(autoScrollMs);
            connect(autoScrollTimer_, &QTimer::timeout, this, &PanelItemListControl::autoScrollTick);
        }
        autoScrollTimer_->start();
    }
    // Timer ticks carry no mouse event and rely on this position.
    lastPosition_ = point;
    updateDropTarget();
    event->accept();
}

void PanelItemListControl::mouseReleaseEvent(QMouseEvent* event) {
    PanelItemsViewModel* model = viewModel();
    if (dragging_ && model) {
        const QPointF point = event->position();
        const int target = rowIndexAt(point.x(), point.y());
        // Copied first, because cancelDrag resets candidate_ to -1. Ending the drag before the
        // drop also means that a rowsChanged signal during it finds no drag left to cancel.
        const int source = candidate_;
        cancelDrag();
        model->drop(source, target);
        viewport()->update();
        event->accept();
        return;
    }
    candidate_ = -1;
    PanelTableItemsControl::mouseReleaseEvent(event);
}

void PanelItemListControl::contextMenuEvent(QContextMenuEvent* event) {
    // The right press has asked for the menu already.
    event->accept();
}

void PanelItemListControl::focusInEvent(QFocusEvent* event) {
    PanelTableItemsControl::focusInEvent(event);
    if (panel_ && panel_->activationCallback())
        panel_->activationCallback()();
}

void PanelItemListControl::hideEvent(QHideEvent* event) {
    // A hidden list must not keep its scroll timer running or a row marked as target.
    cancelDrag();
    PanelTableItemsControl::hideEvent(event);
}

void PanelItemListControl::updateDropTarget() {
    PanelItemsViewModel* model = viewModel();
    if (!model || !dragging_)
        return;
    const int target = rowIndexAt(lastPosition_.x(), lastPosition_.y());
    const bool allowed = model->canDrop(candidate_, target);
    model->setDropTarget(allowed ? target : -1);
    // The stored answer is empty at the start of a drag, so the first pass sets a cursor in either
    // case; later passes touch it when the answer changes.
    if (cursorAllowed_ != allowed) {
        cursorAllowed_ = allowed;
        viewport()->setCursor(allowed ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
    }
    viewport()->update();
}

void PanelItemListControl::autoScrollTick() {
    if (!dragging_)
        return;
    const double edge = tableLayout() ? tableLayout()->rowHeight() : 22;
    // Scrolling under a resting pointer brings another row beneath it without a mouse move, so the
    // target has to be worked out again.
    if (autoScrollAt(lastPosition_.y(), edge)) {
        // After the rows at the new offset are laid out.
        QTimer::singleShot(0, this, &PanelItemListControl::updateDropTarget);
    }
}

// May be called with no drag running; it then just forgets the candidate. After Escape the button
// may still be down, and the cleared candidate keeps further moves from starting the drag again.
void PanelItemListControl::cancelDrag() {
    candidate_ = -1;
    if (!dragging_)
        return;
    dragging_ = false;
    if (autoScrollTimer_)
        autoScrollTimer_->stop();
    if (PanelItemsViewModel* model = viewModel())
        model->setDropTarget(-1);
    // Emptied so that the next drag sets its cursor even if its first answer equals the last one
    // here.
    cursorAllowed_.reset();
    viewport()->unsetCursor();
    viewport()->update();
}

} // namespace qb
