#pragma once

#include "app/views/panels/PanelIconMetrics.h"
#include "app/views/panels/PanelRowState.h"

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

class QPainter;

namespace qb {

class PanelTableLayout;

// Draws one icon-view tile: frame for cursor and selection, the thumbnail or the
// vector icon with its extension label, and the wrapped caption. Captions are laid out
// at draw time only for the few tiles on screen.
class PanelTilePainter {
public:
    static const QPainterPath& iconGeometry(const PanelRowState& row);
    // Where the icon or the thumbnail goes inside a tile of the given width.
    static QRectF graphicBounds(const PanelIconMetrics& metrics, const PanelRowState& row, double tileWidth,
                                const QSize& thumbnailSize);
    static QRectF captionBounds(const PanelIconMetrics& metrics, const PanelTableLayout& layout,
                                const PanelRowState& row, double tileWidth, double tileHeight,
                                const QSize& thumbnailSize);
    static QString captionText(const PanelRowState& row);
    // Upper-cased extension without leading dots: "GZ" for archive.tar.gz, "BASHRC".
    static QString extensionLabel(const QString& name);
    // The caption's lines after wrapping and trimming, and the height they take.
    static QStringList captionLines(const PanelIconMetrics& metrics, const PanelTableLayout& layout,
                                    const PanelRowState& row, const QRectF& bounds, double* height = nullptr);

    static void paint(QPainter& painter, const PanelTableLayout& layout, const PanelIconMetrics& metrics,
                      const PanelRowState& row, double tileWidth, double tileHeight, const QImage& thumbnail);
};

} // namespace qb
