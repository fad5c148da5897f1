/*
 * Checks a picture's size from its header, decodes it at a reduced size and encodes the result as
 * PNG. The checks come before read, which is where the pixels are allocated, and each failed step
 * returns nothing.
 */
#include "app/imaging/ThumbnailDecoder.h"

#include "app/imaging/ImageReaderLimits.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {

// The minimum of 1 keeps very thin pictures alive: a side of 2 at scale 0.1 would round to 0.
int scaledSide(int side, float scale) {
    return std::max(1, static_cast<int>(std::nearbyint(static_cast<double>(side) * scale)));
}

} // namespace

std::optional<QByteArray> ThumbnailDecoder::decode(const QByteArray& bytes) {
    ImageReaderLimits::apply();
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        return std::nullopt;
    }
    const QSize encoded = reader.size();
    if (encoded.width() <= 0 || encoded.height() <= 0) {
        return std::nullopt;
    }
    // The upper bound of 1 prevents enlarging: 4000 x 3000 gets 0.1 and becomes 400 x 300, while
    // 200 x 100 keeps its size.
    const float scale = std::min(
        static_cast<float>(maxSide) / static_cast<float>(std::max(encoded.width(), encoded.height())), 1.0f);
    const QSize target(scaledSide(encoded.width(), scale), scaledSide(encoded.height(), scale));
    // A decoder that cannot shrink while decoding fills a full-size bitmap first.
    const QSize decoded = reader.supportsOption(QImageIOHandler::ScaledSize) ? target : encoded;
    if (static_cast<qint64>(decoded.width()) * decoded.height() > maxPixels) {
        return std::nullopt;
    }
    reader.setScaledSize(target);
    // The EXIF turn is applied after scaling, so target is in the stored orientation; a quarter
    // turn only swaps its sides and the longer one stays within maxSide.
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return std::nullopt;
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "png");
    writer.setQuality(90);
    if (!writer.write(image) || png.isEmpty()) {
        return std::nullopt;
    }
    return png;
}

} // namespace qb
