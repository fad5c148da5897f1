/*
 * Builds a whole bitmap file in one byte array: a 54-byte header, then the pixel rows from the
 * last to the first. The sizes are worked out first, because the header states them and the rows
 * are written by offset into the finished buffer.
 */
#include "app/imaging/BmpEncoder.h"

#include "app/imaging/ImageDocument.h"
#include "core/Exception.h"

#include <QImage>
#include <QtEndian>
#include <cstring>

namespace qb {

namespace {

void put32(char* at, qint32 value) {
    qToLittleEndian(value, at);
}

void put16(char* at, qint16 value) {
    qToLittleEndian(value, at);
}

} // namespace

QByteArray BmpEncoder::encode(const QImage& bitmap) {
    if (bitmap.isNull())
        throw ArgumentNullException(QStringLiteral("bitmap"));
    // The pixel loop steps four bytes at a time and undoes premultiplication, so it needs this
    // exact layout.
    const QImage working = bitmap.format() == ImageDocument::workingFormat
                               ? bitmap
                               : bitmap.convertToFormat(ImageDocument::workingFormat);
    const qint64 width = working.width();
    const qint64 height = working.height();
    // Rows are padded to a multiple of four bytes: a width of 5 gives (15 + 3) / 4 * 4 = 16.
    const qint64 rowSize = (width * 3 + 3) / 4 * 4;
    const qint64 imageSize = rowSize * height;
    // The zero fill also supplies the row padding and the header fields not set below.
    QByteArray out(54 + imageSize, '\0');
    char* data = out.data();
    data[0] = 'B';
    data[1] = 'M';
    put32(data + 2, qint32(54 + imageSize));
    put32(data + 10, 54);
    put32(data + 14, 40);
    put32(data + 18, qint32(width));
    put32(data + 22, qint32(height));
    put16(data + 26, 1);
    put16(data + 28, 24);
    put32(data + 34, qint32(imageSize));
    put32(data + 38, 2835);
    put32(data + 42, 2835);
    char* row = data + 54;
    for (qint64 y = height - 1; y >= 0; --y, row += rowSize) {
        const uchar* line = working.constScanLine(int(y));
        for (qint64 x = 0; x < width; ++x) {
            const QRgb rgb = ImageDocument::unpremultipliedRgb(line, x * 4);
            row[x * 3] = char(qBlue(rgb));
            row[x * 3 + 1] = char(qGreen(rgb));
            row[x * 3 + 2] = char(qRed(rgb));
        }
    }
    return out;
}

} // namespace qb
