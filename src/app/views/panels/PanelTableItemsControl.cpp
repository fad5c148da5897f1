/*
 * Maps scroll bar positions to rows or icon tiles and paints those in view. Changes of layout,
 * mode, width or viewport size go through refreshGeometry(), which sets the scroll ranges and asks
 * for a repaint; scrolling goes through scrollContentsBy(). In list view positions are computed
 * from the vertical bar and a uniform row height, while in icon view they come from iconLayout_,
 * whose offset has to follow the bar. Hit testing, row rectangles and scrolling to a row use the
 * same two sources, so they agree with what paintEvent() draws.
 */
#include "app/views/panels/PanelTableItemsControl.h"

#include "app/views/panels/PanelTableLayout.h"
#include "app/views/panels/PanelTilePainter.h"

#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace qb {

PanelTableItemsControl::PanelTableItemsControl(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Qt no longer erases the viewport before a paint, so paintEvent() has to fill it completely
    // on every path.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { Q_EMIT scrollChanged(); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { Q_EMIT scrollChanged(); });
}

void PanelTableItemsControl::setTableLayout(PanelTableLayout* layout) {
    if (layout_) {
        // Without this the previous layout would go on clearing the cache and refreshing this
        // control.
        disconnect(layout_, nullptr, this, nullptr);
    }
    layout_ = layout;
    if (layout_) {
        connect(layout_, &PanelTableLayout::changed, this, [this] {
            // Cached texts were trimmed for the old fonts and column widths, so they go before the
            // repaint is requested.
            painter_.clear();
            refreshGeometry();
        });
    }
    painter_.clear();
    refreshGeometry();
}

void PanelTableItemsControl::setContentMinWidth(double width) {
    if (contentMinWidth_ != width) {
        contentMinWidth_ = width;
        refreshGeometry();
    }
}

// Starts from a fresh icon layout, so no measurements or offset from earlier metrics remain;
// refreshGeometry() then measures it if icon mode is on.
void PanelTableItemsControl::setIconMode(bool iconMode, const PanelIconMetrics& metrics) {
    iconMode_ = iconMode;
    metrics_ = metrics;
    setHorizontalScrollBarPolicy(iconMode ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    iconLayout_ = PanelIconLayout();
    refreshGeometry();
}

// At least 1, because other methods divide by it; 22 stands in while there is no layout.
double PanelTableItemsControl::rowHeight() const {
    return layout_ ? std::max(1.0, layout_->rowHeight()) : 22;
}

// Counts whole rows and returns at least 1: a 100-pixel viewport with 22-pixel rows gives 4, and a
// 10-pixel one gives 1.
int PanelTableItemsControl::viewportRows() const {
    return std::max(
        1, static_cast<int>(std::floor(std::max(rowHeight(), double(viewport()->height())) / rowHeight())));
}

void PanelTableItemsControl::updateIconGrid() {
    iconLayout_.measure(viewport()->width(), viewport()->height(), metrics_,
                        layout_ ? layout_->textHeight() : 18, rowCount());
    iconGridMeasured();
}

// Call this after the row count changes, since the scroll ranges are derived from it. In list view
// 100 rows of 22 pixels in a 500-pixel viewport give a vertical range of 0 to 1700. Content that
// fits gives a range of 0 to 0.
void PanelTableItemsControl::refreshGeometry() {
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    if (iconMode_) {
        updateIconGrid();
        const int pitch = static_cast<int>(iconLayout_.rowPitch());
        vertical->setSingleStep(pitch);
        vertical->setPageStep(std::max(pitch, viewport()->height() - pitch));
        vertical->setRange(
            0, static_cast<int>(std::max(0.0, iconLayout_.extentHeight() - viewport()->height())));
        horizontal->setRange(0, 0);
        // Read after setRange(), which may have pulled the value back into a shorter range.
        iconLayout_.setOffset(vertical->value());
    } else {
        const double height = rowHeight();
        const double extent = rowCount() * height;
        vertical->setSingleStep(static_cast<int>(height));
        vertical->setPageStep(std::max(1, viewport()->height()));
        vertical->setRange(0, static_cast<int>(std::ceil(std::max(0.0, extent - viewport()->height()))));
        horizontal->setSingleStep(20);
        horizontal->setPageStep(std::max(1, viewport()->width()));
        horizontal->setRange(
            0, static_cast<int>(std::ceil(std::max(0.0, contentMinWidth_ - viewport()->width()))));
    }
    viewport()->update();
}

void PanelTableItemsControl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    refreshGeometry();
}

void PanelTableItemsControl::scrollContentsBy(int, int) {
    if (iconMode_) {
        // Tile rectangles and hit tests depend on this offset, so it is updated before the
        // repaint.
        iconLayout_.setOffset(verticalScrollBar()->value());
    }
    viewport()->update();
}

// The end is exclusive and partly visible rows count. With 22-pixel rows, scroll value 30 and a
// 100-pixel viewport, floor(30 / 22) = 1 and ceil(130 / 22) = 6, so rows 1 to 5 are painted.
// Clamping to the row count leaves an empty range for an empty list.
std::pair<int, int> PanelTableItemsControl::visibleRange() const {
    const int count = rowCount();
    if (iconMode_) {
        return {iconLayout_.firstRealized(), iconLayout_.endRealized()};
    }
    const double height = rowHeight();
    const int first =
        std::clamp(static_cast<int>(std::floor(verticalScrollBar()->value() / height)), 0, count);
    const int last =
        static_cast<int>(std::ceil((verticalScrollBar()->value() + viewport()->height()) / height));
    return {first, std::clamp(last, first, count)};
}

std::pair<int, int> PanelTableItemsControl::shownRange() const {
    auto [first, end] = visibleRange();
    if (!iconMode_) {
        return {first, end};
    }
    const double height = viewport()->height();
    // Trims tiles from both ends; one that merely touches the viewport edge is dropped. The first
    // < end checks stop at an empty range if no tile is inside.
    while (first < end && iconLayout_.tileRect(first).bottom() <= 0) {
        ++first;
    }
    while (end > first && iconLayout_.tileRect(end - 1).top() >= height) {
        --end;
    }
    return {first, end};
}

void PanelTableItemsControl::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    // The layout is held by a QPointer, so this also covers one that was destroyed while still
    // set.
    if (!layout_) {
        painter.fillRect(viewport()->rect(), palette().base());
        return;
    }
    painter.fillRect(viewport()->rect(), layout_->backgroundBrush());
    const auto [first, end] = visibleRange();
    if (iconMode_) {
        iconLayout_.setOffset(verticalScrollBar()->value());
        for (int index = iconLayout_.firstRealized(); index < iconLayout_.endRealized(); ++index) {
            const QRectF tile = iconLayout_.tileRect(index);
            if (tile.bottom() < 0 || tile.top() > viewport()->height()) {
                continue;
            }
            painter.save();
            painter.translate(tile.topLeft());
            painter.setClipRect(QRectF(0, 0, tile.width(), tile.height()));
            PanelTilePainter::paint(painter, *layout_, metrics_, rowState(index), tile.width(), tile.height(),
                                    thumbnailFor(index));
            painter.restore();
        }
        return;
    }
    const double height = rowHeight();
    const int scrollX = horizontalScrollBar()->value();
    // Row fills reach the right edge of the viewport even when the columns are narrower. With a
    // scroll of 50, a viewport of 400 and columns totalling 700, width is 700 and visibleRight is
    // 450, which is where the summary text ends.
    const double width = std::max(layout_->totalWidth(), double(viewport()->width() + scrollX));
    const double visibleRight = scrollX + viewport()->width();
    for (int index = first; index < end; ++index) {
        painter.save();
        // Moves the origin to the row's corner, because the row painter draws in row coordinates.
        painter.translate(-scrollX, index * height - verticalScrollBar()->value());
        painter.setClipRect(QRectF(0, 0, width, height));
        painter_.paint(painter, *layout_, rowState(index), width, height, visibleRight);
        painter.restore();
    }
    // Drops the cached texts of rows that scrolled away. retain() takes an inclusive last row,
    // hence end - 1.
    painter_.retain(first, end - 1);
}

int PanelTableItemsControl::rowIndexAt(double x, double y) const {
    if (x < 0 || y < 0 || x > viewport()->width() || y > viewport()->height()) {
        return -1;
    }
    if (iconMode_) {
        return iconLayout_.indexAt(x, y);
    }
    // The scroll value turns y into a content position: with 22-pixel rows, y = 40 at value 30
    // gives 70 / 22, so row 3. Space below the last row gives -1.
    const int index = static_cast<int>(std::floor((y + verticalScrollBar()->value()) / rowHeight()));
    return index < rowCount() ? index : -1;
}

// Reacts within half of edge from the top or bottom, and also beyond the viewport, but moves by a
// full edge: with edge 22, y below 11 scrolls up 22 pixels. False means the point is not near an
// edge or the list is already at its end.
bool PanelTableItemsControl::autoScrollAt(double y, double edge) {
    double step = 0;
    if (y < edge / 2) {
        step = -edge;
    } else if (y > viewport()->height() - edge / 2) {
        step = edge;
    }
    QScrollBar* vertical = verticalScrollBar();
    const double target = std::clamp(vertical->value() + step, 0.0, double(vertical->maximum()));
    if (std::abs(target - vertical->value()) < 0.5) {
        return false;
    }
    vertical->setValue(static_cast<int>(std::lround(target)));
    return true;
}

void PanelTableItemsControl::scrollToRow(int index) {
    if (index < 0 || index >= rowCount()) {
        return;
    }
    QScrollBar* vertical = verticalScrollBar();
    if (iconMode_) {
        if (iconLayout_.scrollIntoView(index)) {
            // scrollIntoView() has moved the layout's own offset; the bar must follow, since later
            // paints read the offset from it.
            vertical->setValue(static_cast<int>(std::lround(iconLayout_.offset())));
        }
        return;
    }
    // Moves as little as needed, and not at all if the row is fully visible. Rounding favours the
    // row: at height 22.5 in a 200-pixel viewport, row 10 ends at 247.5, so the value becomes 48
    // and its last half pixel still shows.
    const double height = rowHeight();
    const double top = index * height;
    if (top < vertical->value()) {
        vertical->setValue(static_cast<int>(std::floor(top)));
    } else if (top + height > vertical->value() + viewport()->height()) {
        vertical->setValue(static_cast<int>(std::ceil(top + height - viewport()->height())));
    }
}

QRectF PanelTableItemsControl::rowRect(int index) const {
    if (index < 0 || index >= rowCount()) {
        return {};
    }
    if (iconMode_) {
        return iconLayout_.tileRect(index);
    }
    const double height = rowHeight();
    // The top is negative for a row above the viewport, and the width is the viewport's, not that
    // of the columns.
    return QRectF(0, index * height - verticalScrollBar()->value(), viewport()->width(), height);
}

// Looks at the key code alone, so modifiers are left to the caller; nullopt means the key does not
// navigate.
std::optional<PanelNavigationKey> PanelTableItemsControl::navigationKeyOf(int key) {
    switch (key) {
    case Qt::Key_PageUp:
        return PanelNavigationKey::PageUp;
    case Qt::Key_PageDown:
        return PanelNavigationKey::PageDown;
    case Qt::Key_End:
        return PanelNavigationKey::End;
    case Qt::Key_Home:
        return PanelNavigationKey::Home;
    case Qt::Key_Left:
        return PanelNavigationKey::Left;
    case Qt::Key_Up:
        return PanelNavigationKey::Up;
    case Qt::Key_Right:
        return PanelNavigationKey::Right;
    case Qt::Key_Down:
        return PanelNavigationKey::Down;
    default:
        return std::nullopt;
    }
}

} // namespace qb
