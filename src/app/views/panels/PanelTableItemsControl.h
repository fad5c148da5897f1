#pragma once

#include "app/viewmodels/PanelNavigationKey.h"
#include "app/views/panels/PanelIconLayout.h"
#include "app/views/panels/PanelIconMetrics.h"
#include "app/views/panels/PanelRowPainter.h"
#include "app/views/panels/PanelRowState.h"
#include "app/views/panels/PanelTableLayout.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>
#include <optional>

namespace qb {

// The scrolling body of a panel list: paints only the rows (or icon tiles) that are
// on screen, straight from the model, so a directory of 100,000 entries costs what a
// screenful costs. Rows come from rowCount() and rowState(); subclasses add the keys
// and the pointer gestures. Vertical scrolling is in pixels, one row per step.
class PanelTableItemsControl : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit PanelTableItemsControl(QWidget* parent = nullptr);

    void setTableLayout(PanelTableLayout* layout);
    PanelTableLayout* tableLayout() const { return layout_; }

    // The width the horizontal scroll range covers: every column in the list view.
    void setContentMinWidth(double width);
    double contentMinWidth() const { return contentMinWidth_; }

    void setIconMode(bool iconMode, const PanelIconMetrics& metrics);
    bool iconMode() const { return iconMode_; }
    const PanelIconLayout& iconLayout() const { return iconLayout_; }

    virtual int rowCount() const = 0;
    virtual PanelRowState rowState(int index) const = 0;
    // A tile's picture; none keeps the vector icon.
    virtual QImage thumbnailFor(int) const { return {}; }

    // Row under a point of the viewport, or -1; the border itself still counts.
    int rowIndexAt(double x, double y) const;
    // One step towards the edge the point is near; whether the list moved.
    bool autoScrollAt(double y, double edge);
    void scrollToRow(int index);
    // Where a row or tile lies in the viewport at the current scroll position; empty
    // for an index out of range.
    QRectF rowRect(int index) const;
    // The first and one past the last row painted for the current scroll position.
    std::pair<int, int> visibleRange() const;
    // The first and one past the last row or tile at least partly inside the viewport:
    // the painted range less the icon view's rows realised beyond its edges.
    std::pair<int, int> shownRange() const;
    int viewportRows() const;

    static std::optional<PanelNavigationKey> navigationKeyOf(int key);

    const PanelRowPainter& rowPainter() const { return painter_; }

Q_SIGNALS:
    void scrollChanged();

protected:
    // Row count or scroll geometry changed: recompute ranges and repaint.
    void refreshGeometry();
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // Called after the icon grid was measured; the file list passes the paging on.
    virtual void iconGridMeasured() {}

    PanelRowPainter painter_;

private:
    double rowHeight() const;
    void updateIconGrid();

    QPointer<PanelTableLayout> layout_;
    double contentMinWidth_ = 0;
    bool iconMode_ = false;
    PanelIconMetrics metrics_;
    PanelIconLayout iconLayout_;
};

} // namespace qb
