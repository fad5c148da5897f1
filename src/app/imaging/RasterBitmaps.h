#pragma once

#include <QImage>
#include <QPixmap>

namespace qb {

// The one copy of a decoded raster picture (32-bit premultiplied BGRA) into a pixmap
// the UI draws: same size and row length, 96 dots per inch, and independent of the
// image, which may be released at once. Runs on the UI thread.
class RasterBitmaps {
public:
    // A null image is an argument error naming "bitmap".
    static QPixmap toPixmap(const QImage& bitmap);
};

} // namespace qb
