#pragma once

class QImage;

namespace qb {

// Shows transparency the usual way: the picture drawn over a grey-and-white
// checkerboard of 8-pixel squares, anchored at the top-left corner.
class ImageTransparency {
public:
    static QImage onCheckerboard(const QImage& image);
    // The shared 16 x 16 pattern, made once per process.
    static const QImage& checkerboard();
};

} // namespace qb
