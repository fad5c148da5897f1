/*
 * Derives the measurements of an icon tile from its nominal size and whether pictures are shown.
 * The tile height adds up the same paddings that the bounds methods use to place image, caption
 * and frame, so a changed margin has to be changed in each of them.
 */
#include "app/views/panels/PanelIconMetrics.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {
// The sheet icon fills this share of the nominal size; its box is 20 of 24 units high.
constexpr double sheetShare = 0.6947368421052631;
} // namespace

PanelIconMetrics PanelIconMetrics::forIconSize(PanelIconSize iconSize, bool hasImages) {
    double size = 76;
    switch (iconSize) {
    case PanelIconSize::VerySmall:
        size = 32;
        break;
    case PanelIconSize::Small:
        size = 48;
        break;
    case PanelIconSize::Medium:
        size = 76;
        break;
    case PanelIconSize::Large:
        size = 112;
        break;
    case PanelIconSize::VeryLarge:
        size = 160;
        break;
    }
    return {size, hasImages};
}

double PanelIconMetrics::topPadding() const {
    if (size <= 32) {
        return 2;
    }
    if (size <= 48) {
        return 3;
    }
    if (size <= 76) {
        return 4;
    }
    return size <= 112 ? 5 : 6;
}

// The minimum matters for the smallest size: 32 + 24 is 56, so the tile becomes 64 wide. Size 76
// gives 92.
double PanelIconMetrics::tileWidth() const {
    return size <= 48 ? std::max(64.0, size + 24) : std::max(64.0, size + 16);
}

double PanelIconMetrics::imageHeight() const {
    // Size 76 without pictures gives an image height of 44.
    return hasImages ? size : size * sheetShare * 20.0 / 24.0;
}

int PanelIconMetrics::captionLines() const {
    return size <= 76 ? 2 : 3;
}

double PanelIconMetrics::tileHeight(double lineHeight) const {
    // Size 76 with pictures and a line height of 16 gives 4 + 5 + 76 + 2 + 32 + 4 + 1 = 124.
    return std::ceil(topPadding() + 5 + imageHeight() + 2 + captionLines() * lineHeight + 4 + 1);
}

QRectF PanelIconMetrics::imageBounds(double tileWidth) const {
    return {6, topPadding() + 5, std::max(1.0, tileWidth - 12), imageHeight()};
}

QRectF PanelIconMetrics::captionBounds(double tileWidth, double tileHeight, double top,
                                       double lineHeight) const {
    const double height =
        std::min(captionLines() * lineHeight, std::max(1.0, tileHeight - 1 - (top + 2) - 4));
    return {6, top + 2, std::max(1.0, tileWidth - 12), height};
}

QRectF PanelIconMetrics::frameBounds(double tileWidth, double tileHeight, double captionTop,
                                     double captionHeight) const {
    // The frame ends 4 below the caption, so a shorter caption gets a shorter frame, and it stops
    // one unit above the tile's bottom.
    const double bottom = std::min(tileHeight - 1, captionTop + captionHeight + 4);
    return {3, 3, std::max(0.0, tileWidth - 6), std::max(0.0, bottom - 3)};
}

} // namespace qb
