/*
 * Paints a picture over a tiled grey-and-white pattern, so that its transparent areas show the
 * squares.
 */
#include "app/imaging/ImageTransparency.h"

#include "core/Exception.h"

#include <QImage>
#include <QPainter>

namespace qb {

const QImage& ImageTransparency::checkerboard() {
    static const QImage pattern = [] {
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromRgba(0xFFFFFFFF));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Two diagonal quarters are grey and the other two stay white, so the tile repeats without
        // a seam.
        painter.fillRect(QRect(0, 0, 8, 8), QColor::fromRgba(0xFFCBCBCB));
        painter.fillRect(QRect(8, 8, 8, 8), QColor::fromRgba(0xFFCBCBCB));
        return image;
    }();
    return pattern;
}

QImage ImageTransparency::onCheckerboard(const QImage& image) {
    if (image.isNull())
        throw ArgumentNullException(QStringLiteral("image"));
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // The pattern goes down first: the picture is then blended over it, and half-transparent
    // pixels let it show through.
    painter.fillRect(result.rect(), QBrush(checkerboard()));
    painter.drawImage(0, 0, image);
    return result;
}

} // namespace qb
