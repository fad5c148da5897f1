/*
 * Decodes through libpng in two guarded stages: the header stage sets up the conversion to four
 * bytes a pixel, then the row stage fills the image's own scan lines. The image is chosen between
 * them, since its size and format come from the header. An empty result covers both unsuitable
 * files and failed reads.
 */
#include "app/imaging/DeepPngDecoder.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace qb {

namespace {

struct MemoryInput {
    const png_byte* data;
    size_t size;
    size_t at;
};

// The position never passes the size, so the subtraction cannot wrap. png_error does not return:
// it jumps to the stage that is currently reading.
void readFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
    if (count > input->size - input->at)
        png_error(png, "truncated");
    std::memcpy(out, input->data + input->at, count);
    input->at += count;
}

void ignoreWarning(png_structp, png_const_charp) {}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool alpha = false;
};

// libpng leaves a failing call with longjmp; each of these two frames holds nothing that
// needs a destructor, so jumping back into them skips none.
bool readHeader(png_structp png, png_infop info, Header* header) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    // Files of other depths are left to the caller.
    if (depth != 16)
        return false;
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency)
        png_set_tRNS_to_alpha(png);
    // Rounds instead of dropping the low byte: 0x00FF becomes 1, not 0.
    png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Little-endian ARGB32 lies in memory as blue, green, red, alpha.
    png_set_bgr(png);
    header->alpha = transparency || (colour & PNG_COLOR_MASK_ALPHA) != 0;
    // Opaque files get a fourth byte too, so every pixel takes the four bytes that both image
    // formats need.
    if (!header->alpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Must follow all the transformations, so that the row size checked next is that of the
    // converted output. A longer row would be written past the end of a scan line.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(png_get_image_width(png, info)) * 4)
        return false;
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    return true;
}

bool readRows(png_structp png, png_infop info, png_bytepp rows) {
    // Set again here because the jump target made in readHeader died when that function returned.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

} // namespace

std::optional<QImage> DeepPngDecoder::decode(const QByteArray& data, QImage target) {
    if (data.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(data.constData()), 0, 8) != 0)
        return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    // Frees the libpng structures on every return below, including the one where info is null.
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    if (!info)
        return std::nullopt;
    // libpng keeps a pointer to this, so it must live until the last row is read.
    MemoryInput input{reinterpret_cast<const png_byte*>(data.constData()), size_t(data.size()), 0};
    png_set_read_fn(png, &input, readFromMemory);

    Header header;
    if (!readHeader(png, info, &header) || header.width < 1 || header.height < 1 ||
        header.width > png_uint_32(INT_MAX) || header.height > png_uint_32(INT_MAX))
        return std::nullopt;
    const QSize size(int(header.width), int(header.height));
    const QImage::Format format = header.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage image;
    if (target.size() == size &&
        (target.format() == QImage::Format_ARGB32 || target.format() == QImage::Format_RGB32)) {
        image = std::move(target);
        // Both formats hold 32 bits a pixel, so only the label changes and no pixel is converted.
        image.reinterpretAsFormat(format);
    } else {
        image = QImage(size, format);
    }
    if (image.isNull())
        return std::nullopt;
    // These pointers lead into the image's own buffer, so it must not be replaced or detached
    // before the rows are read.
    std::vector<png_bytep> rows(size_t(size.height()));
    for (int y = 0; y < size.height(); ++y)
        rows[size_t(y)] = image.scanLine(y);
    if (!readRows(png, info, rows.data()))
        return std::nullopt;
    return image;
}

} // namespace qb
