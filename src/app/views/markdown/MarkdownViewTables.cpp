// Table layout of the formatted markdown view: column edges and the spacers that
// replace pipes, measured widths, collapsed delimiter rows and the drawn grid.

#include "app/views/editor/CollapsedLineSection.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"
#include "app/views/markdown/MarkdownElements.h"
#include "app/views/markdown/MarkdownFonts.h"
#include "app/views/markdown/MarkdownPalette.h"
#include "app/views/markdown/MarkdownView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <limits>

namespace qb {

// Finds the layout for any line of a table. The cache is keyed by the header line, and an entry is
// used again if the table and the available width are both unchanged. A null layout is stored as
// well, so a table that cannot be laid out is not measured again on each call.
std::shared_ptr<const MarkdownTableLayout> MarkdownView::tableLayout(int lineIndex) {
    MarkdownDocument* markdown = model();
    if (!markdown || !editor_)
        return nullptr;
    const std::optional<MarkdownTable> table = markdown->getTable(lineIndex);
    if (!table)
        return nullptr;
    const qreal viewWidth = editor_->textView()->width() - editor_->textView()->textLeft();
    // A view without a width yet sets no limit. Infinity equals itself, so the cache check works
    // in that case too.
    const qreal maximum = viewWidth > 0 ? viewWidth : std::numeric_limits<qreal>::infinity();
    const auto it = tableCache_.constFind(table->headerLine);
    if (it != tableCache_.constEnd() && it->table == *table && it->width == maximum)
        return it->layout;
    auto layout = buildTableLayout(*table, maximum);
    tableCache_.insert(table->headerLine, TableEntry{*table, layout, maximum});
    return layout;
}

// Measures the cells of each row, takes the widest cell as the width of its column, and then works
// out the spacers that bring each row's text to the column edges. Returns null when the table has
// more than kTableLineLimit lines or does not fit the width.
std::shared_ptr<const MarkdownTableLayout> MarkdownView::buildTableLayout(const MarkdownTable& table,
                                                                          qreal maximumWidth) {
    if (table.lastLine - table.headerLine + 1 > kTableLineLimit)
        return nullptr;
    MarkdownDocument* markdown = model();
    TextDocument* document = editor_ ? editor_->document() : nullptr;
    if (!markdown || !document)
        return nullptr;
    QHash<int, QList<qreal>> cells;
    int columns = table.columnCount();
    for (int i = table.headerLine; i <= table.lastLine; ++i) {
        // The delimiter row has no text to measure, so it gets no widths and no spacers.
        if (i == table.delimiterLine())
            continue;
        const MarkdownLine line = markdown->getLine(i);
        const QString text = document->lineText(i + 1);
        QList<const MarkdownSpan*> boundaries;
        for (const MarkdownSpan& span : line.spans()) {
            if (span.kind == MarkdownSpanKind::CellBoundary)
                boundaries.append(&span);
        }
        QList<qreal> widths;
        // A cell lies between two neighbouring boundaries, so n boundaries make n - 1 cells. A row
        // with more cells than the table's column count adds columns.
        for (qsizetype j = 0; j + 1 < boundaries.size(); ++j)
            widths.append(
                cellWidth(text, line, boundaries[j]->end(), boundaries[j + 1]->start, i == table.headerLine));
        columns = std::max(columns, int(widths.size()));
        cells.insert(i, widths);
    }
    QList<qreal> w(columns, 0);
    for (const QList<qreal>& row : std::as_const(cells)) {
        for (qsizetype k = 0; k < row.size(); ++k)
            w[k] = std::max(w[k], row[k]);
    }
    QList<qreal> edges{0};
    // A column is at least 14 wide, rounded up, with 8 of padding on each side. Widest cells of
    // 30.2 and 5 become 31 and 14, which puts the edges at 0, 47 and 77.
    for (int k = 0; k < columns; ++k) {
        w[k] = std::ceil(std::max<qreal>(w[k], 14));
        edges.append(edges.last() + w[k] + 16);
    }
    if (edges.last() > maximumWidth - 4)
        return nullptr;
    QHash<int, QList<qreal>> spacers;
    for (auto it = cells.constBegin(); it != cells.constEnd(); ++it) {
        const QList<qreal>& c = it.value();
        QList<qreal> row;
        // The carry is the space left behind the previous cell's text, and it goes into the next
        // spacer. With columns of 31 and 14 and left-aligned texts of 20 and 14, the spacers are
        // 8, 27 and 8; with the texts they add up to 77, the last edge.
        qreal carry = 0;
        for (qsizetype k = 0; k < c.size(); ++k) {
            const qreal slack = w[k] - c[k];
            const MarkdownAlignment alignment =
                k < table.alignments.size() ? table.alignments[k] : MarkdownAlignment::None;
            // Centring rounds down and leaves the rest behind the text: a slack of 11 puts 5
            // before it and carries 6. Right alignment puts all of it before the text.
            const qreal offset = alignment == MarkdownAlignment::Center  ? std::floor(slack * 0.5)
                                 : alignment == MarkdownAlignment::Right ? slack
                                                                         : 0;
            row.append(carry + (k == 0 ? 8 : 16) + offset);
            carry = slack - offset;
        }
        row.append(carry + 8);
        spacers.insert(it.key(), row);
    }
    return std::make_shared<const MarkdownTableLayout>(table, edges, spacers);
}

// Measures the cell as it will be shown, without its markup and with entities replaced. Characters
// of one style are measured together as a run. from is included and to is not; both count from the
// start of the line.
qreal MarkdownView::cellWidth(QStringView text, const MarkdownLine& line, int from, int to, bool header) {
    if (from >= to)
        return 0;
    // One set of style flags for each character, so that overlapping spans add up, such as italic
    // within bold.
    QList<int> styles(to - from, None);
    QHash<int, std::pair<QString, int>> entities;
    for (const MarkdownSpan& span : line.spans()) {
        const int a = std::max(span.start, from);
        const int b = std::min(span.end(), to);
        if (a >= b)
            continue;
        int add = None;
        switch (span.kind) {
        case MarkdownSpanKind::Markup:
            add = Hidden;
            break;
        case MarkdownSpanKind::Bold:
            add = Bold;
            break;
        case MarkdownSpanKind::Italic:
            add = Italic;
            break;
        case MarkdownSpanKind::Code:
            add = Code;
            break;
        case MarkdownSpanKind::Entity:
            if (!span.target.isNull())
                entities.insert(span.start, {span.target, span.end()});
            break;
        default:
            break;
        }
        for (int k = a; k < b; ++k)
            styles[k - from] |= add;
    }
    qreal sum = 0;
    QString buffer;
    int current = None;
    for (int k = from; k < to && k < text.size();) {
        const int own = styles[k - from];
        // Hidden characters are passed over before the styles are compared, so they do not split a
        // run by themselves.
        if (own & Hidden) {
            ++k;
            continue;
        }
        const int style = own | (header ? Bold : None);
        // A change of style closes the run so far, which is measured with its own style and not
        // the new one.
        if (style != current && !buffer.isEmpty()) {
            sum += measure(buffer, current);
            buffer.clear();
        }
        current = style;
        const auto entity = entities.constFind(k);
        if (entity != entities.constEnd()) {
            buffer += entity->first;
            // Moves on by at least one character, so that an entity with an empty range cannot
            // hold up the loop.
            k = std::max(entity->second, k + 1);
        } else {
            buffer += text[k];
            ++k;
        }
    }
    if (!buffer.isEmpty())
        sum += measure(buffer, current);
    return sum;
}

// Caches widths by style and text. The null character between them keeps style 1 with the text
// "2a" apart from style 12 with the text "a".
qreal MarkdownView::measure(const QString& text, int style) {
    const QString key = QString::number(style) + QChar(0) + text;
    const auto it = widths_.constFind(key);
    if (it != widths_.constEnd())
        return *it;
    const QString family =
        (style & Code) ? monospaceFamily() : (editor_ ? editor_->textFont().family() : QString());
    QFont font = MarkdownFonts::make(family, (style & Code) ? kCodeSize : kBaseSize);
    font.setItalic(style & Italic);
    font.setWeight((style & Bold) ? QFont::Bold : QFont::Normal);
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    if (widths_.size() > kWidthCacheLimit)
        widths_.clear();
    widths_.insert(key, width);
    return width;
}

// True for a table header shown formatted with a layout and followed by another line, which is the
// row to collapse. A revealed header, or a table without a layout, keeps its delimiter row
// visible.
bool MarkdownView::isCollapsibleHeader(int lineNumber) {
    if (isDeleted(lineNumber) || isDeleted(lineNumber + 1))
        return false;
    const MarkdownPresentation p = present(lineNumber);
    return p.line.kind() == MarkdownLineKind::TableHeader && !p.revealed && p.table;
}

// First releases the sections that no longer fit, then collapses the delimiter rows of the headers
// from firstLine on. The map is keyed by the collapsed row, so the header is at row - 1. Without a
// first line just the release is done.
void MarkdownView::syncCollapsed(std::optional<int> firstLine) {
    if (!editor_)
        return;
    TextView* view = editor_->textView();
    // A copy, because the loop erases entries from collapsed_ itself.
    const auto snapshot = collapsed_;
    for (const auto& [row, section] : snapshot) {
        // The section must still cover exactly its own row, since edits may have moved or
        // stretched it. The deleted lines are tested before their numbers are used.
        const bool keep = section->isCollapsed() && !isDeleted(row) && section->startLine() == row &&
                          section->endLine() == row && !isDeleted(row - 1) && isCollapsibleHeader(row - 1);
        if (keep)
            continue;
        if (section->isCollapsed() && !isDeleted(row)) {
            if (view->existingVisualLine(row))
                redrawLine(row);
        }
        section->uncollapse();
        collapsed_.erase(row);
    }
    if (!firstLine || isDeleted(*firstLine))
        return;
    const qreal height = view->height();
    const qreal lineHeight = view->defaultLineHeight();
    // Enough lines to fill the view, plus two for those cut off at its edges: a height of 600 with
    // lines of 20 gives 32. A view without a size yet uses 200.
    const int n = height > 0 && lineHeight > 0 ? int(std::ceil(height / lineHeight)) + 2 : 200;
    for (int i = 0, line = *firstLine; i < n && !isDeleted(line); ++i, ++line) {
        // A row that already has a section is left out, so it does not get a second one.
        if (isDeleted(line + 1) || collapsed_.contains(line + 1) || !isCollapsibleHeader(line))
            continue;
        if (view->existingVisualLine(line))
            redrawLine(line);
        collapsed_[line + 1] = view->collapseLines(line + 1, line + 1);
    }
}

// The sections are released before the map is cleared, because it holds what is needed to reach
// them.
void MarkdownView::uncollapseAll() {
    for (const auto& [row, section] : collapsed_)
        section->uncollapse();
    collapsed_.clear();
}

// The header fills its background and draws the top line; each row then draws its lower line and
// the column edges, so a row's lower line also serves as the upper line of the next.
void MarkdownView::drawTableRow(QPainter& painter, const MarkdownPalette& colours,
                                const MarkdownTableLayout& layout, MarkdownLineKind kind, qreal left,
                                qreal top, qreal bottom) {
    const qreal width = layout.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (kind == MarkdownLineKind::TableHeader) {
        painter.fillRect(QRectF(left, top, width, bottom - top), colours.tableHeaderBackground);
        painter.setPen(colours.borderPen);
        const qreal y = roundHalfEven(top) + 0.5;
        painter.drawLine(QPointF(left, y), QPointF(left + width, y));
    }
    painter.setPen(colours.borderPen);
    // The 1 taken off keeps the line inside the row: a bottom at 60 gives 59.5. The last column
    // edge is moved in the same way to stay within the table's width.
    const qreal y = roundHalfEven(bottom) + 0.5 - 1;
    painter.drawLine(QPointF(left, y), QPointF(left + width, y));
    const QList<qreal>& edges = layout.edges();
    for (qsizetype i = 0; i < edges.size(); ++i) {
        qreal x = roundHalfEven(left + edges[i]) + 0.5;
        if (i == edges.size() - 1)
            x -= 1;
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
    }
    painter.restore();
}

} // namespace qb
