/*
 * Turns a picture into a pixmap with pixels of its own and a fixed resolution.
 */
#include "app/imaging/RasterBitmaps.h"

#include "core/Exception.h"

namespace qb {

QPixmap RasterBitmaps::toPixmap(const QImage& bitmap) {
    if (bitmap.isNull())
        throw ArgumentNullException(QStringLiteral("bitmap"));
    QImage copy = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // convertToFormat hands back shared pixels when the format already matches; detach then makes
    // the copy.
    if (copy.constBits() == bitmap.constBits())
        copy.detach();
    // 96 dots per inch.
    copy.setDotsPerMeterX(3780);
    // 96 / 0.0254 is 3779.5, rounded up.
    copy.setDotsPerMeterY(3780);
    copy.setDevicePixelRatio(1.0);
    return QPixmap::fromImage(std::move(copy), Qt::NoFormatConversion);
}

} // namespace qb
