/*
 * Draws a table's column captions and turns mouse input into sorting and resizing calls on the
 * column model. Painting and hit testing both walk the columns from the left, adding up widths, so
 * they agree on where a column lies. A press near an edge starts a drag, moves set the width, and
 * the release either ends the drag or sorts. Changes come back through the model's signals, which
 * updateSubscription() connects while the widget is visible and which lead to a repaint or a new
 * layout.
 */
#include "app/views/TableHeaderControl.h"

#include "app/viewmodels/TableColumnsViewModel.h"
#include "core/loc/Loc.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace qb {

TableHeaderControl::TableHeaderControl(QWidget* parent) : QWidget(parent) {
    // Without tracking, moves arrive only while a button is down, and the resize cursor couldn't
    // appear on hover.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TableHeaderControl::setColumns(TableColumnsViewModel* columns) {
    if (columns_ == columns)
        return;
    columns_ = columns;
    // A drag under way belongs to the old model's column and width, so it is dropped with that
    // model.
    resizing_ = false;
    updateSubscription();
    relayout();
}

std::optional<int> TableHeaderControl::columnAt(const TableColumnsViewModel* columns, double x) {
    if (!columns || x < 0)
        return std::nullopt;
    double edge = 0;
    for (const TableColumnViewModel* column : columns->columns()) {
        edge += column->width();
        // The comparison is strict, so an edge belongs to the column on its right. With widths 100
        // and 50, x = 99 gives the first column, 100 the second and 150 nothing.
        if (edge > x)
            return column->index();
    }
    return std::nullopt;
}

std::optional<int> TableHeaderControl::gripColumnAt(const TableColumnsViewModel* columns, double x) {
    if (!columns)
        return std::nullopt;
    double edge = 0;
    for (const TableColumnViewModel* column : columns->columns()) {
        edge += column->width();
        // The band reaches to both sides and includes its ends: for an edge at 100, x from 95 to
        // 105 matches. With edges at 100 and 108, x = 104 is in both bands and the first column is
        // returned.
        if (std::abs(x - edge) <= gripBand)
            return column->index();
    }
    return std::nullopt;
}

// Shared by sizeHint() and paintEvent(), so the height is measured with the font that is drawn.
QFont TableHeaderControl::headerFont() const {
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    bold.setStyle(QFont::StyleNormal);
    bold.setStretch(QFont::Unstretched);
    return bold;
}

QSize TableHeaderControl::sizeHint() const {
    const QFontMetricsF metrics(headerFont());
    // Rounded up with 2 pixels to spare: a text height of 15.2 gives 18.
    const int height = int(std::ceil(metrics.height())) + 2;
    const double width = columns_ ? columns_->totalWidth() : 0;
    return {int(std::ceil(width)), height};
}

// For changes that can alter the size. The vertical policy is Fixed and the height is set
// outright, while updateGeometry() makes the parent layout ask for the new width.
void TableHeaderControl::relayout() {
    setFixedHeight(sizeHint().height());
    updateGeometry();
    update();
}

void TableHeaderControl::paintEvent(QPaintEvent*) {
    if (!columns_)
        return;
    QPainter painter(this);
    const double height = this->height();
    const QColor foreground = palette().color(QPalette::WindowText);
    QColor separator = foreground;
    separator.setAlphaF(0.25f);
    const QFont font = headerFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    double x = 0;
    const QList<TableColumnViewModel*>& columns = columns_->columns();
    for (int i = 0; i < columns.size(); ++i) {
        const TableColumnViewModel* column = columns.at(i);
        const double w = column->width();
        const bool sorted = column->isSorted();
        // Leaves 4 pixels on either side of the caption and 14 more for the triangle. A sorted
        // column 100 wide has 78 for text, from 4 to 82, and the triangle spans 88 to 96. Very
        // narrow columns stop at 0 instead of going negative.
        const double maxWidth = std::max(0.0, w - 8 - (sorted ? 14 : 0));
        const QString caption = metrics.elidedText(Loc::tr(column->titleKey()), Qt::ElideRight, maxWidth);
        const double y = std::max(0.0, (height - metrics.height()) / 2);
        painter.save();
        painter.setClipRect(QRectF(x, 0, w, height));
        painter.setPen(foreground);
        painter.drawText(QRectF(x + 4, y, maxWidth, metrics.height()),
                         (column->isRightAligned() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop, caption);
        // From here x is the column's right edge, which the triangle and the separator are
        // measured from.
        x += w;
        if (sorted) {
            const double cx = x - 8;
            const double cy = height / 2;
            QPolygonF triangle;
            // Y grows downwards, so a tip at cy + 2 points down for descending.
            if (column->descending())
                triangle << QPointF(cx - 4, cy - 2) << QPointF(cx + 4, cy - 2) << QPointF(cx, cy + 2);
            else
                triangle << QPointF(cx - 4, cy + 2) << QPointF(cx + 4, cy + 2) << QPointF(cx, cy - 2);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(foreground);
            painter.drawPolygon(triangle);
        }
        painter.restore();
        // Drawn after restore(), so the column's clip and antialiasing no longer apply. It fills
        // the column's last pixel, and the last column gets none.
        if (i + 1 < columns.size())
            painter.fillRect(QRectF(x - 1, 2, 1, std::max(0.0, height - 4)), separator);
    }
}

void TableHeaderControl::mousePressEvent(QMouseEvent* event) {
    if (!columns_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    const double x = event->position().x();
    // A press elsewhere changes nothing yet; sorting waits for the release.
    if (const std::optional<int> grip = gripColumnAt(columns_, x)) {
        resizing_ = true;
        moved_ = false;
        resizeColumn_ = *grip;
        pressX_ = x;
        widthAtPress_ = columns_->column(*grip)->width();
    }
}

void TableHeaderControl::mouseMoveEvent(QMouseEvent* event) {
    if (!columns_) {
        event->ignore();
        return;
    }
    const double x = event->position().x();
    if (resizing_) {
        moved_ = true;
        // Worked out from the press and not from the previous move, so rounding or limits can't
        // add up over a drag. A column 100 wide grabbed at x = 98 and dragged to 130 becomes 132.
        columns_->setWidth(resizeColumn_, widthAtPress_ + (x - pressX_));
        event->accept();
        return;
    }
    if (gripColumnAt(columns_, x))
        setCursor(Qt::SizeHorCursor);
    else
        unsetCursor();
}

void TableHeaderControl::mouseReleaseEvent(QMouseEvent* event) {
    if (!columns_) {
        event->ignore();
        return;
    }
    if (resizing_) {
        resizing_ = false;
        resizeColumn_ = -1;
        event->accept();
        // A press on an edge released without any move counts as a click and falls through to
        // sorting.
        if (moved_)
            return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // The column is looked up at the release point, so a press on one caption released over
    // another sorts the second. Past the last column nothing happens.
    if (const std::optional<int> column = columnAt(columns_, event->position().x())) {
        columns_->sortByHeader(*column);
        event->accept();
    }
}

void TableHeaderControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt has already marked the widget visible here, and hidden in hideEvent(), so isVisible()
    // gives the new state in both. The relayout catches up on width changes missed while hidden.
    updateSubscription();
    relayout();
}

void TableHeaderControl::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateSubscription();
}

void TableHeaderControl::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        relayout();
}

// Brings the connections in line with the model to listen to, which is none while hidden. Safe to
// call repeatedly: with nothing changed it returns early.
void TableHeaderControl::updateSubscription() {
    TableColumnsViewModel* wanted = isVisible() ? columns_.data() : nullptr;
    // A destroyed model also turns subscribed_ null, so two nulls alone don't prove there is
    // nothing to clean up; the connection list must be empty too.
    if (subscribed_ == wanted && (wanted || connections_.isEmpty()))
        return;
    for (const QMetaObject::Connection& connection : std::as_const(connections_))
        disconnect(connection);
    connections_.clear();
    subscribed_ = wanted;
    if (!wanted)
        return;
    connections_.append(
        connect(wanted, &TableColumnsViewModel::sortChanged, this, qOverload<>(&QWidget::update)));
    connections_.append(connect(wanted, &TableColumnsViewModel::widthsChanged, this, [this] { relayout(); }));
    // Columns are connected as the list stands now, so the model's columns need to be in place
    // before it is shown or set.
    for (TableColumnViewModel* column : wanted->columns()) {
        connections_.append(
            connect(column, &TableColumnViewModel::propertyChanged, this, [this](const QString& name) {
                // A width changes the size hint as well as the picture; other properties need just
                // the repaint.
                if (name == QLatin1String("Width"))
                    updateGeometry();
                update();
            }));
    }
    connections_.append(connect(&Loc::instance(), &Loc::propertyChanged, this, [this](const QString& name) {
        if (name != QLatin1String("Item[]") || !columns_)
            return;
        // The model is retranslated before the repaint is requested. The captions need no such
        // step, as paintEvent() looks them up itself.
        columns_->retranslate();
        update();
    }));
    connections_.append(connect(wanted, &QObject::destroyed, this, [this] {
        connections_.clear();
        subscribed_ = nullptr;
        update();
    }));
}

} // namespace qb
