/*
 * Paints a column header and turns mouse input into sort and resize requests. Column offsets,
 * widths, fonts and brushes are read from the shared layout each time, so a change there shows up
 * through its changed signal. Mouse positions get the horizontal offset added before they are
 * compared with columns, and painting shifts by the same offset the other way. A press may start a
 * resize, moves report new widths, and the release either ends the resize or asks for a sort.
 */
#include "app/views/panels/PanelHeaderControl.h"

#include "app/views/panels/PanelTableLayout.h"
#include "core/loc/Loc.h"
#include "core/panels/PanelColumns.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace qb {

PanelHeaderControl::PanelHeaderControl(PanelTableLayout* layout, QWidget* parent)
    : QWidget(parent), layout_(layout) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (layout) {
        // The header is one row high, so a new row height must change the fixed height too and not
        // just repaint. The direct call below covers the height in force before the first signal.
        connect(layout, &PanelTableLayout::changed, this, [this] {
            setFixedHeight(static_cast<int>(std::ceil(layout_->rowHeight())));
            updateGeometry();
            update();
        });
        setFixedHeight(static_cast<int>(std::ceil(layout->rowHeight())));
    }
    connect(&Loc::instance(), &Loc::languageChanged, this, qOverload<>(&QWidget::update));
}

void PanelHeaderControl::setSavedItems(bool savedItems) {
    if (savedItems_ != savedItems) {
        savedItems_ = savedItems;
        update();
    }
}

void PanelHeaderControl::setSortState(std::optional<int> column, bool descending) {
    if (sortColumn_ != column || sortDescending_ != descending) {
        sortColumn_ = column;
        sortDescending_ = descending;
        update();
    }
}

void PanelHeaderControl::setHorizontalOffset(int offset) {
    if (offset_ != offset) {
        offset_ = offset;
        update();
    }
}

QString PanelHeaderControl::headerText(int column, bool savedItems) {
    if (savedItems) {
        // Column 0 and unknown numbers share the name caption.
        switch (column) {
        case 1:
            return Loc::tr(QStringLiteral("panel.items.protocol"));
        case 2:
            return Loc::tr(QStringLiteral("panel.items.address"));
        case 3:
            return Loc::tr(QStringLiteral("panel.items.user"));
        default:
            return Loc::tr(QStringLiteral("file_table.name"));
        }
    }
    if (column < 0 || column >= PanelColumns::all().size()) {
        return Loc::tr(QStringLiteral("file_table.name"));
    }
    return Loc::tr(PanelColumns::headerKey(static_cast<PanelColumn>(column)));
}

// Expects x in content coordinates, with the scroll offset already added. A column at offset 100
// with width 80 has its edge at 180 and is gripped from 175 to 185. Where two edges lie close
// together, the lower column wins.
std::optional<int> PanelHeaderControl::gripColumnAt(const PanelTableLayout& layout, double x) {
    for (int i = 0; i < layout.columnWidths().size(); ++i) {
        const double edge = layout.columnOffsets()[i] + layout.columnWidths()[i];
        if (std::abs(x - edge) <= 5) {
            return i;
        }
    }
    return std::nullopt;
}

QSize PanelHeaderControl::sizeHint() const {
    if (!layout_) {
        return {0, 22};
    }
    return {static_cast<int>(std::ceil(layout_->totalWidth())),
            static_cast<int>(std::ceil(layout_->rowHeight()))};
}

// Uses layout_ without a check, so the caller must have made sure that it exists, as paintEvent
// does. The triangle points down for descending and up for ascending.
void PanelHeaderControl::drawSortIndicator(QPainter& painter, bool descending, double cx, double cy) const {
    QPolygonF triangle;
    if (descending) {
        triangle << QPointF(cx - 4, cy - 2) << QPointF(cx + 4, cy - 2) << QPointF(cx, cy + 2);
    } else {
        triangle << QPointF(cx - 4, cy + 2) << QPointF(cx + 4, cy + 2) << QPointF(cx, cy - 2);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(layout_->foregroundBrush());
    painter.drawPolygon(triangle);
    painter.restore();
}

void PanelHeaderControl::paintEvent(QPaintEvent*) {
    if (!layout_) {
        return;
    }
    QPainter painter(this);
    const double width = this->width();
    const double height = this->height();
    painter.fillRect(QRectF(0, 0, width, height), layout_->backgroundBrush());
    painter.fillRect(QRectF(0, 0, width, height), layout_->headerBrush());
    // The fills above cover the widget whatever the scroll position; from here on, drawing is in
    // content coordinates.
    painter.translate(-offset_, 0);
    const QFontMetricsF metrics(layout_->normalFont());
    painter.setFont(layout_->normalFont());
    for (int column = 0; column < layout_->columnWidths().size(); ++column) {
        const double x = layout_->columnOffsets()[column];
        const double w = layout_->columnWidths()[column];
        const bool sorted = sortColumn_ == column;
        // Four pixels of margin on either side, and 14 more for the triangle: a sorted column 60
        // wide leaves 38 for text, which ends at 42, while the triangle begins at 44.
        const double maxWidth = std::max(0.0, w - 8 - (sorted ? 14 : 0));
        const QString caption = metrics.elidedText(headerText(column, savedItems_), Qt::ElideRight, maxWidth);
        painter.save();
        painter.setClipRect(QRectF(x, 0, w, height));
        painter.setPen(layout_->foregroundBrush());
        painter.drawText(
            QRectF(x + 4, std::max(0.0, (height - metrics.height()) / 2), maxWidth, metrics.height()),
            Qt::AlignLeft | Qt::AlignTop, caption);
        if (sorted) {
            drawSortIndicator(painter, sortDescending_, x + w - 12, height / 2);
        }
        painter.restore();
        painter.fillRect(QRectF(x + w - 1, 0, 1, height), layout_->gridLineBrush());
    }
    // Back to widget coordinates, so the bottom line spans the visible width even when scrolled.
    painter.resetTransform();
    painter.fillRect(QRectF(0, height - 1, width, 1), layout_->gridLineBrush());
}

void PanelHeaderControl::mousePressEvent(QMouseEvent* event) {
    if (!layout_ || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double x = event->position().x() + offset_;
    if (resizable_ && !savedItems_) {
        // The start width and position are remembered because later moves are measured against
        // them.
        if (const std::optional<int> grip = gripColumnAt(*layout_, x)) {
            resizing_ = true;
            moved_ = false;
            resizeColumn_ = *grip;
            pressX_ = x;
            widthAtPress_ = layout_->columnWidths()[*grip];
        }
    }
    event->accept();
}

void PanelHeaderControl::mouseMoveEvent(QMouseEvent* event) {
    if (!layout_) {
        return;
    }
    const double x = event->position().x() + offset_;
    if (resizing_) {
        moved_ = true;
        // The width comes from the press values and not from the previous move, so limits applied
        // by the receiver do not add up to a drift. Pressed at 180 with width 80, a pointer at 200
        // asks for 100.
        Q_EMIT columnResizeRequested(resizeColumn_,
                                     static_cast<int>(std::nearbyint(widthAtPress_ + (x - pressX_))));
        event->accept();
        return;
    }
    // The same condition as in mousePressEvent, so the split cursor appears just where a press
    // would start a resize.
    const bool grip = resizable_ && !savedItems_ && gripColumnAt(*layout_, x).has_value();
    if (grip) {
        setCursor(Qt::SplitHCursor);
    } else {
        unsetCursor();
    }
}

void PanelHeaderControl::mouseReleaseEvent(QMouseEvent* event) {
    if (!layout_) {
        return;
    }
    if (resizing_) {
        resizing_ = false;
        event->accept();
        // A grip pressed and released without a move falls through and counts as a click on the
        // caption.
        if (moved_) {
            return;
        }
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (const std::optional<int> column = layout_->columnAt(event->position().x() + offset_)) {
        Q_EMIT sortRequested(*column);
    }
    event->accept();
}

} // namespace qb
