/*
 * Walks a fixed table of signatures in order and returns the name of the first that fits, or
 * nullopt.
 */
#include "core/preview/ImageSignatures.h"

#include <array>

namespace qb {

namespace {

struct Signature {
    QByteArrayView prefix;
    qsizetype minimumLength;
    const char* format;
    // A second mark further in (WEBP's form type), empty for none.
    QByteArrayView mark = {};
    qsizetype markOffset = 0;
};

} // namespace

std::optional<QString> ImageSignatures::detect(QByteArrayView bytes) {
    // Lengths are given outright because the TIFF prefixes hold a zero byte, where a C string
    // would end.
    static const std::array<Signature, 8> signatures{{
        {QByteArrayView("\x89PNG\r\n\x1a\n", 8), 8, "PNG"},
        {QByteArrayView("\xff\xd8\xff", 3), 3, "JPEG"},
        {QByteArrayView("GIF87a", 6), 6, "GIF"},
        {QByteArrayView("GIF89a", 6), 6, "GIF"},
        {QByteArrayView("RIFF", 4), 12, "WEBP", QByteArrayView("WEBP", 4), 8},
        {QByteArrayView("II*\0", 4), 4, "TIFF"},
        {QByteArrayView("MM\0*", 4), 4, "TIFF"},
        {QByteArrayView("BM", 2), 26, "BMP"},
    }};
    for (const Signature& signature : signatures) {
        if (bytes.size() < signature.minimumLength || !bytes.startsWith(signature.prefix))
            continue;
        // minimumLength has to cover markOffset plus the mark, as sliced needs that range to
        // exist: for WEBP 8 + 4 = 12.
        if (!signature.mark.isEmpty() &&
            bytes.sliced(signature.markOffset, signature.mark.size()) != signature.mark)
            continue;
        return QString::fromLatin1(signature.format);
    }
    return std::nullopt;
}

} // namespace qb
