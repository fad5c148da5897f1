#pragma once

#include "core/panels/PanelColumn.h"

#include <QRectF>

namespace qb {

// The size rules of one icon-view tile. Panels without pictures get a shorter image
// area (the sheet icon's own height), so their tiles pack tighter.
struct PanelIconMetrics {
    double size = 76;
    bool hasImages = true;

    static PanelIconMetrics forIconSize(PanelIconSize iconSize, bool hasImages);

    double topPadding() const;
    double tileWidth() const;
    double imageHeight() const;
    int captionLines() const;
    // Ceiling of padding, image, caption lines and margins for a text height.
    double tileHeight(double lineHeight) const;

    QRectF imageBounds(double tileWidth) const;
    QRectF captionBounds(double tileWidth, double tileHeight, double top, double lineHeight) const;
    QRectF frameBounds(double tileWidth, double tileHeight, double captionTop, double captionHeight) const;

    bool operator==(const PanelIconMetrics&) const = default;
};

} // namespace qb
