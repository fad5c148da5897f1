#pragma once

#include "app/views/panels/PanelIconMetrics.h"

#include <QRectF>

namespace qb {

// The grid of the icon view: equal tiles in rows, as many columns as fit, never
// stretched. Every tile has the same size, so the extent and the realised range come
// from arithmetic alone, whatever the number of entries. Offsets are vertical only.
class PanelIconLayout {
public:
    // available values below 0 or not finite stand for "unbounded"; the height then
    // counts as 600.
    void measure(double availableWidth, double availableHeight, const PanelIconMetrics& metrics,
                 double lineHeight, int count);

    int columns() const { return columns_; }
    double itemWidth() const { return itemWidth_; }
    double rowPitch() const { return rowPitch_; }
    double extentHeight() const { return extentHeight_; }
    double viewportWidth() const { return viewportWidth_; }
    double viewportHeight() const { return viewportHeight_; }
    double offset() const { return offset_; }
    // Tiles on one page, what PageUp and PageDown move by.
    int pageTiles() const;
    // First realised index and one past the last: a row above the viewport and up to
    // two below it.
    int firstRealized() const;
    int endRealized() const;

    // Clamped to 0 .. extent - viewport; returns whether it moved.
    bool setOffset(double offset);
    bool scrollIntoView(int index);
    // Tile i relative to the viewport's top.
    QRectF tileRect(int index) const;
    // Index of the tile under a viewport point, or -1.
    int indexAt(double x, double y) const;

private:
    int count_ = 0;
    int columns_ = 1;
    double itemWidth_ = 92;
    double rowPitch_ = 140;
    double extentHeight_ = 0;
    double viewportWidth_ = 0;
    double viewportHeight_ = 0;
    double offset_ = 0;
};

} // namespace qb
