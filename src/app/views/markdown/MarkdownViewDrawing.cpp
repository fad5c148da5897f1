// Background drawing of the formatted markdown view: block backgrounds, nested quote
// bars, horizontal rules, table rows and fence labels; the first quote bar in the gutter.

#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"
#include "app/views/editor/VisualLine.h"
#include "app/views/markdown/MarkdownElements.h"
#include "app/views/markdown/MarkdownFonts.h"
#include "app/views/markdown/MarkdownPalette.h"
#include "app/views/markdown/MarkdownView.h"

#include <QFontMetricsF>
#include <QPainter>

namespace qb {

namespace {

// Relies on the order of the enumerators: a kind declared between FenceOpen and FrontMatterClose
// counts as a block line, so a new one placed there gets a block background too.
bool isBlockKind(MarkdownLineKind kind) {
    return kind >= MarkdownLineKind::FenceOpen && kind <= MarkdownLineKind::FrontMatterClose;
}

} // namespace

// Walks the visible lines from top to bottom and joins neighbouring block lines into one run,
// which is filled once the run has ended. Fence labels are gathered on the way and drawn last,
// because the fill would otherwise cover them.
void MarkdownView::drawBackground(TextView& textView, QPainter& painter) {
    if (!enabled_ || !textView.visualLinesValid() || !textView.document())
        return;
    const MarkdownPalette& colours = palette();
    const QPointF scroll = textView.scrollOffset();
    const qreal left = textView.textLeft() - scroll.x();
    const qreal width = textView.width() - textView.textLeft();
    // The block lines seen so far: opens tells whether the run began with an opening line, and
    // closes whether its latest line was a closing one.
    struct Run {
        bool active = false;
        qreal top = 0;
        qreal bottom = 0;
        bool opens = false;
        bool closes = false;
    } run;
    struct Label {
        QString text;
        qreal top = 0;
        qreal height = 0;
    };
    QList<Label> labels;
    painter.save();
    // Where the opening or closing line is not part of the run, the rectangle reaches 8 further,
    // which puts its rounded corners beyond the visible lines. A run from 0 to 100 with neither
    // end in view is filled from -8 to 108.
    auto drawBlock = [&] {
        const qreal top = run.opens ? run.top : run.top - 8;
        const qreal bottom = run.closes ? run.bottom : run.bottom + 8;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.blockBackground);
        painter.drawRoundedRect(QRectF(left, top, width, bottom - top), 4, 4);
        painter.setRenderHint(QPainter::Antialiasing, false);
        run.active = false;
    };
    const std::vector<VisualLine*> lines = textView.visibleVisualLines();
    for (VisualLine* visual : lines) {
        const qreal top = textView.visualTop(*visual) - scroll.y();
        const qreal h = visual->height();
        const MarkdownPresentation p = present(visual->firstLineNumber());
        const MarkdownLineKind kind = p.line.kind();
        if (isBlockKind(kind)) {
            if (!run.active) {
                run = Run{true, top, top + h,
                          kind == MarkdownLineKind::FenceOpen || kind == MarkdownLineKind::FrontMatterOpen,
                          false};
            }
            run.bottom = top + h;
            run.closes = kind == MarkdownLineKind::FenceClose || kind == MarkdownLineKind::FrontMatterClose;
        } else if (run.active) {
            drawBlock();
        }
        // A revealed line still takes part in the block background above, but gets none of the
        // decorations below.
        if (p.revealed)
            continue;
        const int depth = p.line.quoteDepth();
        // Starts at 1 because the outermost bar belongs to drawGutter. A depth of 3 draws two bars
        // here, at left + 7 and left + 25.
        for (int i = 1; i < depth; ++i)
            painter.fillRect(QRectF(left + (i - 1) * 18 + 7, top, 3, h), colours.quoteBar);
        if (kind == MarkdownLineKind::ThematicBreak) {
            // The half puts a one-pixel pen on a single row of pixels: a line at 40 with height 20
            // gets its rule at 50.5. Within quotes the rule starts to the right of the inner bars,
            // at left + 22 for a depth of 2.
            const qreal y = roundHalfEven(top + h * 0.5) + 0.5;
            const qreal from = left + (depth > 0 ? (depth - 1) * 18 + 4 : 0);
            painter.setPen(colours.borderPen);
            painter.drawLine(QPointF(from, y), QPointF(left + width, y));
        }
        if (p.table)
            drawTableRow(painter, colours, *p.table, kind, left, top, top + h);
        if (kind == MarkdownLineKind::FenceOpen && !p.line.fenceInfo().isNull())
            labels.append(Label{p.line.fenceInfo(), top, h});
    }
    // A block that reaches the last visible line has no following line to end its run.
    if (run.active)
        drawBlock();
    if (!labels.isEmpty()) {
        const QFont font = MarkdownFonts::make(monospaceFamily(), 11.2);
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(QPen(colours.muted, 1));
        for (const Label& label : std::as_const(labels)) {
            const qreal textWidth = metrics.horizontalAdvance(label.text);
            // drawText takes the baseline, so the ascent is added to the top of the vertically
            // centred text. The label ends 10 before the right edge.
            const qreal y = label.top + (label.height - metrics.height()) * 0.5;
            painter.drawText(QPointF(left + width - textWidth - 10, y + metrics.ascent()), label.text);
        }
    }
    painter.restore();
}

// Draws the outermost quote bar, from 9 to 6 before the gutter's right edge; drawBackground adds
// the bars of deeper levels. Both skip revealed lines, so the bars of a line appear and vanish
// together.
void MarkdownView::drawGutter(TextView& textView, QPainter& painter, qreal gutterWidth) {
    if (!enabled_ || !textView.visualLinesValid() || !textView.document())
        return;
    const MarkdownPalette& colours = palette();
    const qreal scrollY = textView.scrollOffset().y();
    const std::vector<VisualLine*> lines = textView.visibleVisualLines();
    for (VisualLine* visual : lines) {
        const MarkdownPresentation p = present(visual->firstLineNumber());
        if (p.revealed || p.line.quoteDepth() < 1)
            continue;
        painter.fillRect(QRectF(gutterWidth - 9, textView.visualTop(*visual) - scrollY, 3, visual->height()),
                         colours.quoteBar);
    }
}

} // namespace qb
