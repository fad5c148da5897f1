/*
 * Turns keys, mouse events and input-method text into caret moves, selections and document edits,
 * and paints the view with its margins. The selection is the pair anchor_ and caret_, written only
 * by setSelectionRaw, which clamps it, hands it to the view and emits the signals. Edits go
 * through replaceSelection, except for single-character deletes, undo and redo; onDocumentChanged
 * carries both offsets across every change the document reports. Scrolling is done by setting the
 * scroll bars, whose values scrollContentsBy passes on to the view.
 */
#include "app/views/editor/TextArea.h"

#include "app/views/documents/DocumentTextAccessible.h"

#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextMargin.h"
#include "app/views/editor/TextView.h"
#include "app/views/editor/VisualLine.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {

enum class CharClass { Space, Word, Other };

// Surrogates and combining marks count as word characters, so a word move or a double click does
// not stop between the halves of a pair or between a letter and its accent.
CharClass classOf(QChar c) {
    if (c.isSpace())
        return CharClass::Space;
    if (c.isLetterOrNumber() || c == u'_' || c.isMark() || c.isSurrogate())
        return CharClass::Word;
    return CharClass::Other;
}

} // namespace

TextArea::TextArea(QWidget* parent) : QAbstractScrollArea(parent), view_(new TextView(this)) {
    DocumentTextAccessible::install();
    // As the viewport, the view has its paint, mouse and resize events delivered to this class's
    // handlers, which is why paintEvent opens its painter on view_ and mouse positions are already
    // in view coordinates.
    setViewport(view_);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    view_->setCursor(Qt::IBeamCursor);
    view_->setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    connect(view_, &TextView::scrollExtentChanged, this, &TextArea::updateScrollBars);
    connect(view_, &TextView::visualLinesChanged, this, [this] { view_->update(); });
    updateScrollBars();
}

TextArea::~TextArea() = default;

void TextArea::setDocument(TextDocument* document) {
    if (document_ == document)
        return;
    if (document_)
        disconnect(document_, nullptr, this, nullptr);
    document_ = document;
    if (document_)
        connect(document_, &TextDocument::changed, this, &TextArea::onDocumentChanged);
    view_->setDocument(document);
    // Comes after document_ and the view have switched, because setSelectionRaw clamps to the
    // current document and passes the result to the view.
    setSelectionRaw(0, 0);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
}

void TextArea::setReadOnly(bool readOnly) {
    if (readOnly_ == readOnly)
        return;
    readOnly_ = readOnly;
    // Input methods are switched off with editing, so no composition starts in a text that cannot
    // take it.
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    Q_EMIT readOnlyChanged(readOnly);
}

QString TextArea::selectedText() const {
    if (!document_)
        return QString();
    return document_->text(selectionStart(), selectionLength());
}

// Clamps both ends to the document, so callers may pass offsets that lie outside it. An empty
// selection that merely moves does not count as a selection change, and neither does swapping the
// ends: going from anchor 3, caret 7 to anchor 7, caret 3 emits caretPositionChanged alone. Fields
// and view are updated before the signals, so a handler sees the new state.
void TextArea::setSelectionRaw(qsizetype anchor, qsizetype caret) {
    const qsizetype length = document_ ? document_->textLength() : 0;
    anchor = std::clamp<qsizetype>(anchor, 0, length);
    caret = std::clamp<qsizetype>(caret, 0, length);
    const bool selectionMoved =
        std::minmax(anchor, caret) != std::minmax(anchor_, caret_) && (anchor != caret || anchor_ != caret_);
    const bool caretMoved = caret != caret_;
    anchor_ = anchor;
    caret_ = caret;
    syncView();
    if (caretMoved)
        Q_EMIT caretPositionChanged();
    if (selectionMoved)
        Q_EMIT selectionChanged();
}

void TextArea::syncView() {
    view_->setSelection(selectionStart(), selectionEnd());
    view_->setCaret(caret_, hasFocus());
}

void TextArea::setCaretOffset(qsizetype offset, bool extend) {
    moveCaret(offset, extend);
}

// Moves the caret on behalf of the user. Breaking the undo merge makes typing after the move a
// separate undo step, and the remembered column is dropped unless the caller is a vertical move.
// With extend the anchor stays put, otherwise it joins the caret and the selection ends.
void TextArea::moveCaret(qsizetype offset, bool extend, bool keepDesiredX) {
    if (!keepDesiredX)
        desiredX_ = -1;
    if (document_)
        document_->undoStack().breakMerge();
    setSelectionRaw(extend ? anchor_ : offset, offset);
    scrollToCaret();
}

void TextArea::select(qsizetype start, qsizetype length) {
    setSelectionRaw(start, start + length);
    scrollToCaret();
}

// Leaves the scroll position alone, unlike select: the caret lands at the end of the text, and
// following it would take the reader away from the current place.
void TextArea::selectAll() {
    if (document_)
        setSelectionRaw(0, document_->textLength());
}

// Replaces the selection, or inserts at the caret when there is none, and leaves the caret behind
// the new text: replacing offsets 1 to 3 with three characters puts it at 4. Read-only areas are
// refused here, so callers need no check of their own unless they change the selection first.
void TextArea::replaceSelection(const QString& text, bool typing) {
    if (readOnly_ || !document_)
        return;
    const qsizetype start = selectionStart();
    const qsizetype length = selectionLength();
    if (length == 0 && text.isEmpty())
        return;
    // A replaced selection ends typing's merge, so it undoes on its own.
    if (length > 0)
        document_->undoStack().breakMerge();
    document_->replace(start, length, text, typing);
    desiredX_ = -1;
    // Set explicitly, so that the caret's place does not depend on how onDocumentChanged mapped
    // the two ends of the replaced range.
    setSelectionRaw(start + text.size(), start + text.size());
    scrollToCaret();
}

// Keeps the selection on its text when the document changes, including edits made by other code.
// Backspace and Delete without a selection rely on this to place the caret.
void TextArea::onDocumentChanged(const TextChange& change) {
    setSelectionRaw(change.mapOffset(anchor_), change.mapOffset(caret_));
    updateScrollBars();
}

void TextArea::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TextArea::cut() {
    if (readOnly_ || !hasSelection())
        return;
    copy();
    replaceSelection(QString());
}

void TextArea::paste() {
    if (readOnly_)
        return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasText())
        replaceSelection(data->text());
}

void TextArea::undo() {
    if (readOnly_ || !document_)
        return;
    // The caret goes behind the text that the undo put back, or to the place where it took text
    // out. Redo does the same.
    if (const auto change = document_->undo())
        moveCaret(change->offset + change->insertionLength(), false);
}

void TextArea::redo() {
    if (readOnly_ || !document_)
        return;
    if (const auto change = document_->redo())
        moveCaret(change->offset + change->insertionLength(), false);
}

void TextArea::updateScrollBars() {
    const int viewHeight = view_->height();
    const qreal textWidth = view_->textWidth();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, std::max(0, int(std::ceil(view_->documentHeight())) - viewHeight));
    vertical->setPageStep(viewHeight);
    vertical->setSingleStep(int(view_->defaultLineHeight()));
    QScrollBar* horizontal = horizontalScrollBar();
    // Wrapped text has nothing to scroll sideways. The 2 added here matches the room scrollToCaret
    // wants to the right of the caret.
    int extra = view_->wordWrap() ? 0 : int(std::ceil(view_->documentWidth() + 2 - textWidth));
    if (extra > 0) {
        // Typing at the end of the widest line widens it with every key; a range that
        // followed it exactly would repaint the scroll bar, and the window under it, on
        // every keystroke. The range grows in quarters of the view instead, and never
        // below where it is scrolled to, so that the view does not jump back.
        const int step = std::max(1, int(textWidth / 4));
        // With a text width of 400 the step is 100, so an excess of 130 gives a range of 200; if
        // the bar already stands at 250, the range stays at 250.
        extra = std::max((extra + step - 1) / step * step, horizontal->value());
    }
    horizontal->setRange(0, std::max(0, extra));
    horizontal->setPageStep(int(textWidth));
    horizontal->setSingleStep(int(view_->defaultLineHeight()));
}

// The deltas are ignored because the bars already hold the new absolute position.
void TextArea::scrollContentsBy(int, int) {
    view_->setScrollOffset(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
}

void TextArea::scrollToCaret() {
    if (!document_)
        return;
    const QRectF caret = view_->caretRect(caret_);
    // The ranges must be current before a value is set, since a scroll bar clamps its value to its
    // range.
    updateScrollBars();
    const QPointF scroll = view_->scrollOffset();
    const qreal viewHeight = view_->height();
    QScrollBar* vertical = verticalScrollBar();
    if (caret.top() < scroll.y())
        vertical->setValue(int(std::floor(caret.top())));
    else if (caret.bottom() > scroll.y() + viewHeight)
        vertical->setValue(int(std::ceil(caret.bottom() - viewHeight)));
    if (!view_->wordWrap()) {
        const qreal width = view_->textWidth();
        QScrollBar* horizontal = horizontalScrollBar();
        // Going left keeps a quarter of the view visible before the caret, so that further moves
        // do not scroll at every character.
        if (caret.x() < scroll.x())
            horizontal->setValue(int(std::floor(std::max<qreal>(caret.x() - width / 4, 0))));
        else if (caret.x() + 2 > scroll.x() + width) {
            // The range may still be too short for the new value, which would then be clamped.
            // With width 400 and the caret at 1000, the range reaches at least 802 and the value
            // becomes 702, which puts the caret at 298 in the view, about three quarters across.
            horizontal->setRange(0, std::max(horizontal->maximum(), int(caret.x() + 2 - width / 2)));
            horizontal->setValue(int(std::ceil(caret.x() + 2 - width * 3 / 4)));
        }
    }
}

void TextArea::insertLeftMargin(int index, TextMargin* margin) {
    margins_.insert(margins_.begin() + std::clamp<qsizetype>(index, 0, qsizetype(margins_.size())), margin);
    updateMargins();
}

void TextArea::removeLeftMargin(TextMargin* margin) {
    std::erase(margins_, margin);
    updateMargins();
}

// Margins stand side by side from the left edge and the text starts after the last one. paintEvent
// adds up the same widths, so the two must stay in step.
void TextArea::updateMargins() {
    qreal width = 0;
    for (TextMargin* margin : margins_)
        width += margin->width();
    view_->setTextLeft(width);
    view_->update();
}

int TextArea::addPointerHook(PointerHook hook) {
    hooks_.emplace_back(nextHookId_, std::move(hook));
    return nextHookId_++;
}

void TextArea::removePointerHook(int id) {
    std::erase_if(hooks_, [id](const auto& entry) { return entry.first == id; });
}

// Hooks run in the order they were added. The first to return true takes the event, and neither
// the later hooks nor the area's own handling see it.
bool TextArea::runHooks(PointerEventKind kind, QMouseEvent& event) {
    const auto hooks = hooks_; // a hook may remove itself
    for (const auto& [id, hook] : hooks) {
        if (hook(kind, event)) {
            event.accept();
            return true;
        }
    }
    return false;
}

void TextArea::paintEvent(QPaintEvent* event) {
    QPainter painter(view_);
    // Painting the view comes first: the visible lines read below give the range that
    // accessibleContent reports, so it has to be stored before contentChanged is called.
    view_->paintView(painter, event->rect());
    shownStart_ = shownEnd_ = 0;
    if (document_) {
        const std::vector<VisualLine*>& shown = view_->visibleVisualLines();
        if (!shown.empty()) {
            shownStart_ = shown.front()->startOffset();
            shownEnd_ = shown.back()->startOffset() + shown.back()->documentLength();
        }
    }
    DocumentTextAccessible::contentChanged(this);
    qreal x = 0;
    for (TextMargin* margin : margins_) {
        painter.save();
        // Clip and translation let each margin draw from its own x 0 without reaching its
        // neighbours or the text.
        painter.setClipRect(QRectF(x, 0, margin->width(), view_->height()));
        painter.translate(x, 0);
        margin->draw(*view_, painter, view_->height());
        painter.restore();
        x += margin->width();
    }
    // Text still being composed is not in the document. It is painted over the line at the caret,
    // on a filled box because it covers the characters that follow, and underlined to set it
    // apart.
    if (!preedit_.isEmpty() && document_) {
        const QRectF caret = view_->caretRect(caret_);
        const QPointF at = view_->toView(caret.topLeft());
        painter.setFont(view_->textFont());
        const QFontMetricsF metrics(view_->textFont());
        const QRectF box(at, QSizeF(metrics.horizontalAdvance(preedit_), caret.height()));
        painter.fillRect(box, palette().brush(QPalette::Base));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, preedit_);
        painter.drawLine(box.bottomLeft() - QPointF(0, 1), box.bottomRight() - QPointF(0, 1));
    }
}

void TextArea::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The view is told whether the area has focus along with the caret, so both focus handlers
    // pass the state on again.
    syncView();
}

void TextArea::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    syncView();
}

void TextArea::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

bool TextArea::focusNextPrevChild(bool next) {
    // Tab is text here, not a focus move.
    return readOnly_ ? QAbstractScrollArea::focusNextPrevChild(next) : false;
}

// One caret step forward or back, staying at the ends of the text. A line break counts as one
// step, even CR LF: in "ab\r\ncd" forward from 2 gives 4 and back from 4 gives 2. A surrogate pair
// is also crossed whole. Needs a document, as do the word and line helpers below.
qsizetype TextArea::nextCaretOffset(qsizetype offset, int direction) const {
    const QString& text = document_->text();
    const TextLine line = document_->lineByOffset(offset);
    if (direction > 0) {
        if (offset >= text.size())
            return offset;
        if (offset == line.endOffset())
            return offset + line.delimiterLength;
        qsizetype next = offset + 1;
        if (next < text.size() && text[next].isLowSurrogate() && text[offset].isHighSurrogate())
            ++next;
        return next;
    }
    if (offset <= 0)
        return 0;
    if (offset == line.offset)
        return document_->lineByNumber(line.number - 1).endOffset();
    qsizetype previous = offset - 1;
    if (previous > 0 && text[previous].isLowSurrogate() && text[previous - 1].isHighSurrogate())
        --previous;
    return previous;
}

// Skips the run of like characters at the caret and then the spaces after it: in "foo  bar" 0
// leads to 5. It stops at the line's end, and from there a further call crosses just the line
// break.
qsizetype TextArea::nextWordOffset(qsizetype offset) const {
    const QString& text = document_->text();
    const TextLine line = document_->lineByOffset(offset);
    if (offset >= line.endOffset())
        return nextCaretOffset(offset, 1);
    qsizetype i = offset;
    const CharClass start = classOf(text[i]);
    if (start != CharClass::Space) {
        while (i < line.endOffset() && classOf(text[i]) == start)
            ++i;
    }
    while (i < line.endOffset() && classOf(text[i]) == CharClass::Space)
        ++i;
    return i;
}

// Skips spaces backwards and then one run of like characters, so in "foo  bar" 8 leads to 5 and 5
// leads to 0. From a line's start it goes to the end of the line before.
qsizetype TextArea::previousWordOffset(qsizetype offset) const {
    const QString& text = document_->text();
    const TextLine line = document_->lineByOffset(offset);
    if (offset <= line.offset)
        return nextCaretOffset(offset, -1);
    qsizetype i = offset;
    while (i > line.offset && classOf(text[i - 1]) == CharClass::Space)
        --i;
    if (i > line.offset) {
        const CharClass kind = classOf(text[i - 1]);
        while (i > line.offset && classOf(text[i - 1]) == kind)
            --i;
    }
    return i;
}

std::pair<qsizetype, qsizetype> TextArea::wordAt(qsizetype offset) const {
    const QString& text = document_->text();
    const TextLine line = document_->lineByOffset(offset);
    if (line.length == 0)
        return {offset, offset};
    // At the line's end there is no character to classify, so the last one is used; the line is
    // not empty here, so it exists.
    qsizetype probe = std::min(offset, line.endOffset() - 1);
    // Right after a word (at its end), the word is meant, not the space behind it.
    if (probe > line.offset && classOf(text[probe]) != CharClass::Word &&
        classOf(text[probe - 1]) == CharClass::Word)
        --probe;
    const CharClass kind = classOf(text[probe]);
    qsizetype start = probe;
    qsizetype end = probe + 1;
    while (start > line.offset && classOf(text[start - 1]) == kind)
        --start;
    while (end < line.endOffset() && classOf(text[end]) == kind)
        ++end;
    return {start, end};
}

// The range includes the line break, so deleting a triple-clicked line leaves no empty line
// behind. The last line has no break to include.
std::pair<qsizetype, qsizetype> TextArea::lineAt(qsizetype offset) const {
    const TextLine line = document_->lineByOffset(offset);
    return {line.offset, line.endOffset() + line.delimiterLength};
}

void TextArea::moveVertically(qreal distance, bool extend) {
    // Rows: distance is -1 or 1, the point just outside the caret's row; pages: the
    // caret's centre moved by the distance.
    const QRectF caret = view_->caretRect(caret_);
    // The x of the first vertical move is kept through the following ones, so the caret returns to
    // its column after passing a shorter line. A negative desiredX_ means that none is remembered.
    const qreal x = desiredX_ >= 0 ? desiredX_ : caret.x();
    const bool row = std::abs(distance) <= 1;
    qreal y = row ? (distance < 0 ? caret.top() - 1 : caret.bottom() + 1) : caret.center().y() + distance;
    const qreal height = view_->documentHeight();
    if (!row)
        y = std::clamp<qreal>(y, 0, std::max<qreal>(height - 1, 0));
    if (y < 0 || y >= height) {
        // Up on the first row goes to the start, down on the last row to the end.
        moveCaret(distance < 0 ? 0 : document_->textLength(), extend, true);
        desiredX_ = x;
        return;
    }
    // offsetAt expects view coordinates, while the caret rectangle and y are in document
    // coordinates.
    const qsizetype target = view_->offsetAt(view_->toView(QPointF(x, y)));
    moveCaret(target, extend, true);
    desiredX_ = x;
}

// Enter repeats the line break already in use around the caret, so a CR LF file stays CR LF. The
// last line has no break of its own and borrows the one before it; a text of one line gets LF.
QString TextArea::newLineText() const {
    const TextLine line = document_->lineByOffset(caret_);
    const TextLine reference =
        line.delimiterLength > 0 || line.number == 1 ? line : document_->lineByNumber(line.number - 1);
    if (reference.delimiterLength == 0)
        return QStringLiteral("\n");
    return document_->text(reference.endOffset(), reference.delimiterLength);
}

// Handles the keys that leave the text unchanged, so they work in a read-only area too. Returns
// false for a key it does not know, which keyPressEvent then offers to handleEditKey.
bool TextArea::handleMoveKey(QKeyEvent* event) {
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        std::function<void(bool)> action;
    };
    const auto line = [this] { return document_->lineByOffset(caret_); };
    // One line less than the view, so a line of context remains after paging: height 600 with
    // lines of 20 moves 580. A very low view still moves by one line.
    const qreal page =
        std::max<qreal>(view_->height() - view_->defaultLineHeight(), view_->defaultLineHeight());
    const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
         [&](bool extend) {
             // Without Shift, an arrow key first collapses a selection to its end on that side
             // instead of stepping on from the caret.
             moveCaret(!extend && hasSelection() ? selectionEnd() : nextCaretOffset(caret_, 1), extend);
         }},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
         [&](bool extend) {
             moveCaret(!extend && hasSelection() ? selectionStart() : nextCaretOffset(caret_, -1), extend);
         }},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord,
         [&](bool extend) { moveCaret(nextWordOffset(caret_), extend); }},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
         [&](bool extend) { moveCaret(previousWordOffset(caret_), extend); }},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine,
         [&](bool extend) { moveCaret(line().offset, extend); }},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine,
         [&](bool extend) { moveCaret(line().endOffset(), extend); }},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
         [&](bool extend) { moveCaret(0, extend); }},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument,
         [&](bool extend) { moveCaret(document_->textLength(), extend); }},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine,
         [&](bool extend) { moveVertically(1, extend); }},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
         [&](bool extend) { moveVertically(-1, extend); }},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage,
         [&](bool extend) {
             // Scrolling by the same distance first keeps the caret at about the same height in
             // the view; moveVertically alone would scroll just far enough to show it.
             verticalScrollBar()->setValue(verticalScrollBar()->value() + int(page));
             moveVertically(page, extend);
         }},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
         [&](bool extend) {
             verticalScrollBar()->setValue(verticalScrollBar()->value() - int(page));
             moveVertically(-page, extend);
         }},
    };
    for (const Move& move : moves) {
        if (event->matches(move.move)) {
            move.action(false);
            return true;
        }
        if (event->matches(move.select)) {
            move.action(true);
            return true;
        }
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    return false;
}

// Returns true when the key is used up, even if a read-only area or an empty range left nothing to
// change. False passes the key on to the base class.
bool TextArea::handleEditKey(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (event->matches(QKeySequence::Redo)) {
        redo();
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        // Selects back to the word's start and deletes that selection, so the deletion becomes its
        // own undo step. At the start of the text the selection stays empty and nothing happens.
        if (!readOnly_ && !hasSelection())
            setSelectionRaw(caret_, previousWordOffset(caret_));
        replaceSelection(QString());
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        if (!readOnly_ && !hasSelection())
            setSelectionRaw(caret_, nextWordOffset(caret_));
        replaceSelection(QString());
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
        if (!readOnly_ && !hasSelection()) {
            const qsizetype from = nextCaretOffset(caret_, -1);
            if (from < caret_) {
                // Goes to the document directly and marked as typing, without the break in the
                // undo merge that replaceSelection makes for a selection. The caret follows
                // through onDocumentChanged.
                document_->replace(from, caret_ - from, QString(), true);
                desiredX_ = -1;
                scrollToCaret();
            }
        } else {
            replaceSelection(QString());
        }
    } else if (event->matches(QKeySequence::Delete)) {
        if (!readOnly_ && !hasSelection()) {
            const qsizetype to = nextCaretOffset(caret_, 1);
            if (to > caret_)
                document_->replace(caret_, to - caret_, QString(), true);
            desiredX_ = -1;
        } else {
            replaceSelection(QString());
        }
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!readOnly_)
            replaceSelection(newLineText(), true);
    } else if (event->key() == Qt::Key_Tab && !(event->modifiers() & ~Qt::ShiftModifier)) {
        // An unused Tab is passed on, matching focusNextPrevChild, which lets the focus move in a
        // read-only area.
        if (readOnly_)
            return false;
        replaceSelection(QStringLiteral("\t"), true);
    } else {
        const QString text = event->text();
        // Combinations with Control or Meta are commands and must not insert their character.
        const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (text.isEmpty() || command || (!text[0].isPrint() && text[0] != QChar(0x00A0)))
            return false;
        replaceSelection(text, true);
    }
    return true;
}

void TextArea::keyPressEvent(QKeyEvent* event) {
    // The key handlers below use document_ without a check, so this test has to stay in front of
    // them.
    if (!document_) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (handleMoveKey(event) || handleEditKey(event)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Extends a drag by whole units while the unit first pressed stays selected. In "one two three" a
// word drag from "two" has origin 4 to 7: over "one" it selects from 7 back to 0, over "three"
// from 4 to 13. The caret is on the side the pointer went to.
void TextArea::extendByUnit(qsizetype offset) {
    std::pair<qsizetype, qsizetype> range{offset, offset};
    if (dragUnit_ == Unit::Word)
        range = wordAt(offset);
    else if (dragUnit_ == Unit::Line)
        range = lineAt(offset);
    if (range.first < dragOrigin_.first)
        setSelectionRaw(dragOrigin_.second, range.first);
    else
        setSelectionRaw(dragOrigin_.first, std::max(range.second, dragOrigin_.second));
}

void TextArea::mousePressEvent(QMouseEvent* event) {
    if (runHooks(PointerEventKind::Press, *event))
        return;
    if (!document_ || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const qsizetype offset = view_->offsetAt(event->position());
    // Qt reports the third click as a plain press, so a triple click is recognised by its time and
    // distance from the last double click.
    const bool triple =
        lastDoubleClick_.isValid() &&
        lastDoubleClick_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (event->position().toPoint() - lastDoubleClickPos_).manhattanLength() <= 4;
    // Cleared on every press handled here, so a fourth quick click counts as a single one again.
    lastDoubleClick_.invalidate();
    dragging_ = true;
    if (triple) {
        dragUnit_ = Unit::Line;
        dragOrigin_ = lineAt(offset);
        setSelectionRaw(dragOrigin_.first, dragOrigin_.second);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        dragUnit_ = Unit::Character;
        // The drag continues from the old anchor, so moving on after a Shift click keeps extending
        // the same selection.
        dragOrigin_ = {anchor_, anchor_};
        moveCaret(offset, true);
    } else {
        dragUnit_ = Unit::Character;
        dragOrigin_ = {offset, offset};
        moveCaret(offset, false);
    }
    event->accept();
}

void TextArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (runHooks(PointerEventKind::DoubleClick, *event))
        return;
    if (!document_ || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const qsizetype offset = view_->offsetAt(event->position());
    dragUnit_ = Unit::Word;
    dragging_ = true;
    dragOrigin_ = wordAt(offset);
    setSelectionRaw(dragOrigin_.first, dragOrigin_.second);
    lastDoubleClick_.start();
    lastDoubleClickPos_ = event->position().toPoint();
    event->accept();
}

void TextArea::mouseMoveEvent(QMouseEvent* event) {
    if (runHooks(PointerEventKind::Move, *event))
        return;
    if (!document_ || !dragging_ || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    extendByUnit(view_->offsetAt(event->position()));
    scrollToCaret();
    event->accept();
}

void TextArea::mouseReleaseEvent(QMouseEvent* event) {
    if (runHooks(PointerEventKind::Release, *event))
        return;
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    if (event->button() == Qt::MiddleButton && !readOnly_ && document_ &&
        QGuiApplication::clipboard()->supportsSelection()) {
        // Moving the caret first drops any selection, so the middle click inserts at the pointer
        // and replaces nothing.
        moveCaret(view_->offsetAt(event->position()), false);
        replaceSelection(QGuiApplication::clipboard()->text(QClipboard::Selection));
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TextArea::inputMethodEvent(QInputMethodEvent* event) {
    if (readOnly_ || !document_) {
        event->ignore();
        return;
    }
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0 && !hasSelection()) {
            // The start is relative to the caret: with the caret at 10, start -3 and length 2
            // select 7 to 9, which the committed text then replaces. An existing selection takes
            // precedence over this range.
            const qsizetype from =
                std::clamp<qsizetype>(caret_ + event->replacementStart(), 0, document_->textLength());
            const qsizetype to =
                std::clamp<qsizetype>(from + event->replacementLength(), 0, document_->textLength());
            setSelectionRaw(from, to);
        }
        replaceSelection(event->commitString(), true);
    }
    // Stored even when empty, which is how a finished or cancelled composition disappears at the
    // next paint.
    preedit_ = event->preeditString();
    view_->update();
    event->accept();
}

QVariant TextArea::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (!document_)
        return QAbstractScrollArea::inputMethodQuery(query);
    const TextLine line = document_->lineByOffset(caret_);
    switch (query) {
    case Qt::ImEnabled:
        return !readOnly_;
    case Qt::ImCursorRectangle: {
        const QRectF caret = view_->caretRect(caret_);
        const QRectF inView(view_->toView(caret.topLeft()), QSizeF(1, caret.height()));
        // The rectangle is in view coordinates and is moved by the view's position, since the
        // query is answered for the area.
        return inView.translated(view_->pos());
    }
    case Qt::ImFont:
        return view_->textFont();
    case Qt::ImCursorPosition:
        return int(caret_ - line.offset);
    case Qt::ImAnchorPosition:
        // Positions count from the start of the caret's line, because that line is what is
        // returned as surrounding text. An anchor on another line is clamped: with a line from 20
        // to 30, an anchor at 5 gives 0.
        return int(std::clamp(anchor_, line.offset, line.endOffset()) - line.offset);
    case Qt::ImSurroundingText:
        return document_->lineText(line.number);
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// Reports just the text shown at the last paint, so the cost does not grow with the document.
// Offsets become indices into that slice: with 100 to 300 shown, a selection from 50 to 150 is
// reported as 0 to 50, and a caret outside the slice as -1.
AccessibleTextContent TextArea::accessibleContent() const {
    AccessibleTextContent content;
    if (!document_)
        return content;
    const qsizetype length = document_->text().size();
    // The stored range may be older than the last edit, so it is cut to the present length.
    const qsizetype start = std::min(shownStart_, length);
    const qsizetype end = std::clamp(shownEnd_, start, length);
    content.text = document_->text(start, end - start);
    const auto indexOf = [&](qsizetype offset) { return int(std::clamp(offset, start, end) - start); };
    content.caret = caret_ >= start && caret_ <= end ? indexOf(caret_) : -1;
    content.selectionStart = indexOf(selectionStart());
    content.selectionEnd = indexOf(selectionEnd());
    return content;
}

} // namespace qb
