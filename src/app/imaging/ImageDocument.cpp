#include "app/imaging/ImageDocument.h"

#include "app/imaging/BmpEncoder.h"
#include "app/imaging/DeepPngDecoder.h"
#include "app/imaging/ImageReaderLimits.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/platform/HugePages.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace qb {

namespace {

constexpr QRgb selectionTint = 0x6E0078D7;
constexpr QRgb cropShade = 0x46000000;
constexpr QRgb cropFrame = 0xFFFFFFFF;
constexpr QRgb cropInnerFrame = 0xFF0078D7;

int roundHalfEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// The components of a JPEG's frame (1 grey, 3 colour, 4 CMYK) times their precision,
// from its start-of-frame segment; 0 when none is found.
int jpegDepth(const QByteArray& data) {
    qsizetype at = 2;
    while (at + 9 < data.size()) {
        if (uchar(data[at]) != 0xFF)
            return 0;
        const uchar marker = uchar(data[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const int length = (uchar(data[at + 2]) << 8) | uchar(data[at + 3]);
        // SOF0 to SOF15, but for the Huffman table, JPEG-LS extension and arithmetic
        // coding markers that share the range.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return uchar(data[at + 4]) * uchar(data[at + 9]);
        if (marker == 0xD9 || marker == 0xDA || length < 2)
            return 0;
        at += 2 + length;
    }
    return 0;
}

// Bits per pixel of the file's own pixel format: what the handler's format holds but for
// an alpha byte it only pads with (an RGB file is read as 32-bit pixels of 24 bits), GIF
// as the palette file it is, and a JPEG as its frame says (a CMYK one is read as RGB).
int depthOf(QImage::Format format, const QByteArray& handler, const QByteArray& data) {
    if (handler == "gif")
        return 8;
    if (handler == "jpeg")
        if (const int depth = jpegDepth(data))
            return depth;
    if (format == QImage::Format_Invalid)
        return 32;
    const QPixelFormat pixel = QImage::toPixelFormat(format);
    int bits = pixel.bitsPerPixel();
    if (pixel.alphaUsage() == QPixelFormat::IgnoresAlpha)
        bits -= pixel.alphaSize();
    // Palettes and packed monochrome in whole bytes, as they are read.
    return bits < 8 ? 8 : bits;
}

std::optional<QByteArray> written(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// The picture a reader decodes into, made beforehand from the header's size and format:
// the readers fill a picture of the right size and format where it lies, in huge pages
// (a 16-bit PNG of 24 megapixels would otherwise take about 47,000 faults). Empty when
// the size or format is unknown or the picture is small or over the reader's limit; the
// reader then allocates as usual.
QImage decodeTarget(QSize size, QImage::Format format) {
    if (!size.isValid() || format == QImage::Format_Invalid)
        return {};
    const int bits = QImage::toPixelFormat(format).bitsPerPixel();
    if (bits < 24)
        return {};
    const qint64 bytes = qint64(size.width()) * size.height() * (bits / 8);
    if (bytes < qint64(16) << 20 || bytes > qint64(QImageReader::allocationLimit()) << 20)
        return {};
    QImage target(size, format);
    if (target.isNull())
        return {};
    adviseHugePages(target.bits(), size_t(target.sizeInBytes()));
    return target;
}

// A reader for the format the data's signature names, when that format's own handler
// takes the data; none otherwise. A reader left to decide from the content loads every
// image plugin and its libraries (TIFF, WebP, SVG, MNG...) and asks each of them before
// it tries its built-in PNG reader: several milliseconds of each first decode.
std::unique_ptr<QImageReader> readerBySignature(QBuffer* buffer, const QByteArray& data) {
    const auto startsWith = [&data](QByteArrayView signature, qsizetype at = 0) {
        return data.size() >= at + signature.size() &&
               QByteArrayView(data.constData() + at, signature.size()) == signature;
    };
    QByteArray format;
    if (startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        format = "png";
    else if (startsWith("\xff\xd8\xff"))
        format = "jpeg";
    else if (startsWith("GIF87a") || startsWith("GIF89a"))
        format = "gif";
    else if (startsWith("RIFF") && startsWith("WEBP", 8))
        format = "webp";
    else
        return nullptr;
    auto reader = std::make_unique<QImageReader>(buffer, format);
    // Only the handler of that format: no other plugin is loaded to be asked.
    reader->setAutoDetectImageFormat(false);
    reader->setAutoTransform(false);
    if (!reader->canRead())
        return nullptr;
    return reader;
}

} // namespace

ImageDocument::ImageDocument(QImage bitmap, int depth, bool hasAlpha)
    : bitmap_(std::move(bitmap)), depth_(depth), hasAlpha_(hasAlpha) {}

std::optional<ImageDocument> ImageDocument::decode(const QByteArray& data) {
    if (data.isNull())
        throw ArgumentNullException(QStringLiteral("data"));
    ImageReaderLimits::apply();
    QByteArray copy = data;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::unique_ptr<QImageReader> chosen = readerBySignature(&buffer, data);
    if (!chosen) {
        buffer.seek(0);
        chosen = std::make_unique<QImageReader>(&buffer);
        chosen->setDecideFormatFromContent(true);
        chosen->setAutoTransform(false);
        if (!chosen->canRead())
            return std::nullopt;
    }
    QImageReader& reader = *chosen;
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > maxPixels)
        return std::nullopt;
    const QImage::Format fileFormat = reader.imageFormat();
    QImage decoded;
    const bool deepPng =
        reader.format() == "png" &&
        (fileFormat == QImage::Format_RGBA64 || fileFormat == QImage::Format_RGBX64 ||
         fileFormat == QImage::Format_RGBA64_Premultiplied || fileFormat == QImage::Format_Grayscale16);
    if (deepPng) {
        if (auto direct = DeepPngDecoder::decode(data, decodeTarget(declared, QImage::Format_ARGB32)))
            decoded = std::move(*direct);
    }
    if (decoded.isNull()) {
        decoded = decodeTarget(declared, fileFormat);
        if (!reader.read(&decoded) || decoded.isNull() || decoded.width() < 1 || decoded.height() < 1)
            return std::nullopt;
    }
    if (qint64(decoded.width()) * decoded.height() > maxPixels)
        return std::nullopt;
    bool hasAlpha = true;
    if (fileFormat == QImage::Format_Invalid || fileFormat == QImage::Format_Indexed8 ||
        fileFormat == QImage::Format_Mono || fileFormat == QImage::Format_MonoLSB)
        hasAlpha = decoded.hasAlphaChannel();
    else
        hasAlpha = QImage::toPixelFormat(fileFormat).alphaUsage() == QPixelFormat::UsesAlpha;
    const int depth =
        depthOf(fileFormat != QImage::Format_Invalid ? fileFormat : decoded.format(), reader.format(), data);
    // Converted where it lies: a 16-bit picture holds 8 bytes a pixel, and a converted
    // copy beside it would keep both alive at once (24 megapixels: 192 + 96 MiB).
    QImage working = std::move(decoded);
    if (working.format() != workingFormat)
        working.convertTo(workingFormat);
    if (working.isNull() || working.format() != workingFormat)
        return std::nullopt;
    return ImageDocument(std::move(working), depth, hasAlpha);
}

QImage ImageDocument::toWorking(const QImage& image) {
    if (image.format() == workingFormat)
        return image.copy();
    return image.convertToFormat(workingFormat);
}

ImageDocument ImageDocument::copy() const {
    return ImageDocument(bitmap_.copy(), depth_, hasAlpha_);
}

ImageDocument ImageDocument::scaled(int width, int height) const {
    width = std::max(1, width);
    height = std::max(1, height);
    QImage result = bitmap_.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (result.isNull())
        throw InvalidOperationException(Loc::tr(QStringLiteral("error.image_scaling_failed")));
    if (result.format() != workingFormat)
        result = result.convertToFormat(workingFormat);
    return ImageDocument(std::move(result), depth_, hasAlpha_);
}

ImageDocument ImageDocument::scaledKeepingAspect(int maxWidth, int maxHeight) const {
    maxWidth = std::max(1, maxWidth);
    maxHeight = std::max(1, maxHeight);
    const double factor = std::min(double(maxWidth) / width(), double(maxHeight) / height());
    const int newWidth = std::max(1, roundHalfEven(width() * factor));
    const int newHeight = std::max(1, roundHalfEven(height() * factor));
    return scaled(newWidth, newHeight);
}

ImageDocument ImageDocument::crop(int x, int y, int width, int height) const {
    width = std::max(1, width);
    height = std::max(1, height);
    QImage result(width, height, workingFormat);
    if (result.isNull())
        throw InvalidOperationException(Loc::tr(QStringLiteral("error.image_scaling_failed")));
    // Transparent is all zero bytes in a premultiplied bitmap.
    result.fill(0);
    const QRect wanted(x, y, width, height);
    const QRect inside = wanted.intersected(bitmap_.rect());
    for (int row = inside.top(); row <= inside.bottom() && !inside.isEmpty(); ++row) {
        const uchar* from = bitmap_.constScanLine(row) + qsizetype(inside.left()) * 4;
        uchar* to = result.scanLine(row - y) + qsizetype(inside.left() - x) * 4;
        std::memcpy(to, from, size_t(inside.width()) * 4);
    }
    return ImageDocument(std::move(result), depth_, hasAlpha_);
}

QImage ImageDocument::flattened() const {
    QImage result(bitmap_.size(), QImage::Format_RGB32);
    result.fill(QColor::fromRgba(0xFF000000));
    QPainter painter(&result);
    painter.drawImage(0, 0, bitmap_);
    painter.end();
    return result;
}

std::optional<QByteArray> ImageDocument::encode(const QString& format) const {
    if (format.isNull())
        throw ArgumentNullException(QStringLiteral("format"));
    const QString upper = format.toUpper();
    if (upper == QLatin1String("PNG"))
        // Qt reads a PNG quality of 100 as "no compression"; its default keeps every
        // pixel just the same at a fraction of the size.
        return written(bitmap_, "png", -1);
    if (upper == QLatin1String("WEBP"))
        return written(bitmap_, "webp", 100);
    if (upper == QLatin1String("JPEG") || upper == QLatin1String("JPG"))
        return written(flattened(), "jpeg", 100);
    if (upper == QLatin1String("BMP")) {
        QByteArray bytes = BmpEncoder::encode(bitmap_);
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

uchar ImageDocument::unpremultiply(int value, int alpha) {
    return uchar(std::min(255, (value * 255 + alpha / 2) / alpha));
}

QRgb ImageDocument::unpremultipliedRgb(const uchar* pixels, qsizetype offset) {
    const uchar* p = pixels + offset;
    const int alpha = p[3];
    if (alpha == 0)
        return qRgb(0, 0, 0);
    if (alpha == 255)
        return qRgb(p[2], p[1], p[0]);
    return qRgb(unpremultiply(p[2], alpha), unpremultiply(p[1], alpha), unpremultiply(p[0], alpha));
}

std::optional<SelectionMask> ImageDocument::selectMagicWand(int x, int y, int tolerance,
                                                            int& selectedCount) const {
    selectedCount = 0;
    const int w = width();
    const int h = height();
    if (x < 0 || x >= w || y < 0 || y >= h)
        return std::nullopt;
    const uchar* pixels = bitmap_.constBits();
    const qsizetype stride = bitmap_.bytesPerLine();
    const QRgb seed = unpremultipliedRgb(pixels, qsizetype(x) * 4 + qsizetype(y) * stride);
    const int seedRed = qRed(seed);
    const int seedGreen = qGreen(seed);
    const int seedBlue = qBlue(seed);
    quint32 seedRaw = 0;
    std::memcpy(&seedRaw, pixels + qsizetype(x) * 4 + qsizetype(y) * stride, 4);
    const bool rawMatches = tolerance >= 0;

    // The mask is filled in place; pixels looked at and not matching get a bit of their
    // own, so the picture's size is touched once more only at one bit a pixel.
    SelectionMask mask(qsizetype(w) * h, false);
    bool* selected = mask.data();
    std::vector<quint64> rejected((size_t(w) * size_t(h) + 63) / 64, 0);
    // Neither selected nor rejected, and within the tolerance; a pixel that does not
    // match is marked so it is never looked at again. The same stored pixel as the seed
    // always matches, which spares the unpremultiplying on a uniform area.
    auto fits = [&](int px, int py) {
        const size_t index = size_t(py) * w + px;
        if (selected[index] || (rejected[index / 64] >> (index % 64) & 1))
            return false;
        const qsizetype offset = qsizetype(px) * 4 + qsizetype(py) * stride;
        quint32 raw = 0;
        std::memcpy(&raw, pixels + offset, 4);
        if (raw == seedRaw && rawMatches)
            return true;
        const QRgb colour = unpremultipliedRgb(pixels, offset);
        if (std::abs(qRed(colour) - seedRed) > tolerance ||
            std::abs(qGreen(colour) - seedGreen) > tolerance ||
            std::abs(qBlue(colour) - seedBlue) > tolerance) {
            rejected[index / 64] |= quint64(1) << (index % 64);
            return false;
        }
        return true;
    };

    // Filled a row run at a time: each run is widened to both sides, selected, and the
    // first pixel of every fitting run touching it above and below is queued. A pixel is
    // tested a bounded number of times, with no division per pixel.
    std::vector<std::pair<int, int>> stack;
    stack.reserve(1024);
    stack.emplace_back(x, y);
    qint64 count = 0;
    while (!stack.empty()) {
        const auto [sx, sy] = stack.back();
        stack.pop_back();
        if (!fits(sx, sy))
            continue;
        int left = sx;
        int right = sx;
        while (left > 0 && fits(left - 1, sy))
            --left;
        while (right < w - 1 && fits(right + 1, sy))
            ++right;
        bool* row = selected + size_t(sy) * w;
        std::fill(row + left, row + right + 1, true);
        count += right - left + 1;
        for (const int ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            bool inRun = false;
            for (int nx = left; nx <= right; ++nx) {
                const bool fit = fits(nx, ny);
                if (fit && !inRun)
                    stack.emplace_back(nx, ny);
                inRun = fit;
            }
        }
    }
    selectedCount = int(count);
    return mask;
}

ImageDocument ImageDocument::withTransparentPixels(const SelectionMask& mask) const {
    QImage result = bitmap_.copy();
    const int w = width();
    const qsizetype count = std::min<qsizetype>(mask.size(), qsizetype(w) * height());
    for (qsizetype i = 0; i < count; ++i) {
        if (mask[i])
            std::memset(result.scanLine(int(i / w)) + (i % w) * 4, 0, 4);
    }
    return ImageDocument(std::move(result), depth_, true);
}

ImageDocument ImageDocument::withSelectionOverlay(const SelectionMask& mask, int maskWidth,
                                                  int maskHeight) const {
    QImage result = bitmap_.copy();
    if (maskWidth < 1 || maskHeight < 1)
        return ImageDocument(std::move(result), depth_, hasAlpha_);
    QImage overlay(maskWidth, maskHeight, workingFormat);
    overlay.fill(0);
    const QRgb tint = qPremultiply(selectionTint);
    const qsizetype count = std::min<qsizetype>(mask.size(), qsizetype(maskWidth) * maskHeight);
    for (qsizetype i = 0; i < count; ++i) {
        if (mask[i])
            reinterpret_cast<QRgb*>(overlay.scanLine(int(i / maskWidth)))[i % maskWidth] = tint;
    }
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(0, 0, width(), height()), overlay, overlay.rect());
    painter.end();
    return ImageDocument(std::move(result), depth_, hasAlpha_);
}

ImageDocument ImageDocument::withCropOverlay(int x, int y, int width, int height, int sourceWidth,
                                             int sourceHeight) const {
    QImage result = bitmap_.copy();
    const int w = this->width();
    const int h = this->height();
    const double sx = std::max(1, sourceWidth);
    const double sy = std::max(1, sourceHeight);
    const int left = roundHalfEven(double(qint64(x) * w) / sx);
    const int top = roundHalfEven(double(qint64(y) * h) / sy);
    const int right =
        std::min(w - 1, std::max(left, left + roundHalfEven(double(qint64(width) * w) / sx) - 1));
    const int bottom =
        std::min(h - 1, std::max(top, top + roundHalfEven(double(qint64(height) * h) / sy) - 1));

    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor shade = QColor::fromRgba(cropShade);
    auto band = [&](int l, int t, int r, int b) {
        if (r > l && b > t)
            painter.fillRect(QRect(l, t, r - l, b - t), shade);
    };
    band(0, 0, w, top);
    band(0, bottom + 1, w, h);
    band(0, top, left, bottom + 1);
    band(right + 1, top, w, bottom + 1);
    painter.end();

    // The frames pass through pixel centres: without anti-aliasing each covers exactly
    // one row or column of pixels, drawn here pixel by pixel.
    auto set = [&](int px, int py, QRgb colour) {
        if (px >= 0 && px < w && py >= 0 && py < h)
            reinterpret_cast<QRgb*>(result.scanLine(py))[px] = qPremultiply(colour);
    };
    for (int px = left; px <= right; ++px) {
        set(px, top, cropFrame);
        set(px, bottom, cropFrame);
    }
    for (int py = top; py <= bottom; ++py) {
        set(left, py, cropFrame);
        set(right, py, cropFrame);
    }
    if (right - left > 1 && bottom - top > 1) {
        // Dashes of 4 pixels on and 2 off, from the top-left corner clockwise.
        const int l = left + 1;
        const int t = top + 1;
        const int r = right - 1;
        const int b = bottom - 1;
        int step = 0;
        auto dash = [&](int px, int py) {
            if (step % 6 < 4)
                set(px, py, cropInnerFrame);
            ++step;
        };
        if (l == r || t == b) {
            for (int py = t; py <= b; ++py)
                for (int px = l; px <= r; ++px)
                    dash(px, py);
        } else {
            for (int px = l; px < r; ++px)
                dash(px, t);
            for (int py = t; py < b; ++py)
                dash(r, py);
            for (int px = r; px > l; --px)
                dash(px, b);
            for (int py = b; py > t; --py)
                dash(l, py);
        }
    }
    return ImageDocument(std::move(result), depth_, hasAlpha_);
}

} // namespace qb
