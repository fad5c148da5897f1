/*
 * Draws a list row in layers: state fills first, then the trimmed cell texts, then the cursor
 * frame, selection accents and drop outline on top. paint() takes widths and texts from
 * ensureCells(), which measures on a cache miss and otherwise returns the stored result. The
 * static helpers decide what a cell says and how wide it is, with the summary row as the special
 * case. Cached cells are keyed by row index, so the control calls retain() after painting list
 * rows and clear() when the layout changes.
 */
#include "app/views/panels/PanelRowPainter.h"

#include "app/views/panels/PanelTableLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

namespace qb {

namespace {
constexpr int sizeColumn = 1;
const QString summarySeparator = QStringLiteral("  \u00B7  ");
const QString ellipsis = QStringLiteral("\u2026");
} // namespace

// Nullopt means the layout's own column width applies. On the summary row the size column runs
// from its offset to the nearer of the visible edge and the table's end: with offset 300 and total
// 700, a visible width of 500 gives 200, and one of 250 gives 0 instead of -50.
std::optional<double> PanelRowPainter::summaryWidth(const PanelTableLayout& layout, const PanelRowState& row,
                                                    int column, double visibleWidth) {
    if (!row.isSummary || column == 0) {
        return std::nullopt;
    }
    if (column == sizeColumn) {
        return std::max(0.0,
                        std::min(visibleWidth, layout.totalWidth()) - layout.columnOffsets()[sizeColumn]);
    }
    return 0.0;
}

QString PanelRowPainter::summaryText(const PanelRowState& row) {
    QStringList parts;
    for (int column = 1; column < 4; ++column) {
        if (!row.texts[column].isEmpty()) {
            parts.append(row.texts[column]);
        }
    }
    return parts.join(summarySeparator);
}

QString PanelRowPainter::cellText(const PanelRowState& row, int column) {
    if (!row.isSummary || column == 0) {
        return row.texts[column];
    }
    return column == sizeColumn ? summaryText(row) : QString();
}

QStringList PanelRowPainter::detailTexts(const PanelRowState& row) {
    QStringList texts;
    for (int column = 1; column < 4; ++column) {
        QString text = cellText(row, column);
        if (!text.isEmpty()) {
            texts.append(std::move(text));
        }
    }
    return texts;
}

QString PanelRowPainter::shownText(const QFontMetricsF& metrics, const QString& text, double room,
                                   bool whole) {
    // The ellipsis comes back even when room is narrower than it; the cell clip in paint() then
    // cuts it.
    if (whole && metrics.horizontalAdvance(text) > room)
        return ellipsis;
    return metrics.elidedText(text, Qt::ElideRight, room);
}

// Both bounds are inclusive, so last < first empties the cache.
void PanelRowPainter::retain(int first, int last) {
    for (auto it = cache_.begin(); it != cache_.end();) {
        it = it.key() < first || it.key() > last ? cache_.erase(it) : std::next(it);
    }
}

// The returned reference points into the hash, so use it before the next call that inserts or
// erases. Fonts and single column widths are not compared here: a layout change that keeps the
// total width takes effect through clear().
const PanelRowPainter::Cells& PanelRowPainter::ensureCells(const PanelTableLayout& layout,
                                                           const PanelRowState& row, double visibleWidth) {
    const bool bold = row.isSelected || row.isGroup;
    Cells& cells = cache_[row.index];
    if (cells.bold == bold && cells.totalWidth == layout.totalWidth() && cells.visibleWidth == visibleWidth &&
        cells.source == row.texts) {
        return cells;
    }
    ++rebuilds_;
    const QFontMetricsF metrics(bold ? layout.boldFont() : layout.normalFont());
    for (int column = 0; column < 4; ++column) {
        const std::optional<double> summary = summaryWidth(layout, row, column, visibleWidth);
        const QString text = cellText(row, column);
        const double width = summary ? *summary : layout.columnWidths()[column];
        cells.widths[column] = width;
        // A summary cell without width stores an empty text, which paint() skips. The 8 pixels are
        // the 4-pixel inset on both sides of textBox in paint(), so the two must change together.
        // Joined totals are trimmed at the end even if the size column is shown whole.
        cells.shown[column] = (summary && *summary <= 0) ? QString()
                                                         : shownText(metrics, text, std::max(0.0, width - 8),
                                                                     row.shownWhole[column] && !summary);
    }
    cells.textHeight = metrics.height();
    cells.bold = bold;
    cells.totalWidth = layout.totalWidth();
    cells.visibleWidth = visibleWidth;
    cells.source = row.texts;
    return cells;
}

void PanelRowPainter::paint(QPainter& painter, const PanelTableLayout& layout, const PanelRowState& row,
                            double width, double height, double visibleWidth) {
    const QRectF whole(0, 0, width, height);
    painter.fillRect(whole, layout.backgroundBrush());
    if (row.isAlternate) {
        painter.fillRect(whole, layout.alternateRowBrush());
    }
    if (row.isSelected) {
        painter.fillRect(whole, layout.selectionBrush());
    }
    if (row.isCursor) {
        painter.fillRect(whole, layout.cursorBrush());
    }
    if (row.isDropTarget) {
        painter.fillRect(whole, layout.selectionBrush());
    }

    const Cells& cells = ensureCells(layout, row, std::min(width, visibleWidth));
    // Must be the same weight ensureCells() measured with, or the trimmed text no longer fits its
    // cell.
    painter.setFont(row.isSelected || row.isGroup ? layout.boldFont() : layout.normalFont());
    painter.setPen(layout.foregroundBrush());
    // Centres the text; in a row lower than the text it starts at the top and the clip cuts the
    // bottom.
    const double top = std::max(0.0, (height - cells.textHeight) / 2);
    for (int column = 0; column < 4; ++column) {
        if (cells.shown[column].isEmpty()) {
            continue;
        }
        const double x = layout.columnOffsets()[column];
        const QRectF clip(x, 0, cells.widths[column], height);
        const QRectF textBox(x + 4, top, std::max(0.0, cells.widths[column] - 8), cells.textHeight);
        painter.save();
        // Intersecting keeps the row clip set by the caller in force.
        painter.setClipRect(clip, Qt::IntersectClip);
        painter.drawText(textBox, (row.rightAligned[column] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop,
                         cells.shown[column]);
        painter.restore();
    }

    if (row.isCursor) {
        const QColor& frame = layout.cursorFrameBrush();
        painter.fillRect(QRectF(0, 0, width, 1), frame);
        painter.fillRect(QRectF(0, height - 1, width, 1), frame);
        // Starts and ends one pixel in, so it meets the top and bottom lines without painting over
        // them.
        painter.fillRect(QRectF(0, 1, 2, std::max(0.0, height - 2)), frame);
    }
    if (row.isSelected) {
        for (double offset : layout.columnOffsets()) {
            // Fits into the 4-pixel inset left of the cell text, so it doesn't cover the letters.
            painter.fillRect(QRectF(offset, 1, 4, std::max(0.0, height - 2)), layout.selectionAccentBrush());
        }
    }
    if (row.isDropTarget) {
        painter.save();
        painter.setPen(QPen(layout.selectionAccentBrush(), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        // A 2-pixel pen is centred on its path, so the inset of 1 puts the outline on the outer
        // two pixels of the row.
        painter.drawRect(QRectF(1, 1, std::max(0.0, width - 2), std::max(0.0, height - 2)));
        painter.restore();
    }
}

} // namespace qb
