/*
 * Turns UTF-8 bytes that arrive in pieces into UTF-16 text. A lead byte sets how many continuation
 * bytes are still owed and the range the next one must fall in; each accepted byte shifts six bits
 * into the value, and the last one appends it. This state outlives the call, so a sequence cut by
 * the end of one piece resumes in the next, and a decoder must not switch streams without a reset.
 */
#include "core/search/Utf8StreamDecoder.h"

namespace qb {

namespace {

void append(QString& output, char32_t value) {
    if (value < 0x10000) {
        output.append(QChar(char16_t(value)));
    } else {
        output.append(QChar(QChar::highSurrogate(value)));
        output.append(QChar(QChar::lowSurrogate(value)));
    }
}

} // namespace

void Utf8StreamDecoder::decode(const char* data, qsizetype size, QString& output) {
    output.reserve(output.size() + size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char b = bytes[i];
        if (need_ != 0) {
            if (b >= low_ && b <= high_) {
                // For E2 82 AC the value goes 0x2, 0x82, 0x20AC. Only the first continuation byte
                // can have a narrowed range, so the full one is restored here.
                value_ = (value_ << 6) | (b & 0x3F);
                low_ = 0x80;
                high_ = 0xBF;
                ++i;
                if (--need_ == 0)
                    append(output, value_);
                continue;
            }
            // The sequence so far is dropped; this byte starts afresh.
            need_ = 0;
        }
        if (b < 0x80) {
            // Runs of ASCII are the common case: copy them without the state machine.
            qsizetype j = i;
            while (j < size && bytes[j] < 0x80)
                ++j;
            const qsizetype start = output.size();
            output.resize(start + (j - i));
            QChar* out = output.data() + start;
            for (qsizetype k = i; k < j; ++k)
                *out++ = QChar(char16_t(bytes[k]));
            i = j;
            continue;
        }
        // A sequence broken off after its lead byte may have left a narrowed range behind.
        low_ = 0x80;
        high_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1;
            value_ = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2;
            value_ = b & 0x0F;
            // E0 9F would be overlong (below U+0800) and ED A0 a surrogate (U+D800).
            if (b == 0xE0)
                low_ = 0xA0;
            else if (b == 0xED)
                high_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3;
            value_ = b & 0x07;
            // F0 8F would be overlong (below U+10000), F4 90 past U+10FFFF.
            if (b == 0xF0)
                low_ = 0x90;
            else if (b == 0xF4)
                high_ = 0x8F;
        }
        // 0x80..0xC1 and 0xF5..0xFF never start a sequence: dropped.
        ++i;
    }
}

} // namespace qb
