#pragma once

#include <QByteArray>

class QImage;

namespace qb {

// Writes a bottom-up, 24-bit, uncompressed Windows bitmap at 72 dots per inch. Colours
// are written unpremultiplied and alpha is dropped, so half-transparent pixels come out
// at full strength and transparent ones black. The whole output is reserved up front.
class BmpEncoder {
public:
    static QByteArray encode(const QImage& bitmap);
};

} // namespace qb
