#pragma once

#include <QByteArray>
#include <optional>

namespace qb {

// Turns the bytes of a picture file into a small upright PNG. The decoder is asked for
// a reduced size first, so a large photograph is never decoded at full resolution;
// an allocation limit and a pixel cap stop images that claim huge dimensions.
class ThumbnailDecoder {
public:
    static constexpr int maxSide = 400;
    static constexpr qint64 maxPixels = 32'000'000;

    // Encoded PNG of at most maxSide on its longer side, turned as the picture's EXIF
    // orientation says; nothing when no decoder knows the data or a limit is passed.
    static std::optional<QByteArray> decode(const QByteArray& bytes);
};

} // namespace qb
