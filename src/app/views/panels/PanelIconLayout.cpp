/*
 * Computes the tile grid, the scroll range and hit tests for the icon view. The measure step must
 * come first, as it sets the columns, row pitch and extent that the other calculations use.
 * Scrolling changes just the stored offset, which is then subtracted when placing tiles and added
 * when finding them.
 */
#include "app/views/panels/PanelIconLayout.h"

#include <algorithm>
#include <cmath>

namespace qb {

void PanelIconLayout::measure(double availableWidth, double availableHeight, const PanelIconMetrics& metrics,
                              double lineHeight, int count) {
    const double tileWidth = metrics.tileWidth();
    const double width =
        std::isfinite(availableWidth) && availableWidth >= 0 ? std::max(1.0, availableWidth) : tileWidth;
    const double height =
        std::isfinite(availableHeight) && availableHeight >= 0 ? std::max(1.0, availableHeight) : 600;
    // A width of 300 with tiles of 92 gives 3 columns and leaves 24 free; a width below one tile
    // still gives one column, narrowed to fit.
    columns_ = std::max(1, static_cast<int>(std::floor(width / tileWidth)));
    itemWidth_ = std::min(width, tileWidth);
    rowPitch_ = metrics.tileHeight(lineHeight);
    count_ = std::max(0, count);
    extentHeight_ = std::ceil(static_cast<double>(count_) / columns_) * rowPitch_;
    viewportWidth_ = width;
    viewportHeight_ = height;
    // The extent or viewport may have changed, so the old offset is clamped again.
    setOffset(offset_);
}

int PanelIconLayout::pageTiles() const {
    return columns_ * std::max(1, static_cast<int>(std::floor(viewportHeight_ / rowPitch_)));
}

int PanelIconLayout::firstRealized() const {
    return std::max(0, (static_cast<int>(std::floor(offset_ / rowPitch_)) - 1) * columns_);
}

int PanelIconLayout::endRealized() const {
    // With a pitch of 140, offset 300 and height 600, the lower edge falls in row 6, so the range
    // ends before row 8, or at the last entry if that comes first.
    return std::min((static_cast<int>(std::floor((offset_ + viewportHeight_) / rowPitch_)) + 2) * columns_,
                    count_);
}

bool PanelIconLayout::setOffset(double offset) {
    const double clamped = std::clamp(offset, 0.0, std::max(0.0, extentHeight_ - viewportHeight_));
    if (clamped == offset_) {
        return false;
    }
    offset_ = clamped;
    return true;
}

bool PanelIconLayout::scrollIntoView(int index) {
    if (index < 0 || index >= count_) {
        return false;
    }
    const double top = std::floor(index / columns_) * rowPitch_;
    if (top < offset_) {
        return setOffset(top);
    }
    if (offset_ + viewportHeight_ < top + rowPitch_) {
        return setOffset(top + rowPitch_ - viewportHeight_);
    }
    return false;
}

QRectF PanelIconLayout::tileRect(int index) const {
    return {(index % columns_) * itemWidth_, std::floor(index / columns_) * rowPitch_ - offset_, itemWidth_,
            rowPitch_};
}

int PanelIconLayout::indexAt(double x, double y) const {
    // Without this check, a point in the free strip on the right would count as the first tile of
    // the next row.
    if (x < 0 || x >= columns_ * itemWidth_) {
        return -1;
    }
    const int row = static_cast<int>(std::floor((y + offset_) / rowPitch_));
    const int index = row * columns_ + static_cast<int>(std::floor(x / itemWidth_));
    return row >= 0 && index < count_ ? index : -1;
}

} // namespace qb
