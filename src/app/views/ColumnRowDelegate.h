#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace qb {

class TableColumnsViewModel;

// Paints a result row in the cells of a column set: each cell as wide as its column,
// after a left padding equal to the header strip's, right-aligned where the column
// says so, cut with an ellipsis. A cell may be a check box instead of text. Only the
// visible rows are painted; the list repaints when the widths change.
class ColumnRowDelegate final : public QStyledItemDelegate {
public:
    struct Cell {
        QString text;
        std::optional<bool> checked; // a check box instead of text
    };
    using CellText = std::function<Cell(int row, int column)>;

    ColumnRowDelegate(TableColumnsViewModel* columns, int padding, CellText cell, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The column whose cell holds x in a row that starts at rowLeft.
    std::optional<int> columnAt(int rowLeft, int x) const;

private:
    QPointer<TableColumnsViewModel> columns_;
    int padding_;
    CellText cell_;
};

} // namespace qb
