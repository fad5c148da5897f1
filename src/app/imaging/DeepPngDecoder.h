#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace qb {

// Reads a 16-bit PNG straight into 8-bit ARGB32 rows, scaling each sample with rounding
// as it leaves the inflater. Qt decodes such a file to 8 bytes a pixel first and converts
// afterwards, holding both pictures at once: at 24 megapixels 183 + 92 MiB instead of 92.
// Gives none when libpng refuses the data, so that the caller can let Qt try it.
class DeepPngDecoder {
public:
    // `target` is used when it has the file's size and ARGB32 or RGB32 format (a picture
    // made beforehand where its pages are cheap to fill); otherwise one is allocated.
    static std::optional<QImage> decode(const QByteArray& data, QImage target = {});
};

} // namespace qb
