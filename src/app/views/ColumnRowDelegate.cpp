/*
 * Paints list rows as table cells and maps an x position back to a column, taking the widths from
 * a column model shared with its owner. The contents come from a callback asked by row and column
 * during painting. paint and columnAt must add up the same padding and widths, or clicks would
 * land in another column than the one drawn. The model is held weakly: once it is gone, rows show
 * only their background and columnAt finds nothing.
 */
#include "app/views/ColumnRowDelegate.h"

#include "app/viewmodels/TableColumnsViewModel.h"

#include <QApplication>
#include <QPainter>

namespace qb {

ColumnRowDelegate::ColumnRowDelegate(TableColumnsViewModel* columns, int padding, CellText cell,
                                     QObject* parent)
    : QStyledItemDelegate(parent), columns_(columns), padding_(padding), cell_(std::move(cell)) {}

void ColumnRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // With the text emptied, the style draws the background and selection but not the item's own
    // text under the cells.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    if (!columns_ || !cell_)
        return;
    painter->save();
    painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                               : QPalette::Text));
    const QFontMetrics metrics(option.font);
    // The position stays fractional so that rounding does not add up: from 4, two columns of 50.5
    // start at 4 and 54, and the next starts at 105, not 104.
    double x = option.rect.left() + padding_;
    for (int column = 0; column < columns_->count(); ++column) {
        const TableColumnViewModel* info = columns_->column(column);
        const double width = info->width();
        QRect span(int(x), option.rect.top(), int(width), option.rect.height());
        x += width;
        const Cell cell = cell_(index.row(), column);
        if (cell.checked) {
            QStyleOptionButton box;
            box.state = QStyle::State_Enabled | (*cell.checked ? QStyle::State_On : QStyle::State_Off);
            const int size = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
            // The box is indented like the text and centred: a 14 pixel box in a 20 pixel row sits
            // 3 pixels down.
            box.rect = QRect(span.left() + 2, span.top() + (span.height() - size) / 2, size, size);
            style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
            continue;
        }
        // The insets take 8 pixels, so a column of 60 leaves 52 for text and one of 8 or less
        // draws none.
        QRect textSpan = span.adjusted(2, 0, -6, 0);
        if (textSpan.width() <= 0)
            continue;
        const Qt::Alignment alignment = info->isRightAligned() ? Qt::AlignRight : Qt::AlignLeft;
        painter->drawText(textSpan, int(alignment | Qt::AlignVCenter),
                          metrics.elidedText(cell.text, Qt::ElideRight, textSpan.width()));
    }
    painter->restore();
}

QSize ColumnRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(columns_ ? int(columns_->totalWidth()) + 2 * padding_ : 100,
                 QFontMetrics(option.font).height() + 6);
}

// Each column owns its left edge but not its right. With rowLeft 0, padding 4 and widths 50 and
// 30, x 53 gives column 0, x 54 gives column 1, and 3 or 84 gives no column.
std::optional<int> ColumnRowDelegate::columnAt(int rowLeft, int x) const {
    if (!columns_)
        return std::nullopt;
    double left = rowLeft + padding_;
    for (int column = 0; column < columns_->count(); ++column) {
        const double width = columns_->column(column)->width();
        if (x >= left && x < left + width)
            return column;
        left += width;
    }
    return std::nullopt;
}

} // namespace qb
