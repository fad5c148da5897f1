#pragma once

#include "app/viewmodels/TableColumnsViewModel.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace qb {

// The drawn header of a result table: bold captions from the catalog (looked up at
// every paint), the sort triangle and thin separators, with no column state of its
// own. A left click sorts the column under the pointer (TableColumnsViewModel cycles
// ascending, descending, unsorted); a drag within gripBand of a column's right edge
// resizes it, the left column winning where edges are close. It listens to its model
// and to language changes only while shown, so a hidden header costs nothing and a
// dropped one leaves no connection behind. Font and palette are the window's.
class TableHeaderControl : public QWidget {
    Q_OBJECT

public:
    static constexpr double gripBand = 5;

    explicit TableHeaderControl(QWidget* parent = nullptr);

    TableColumnsViewModel* columns() const { return columns_; }
    void setColumns(TableColumnsViewModel* columns);

    // The column whose span holds x, or nothing left of 0 and past the last column.
    static std::optional<int> columnAt(const TableColumnsViewModel* columns, double x);
    // The first column whose right edge lies within gripBand of x.
    static std::optional<int> gripColumnAt(const TableColumnsViewModel* columns, double x);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont headerFont() const;
    void updateSubscription();
    void relayout();

    QPointer<TableColumnsViewModel> columns_;
    QPointer<TableColumnsViewModel> subscribed_;
    QList<QMetaObject::Connection> connections_;
    bool resizing_ = false;
    bool moved_ = false;
    int resizeColumn_ = -1;
    double pressX_ = 0;
    double widthAtPress_ = 0;
};

} // namespace qb
