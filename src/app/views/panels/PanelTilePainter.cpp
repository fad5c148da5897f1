/*
 * Lays out and paints one tile of the icon view, with the tile's top left corner at the painter's
 * origin. The graphic is placed first, the caption goes below its actual bottom edge, the
 * caption's lines are wrapped into that area, and the frame is sized from the height those lines
 * take. paint uses the same static helpers that callers can use to find the parts of a tile, so a
 * change to one of them moves both the drawing and the reported bounds. No state is kept between
 * calls.
 */
#include "app/views/panels/PanelTilePainter.h"

#include "app/views/panels/PanelFileIcons.h"
#include "app/views/panels/PanelTableLayout.h"
#include "app/views/panels/TopBarIcons.h"
#include "core/loc/DisplayName.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {
constexpr double sheetShare = 0.6947368421052631;
const QColor goldenrod(0xDA, 0xA5, 0x20);

// A row without an entry counts as a folder; this test has to come before entry is dereferenced.
bool drawsAsFolder(const PanelRowState& row) {
    return !row.entry.has_value() || row.entry->isDir();
}
} // namespace

const QPainterPath& PanelTilePainter::iconGeometry(const PanelRowState& row) {
    // The parent row is tested first, because drawsAsFolder would also accept it when it has no
    // entry.
    if (row.isParent) {
        return TopBarIcons::root();
    }
    return drawsAsFolder(row) ? PanelFileIcons::folder() : PanelFileIcons::file();
}

QRectF PanelTilePainter::graphicBounds(const PanelIconMetrics& metrics, const PanelRowState& row,
                                       double tileWidth, const QSize& thumbnailSize) {
    const QRectF image = metrics.imageBounds(tileWidth);
    QSizeF drawn;
    if (thumbnailSize.width() > 0 && thumbnailSize.height() > 0) {
        // The smaller ratio keeps the proportions and fits both sides. A 200 x 100 thumbnail in a
        // 96 x 96 area gets min(0.48, 0.96) and is drawn 96 x 48; a small one is enlarged in the
        // same way.
        const double scale =
            std::min(image.width() / thumbnailSize.width(), image.height() / thumbnailSize.height());
        drawn = QSizeF(thumbnailSize.width() * scale, thumbnailSize.height() * scale);
    } else {
        const QRectF box = iconGeometry(row).boundingRect();
        // The icon's 24-unit box takes sheetShare of the tile's icon size: a size of 95 gives 66
        // pixels, a scale of 2.75. The second ratio limits shapes that would come out wider than
        // the image area.
        const double scale = std::min(metrics.size * sheetShare / 24.0, image.width() / box.width());
        drawn = QSizeF(box.width() * scale, box.height() * scale);
    }
    // Centred across the tile but aligned to the top of the image area, so a flat picture leaves
    // its spare height below, where the caption moves up.
    return {(tileWidth - drawn.width()) / 2, image.y(), drawn.width(), drawn.height()};
}

QRectF PanelTilePainter::captionBounds(const PanelIconMetrics& metrics, const PanelTableLayout& layout,
                                       const PanelRowState& row, double tileWidth, double tileHeight,
                                       const QSize& thumbnailSize) {
    const QRectF graphic = graphicBounds(metrics, row, tileWidth, thumbnailSize);
    return metrics.captionBounds(tileWidth, tileHeight, graphic.bottom(), layout.textHeight());
}

QString PanelTilePainter::captionText(const PanelRowState& row) {
    if (row.entry) {
        return DisplayName::of(row.entry->name);
    }
    return row.isParent ? QStringLiteral("..") : QStringLiteral("/");
}

QString PanelTilePainter::extensionLabel(const QString& name) {
    // The search is for the last dot, so "notes." yields "." and, after stripping, an empty label,
    // just as a name without a dot does.
    const qsizetype dot = name.lastIndexOf(u'.');
    QString extension = dot < 0 ? QString() : name.mid(dot);
    while (extension.startsWith(u'.')) {
        extension.remove(0, 1);
    }
    return extension.toUpper();
}

QStringList PanelTilePainter::captionLines(const PanelIconMetrics& metrics, const PanelTableLayout& layout,
                                           const PanelRowState& row, const QRectF& bounds, double* height) {
    const QFont& font = row.isSelected ? layout.boldFont() : layout.normalFont();
    const QFontMetricsF fontMetrics(font);
    const QString text = captionText(row);
    // At least one line is kept even when the area is lower than the font. Otherwise both limits
    // apply: 40 pixels at a line height of 16 allow 2 lines, if the metrics permit as many.
    const int maxLines = std::max(
        1, std::min(metrics.captionLines(), static_cast<int>(bounds.height() / fontMetrics.height())));
    QTextLayout textLayout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textLayout.setTextOption(option);
    QStringList lines;
    textLayout.beginLayout();
    for (;;) {
        QTextLine line = textLayout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(bounds.width());
        // The last permitted line takes all the remaining text rather than its own wrapped piece,
        // so elidedText can see that something is left over and add the ellipsis. Text that fits
        // comes back unchanged.
        if (lines.size() + 1 == maxLines) {
            const QString rest = text.mid(line.textStart());
            lines.append(fontMetrics.elidedText(rest, Qt::ElideRight, bounds.width()));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    textLayout.endLayout();
    if (height) {
        *height = lines.size() * fontMetrics.height();
    }
    return lines;
}

void PanelTilePainter::paint(QPainter& painter, const PanelTableLayout& layout,
                             const PanelIconMetrics& metrics, const PanelRowState& row, double tileWidth,
                             double tileHeight, const QImage& thumbnail) {
    const QRectF caption = captionBounds(metrics, layout, row, tileWidth, tileHeight, thumbnail.size());
    double captionHeight = 0;
    const QStringList lines = captionLines(metrics, layout, row, caption, &captionHeight);
    // The frame needs the caption's real height, so the lines have to be wrapped before anything
    // is painted.
    const QRectF frame = metrics.frameBounds(tileWidth, tileHeight, caption.top(), captionHeight);

    // Filled before antialiasing is switched on here, so that fractional tile edges are not
    // blended with what lies beneath.
    painter.fillRect(QRectF(0, 0, tileWidth, tileHeight), layout.backgroundBrush());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool marked = row.isSelected || row.isDropTarget;
    // The order of the three layers matters: selection fill, then cursor fill and frame, then the
    // accent outline. On a tile that is both marked and under the cursor, the cursor covers the
    // selection fill while the accent still shows.
    if (marked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(layout.selectionBrush());
        painter.drawRoundedRect(frame, 5, 5);
    }
    if (row.isCursor) {
        painter.setPen(QPen(layout.cursorFrameBrush(), 1));
        painter.setBrush(layout.cursorBrush());
        painter.drawRoundedRect(frame, 5, 5);
    }
    if (marked) {
        painter.setPen(QPen(layout.selectionAccentBrush(), 2));
        painter.setBrush(Qt::NoBrush);
        // Moved in by 1 because a pen 2 wide reaches 1 to either side of its path; the outline
        // then stays inside the frame.
        painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 5, 5);
    }

    // A null image has size 0 x 0, which makes graphicBounds take its icon branch, in step with
    // the test below.
    const QRectF graphic = graphicBounds(metrics, row, tileWidth, thumbnail.size());
    if (!thumbnail.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(graphic, thumbnail);
    } else {
        const QPainterPath& geometry = iconGeometry(row);
        const QRectF box = geometry.boundingRect();
        const double scale = graphic.width() / box.width();
        // The path does not start at 0,0, so the origin is shifted to bring the box's corner onto
        // the graphic's corner. With box.x 5.5, scale 2 and graphic.x 30 the origin is 19, and 19
        // + 5.5 * 2 = 30 again.
        const QPointF origin(graphic.x() - box.x() * scale, graphic.y() - box.y() * scale);
        painter.save();
        painter.translate(origin);
        painter.scale(scale, scale);
        painter.setPen(Qt::NoPen);
        painter.setBrush(drawsAsFolder(row) ? goldenrod : layout.foregroundBrush());
        painter.drawPath(geometry);
        painter.restore();
        if (row.entry && !row.entry->isDir()) {
            const QString label = extensionLabel(row.entry->name);
            if (!label.isEmpty()) {
                QFont font = layout.boldFont();
                // The label grows with the icon between 7 and 16 pixels: scale 2.75 gives 66 /
                // 5.28 = 12.5, rounded to 13, while scale 1 gives about 4.5, raised to 7.
                font.setPixelSize(
                    std::max(1, static_cast<int>(std::lround(std::clamp(scale * 24 / 5.28, 7.0, 16.0)))));
                const QFontMetricsF labelMetrics(font);
                // The label is drawn in tile pixels, after the icon's transform was undone, so the
                // 24-unit box is scaled by hand: at 2.75 it is 66 wide and the label may take 46.2
                // of it.
                const double maxWidth = scale * 24 * 0.7;
                painter.setFont(font);
                painter.setPen(layout.backgroundBrush());
                painter.drawText(QRectF((tileWidth - maxWidth) / 2, origin.y() + scale * 24 * 0.53, maxWidth,
                                        labelMetrics.height()),
                                 Qt::AlignHCenter | Qt::AlignTop,
                                 labelMetrics.elidedText(label, Qt::ElideRight, maxWidth));
            }
        }
    }
    painter.restore();

    // Same choice of font as in captionLines. If the two differed, the wrapped lines would no
    // longer fit the width and the line height would not match the frame.
    painter.setFont(row.isSelected ? layout.boldFont() : layout.normalFont());
    painter.setPen(layout.foregroundBrush());
    const double lineHeight = QFontMetricsF(painter.font()).height();
    for (int i = 0; i < lines.size(); ++i) {
        painter.drawText(QRectF(caption.x(), caption.y() + i * lineHeight, caption.width(), lineHeight),
                         Qt::AlignHCenter | Qt::AlignTop, lines[i]);
    }
}

} // namespace qb
