/*
 * Turns keys, typed text, mouse input and wheel steps into operations on the text model. The
 * handlers read the event at once, capture what they need by value and hand a closure to enqueue,
 * so model changes happen later, in the order of input. Whatever depends on the scroll position,
 * such as the hit test, is therefore worked out inside the closure, against the rows of that
 * moment.
 */
#include "app/views/documents/DocumentKeys.h"
#include "app/views/documents/TextDocumentView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

namespace qb {

// Keys ---------------------------------------------------------------------------------

bool TextDocumentView::takesTab(const QKeyEvent& key) const {
    // Tab is typed, unless the window navigates with it.
    return !tabNavigates_ && !model_->isReadOnly() && key.key() == Qt::Key_Tab &&
           !key.modifiers().testFlag(Qt::ControlModifier);
}

bool TextDocumentView::takesTyping() const {
    return !model_->isReadOnly();
}

// Answers true only when an operation was queued. An empty action means the key is not handled
// here, as with a letter pressed without the command modifier or Backspace in a read-only model.
bool TextDocumentView::handleKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool command = DocumentKeys::isCommand(modifiers);
    const bool word = DocumentKeys::isWord(modifiers);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool editable = !model_->isReadOnly();
    std::function<void()> action;
    switch (event->key()) {
    case Qt::Key_Left:
        // The two lambdas have different types, so one is wrapped in std::function to give the
        // conditional a common type. The command modifier wins over the word modifier when both
        // are held.
        action = command ? std::function<void()>([this, shift] { model_->moveToRowStart(shift); })
                         : [this, shift, word] { model_->moveLeft(shift, word); };
        break;
    case Qt::Key_Right:
        action = command ? std::function<void()>([this, shift] { model_->moveToRowEnd(shift); })
                         : [this, shift, word] { model_->moveRight(shift, word); };
        break;
    case Qt::Key_Up:
        action = command ? std::function<void()>([this, shift] { model_->moveToStart(shift); })
                         : [this, shift] { model_->moveUp(shift, 1); };
        break;
    case Qt::Key_Down:
        action = command ? std::function<void()>([this, shift] { model_->moveToEnd(shift); })
                         : [this, shift] { model_->moveDown(shift, 1); };
        break;
    case Qt::Key_Home:
        action = command ? std::function<void()>([this, shift] { model_->moveToStart(shift); })
                         : [this, shift] { model_->moveToRowStart(shift); };
        break;
    case Qt::Key_End:
        action = command ? std::function<void()>([this, shift] { model_->moveToEnd(shift); })
                         : [this, shift] { model_->moveToRowEnd(shift); };
        break;
    case Qt::Key_PageUp:
        action = [this, shift] { model_->pageUp(shift); };
        break;
    case Qt::Key_PageDown:
        action = [this, shift] { model_->pageDown(shift); };
        break;
    case Qt::Key_Backspace:
        if (editable)
            action = [this] { model_->backspace(); };
        break;
    case Qt::Key_Delete:
        if (editable)
            action = [this] { model_->deleteForward(); };
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (editable)
            action = [this] { model_->newLine(); };
        break;
    case Qt::Key_Tab:
        if (!tabNavigates_ && editable && !command)
            action = [this] { model_->type(QStringLiteral("\t")); };
        break;
    case Qt::Key_A:
        if (command)
            action = [this] { model_->selectAll(); };
        break;
    case Qt::Key_C:
        if (command)
            action = [this] { copy(false); };
        break;
    case Qt::Key_X:
        if (command)
            action = [this] { copy(true); };
        break;
    case Qt::Key_V:
        if (command && editable)
            action = [this] { paste(); };
        break;
    case Qt::Key_Z:
        // Undo and redo share this key, so redo is asked first; every other command press of it
        // undoes.
        if (command && DocumentKeys::isRedo(*event))
            action = [this] { model_->redo(); };
        else if (command)
            action = [this] { model_->undo(); };
        break;
    default:
        break;
    }
    if (!action)
        return false;
    // Raised for keys and typed text, but not for pointer or wheel input.
    keepCaret_ = true;
    enqueue(std::move(action));
    return true;
}

void TextDocumentView::textInput(const QString& text) {
    if (!model_ || text.isEmpty() || model_->isReadOnly())
        return;
    keepCaret_ = true;
    enqueue([this, text] { model_->type(text); });
}

// Pointer ------------------------------------------------------------------------------

qint64 TextDocumentView::hitTest(const QPointF& point) const {
    const double h = style().rowHeight();
    const double w = style().charWidth();
    // With rows 20 high, y = 45 gives row 2 and y = -5 gives -1, raised to 0. There is no upper
    // bound here, so offsetAt can get a row past the last one.
    const int row = std::max(0, int(std::floor(point.y() / h)));
    // The cell stays fractional: with a gutter of 40, a horizontal offset of 16 and cells 8 wide,
    // x = 60 gives 4.5. A negative result counts as cell 0.
    const double cell = std::max(0.0, (point.x() - gutterWidth() + horizontalOffset_) / w);
    return model_->offsetAt(row, cell);
}

bool TextDocumentView::isWrapEnd(qint64 offset, const QPointF& point) const {
    // Must come before the clamp below, whose upper bound would be -1 without rows.
    if (!wordWrap_ || !model_ || model_->visibleRows().isEmpty())
        return false;
    const QList<VisibleTextRow>& rows = model_->visibleRows();
    const double h = style().rowHeight();
    const int index = std::clamp(int(std::floor(point.y() / h)), 0, int(rows.size()) - 1);
    const TextRow& row = rows[index].row;
    // The offset alone does not tell which row was clicked, so moveTo is given this answer along
    // with it.
    return offset == row.contentEnd && row.end == TextRowEnd::Cap;
}

void TextDocumentView::press(QMouseEvent* event) {
    const QPointF point = event->position();
    // Qt tells double clicks but not triple ones: a press soon after a double click near
    // it is the third.
    const bool near =
        std::abs(point.x() - lastClickPoint_.x()) < 4 && std::abs(point.y() - lastClickPoint_.y()) < 4;
    // Read before the timer restarts below; an invalid timer means there was no earlier press.
    const bool soon = lastClick_.isValid() && lastClick_.elapsed() < QApplication::doubleClickInterval();
    // A plain press, the double click and a further quick press nearby count 1, 2, 3. Another
    // plain press that is still quick and near stays at 3; a late or distant one starts again at
    // 1.
    clickCount_ =
        event->type() == QEvent::MouseButtonDblClick ? 2 : (clickCount_ >= 2 && soon && near ? 3 : 1);
    lastClick_.start();
    lastClickPoint_ = point;
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    // Copied because clickCount_ may have changed by the time the operation runs.
    const int clicks = clickCount_;
    enqueue([this, point, shift, clicks] {
        const qint64 offset = hitTest(point);
        if (clicks >= 3)
            model_->selectRowAt(offset);
        else if (clicks == 2)
            model_->selectWordAt(offset);
        else
            model_->moveTo(offset, shift, isWrapEnd(offset, point));
    });
    dragging_ = clicks == 1;
}

void TextDocumentView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers the second press of a double click here; press recognises it by its event type.
    mousePressEvent(event);
}

void TextDocumentView::dragTo(const QPointF& point) {
    const int above = point.y() < 0 ? -1 : (point.y() > height() ? 1 : 0);
    // Each move outside the view scrolls one row, up or down, before the selection is extended.
    // The rows are fetched after the scroll because isWrapEnd reads visibleRows().
    enqueue([this, point, above] {
        if (above != 0)
            model_->scrollRows(above);
        model_->getVisibleRows();
        const qint64 offset = hitTest(point);
        model_->moveTo(offset, true, isWrapEnd(offset, point));
    });
}

void TextDocumentView::wheelRows(double steps) {
    // Ties go to the even neighbour.
    const qint64 n = qint64(std::nearbyint(3 * steps));
    if (n != 0)
        enqueue([this, n] { model_->scrollRows(-n); });
}

} // namespace qb
