/*
 * Shows a byte document in rows of sixteen under a header row, as offset, hex digits and
 * characters. Positions are counted in character columns times the style's cell width, and
 * hitTest() turns the same arithmetic round for the mouse, so the two must change together. Input
 * goes to the model, which holds the caret, selection, top row and active pane, and the next frame
 * reads them back. That frame also leaves its rows as text in drawnRows_, from which
 * accessibleContent() works out the reader's positions.
 */
#include "app/views/documents/HexDocumentView.h"

#include "app/viewmodels/HexEditorModel.h"
#include "app/views/documents/DocumentKeys.h"
#include "core/documents/ByteDocument.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// The layout numbers below (the gap after column 7, the 50 columns of the hex pane, the 17 of the
// text pane) fit only sixteen bytes a row, so they must change with this.
constexpr int Row = HexEditorModel::BytesPerRow;

// Built once, on first use. The extra blank after 07 is the one hexIndex() allows for, which keeps
// each heading over its digits.
const QString& headerHexText() {
    static const QString text = [] {
        QString header;
        for (int i = 0; i < Row; ++i) {
            header += QStringLiteral("%1 ").arg(i, 2, 16, QLatin1Char('0')).toUpper();
            if (i == 7)
                header += QLatin1Char(' ');
        }
        return header;
    }();
    return text;
}

// Character index of byte column k in a row's hex text.
int hexIndex(int k) {
    // Two digits and a blank a byte, and one more blank after the eighth: column 7 starts at 21,
    // column 8 at 25, column 15 at 46.
    return 3 * k + (k > 7 ? 1 : 0);
}

} // namespace

HexDocumentView::HexDocumentView(QWidget* parent) : PagedModelView(parent) {}

// Layout -------------------------------------------------------------------------------

int HexDocumentView::visibleRowCount() const {
    const double h = style().rowHeight();
    // The header takes one row height, and only whole rows count: height 100 with rows of 18 gives
    // 82 / 18, so 4. A view too low for a single row still reports 1.
    return std::max(1, int((height() - h) / h));
}

void HexDocumentView::fitModel() {
    // No check for a model: PagedModelView calls this only once it has one, on replacement and on
    // resize.
    model_->setVisibleRows(visibleRowCount());
}

int HexDocumentView::offsetDigits() const {
    // Eight digits stand in without a model, so the widths and horizontal() still work then.
    return model_ ? model_->offsetDigits() : 8;
}

double HexDocumentView::hexStart() const {
    return (offsetDigits() + 2) * style().charWidth();
}

double HexDocumentView::hexX(int column) const {
    return hexStart() + hexIndex(column) * style().charWidth();
}

double HexDocumentView::textStart() const {
    // The last byte's digits end at column 48, which leaves two blanks before the characters. With
    // 8 offset digits the hex pane starts at column 10 and this one at 60.
    return hexStart() + 50 * style().charWidth();
}

double HexDocumentView::textX(int column) const {
    return textStart() + column * style().charWidth();
}

double HexDocumentView::totalWidth() const {
    // Sixteen characters and one spare column, where a position behind the last character still
    // fits.
    return textStart() + 17 * style().charWidth();
}

double HexDocumentView::horizontalMaximum() const {
    return std::max(0.0, totalWidth() - width());
}

HexDocumentView::Hit HexDocumentView::hitTest(const QPointF& point) const {
    Hit hit;
    if (!model_)
        return hit;
    const double w = style().charWidth();
    const double h = style().rowHeight();
    // A point on the header counts as the top row rather than the one above it.
    const qint64 row = model_->topRow() + qint64(std::floor(std::max(0.0, point.y() - h) / h));
    // The frame is drawn shifted left by the offset, so adding it gives layout coordinates.
    const double x = point.x() + horizontalOffset_;
    qint64 column = 0;
    if (x >= textStart() - 0.5 * w) {
        // Rounds to the nearest edge between characters: 2.6 cells in gives 3. Column 16 is
        // allowed and means the first byte of the next row.
        hit.textPane = true;
        column = std::clamp<qint64>(qint64(std::floor((x - textStart()) / w + 0.5)), 0, Row);
    } else {
        qint64 q = std::max<qint64>(0, qint64(std::floor((x - hexStart()) / w)));
        // Takes out the extra blank at column 24, so that three columns a byte hold again: 25
        // becomes 24, the first digit of byte 8.
        if (q > 24)
            q -= 1;
        // The blank behind a byte belongs to the next one: column 5 gives byte 2, while column 4
        // gives the low nibble of byte 1.
        if (q % 3 == 2) {
            column = std::min<qint64>(q / 3 + 1, Row);
        } else {
            column = std::min<qint64>(q / 3, Row - 1);
            hit.lowNibble = q % 3 == 1;
        }
    }
    const qint64 length = model_->length();
    // Points below the last row or behind the last byte land on the end of the document, where
    // there is no byte and so no low nibble to stand on.
    hit.offset = std::min(length, Row * row + column);
    if (hit.offset >= length)
        hit.lowNibble = false;
    return hit;
}

// Scrolling ----------------------------------------------------------------------------

ScrollState HexDocumentView::vertical() const {
    if (!model_)
        return ScrollState{0, 0, 1, 1, 1};
    const int rows = model_->visibleRows();
    // Counted in rows. A page step keeps one row in sight: 20 visible rows move by 19.
    return ScrollState{double(model_->maxTopRow()), double(model_->topRow()), double(rows), 1,
                       double(std::max(1, rows - 1))};
}

ScrollState HexDocumentView::horizontal() const {
    const double w = style().charWidth();
    return ScrollState{horizontalMaximum(), horizontalOffset_, double(width()), w,
                       std::max(1.0, width() - w)};
}

void HexDocumentView::scrollVertically(double, double newValue, double, double) {
    // The bar's value may fall between rows, so it goes to the nearest one. Steps and drags are
    // treated alike, as the new value says enough.
    if (model_)
        model_->setTopRow(qint64(std::nearbyint(newValue)));
    Q_EMIT scrollStateChanged();
}

void HexDocumentView::scrollHorizontally(double value) {
    setHorizontalOffset(value);
    Q_EMIT scrollStateChanged();
}

// Drawing ------------------------------------------------------------------------------

void HexDocumentView::drawFrame(QPainter& painter) {
    const DocumentViewStyle& s = style();
    const double w = s.charWidth();
    const double h = s.rowHeight();
    const double ascent = s.ascent();
    // Shifts everything drawn after it, header, offsets and caret included, so the code below uses
    // unshifted layout positions.
    painter.translate(-horizontalOffset_, 0);
    painter.setFont(s.typeface());

    const double hexLeft = hexStart();
    const double textLeft = textStart();
    s.text(headerHexText(), s.gutter()).draw(painter, QPointF(hexLeft, 1), w, ascent);
    s.text(QStringLiteral("0123456789ABCDEF"), s.gutter()).draw(painter, QPointF(textLeft, 1), w, ascent);

    // One row more than fits whole, for the one cut off at the bottom edge.
    const int rows = visibleRowCount() + 1;
    const qint64 top = model_->topRow();
    const qint64 topOffset = top * Row;
    rowBuffer_.resize(Row * rows);
    qint64 count = 0;
    const bool complete =
        model_->tryReadRows(top, std::span<char>(rowBuffer_.data(), rowBuffer_.size()), &count);
    const auto snapshot = model_->snapshot();
    const qint64 length = snapshot->length();
    editedRanges_.clear();
    if (count > 0)
        snapshot->collectEditedRanges(topOffset, count, &editedRanges_);
    const qint64 selectionStart = model_->selectionStart();
    const qint64 selectionEnd = model_->selectionEnd();
    const bool focused = hasFocus();
    // Only the active pane of a focused view gets the full selection colour; the other pane shows
    // the same bytes in the inactive one.
    const QColor hexSelection = focused && !model_->textPaneActive() ? s.selection() : s.inactiveSelection();
    const QColor textSelection = focused && model_->textPaneActive() ? s.selection() : s.inactiveSelection();
    const int digits = offsetDigits();
    static const char hexDigits[] = "0123456789ABCDEF";
    const QChar dot(0x00B7);

    for (int r = 0; r < rows; ++r) {
        const qint64 o = topOffset + qint64(r) * Row;
        // A row that starts exactly at the end is still drawn, with its offset alone: 32 bytes
        // give rows at 0 and 16 and an empty one at 32, where the caret can stand behind the last
        // byte.
        if (length < o)
            break;
        const double y = h + r * h;
        const QString offsetText = QString::number(o, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
        s.text(offsetText, s.gutter()).draw(painter, QPointF(0, y), w, ascent);
        const int n = int(std::clamp<qint64>(length - o, 0, Row));
        if (n == 0) {
            drawnRows_.append(offsetText);
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const qint64 at = o + i;
            if (at < selectionStart || at >= selectionEnd)
                continue;
            const bool last = i == n - 1 || at + 1 >= selectionEnd;
            // Each fill reaches to the next byte's digits so that the band has no gaps, but stops
            // at the digits on the last byte. Selecting bytes 6 to 8 fills 3, 4 and 2 columns.
            const double width = last ? 2 * w : (i == 7 ? 4 * w : 3 * w);
            painter.fillRect(QRectF(hexX(i), y, width, h), hexSelection);
            painter.fillRect(QRectF(textX(i), y, w, h), textSelection);
        }
        // Ends with a blank after the last digits, 49 characters for a full row;
        // accessibleContent() counts on this length.
        QString hex(hexIndex(n - 1) + 3, QLatin1Char(' '));
        QString chars(n, QLatin1Char(' '));
        for (int i = 0; i < n; ++i) {
            const qint64 index = qint64(r) * Row + i;
            const int at = hexIndex(i);
            // One missing page turns the whole frame into placeholders, rows already read
            // included. The middle dot differs from the full stop that stands for an unprintable
            // byte.
            if (!complete || index >= count) {
                hex[at] = dot;
                hex[at + 1] = dot;
                chars[i] = dot;
                continue;
            }
            const uchar byte = uchar(rowBuffer_[index]);
            hex[at] = QLatin1Char(hexDigits[byte >> 4]);
            hex[at + 1] = QLatin1Char(hexDigits[byte & 0x0F]);
            chars[i] = byte >= 0x20 && byte <= 0x7E ? QChar(byte) : QLatin1Char('.');
        }
        const QColor brush = complete ? s.textBrush() : s.placeholder();
        DocumentText hexText = s.text(hex, brush);
        DocumentText charText = s.text(chars, brush);
        for (const EditedRange& range : std::as_const(editedRanges_)) {
            // Cuts the range to this row; one that lies outside it leaves from at or above to, and
            // the loop does nothing.
            const qint64 from = std::max(range.offset, o);
            const qint64 to = std::min(range.offset + range.length, o + n);
            for (qint64 at = from; at < to; ++at) {
                const int k = int(at - o);
                hexText.setColour(hexIndex(k), 2, s.edited());
                charText.setColour(k, 1, s.edited());
            }
        }
        drawnRows_.append(offsetText + QStringLiteral("  ") + hex + QStringLiteral(" ") + chars);
        hexText.draw(painter, QPointF(hexLeft, y), w, ascent);
        charText.draw(painter, QPointF(textLeft, y), w, ascent);
    }
    drawCaret(painter, topOffset, rows);
}

void HexDocumentView::drawCaret(QPainter& painter, qint64 topOffset, int rows) {
    const DocumentViewStyle& s = style();
    const qint64 caret = model_->caret();
    // Compares whole rows, so a caret in the cut-off bottom row is still drawn.
    if (caret < topOffset || (caret - topOffset) / Row > rows - 1)
        return;
    const double w = s.charWidth();
    const double h = s.rowHeight();
    const double y = h + double((caret - topOffset) / Row) * h;
    const int k = int(caret % Row);
    const bool textPane = model_->textPaneActive();
    // Outlines the caret's byte in the pane that is not active, also without focus and while the
    // caret blinks off.
    const QRectF marker = textPane ? QRectF(hexX(k), y, 2 * w, h) : QRectF(textX(k), y, w, h);
    painter.setPen(s.outlinePen());
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(marker.adjusted(0.5, 0.5, -0.5, -0.5));
    if (!hasFocus() || !caretShown())
        return;
    // With one digit of a byte typed or clicked past, the caret stands before the second.
    const double x = textPane ? textX(k) : hexX(k) + (model_->lowNibblePending() ? w : 0);
    // Overwriting shows a bar under the cell. At the end there is no byte to overwrite, so the
    // insertion line is drawn there in either mode.
    if (model_->overwrite() && caret < model_->length()) {
        painter.fillRect(QRectF(x, y + h - 2, w, 2), s.textBrush());
    } else {
        painter.setPen(s.caretPen());
        painter.drawLine(QPointF(x, y + 1), QPointF(x, y + h - 1));
    }
}

// Input --------------------------------------------------------------------------------

bool HexDocumentView::takesTab(const QKeyEvent& key) const {
    // Tab switches the panes.
    return key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab;
}

bool HexDocumentView::takesTyping() const {
    // Also while read-only: the key is used up, and typing changes nothing.
    return true;
}

bool HexDocumentView::handleKey(QKeyEvent* event) {
    // Needs a model; nothing here checks for one.
    HexEditorModel& m = *model_;
    const bool command = DocumentKeys::isCommand(event->modifiers());
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    // These keys are taken whatever the modifiers, so Left with the command key still moves as
    // plain Left does.
    switch (event->key()) {
    case Qt::Key_Backspace:
        m.backspace();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        m.switchPane();
        return true;
    case Qt::Key_PageUp:
        m.pageUp(shift);
        return true;
    case Qt::Key_PageDown:
        m.pageDown(shift);
        return true;
    case Qt::Key_Home:
        if (command)
            m.place(0, shift);
        else
            m.moveToRowStart(shift);
        return true;
    case Qt::Key_End:
        if (command)
            m.place(m.length(), shift);
        else
            m.moveToRowEnd(shift);
        return true;
    case Qt::Key_Up:
        if (command)
            m.place(0, shift);
        else
            m.moveUp(shift);
        return true;
    case Qt::Key_Down:
        if (command)
            m.place(m.length(), shift);
        else
            m.moveDown(shift);
        return true;
    case Qt::Key_Left:
        m.moveLeft(shift);
        return true;
    case Qt::Key_Right:
        m.moveRight(shift);
        return true;
    case Qt::Key_Insert:
        m.toggleOverwrite();
        return true;
    case Qt::Key_Delete:
        m.deleteForward();
        return true;
    default:
        break;
    }
    // Without the command key, letters are left to typing: a plain A can become a hex digit, while
    // with the key it selects all.
    if (!command)
        return false;
    switch (event->key()) {
    case Qt::Key_A:
        m.selectAll();
        return true;
    case Qt::Key_C:
        copy(false);
        return true;
    case Qt::Key_X:
        copy(true);
        return true;
    case Qt::Key_V:
        paste();
        return true;
    case Qt::Key_Z:
        if (DocumentKeys::isRedo(*event))
            m.redo();
        else
            m.undo();
        return true;
    default:
        return false;
    }
}

void HexDocumentView::textInput(const QString& text) {
    if (!model_ || text.isEmpty() || model_->isReadOnly())
        return;
    if (model_->textPaneActive()) {
        model_->typeText(text);
        return;
    }
    // Handed over one by one and in order, "4F" as 4 and then F; nothing is filtered here.
    for (const QChar character : text)
        model_->typeHexDigit(character);
}

void HexDocumentView::press(QMouseEvent* event) {
    const Hit hit = hitTest(event->position());
    model_->setTextPaneActive(hit.textPane);
    model_->place(hit.offset, event->modifiers().testFlag(Qt::ShiftModifier), hit.lowNibble);
    // From now on, moves with the button held reach dragTo().
    dragging_ = true;
}

void HexDocumentView::dragTo(const QPointF& point) {
    // Over the header or below the view, each move scrolls by one row. This comes before
    // hitTest(), which reads the new top row, so the selection grows into the row just uncovered.
    // The active pane stays the one pressed in, even when the pointer crosses into the other.
    if (point.y() < style().rowHeight())
        model_->setTopRow(model_->topRow() - 1);
    else if (point.y() > height())
        model_->setTopRow(model_->topRow() + 1);
    model_->place(hitTest(point).offset, true, false);
}

void HexDocumentView::wheelRows(double steps) {
    // Three rows a notch, negated because upwards is positive: one notch up gives -3.
    model_->setTopRow(model_->topRow() + qint64(std::nearbyint(-3 * steps)));
}

AccessibleTextContent HexDocumentView::accessibleContent() const {
    AccessibleTextContent content;
    // Before the first frame with a model there are no rows to place anything in.
    if (!model_ || drawnRows_.isEmpty())
        return content;
    content.text = drawnRows_.join(QLatin1Char('\n'));
    const qint64 topOffset = model_->topRow() * Row;
    const int digits = offsetDigits();
    const qint64 length = model_->document()->snapshot()->length();
    // Where a byte stands in the drawn lines, in the active pane; the lines are the offset,
    // two blanks, the hex digits (three columns a byte, one more after the eighth), a
    // blank and the characters.
    const auto indexOf = [&](qint64 offset, bool lowNibble) -> int {
        // An offset below the last drawn row is held to that row and ends up at the end of its
        // line.
        const qint64 row = std::clamp<qint64>((offset - topOffset) / Row, 0, drawnRows_.size() - 1);
        if (offset < topOffset)
            return 0;
        int base = 0;
        // One more for each line feed that joins the rows.
        for (qint64 r = 0; r < row; ++r)
            base += int(drawnRows_[r].size()) + 1;
        const qint64 rowOffset = topOffset + row * Row;
        const int bytes = int(std::clamp<qint64>(length - rowOffset, 0, Row));
        const int column = int(std::min<qint64>(offset - rowOffset, Row));
        // The empty row behind the last byte holds only its offset, so the place is right after
        // the digits.
        if (bytes == 0)
            return base + digits;
        if (column >= bytes)
            return base + int(drawnRows_[row].size());
        // With 8 digits and a full first row, byte 9 is at 8 + 2 + 46 + 3 + 1 + 9 = 69 here, and
        // at 8 + 2 + 28 = 38 in the hex pane.
        if (model_->textPaneActive())
            return base + digits + 2 + hexIndex(bytes - 1) + 3 + 1 + column;
        return base + digits + 2 + hexIndex(column) + (lowNibble ? 1 : 0);
    };
    const qint64 caret = model_->caret();
    const bool caretShown = caret >= topOffset && (caret - topOffset) / Row < drawnRows_.size();
    content.caret = caretShown ? indexOf(caret, model_->lowNibblePending()) : -1;
    if (model_->hasSelection()) {
        content.selectionStart = indexOf(model_->selectionStart(), false);
        content.selectionEnd = indexOf(model_->selectionEnd(), false);
    }
    return content;
}

} // namespace qb
