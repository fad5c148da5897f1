#pragma once

#include "app/views/panels/PanelTableLayout.h"

#include <QPointer>
#include <QWidget>
#include <optional>

namespace qb {

// The column header over a panel's list: draws the captions, the sort triangle and the
// separators from the panel's layout, lets the user drag a column's right edge to
// resize it (files only) and click a caption to sort. It decides nothing itself: it
// asks through columnResizeRequested and sortRequested, and the panel's view model
// applies its own limits and sends the new widths back through the layout.
class PanelHeaderControl : public QWidget {
    Q_OBJECT

public:
    explicit PanelHeaderControl(PanelTableLayout* layout, QWidget* parent = nullptr);

    // Captions of the saved connections and terminals instead of the file columns.
    void setSavedItems(bool savedItems);
    bool savedItems() const { return savedItems_; }
    // Resizing is offered only while the panel shows files.
    void setResizable(bool resizable) { resizable_ = resizable; }
    void setSortState(std::optional<int> column, bool descending);
    // Keeps the header in step with the list when it scrolls sideways.
    void setHorizontalOffset(int offset);
    int horizontalOffset() const { return offset_; }

    static QString headerText(int column, bool savedItems);
    static std::optional<int> gripColumnAt(const PanelTableLayout& layout, double x);

    QSize sizeHint() const override;

Q_SIGNALS:
    void columnResizeRequested(int column, int width);
    void sortRequested(int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void drawSortIndicator(QPainter& painter, bool descending, double cx, double cy) const;

    QPointer<PanelTableLayout> layout_;
    bool savedItems_ = false;
    bool resizable_ = true;
    std::optional<int> sortColumn_;
    bool sortDescending_ = false;
    int offset_ = 0;
    bool resizing_ = false;
    bool moved_ = false;
    int resizeColumn_ = 0;
    double pressX_ = 0;
    int widthAtPress_ = 0;
};

} // namespace qb
