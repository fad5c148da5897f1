/*
 * Checks ImageDocument together with the BMP encoder, the deep PNG decoder and the checkerboard
 * drawing, first on small pictures built in memory and then on files that ImageMagick writes or
 * reads back. Bitmaps are kept in the working format, whose colours are premultiplied by alpha,
 * and pixel() undoes that before colours are compared with those of another program. In-memory
 * tests compare with literal values, while the fixture class takes its expected pixels from the
 * convert tool and fails in SetUp without it. The plugin test depends on what the process has
 * loaded so far and skips itself when it comes too late.
 */
#include "app/imaging/ImageDocument.h"
#include "app/imaging/BmpEncoder.h"
#include "app/imaging/DeepPngDecoder.h"
#include "app/imaging/ImageTransparency.h"

#include "app/ShellTestApplication.h"
#include "core/Exception.h"
#include "support/PeerProcesses.h"
#include "support/ToolOutput.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace qb;

namespace {

// fill() takes a colour with straight alpha and premultiplies it for the working format.
// setPixel(), used elsewhere in these tests, stores the given value as it is, so colours passed
// there must already be premultiplied.
QImage solid(int width, int height, QRgb colour) {
    QImage image(width, height, ImageDocument::workingFormat);
    image.fill(QColor::fromRgba(colour));
    return image;
}

// The depth of 32 and the alpha flag are stated, not found from the pixels, so an opaque picture
// also counts as having alpha here. Tests that care about either value call the constructor
// themselves.
ImageDocument documentOf(const QImage& image) {
    return ImageDocument(image.convertToFormat(ImageDocument::workingFormat), 32, true);
}

// The colour comes from the unpremultiplied scan line bytes and the alpha from the stored pixel.
// unpremultipliedRgb() returns an opaque colour, so its top byte is masked off before the real
// alpha is put in. A stored 0x80800000 becomes 0x80FF0000, because red 128 at alpha 128 is full
// red. The offset is in bytes, four to a pixel.
QRgb pixel(const ImageDocument& document, int x, int y) {
    return (ImageDocument::unpremultipliedRgb(document.bitmap().constScanLine(y), qsizetype(x) * 4) &
            0xFFFFFF) |
           (quint32(document.bitmap().pixel(x, y)) & 0xFF000000);
}

// There is no bounds check: the caller must make sure that four bytes follow the offset. The value
// is read byte by byte in effect, so the offset needs no alignment.
quint32 le32(const QByteArray& bytes, int at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

class ImageDocumentTest : public testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
};

TEST_F(ImageDocumentTest, OneRedPixelAsBmpIsFiftyEightBytes) {
    // The size is 54 bytes of headers plus one row: three bytes of blue, green and red, and one of
    // padding to reach a multiple of four. In the expected header 3a is the file size of 58 and 36
    // the pixel offset of 54, both little-endian.
    const QByteArray bmp = BmpEncoder::encode(solid(1, 1, 0xFFFF0000));
    QByteArray expected = QByteArray::fromHex("424d3a000000000000003600000028000000010000000100000001001800"
                                              "0000000004000000130b0000130b00000000000000000000");
    expected += QByteArray::fromHex("0000ff00");
    EXPECT_EQ(bmp.size(), 58);
    EXPECT_EQ(bmp.toHex(), expected.toHex());
}

TEST_F(ImageDocumentTest, BmpRowsArePaddedToFourBytes) {
    QImage image = solid(3, 2, 0xFF102030);
    image.setPixel(0, 1, 0x80FF0000); // half-transparent red on the bottom row, premultiplied
    const QByteArray bmp = BmpEncoder::encode(image);
    // Three pixels take 9 bytes, padded to 12; two such rows make 24, and with the 54 header bytes
    // 78. Offset 2 holds the size of the whole file and offset 34 that of the pixel data alone.
    EXPECT_EQ(bmp.size(), 78);
    EXPECT_EQ(le32(bmp, 2), 78u);
    EXPECT_EQ(le32(bmp, 34), 24u);
    // Bottom row first: the half-transparent red comes out at full strength.
    EXPECT_EQ(bmp.mid(54, 12).toHex(), QByteArray("0000ff302010302010000000"));
    EXPECT_EQ(bmp.mid(66, 12).toHex(), QByteArray("302010302010302010000000"));
    EXPECT_THROW(BmpEncoder::encode(QImage()), ArgumentNullException);
}

TEST_F(ImageDocumentTest, UnpremultiplyRounds) {
    // 64 * 255 / 128 is 127.5, which has to round up to 128; cutting it off would give 127.
    EXPECT_EQ(ImageDocument::unpremultiply(64, 128), 128);
    // 200 * 255 / 100 is 510. A colour larger than its alpha is capped at 255 and must not wrap
    // around in a byte.
    EXPECT_EQ(ImageDocument::unpremultiply(200, 100), 255);
    // The bytes are in the order blue, green, red, alpha. With alpha 0 there is nothing to divide
    // by, and the answer is black whatever the colour bytes hold.
    const uchar transparent[4] = {10, 20, 30, 0};
    EXPECT_EQ(ImageDocument::unpremultipliedRgb(transparent, 0), qRgb(0, 0, 0));
    const uchar opaque[4] = {10, 20, 30, 255};
    EXPECT_EQ(ImageDocument::unpremultipliedRgb(opaque, 0), qRgb(30, 20, 10));
}

TEST_F(ImageDocumentTest, ScalingSizes) {
    const ImageDocument wide = documentOf(solid(100, 50, 0xFF00FF00));
    // A requested side below 1 is raised to 1, so scaling cannot produce a null image.
    EXPECT_EQ(wide.scaled(0, -5).bitmap().size(), QSize(1, 1));
    // 100 x 50 fits into 400 x 400 by a factor of 4, giving 400 x 200: the box is a limit for
    // enlarging as well as for shrinking.
    EXPECT_EQ(wide.scaledKeepingAspect(400, 400).bitmap().size(), QSize(400, 200));
    EXPECT_EQ(wide.scaledKeepingAspect(0, 0).bitmap().size(), QSize(1, 1));
    // The factor is 2/3, which would make the height 0.67; it must come out as 1 and not as 0.
    EXPECT_EQ(documentOf(solid(3, 1, 0xFF000000)).scaledKeepingAspect(2, 2).bitmap().size(), QSize(2, 1));
    const ImageDocument scaled = wide.scaled(10, 10);
    EXPECT_EQ(scaled.bitmap().format(), ImageDocument::workingFormat);
    EXPECT_EQ(scaled.bitmap().pixel(5, 5), 0xFF00FF00);
}

TEST_F(ImageDocumentTest, CropOutsideStaysTransparent) {
    // The crop starts at -10,-10, so result pixel (x, y) is source pixel (x - 10, y - 10). Pixel
    // (10, 10) is therefore the first one taken from the source, and (9, 10) still lies left of it
    // although its row is inside.
    const ImageDocument cropped = documentOf(solid(30, 30, 0xFF0000FF)).crop(-10, -10, 20, 20);
    EXPECT_EQ(cropped.bitmap().size(), QSize(20, 20));
    EXPECT_EQ(cropped.bitmap().pixel(0, 0), 0u);
    EXPECT_EQ(cropped.bitmap().pixel(9, 9), 0u);
    EXPECT_EQ(cropped.bitmap().pixel(9, 10), 0u);
    EXPECT_EQ(cropped.bitmap().pixel(10, 10), 0xFF0000FF);
    EXPECT_EQ(cropped.bitmap().pixel(19, 19), 0xFF0000FF);
    // A width of 0 and a height of -3 both become 1, as in scaling.
    EXPECT_EQ(documentOf(solid(5, 5, 0xFF0000FF)).crop(1, 1, 0, -3).bitmap().size(), QSize(1, 1));
}

TEST_F(ImageDocumentTest, EncodingFormats) {
    // The left half, x below 16, is fully transparent and the right half opaque red. The samples
    // at (4, 4) and (28, 28) further down lie well inside their halves, away from the edge where
    // JPEG blurs.
    QImage image = solid(32, 32, 0xFFFF0000);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, 0);
    const ImageDocument document = documentOf(image);
    EXPECT_EQ(document.encode(QStringLiteral("bmp")), document.encode(QStringLiteral("BMP")));
    EXPECT_EQ(document.encode(QStringLiteral("png")), document.encode(QStringLiteral("PNG")));
    // A format that cannot be written gives nullopt, which a caller can handle, while a null name
    // counts as a programming error and throws.
    EXPECT_EQ(document.encode(QStringLiteral("TIFF")), std::nullopt);
    EXPECT_EQ(document.encode(QStringLiteral("TGA")), std::nullopt);
    EXPECT_THROW(document.encode(QString()), ArgumentNullException);
    for (const char* format : {"PNG", "WEBP", "JPEG", "JPG", "BMP"}) {
        const auto bytes = document.encode(QString::fromLatin1(format));
        ASSERT_TRUE(bytes.has_value()) << format;
        const auto back = ImageDocument::decode(*bytes);
        ASSERT_TRUE(back.has_value()) << format;
        EXPECT_EQ(back->bitmap().size(), QSize(32, 32)) << format;
    }
    // The transparent pixels come out black in JPEG, and stay transparent in PNG.
    const auto jpeg = ImageDocument::decode(*document.encode(QStringLiteral("JPEG")));
    EXPECT_FALSE(jpeg->hasAlpha());
    // JPEG is lossy, so black and red are checked with a margin rather than exactly.
    EXPECT_LE(qRed(jpeg->bitmap().pixel(4, 4)) + qGreen(jpeg->bitmap().pixel(4, 4)), 8);
    EXPECT_GE(qRed(jpeg->bitmap().pixel(28, 28)), 240);
    const auto png = ImageDocument::decode(*document.encode(QStringLiteral("PNG")));
    EXPECT_EQ(qAlpha(png->bitmap().pixel(0, 0)), 0);
    EXPECT_TRUE(png->hasAlpha());
}

TEST_F(ImageDocumentTest, DecodeRefusesWhatIsNoImage) {
    // Bytes that no decoder recognises are an ordinary outcome and give nullopt; a null array
    // throws instead.
    EXPECT_EQ(ImageDocument::decode(QByteArray("not an image at all")), std::nullopt);
    EXPECT_EQ(ImageDocument::decode(QByteArray("")), std::nullopt);
    EXPECT_THROW(ImageDocument::decode(QByteArray()), ArgumentNullException);
    // An AVIF header: no decoder for it here.
    EXPECT_EQ(ImageDocument::decode(
                  QByteArray::fromHex("0000001c667479706176696600000000617669666d69663100000000")),
              std::nullopt);
}

// Builds one PNG chunk: length, type, data and checksum, with the numbers in big-endian order. The
// length counts the data alone, while the checksum covers type and data, so an empty IEND chunk is
// 4 + 4 + 0 + 4 = 12 bytes. The type must have at least four characters, since exactly four are
// read.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    QByteArray body = QByteArray(type, 4) + data;
    chunk += body;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
                 crc.data());
    return chunk + crc;
}

// Takes the memory in use from a line such as "VmRSS:   1234 kB": six characters of label are cut,
// the blanks trimmed, and the first word is the number. Where the file or the line is missing the
// result is -1. Two such readings differ by 0, so the comparison in the test below tells something
// only where /proc exists.
qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

TEST_F(ImageDocumentTest, HugeDeclaredPictureIsRefusedFromItsHeader) {
    // The 13 bytes are width, height, bit depth, colour type and three more settings that stay
    // zero. The chunks get correct checksums from pngChunk(), so a refusal cannot be put down to a
    // damaged header.
    QByteArray header(13, '\0');
    qToBigEndian(quint32(60000), header.data());
    qToBigEndian(quint32(60000), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
                           pngChunk("IDAT", QByteArray::fromHex("789c030000000001")) + pngChunk("IEND", {});
    // Refused from the header: nothing near the 14 GB the picture declares is touched.
    const qint64 before = residentKiB();
    EXPECT_EQ(ImageDocument::decode(png), std::nullopt);
    // The limit is 32 MiB in KiB, which leaves room for ordinary allocations but not for a picture
    // of 60000 * 60000 * 4 bytes.
    EXPECT_LT(residentKiB() - before, 32 * 1024);
}

// One magic wand case drawn as text. The picture's width comes from the first row, so the rows
// must be equally long, and selected must have the same shape as rows because the two are compared
// line by line.
struct WandCase {
    const char* name;
    QStringList rows; // one letter a pixel: r red, b black, t transparent, d dark grey
    // The pixel where the selection starts, counted from the top left.
    int x;
    int y;
    int tolerance;
    QStringList selected; // '#' where selected
};

// The values go to setPixel() unchanged and so have to be premultiplied. Letters without a case of
// their own, such as the 'w' in the tables, give white.
QRgb colourOf(QChar c) {
    switch (c.unicode()) {
    case 'r':
        return 0xFFFF0000;
    case 'b':
        return 0xFF000000;
    case 't':
        return 0x00000000;
    case 'd':
        return 0xFF101010;
    case 'h':
        return 0x80800000; // half-transparent red, premultiplied
    default:
        return 0xFFFFFFFF;
    }
}

// Large enough that the reader fills a picture made beforehand from the header.
TEST_F(ImageDocumentTest, ALarge16BitPngDecodesToItsOwnPixels) {
    // The factors keep the samples within 16 bits: 2047 * 32 is 65504, 1099 * 59 is 64841 and 3146
    // * 17 is 53482. The three channels grow at different rates, so swapped channels or shifted
    // rows would show up at the sampled points.
    QImage wide(2048, 1100, QImage::Format_RGBX64);
    for (int y = 0; y < wide.height(); ++y) {
        auto* line = reinterpret_cast<QRgba64*>(wide.scanLine(y));
        for (int x = 0; x < wide.width(); ++x)
            line[x] = QRgba64::fromRgba64(quint16(x * 32), quint16(y * 59), quint16((x + y) * 17), 0xFFFF);
    }
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(wide.save(&buffer, "PNG"));
    // Byte 24 is the bit depth: 8 bytes of signature, 4 of length, 4 of type, 4 of width and 4 of
    // height come before it. The colour type checked later follows at 25. Without this check an
    // 8-bit file could pass the test without reaching the deep decoder.
    ASSERT_EQ(png.at(24), 16) << "the PNG is not 16-bit";
    // Read to 8 bits a sample as it inflates, never through a 16-bit picture; a cut file
    // is left to Qt's reader.
    const auto direct = DeepPngDecoder::decode(png);
    // The decoder is called directly first, because the result of ImageDocument::decode() alone
    // would not tell which reader had made it.
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->format(), QImage::Format_RGB32);
    EXPECT_EQ(direct->size(), wide.size());
    EXPECT_FALSE(DeepPngDecoder::decode(png.left(png.size() / 2)).has_value());
    const auto document = ImageDocument::decode(png);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->bitmap().size(), wide.size());
    EXPECT_EQ(document->bitmap().format(), ImageDocument::workingFormat);
    // Three 16-bit samples a pixel in the file (colour type 2, no alpha).
    ASSERT_EQ(png.at(25), 2);
    // Three samples of 16 bits: the depth describes the file, not the 8-bit working bitmap it was
    // decoded to.
    EXPECT_EQ(document->depth(), 48);
    EXPECT_FALSE(document->hasAlpha());
    for (const QPoint at :
         {QPoint(0, 0), QPoint(2047, 0), QPoint(1000, 600), QPoint(0, 1099), QPoint(2047, 1099)}) {
        // The expected colour is reduced from 16 to 8 bits by Qt, and the decoder may round
        // differently by one step. The four corners are among the points, so that an error in the
        // first or last row or column is caught.
        const QRgb expected = wide.pixelColor(at).rgba();
        const QRgb decoded = document->bitmap().pixel(at);
        EXPECT_LE(std::abs(qRed(decoded) - qRed(expected)), 1) << at.x() << "," << at.y();
        EXPECT_LE(std::abs(qGreen(decoded) - qGreen(expected)), 1) << at.x() << "," << at.y();
        EXPECT_LE(std::abs(qBlue(decoded) - qBlue(expected)), 1) << at.x() << "," << at.y();
        EXPECT_EQ(qAlpha(decoded), 255);
    }
}

TEST_F(ImageDocumentTest, MagicWand) {
    // Neighbours join the selection by comparing colours with that of the seed, and alpha has no
    // part in it: transparent reads as black, and 'h' reads as full red because 128 at alpha 128
    // is 255. Dark grey lies 16 from black in each channel, so a tolerance of 16 takes it in and
    // 15 does not. With -1 not even the seed matches, yet the result is still a mask, only an
    // empty one.
    const WandCase cases[] = {
        {"same colour, 4-connected", {"rrw", "wwr", "rwr"}, 0, 0, 0, {"##.", "...", "..."}},
        {"corner contact is not enough", {"rw", "wr"}, 0, 0, 0, {"#.", ".."}},
        {"around walls and back above the start",
         {"rrrrr", "wwwwr", "rrrwr", "rwwwr", "rrrrr", "wrwwr", "rrwrr"},
         0,
         0,
         0,
         {"#####", "....#", "###.#", "#...#", "#####", ".#..#", "##.##"}},
        {"a run that starts left of the seed", {"wwwr", "rrrr", "rwwr"}, 3, 0, 0, {"...#", "####", "#..#"}},
        {"transparent matches black", {"tbw", "ttw"}, 0, 0, 0, {"##.", "##."}},
        {"tolerance reaches dark grey", {"bdw"}, 0, 0, 16, {"##."}},
        {"tolerance below the step", {"bdw"}, 0, 0, 15, {"#.."}},
        {"half-transparent red reads as red", {"rhw"}, 0, 0, 0, {"##."}},
        {"negative tolerance", {"rr"}, 0, 0, -1, {".."}},
    };
    for (const WandCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(int(c.rows[0].size()), int(c.rows.size()), ImageDocument::workingFormat);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, colourOf(c.rows[y][x]));
        const ImageDocument document(image, 32, true);
        // Starts at a value that no selection can produce, so a count that was not written would
        // be noticed.
        int count = -1;
        const auto mask = document.selectMagicWand(c.x, c.y, c.tolerance, count);
        ASSERT_TRUE(mask.has_value());
        QStringList rows;
        int expectedCount = 0;
        for (int y = 0; y < image.height(); ++y) {
            QString row;
            // The mask has one flag a pixel, row after row, so (x, y) is at y * width + x. The
            // rows are turned back into text to make a failure readable as a picture.
            for (int x = 0; x < image.width(); ++x)
                row += (*mask)[y * image.width() + x] ? QLatin1Char('#') : QLatin1Char('.');
            rows.append(row);
            expectedCount += int(row.count(QLatin1Char('#')));
        }
        EXPECT_EQ(rows, c.selected);
        EXPECT_EQ(count, expectedCount);
    }
    // Starts at 5 to show that a seed outside the picture sets the count to 0 as well as returning
    // nullopt.
    int count = 5;
    const ImageDocument document = documentOf(solid(3, 3, 0xFF000000));
    EXPECT_EQ(document.selectMagicWand(3, 0, 0, count), std::nullopt);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(document.selectMagicWand(0, -1, 0, count), std::nullopt);
}

TEST_F(ImageDocumentTest, TransparentPixelsAndSelectionTint) {
    const ImageDocument document(solid(4, 2, 0xFF00FF00), 24, false);
    // Eight flags for a 4 x 2 picture, row by row: index 1 is pixel (1, 0) and index 6 is pixel
    // (2, 1).
    SelectionMask mask(8, false);
    mask[1] = true;
    mask[6] = true;
    const ImageDocument cleared = document.withTransparentPixels(mask);
    EXPECT_TRUE(cleared.hasAlpha());
    // Alpha is switched on but the depth stays at 24, since it still describes the file that was
    // read.
    EXPECT_EQ(cleared.depth(), 24);
    EXPECT_EQ(cleared.bitmap().pixel(1, 0), 0u);
    EXPECT_EQ(cleared.bitmap().pixel(2, 1), 0u);
    EXPECT_EQ(cleared.bitmap().pixel(0, 0), 0xFF00FF00);
    // The document it was called on is unchanged; the cleared pixels are in the returned copy.
    EXPECT_FALSE(document.hasAlpha());

    // A mask of the full-size 4 x 2 picture tints a preview scaled to 8 x 4.
    const ImageDocument tinted = documentOf(solid(8, 4, 0xFFFFFFFF)).withSelectionOverlay(mask, 4, 2);
    // Preview coordinates are halved to find the flag: (2, 0) and (3, 1) both fall on (1, 0), and
    // (5, 3) falls on (2, 1), which are the two selected pixels. (0, 0) falls on an unselected one
    // and must stay pure white.
    const QRgb plain = tinted.bitmap().pixel(0, 0);
    const QRgb tint = tinted.bitmap().pixel(2, 0);
    EXPECT_EQ(plain, 0xFFFFFFFF);
    EXPECT_EQ(tinted.bitmap().pixel(3, 1), tint);
    EXPECT_EQ(tinted.bitmap().pixel(5, 3), tint);
    // White under blue at alpha 110: red falls by 110/255, blue stays nearly full.
    EXPECT_NEAR(qRed(tint), 255 - 110, 2);
    // The blue of the tint is 215, so the sum is 145 left of the white plus 92 from the tint, 237
    // in all.
    EXPECT_NEAR(qBlue(tint), 255 - 110 + 215 * 110 / 255, 2);
}

TEST_F(ImageDocumentTest, CropOverlay) {
    const QRgb grey = 0xFF808080;
    const QRgb white = 0xFFFFFFFF;
    const QRgb blue = 0xFF0078D7;
    // The whole picture kept: no shade, a white frame on the outermost pixels, the
    // dashed blue frame one pixel inside.
    const ImageDocument whole = documentOf(solid(10, 10, grey)).withCropOverlay(0, 0, 20, 20, 20, 20);
    // Row 1 shows the dashes: blue at 1 and 4, a gap at 5 and 6 where the grey picture shows
    // through, and blue again at 7. The white frame has no such gap at (5, 0).
    const struct {
        int x;
        int y;
        QRgb colour;
    } wholeCases[] = {{0, 0, white}, {9, 9, white}, {5, 0, white}, {0, 5, white}, {1, 1, blue},
                      {4, 1, blue},  {5, 1, grey},  {6, 1, grey},  {7, 1, blue},  {5, 5, grey}};
    for (const auto& c : wholeCases)
        EXPECT_EQ(whole.bitmap().pixel(c.x, c.y), c.colour) << c.x << "," << c.y;

    // A crop of the middle of a 20 x 20 source, drawn on a 10 x 10 preview.
    const ImageDocument part = documentOf(solid(10, 10, grey)).withCropOverlay(4, 4, 12, 12, 20, 20);
    // The source is twice the size of the preview, so the crop from 4 to 16 becomes 2 to 8, and
    // pixels 2 to 7 are kept. That puts the white frame on 2 and 7, the blue one starting at 3,
    // and (8, 5) just outside in the shade.
    const QRgb shaded = part.bitmap().pixel(0, 0);
    EXPECT_LT(qRed(shaded), 0x80);
    // Black at alpha 70 leaves 185/255 of the grey, and 128 * 185 / 255 is about 92.
    EXPECT_NEAR(qRed(shaded), 0x80 * (255 - 70) / 255, 1);
    EXPECT_EQ(part.bitmap().pixel(9, 9), shaded);
    EXPECT_EQ(part.bitmap().pixel(2, 2), white);
    EXPECT_EQ(part.bitmap().pixel(7, 7), white);
    EXPECT_EQ(part.bitmap().pixel(3, 3), blue);
    EXPECT_EQ(part.bitmap().pixel(5, 5), grey);
    EXPECT_EQ(part.bitmap().pixel(8, 5), shaded);

    // Too small for the inner frame.
    const ImageDocument tiny = documentOf(solid(2, 2, grey)).withCropOverlay(0, 0, 2, 2, 2, 2);
    // In a 2 x 2 picture the outermost pixels are all there is, so the white frame covers it.
    EXPECT_EQ(tiny.bitmap().pixel(0, 0), white);
    EXPECT_EQ(tiny.bitmap().pixel(1, 1), white);
}

TEST_F(ImageDocumentTest, Checkerboard) {
    // A fully transparent picture lets the board itself show. The squares are 8 pixels wide and
    // grey where x / 8 + y / 8 is even: (8, 8) gives 2 and is grey, (24, 0) gives 3 and is white.
    const QImage board = ImageTransparency::onCheckerboard(solid(40, 20, 0x00000000));
    const QRgb grey = 0xFFCBCBCB;
    const QRgb white = 0xFFFFFFFF;
    const struct {
        int x;
        int y;
        QRgb colour;
    } cases[] = {{0, 0, grey}, {7, 7, grey},  {8, 0, white}, {0, 8, white},
                 {8, 8, grey}, {16, 0, grey}, {24, 0, white}};
    for (const auto& c : cases)
        EXPECT_EQ(board.pixel(c.x, c.y), c.colour) << c.x << "," << c.y;
    const QImage covered = ImageTransparency::onCheckerboard(solid(4, 4, 0xFF112233));
    EXPECT_EQ(covered.pixel(0, 0), 0xFF112233);
    EXPECT_THROW(ImageTransparency::onCheckerboard(QImage()), ArgumentNullException);
}

// Fixtures made by ImageMagick, decoded by us and by ImageMagick.
class ImageDocumentFixtureTest : public ImageDocumentTest {
protected:
    // The base class comes first because it sets up the application object. A fatal failure here
    // keeps the test body from running, so the tests can use both tool paths without checking
    // them.
    void SetUp() override {
        ImageDocumentTest::SetUp();
        convert = test::findTool(QStringLiteral("convert"), {QStringLiteral("/usr/bin/convert")});
        identify = test::findTool(QStringLiteral("identify"), {QStringLiteral("/usr/bin/identify")});
        ASSERT_FALSE(convert.isEmpty() || identify.isEmpty())
            << "ImageMagick is missing: run scripts/install-deps";
        // Finding a program called convert is not enough, as other software uses that name too;
        // its version text has to mention ImageMagick.
        const auto version = test::toolOutput(convert, {QStringLiteral("-version")});
        ASSERT_TRUE(version && version->contains("ImageMagick")) << "convert is not ImageMagick";
        ASSERT_TRUE(dir.isValid());
    }

    // prefix names the output's form where the name alone does not ("PNG8:").
    QString make(const QString& name, const QStringList& arguments, const QString& prefix = {}) {
        // The path is returned even if convert fails. The failure has been recorded by then, with
        // the tool's error text, but the caller goes on and must check what it reads from the
        // file.
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(test::toolOutput(convert, arguments + QStringList{prefix + path}, &error).has_value())
            << error.toStdString();
        return path;
    }

    // Only the first line of the output is used, because identify prints one line a frame. If the
    // tool fails the result is an invalid size, which matches no decoded picture.
    QSize identified(const QString& path) {
        const auto out =
            test::toolOutput(identify, {QStringLiteral("-format"), QStringLiteral("%w %h\n"), path});
        if (!out)
            return {};
        const QList<QByteArray> parts = out->split('\n').first().split(' ');
        return QSize(parts.value(0).toInt(), parts.value(1).toInt());
    }

    // Returns the first frame as bare bytes, four to a pixel in the order red, green, blue, alpha,
    // with colours not premultiplied. A failure gives an empty array, so callers must compare the
    // size before they index into it.
    QByteArray rgba(const QString& path) {
        return test::toolOutput(convert, {path + QStringLiteral("[0]"), QStringLiteral("-depth"),
                                          QStringLiteral("8"), QStringLiteral("rgba:-")})
            .value_or(QByteArray());
    }

    QString convert;
    QString identify;
    QTemporaryDir dir;
};

TEST_F(ImageDocumentFixtureTest, DecodesLikeImageMagick) {
    const QStringList opaque{QStringLiteral("-size"),
                             QStringLiteral("48x32"),
                             QStringLiteral("gradient:red-blue"),
                             QStringLiteral("-fill"),
                             QStringLiteral("yellow"),
                             QStringLiteral("-draw"),
                             QStringLiteral("circle 24,16 24,6")};
    // Covers three kinds of alpha in one picture: half-transparent red on the left, opaque blue at
    // the top right, and nothing at all at the bottom right.
    const QStringList translucent{QStringLiteral("-size"),
                                  QStringLiteral("48x32"),
                                  QStringLiteral("xc:none"),
                                  QStringLiteral("-fill"),
                                  QStringLiteral("#ff000080"),
                                  QStringLiteral("-draw"),
                                  QStringLiteral("rectangle 0,0 23,31"),
                                  QStringLiteral("-fill"),
                                  QStringLiteral("#2050f0"),
                                  QStringLiteral("-draw"),
                                  QStringLiteral("rectangle 24,0 47,15")};
    // The output field is the prefix that fixes the kind of file written, and tolerance is the
    // largest difference allowed in a channel. depth and alpha are what the document must report
    // about the file.
    const struct {
        const char* name;
        QStringList arguments;
        const char* output;
        int tolerance;
        int depth;
        bool alpha;
    } cases[] = {
        {"palette.png", opaque + QStringList{QStringLiteral("-colors"), QStringLiteral("16")}, "PNG8:", 1, 8,
         false},
        {"deep.png", translucent + QStringList{QStringLiteral("-depth"), QStringLiteral("16")}, "PNG64:", 1,
         64, true},
        {"deep-opaque.png", opaque + QStringList{QStringLiteral("-depth"), QStringLiteral("16")}, "PNG48:", 1,
         48, false},
        // The depth is the file's own: three bytes a pixel, four with alpha.
        {"rgb.png", opaque, "PNG24:", 1, 24, false},
        {"rgba.png", translucent, "PNG32:", 1, 32, true},
        {"rgb.jpg", opaque, "", 8, 24, false},
        {"deep-grey.png",
         opaque + QStringList{QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("-depth"),
                              QStringLiteral("16")},
         "PNG:", 1, 16, false},
        {"deep-interlaced.png",
         translucent + QStringList{QStringLiteral("-depth"), QStringLiteral("16"),
                                   QStringLiteral("-interlace"), QStringLiteral("PNG")},
         "PNG64:", 1, 64, true},
        // JPEG decoders may round their colour conversion and upsampling differently.
        {"grey.jpg", opaque + QStringList{QStringLiteral("-colorspace"), QStringLiteral("Gray")}, "", 8, 8,
         false},
        {"cmyk.jpg", opaque + QStringList{QStringLiteral("-colorspace"), QStringLiteral("CMYK")}, "", 12, 32,
         false},
        {"alpha.webp",
         translucent + QStringList{QStringLiteral("-define"), QStringLiteral("webp:lossless=true")}, "", 1,
         32, true},
        {"picture.tiff",
         opaque + QStringList{QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("-alpha"),
                              QStringLiteral("off")},
         "", 1, 24, false},
        // A palette of at most 256 colours, whatever Qt decodes it to.
        {"picture.gif", opaque, "", 1, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = make(QString::fromLatin1(c.name), c.arguments, QString::fromLatin1(c.output));
        const QByteArray bytes = test::peer::readFile(path);
        ASSERT_FALSE(bytes.isEmpty());
        const auto document = ImageDocument::decode(bytes);
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(document->bitmap().size(), identified(path));
        EXPECT_EQ(document->depth(), c.depth);
        EXPECT_EQ(document->hasAlpha(), c.alpha);
        const QByteArray expected = rgba(path);
        // Must stay fatal: the loops below read the expected bytes by pointer, without a bounds
        // check.
        ASSERT_EQ(expected.size(), qsizetype(document->width()) * document->height() * 4);
        int worst = 0;
        QString worstAt;
        for (int y = 0; y < document->height(); ++y) {
            for (int x = 0; x < document->width(); ++x) {
                const auto* e =
                    reinterpret_cast<const uchar*>(expected.constData()) + (y * document->width() + x) * 4;
                const QRgb ours = pixel(*document, x, y);
                const int alpha = e[3];
                // Alpha is compared before the colours and gets no slack, since premultiplying
                // does not change it.
                if (std::abs(qAlpha(ours) - alpha) > worst) {
                    worst = std::abs(qAlpha(ours) - alpha);
                    worstAt = QStringLiteral("%1,%2: alpha %3 against %4")
                                  .arg(x)
                                  .arg(y)
                                  .arg(qAlpha(ours))
                                  .arg(alpha);
                }
                // A fully transparent pixel has no colour left once premultiplied, so whatever
                // ImageMagick gives for it cannot be compared.
                if (alpha == 0)
                    continue;
                // Premultiplied storage keeps fewer colour steps at low alpha.
                const int slack = alpha == 255 ? 0 : (255 + alpha - 1) / alpha;
                // The slack is 255 / alpha rounded up: at alpha 128 it is (255 + 127) / 128 = 2,
                // and for opaque pixels it is 0. What exceeds it goes into worst, and the old
                // value is kept to see whether this pixel set a new maximum and should be the one
                // described.
                const int before = worst;
                worst =
                    std::max({worst, std::abs(qRed(ours) - e[0]) - slack,
                              std::abs(qGreen(ours) - e[1]) - slack, std::abs(qBlue(ours) - e[2]) - slack});
                if (worst > before)
                    worstAt = QStringLiteral("%1,%2: ours %3, theirs %4 %5 %6 %7")
                                  .arg(x)
                                  .arg(y)
                                  .arg(ours, 8, 16)
                                  .arg(e[0])
                                  .arg(e[1])
                                  .arg(e[2])
                                  .arg(e[3]);
            }
        }
        // Checked once a picture, so that a bad decode reports its worst pixel and not thousands
        // of failures.
        EXPECT_LE(worst, c.tolerance) << worstAt.toStdString();
    }
}

TEST_F(ImageDocumentFixtureTest, BmpReadBackByImageMagickHasTheSamePixels) {
    // A width of 37 gives rows of 111 bytes that need one byte of padding, so an error in the row
    // length would slant the picture. The half-transparent rectangle also sends unpremultiplied
    // colours through the encoder.
    const QString path =
        make(QStringLiteral("source.png"),
             {QStringLiteral("-size"), QStringLiteral("37x23"), QStringLiteral("gradient:green-orange"),
              QStringLiteral("-fill"), QStringLiteral("#ff000080"), QStringLiteral("-draw"),
              QStringLiteral("rectangle 0,0 10,10")});
    const auto document = ImageDocument::decode(test::peer::readFile(path));
    ASSERT_TRUE(document.has_value());
    const QString bmpPath = dir.filePath(QStringLiteral("out.bmp"));
    ASSERT_TRUE(test::peer::writeFile(bmpPath, *document->encode(QStringLiteral("BMP"))));
    const auto rgb = test::toolOutput(
        convert, {bmpPath, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgb:-")});
    ASSERT_TRUE(rgb.has_value());
    ASSERT_EQ(rgb->size(), 37 * 23 * 3);
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            const QRgb ours = pixel(*document, x, y);
            const auto* e = reinterpret_cast<const uchar*>(rgb->constData()) + (y * 37 + x) * 3;
            // BMP loses nothing, so the colours must match exactly. The file has no alpha, and the
            // document's own is therefore replaced by 255 before comparing.
            ASSERT_EQ(qRgb(e[0], e[1], e[2]), (ours & 0xFFFFFF) | 0xFF000000) << x << "," << y;
        }
    }
}

// The image format plugins this process has mapped, by file name, one after another.
std::string loadedFormatPlugins() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    // The text returned here is not empty, so without /proc the plugin test skips itself instead
    // of passing for no reason.
    if (!maps.open(QIODevice::ReadOnly))
        return "(no /proc/self/maps)";
    QStringList names;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // A library is mapped in several pieces and appears on several lines, hence the check for
        // names already listed. The 14 skipped characters are the length of "/imageformats/".
        const qsizetype at = line.indexOf("/imageformats/");
        if (at >= 0) {
            const QString name = QString::fromUtf8(line.mid(at + 14));
            if (!names.contains(name))
                names.append(name);
        }
    }
    return names.join(QLatin1Char(' ')).toStdString();
}

TEST_F(ImageDocumentFixtureTest, APngOrAJpegIsDecodedWithoutLoadingTheOtherFormatsPlugins) {
    // A plugin mapped by an earlier decode would still be listed here, so the test can judge only
    // a process that has not loaded one yet.
    if (!loadedFormatPlugins().empty())
        GTEST_SKIP() << "an earlier test in this process loaded image plugins";
    const QStringList picture{QStringLiteral("-size"), QStringLiteral("40x30"),
                              QStringLiteral("gradient:red-blue")};
    const QString png = make(QStringLiteral("picture.png"), picture);
    const QString jpeg = make(QStringLiteral("picture.jpg"), picture);
    // PNG has to be decoded before JPEG: the JPEG plugin stays mapped once loaded, and the check
    // for an empty list could then no longer pass.
    const auto fromPng = ImageDocument::decode(test::peer::readFile(png));
    ASSERT_TRUE(fromPng.has_value());
    EXPECT_EQ(fromPng->width(), 40);
    EXPECT_EQ(loadedFormatPlugins(), "") << "PNG has a reader of Qt's own";
    const auto fromJpeg = ImageDocument::decode(test::peer::readFile(jpeg));
    ASSERT_TRUE(fromJpeg.has_value());
    EXPECT_EQ(fromJpeg->height(), 30);
    // The comparison is with the whole list, so a second plugin loaded along with the JPEG one
    // would fail it.
    EXPECT_EQ(loadedFormatPlugins(), "libqjpeg.so");
}

TEST_F(ImageDocumentFixtureTest, TransparentPngSavedAsJpegIsBlackWhereTransparent) {
    const QString path = make(QStringLiteral("holes.png"),
                              {QStringLiteral("-size"), QStringLiteral("32x32"), QStringLiteral("xc:none"),
                               QStringLiteral("-fill"), QStringLiteral("white"), QStringLiteral("-draw"),
                               QStringLiteral("rectangle 16,0 31,31")});
    const auto document = ImageDocument::decode(test::peer::readFile(path));
    ASSERT_TRUE(document.has_value());
    const QString jpegPath = dir.filePath(QStringLiteral("out.jpg"));
    ASSERT_TRUE(test::peer::writeFile(jpegPath, *document->encode(QStringLiteral("JPEG"))));
    const QByteArray back = rgba(jpegPath);
    ASSERT_EQ(back.size(), 32 * 32 * 4);
    const auto* p = reinterpret_cast<const uchar*>(back.constData());
    // The index is (row * 32 + column) * 4, which is the red byte of the pixel: column 4 of row 8
    // lies in the transparent half and column 28 in the white one. The margins allow for JPEG
    // losses.
    EXPECT_LE(p[(8 * 32 + 4) * 4], 4);    // transparent: black
    EXPECT_GE(p[(8 * 32 + 28) * 4], 250); // white stays white
}

} // namespace
