// The pointer in the formatted markdown view: the reveal frozen while a button is held,
// task boxes toggled, links opened, the hand cursor over both.

#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"
#include "app/views/editor/VisualLine.h"
#include "app/views/markdown/MarkdownView.h"

#include <QMouseEvent>
#include <QUrl>

namespace qb {

// Returns true just for a left press that toggled a task box or hit a clickable link. The other
// events report false, even when they changed the reveal or the cursor.
bool MarkdownView::onPointer(int kind, QMouseEvent& event) {
    if (!editor_)
        return false;
    switch (TextArea::PointerEventKind(kind)) {
    case TextArea::PointerEventKind::Press: {
        // Set before the checks, so a press of another button, or one in a disabled view, freezes
        // the reveal as well until the release.
        frozen_ = true;
        if (!enabled_ || event.button() != Qt::LeftButton)
            return false;
        const QPointF point = event.position();
        bool handled = false;
        if (!editor_->isReadOnly()) {
            const Hit task = taskAt(point);
            if (task.found) {
                toggleTask(task.line, task.span);
                handled = true;
            }
        }
        // A task box takes precedence over a link at the same point, so one press does not do
        // both.
        if (!handled && linksClickable(event.modifiers())) {
            if (const std::optional<QString> target = linkAt(point)) {
                // When the opener reports failure, the signal is queued and goes out after this
                // press has been dealt with. The lambda keeps its own copy of the link, because
                // target is gone by then.
                if (!linkOpener_(*target))
                    QMetaObject::invokeMethod(
                        this, [this, link = *target] { Q_EMIT linkNotOpened(link); }, Qt::QueuedConnection);
                handled = true;
            }
        }
        // A handled press ends the freeze at once. The release then finds frozen_ false and does
        // no refresh.
        if (handled)
            frozen_ = false;
        return handled;
    }
    case TextArea::PointerEventKind::Release:
        if (frozen_) {
            frozen_ = false;
            refresh(false);
        }
        return false;
    case TextArea::PointerEventKind::Move: {
        if (!enabled_)
            return false;
        const QPointF point = event.position();
        const bool hand = (!editor_->isReadOnly() && taskAt(point).found) ||
                          (linksClickable(event.modifiers()) && linkAt(point).has_value());
        if (hand) {
            TextView* view = editor_->textView();
            // The cursor is saved on the first move onto a target. Saving it on later moves would
            // store the hand itself, and resetCursor could not bring the earlier cursor back.
            if (!cursorSet_)
                savedCursor_ = view->cursor();
            view->setCursor(Qt::PointingHandCursor);
            cursorSet_ = true;
        } else {
            resetCursor();
        }
        return false;
    }
    case TextArea::PointerEventKind::DoubleClick:
        return false;
    }
    return false;
}

// In an editable document a link needs Ctrl, which leaves the plain click to the text; in a
// read-only one a plain click is enough.
bool MarkdownView::linksClickable(Qt::KeyboardModifiers modifiers) const {
    return (editor_ && editor_->isReadOnly()) || (modifiers & Qt::ControlModifier);
}

// Goes from the point to a visual line, a column, a document offset and at last the span whose
// kind passes the test. A miss at any step gives an empty Hit, so blank space beside or below the
// text does not count as the nearest span.
MarkdownView::Hit MarkdownView::spanAt(QPointF point, const std::function<bool(MarkdownSpanKind)>& test) {
    if (!enabled_ || !editor_)
        return {};
    TextView& view = *editor_->textView();
    TextDocument* document = view.document();
    if (!document)
        return {};
    // Asks for the visible lines without using the result, and gives up if the view has no valid
    // ones even then.
    view.visibleVisualLines();
    if (!view.visualLinesValid())
        return {};
    const QPointF at = view.toDocument(point);
    VisualLine* line = view.visualLineAtY(at.y());
    if (!line)
        return {};
    const qreal top = view.visualTop(*line);
    if (at.y() < top || at.y() >= top + line->height())
        return {};
    const QPointF inside(at.x(), at.y() - top);
    int column = line->columnAt(inside);
    // The column whose box holds x: columnAt gives the nearest boundary.
    if (column > 0 && inside.x() < line->caretRect(column).x())
        --column;
    // The boundary after the last character has no box of its own, and column + 1 below must still
    // be a boundary.
    if (column < 0 || column >= line->visualLength())
        return {};
    const QRectF here = line->caretRect(column);
    const QRectF next = line->caretRect(column + 1);
    if (inside.x() < here.x() || inside.x() > next.x() || next.x() <= here.x())
        return {};
    if (inside.y() < here.y() || inside.y() >= here.y() + here.height())
        return {};
    // Formatting may hide or replace characters, so a visual column is not a position in the text
    // and has to be mapped. Spans are relative to the line and exclude their end.
    const qsizetype offset = line->startOffset() + line->offsetOfColumn(column);
    const TextLine textLine = document->lineByOffset(offset);
    MarkdownDocument* markdown = model();
    if (!markdown)
        return {};
    const MarkdownLine md = markdown->getLine(textLine.number - 1);
    const qsizetype relative = offset - textLine.offset;
    for (const MarkdownSpan& span : md.spans()) {
        if (test(span.kind) && span.start <= relative && relative < span.end())
            return Hit{true, textLine.number, span};
    }
    return {};
}

// A box on a revealed line is not reported, so a press there does not toggle it.
MarkdownView::Hit MarkdownView::taskAt(QPointF point) {
    Hit hit = spanAt(point, [](MarkdownSpanKind kind) {
        return kind == MarkdownSpanKind::TaskOpen || kind == MarkdownSpanKind::TaskDone;
    });
    if (hit.found && present(hit.line).revealed)
        return {};
    return hit;
}

// Accepts absolute http, https and mailto targets; a relative one such as "notes.md" or another
// scheme gives nothing, so onPointer does not hand it to the opener. A host is required except for
// mailto, whose addresses have none.
std::optional<QString> MarkdownView::linkAt(QPointF point) {
    const Hit hit = spanAt(point, [](MarkdownSpanKind kind) { return kind == MarkdownSpanKind::Link; });
    if (!hit.found || hit.span.target.isEmpty())
        return std::nullopt;
    const QUrl url(hit.span.target, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("mailto"))
        return std::nullopt;
    if (scheme != QLatin1String("mailto") && url.host().isEmpty())
        return std::nullopt;
    return hit.span.target;
}

// Swaps the character after the span's start: a space becomes x, and x or X becomes a space. With
// the line at 100 and the span at 2, that is the character at 103. Anything else there, or a
// position past the line's end, leaves the text alone. One character replaces one, so the line
// keeps its length.
void MarkdownView::toggleTask(int lineNumber, const MarkdownSpan& span) {
    if (isDeleted(lineNumber) || !editor_)
        return;
    TextDocument& document = *editor_->document();
    const TextLine line = document.lineByNumber(lineNumber);
    const qsizetype p = line.offset + span.start + 1;
    if (p >= line.endOffset())
        return;
    const QChar c = document.charAt(p);
    QString replacement;
    if (c == u' ')
        replacement = QStringLiteral("x");
    else if (c == u'x' || c == u'X')
        replacement = QStringLiteral(" ");
    else
        return;
    document.replace(p, 1, replacement);
}

// May be called at any time, since it does nothing unless the hand was set. The flag is cleared
// even without an editor, so the next hover saves a fresh cursor.
void MarkdownView::resetCursor() {
    if (!cursorSet_)
        return;
    if (editor_)
        editor_->textView()->setCursor(savedCursor_);
    cursorSet_ = false;
}

} // namespace qb
