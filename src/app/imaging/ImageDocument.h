#pragma once

#include <QImage>
#include <QList>
#include <optional>

namespace qb {

// One selected flag per pixel of the document it was made from, row by row.
using SelectionMask = QList<bool>;

// A decoded picture that the preview shows and the image editor changes. It holds its
// pixels in one working format (32-bit premultiplied ARGB, blue-green-red-alpha in
// memory), and every edit makes a new document, so the editor can keep the source and
// any intermediate result. It also draws the editor's overlays (the magic-wand tint and
// the crop frame) and encodes PNG, WEBP, JPEG and its own BMP. Every edit costs a full
// new bitmap; documents are not shared between threads while in use.
class ImageDocument {
public:
    static constexpr QImage::Format workingFormat = QImage::Format_ARGB32_Premultiplied;
    // A small file can declare a huge picture: larger ones are refused from the header.
    static constexpr qint64 maxPixels = 256'000'000;

    // None when no decoder recognises the bytes, the picture is empty or too large.
    static std::optional<ImageDocument> decode(const QByteArray& data);

    ImageDocument() = default;
    ImageDocument(QImage bitmap, int depth, bool hasAlpha);

    const QImage& bitmap() const noexcept { return bitmap_; }
    int width() const noexcept { return bitmap_.width(); }
    int height() const noexcept { return bitmap_.height(); }
    // Bits per pixel of the file's own pixel format, in whole bytes (a 4-byte format gives 32).
    int depth() const noexcept { return depth_; }
    // False only when the decoder reported the file's pixels as opaque.
    bool hasAlpha() const noexcept { return hasAlpha_; }

    ImageDocument copy() const;
    // Sizes below 1 become 1.
    ImageDocument scaled(int width, int height) const;
    // Fits the picture into the bounds, enlarging as well as reducing.
    ImageDocument scaledKeepingAspect(int maxWidth, int maxHeight) const;
    // Parts of the rectangle outside the picture stay transparent.
    ImageDocument crop(int x, int y, int width, int height) const;
    // "PNG", "WEBP", "JPEG"/"JPG" (transparent areas black) or "BMP", in any case; none
    // for other formats or when the encoder produces nothing.
    std::optional<QByteArray> encode(const QString& format) const;

    // The 4-connected area of pixels whose unpremultiplied colour is within tolerance of
    // the seed's on each of red, green and blue; none for a seed outside the picture.
    std::optional<SelectionMask> selectMagicWand(int x, int y, int tolerance, int& selectedCount) const;
    ImageDocument withTransparentPixels(const SelectionMask& mask) const;
    // The mask (made on a picture of maskWidth x maskHeight) tinted over this document,
    // stretched to its size.
    ImageDocument withSelectionOverlay(const SelectionMask& mask, int maskWidth, int maskHeight) const;
    // The crop rectangle, given in the pixels of a sourceWidth x sourceHeight picture,
    // drawn on this (usually scaled) document: shaded outside, framed inside.
    ImageDocument withCropOverlay(int x, int y, int width, int height, int sourceWidth,
                                  int sourceHeight) const;

    void dispose() { bitmap_ = QImage(); }

    // The working-format pixel at the byte offset, unpremultiplied; black when fully
    // transparent.
    static QRgb unpremultipliedRgb(const uchar* pixels, qsizetype offset);
    static uchar unpremultiply(int value, int alpha);

private:
    QImage flattened() const;
    static QImage toWorking(const QImage& image);

    QImage bitmap_;
    int depth_ = 32;
    bool hasAlpha_ = true;
};

} // namespace qb
