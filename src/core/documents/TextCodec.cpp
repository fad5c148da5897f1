/*
 * Answers questions about encoded bytes from small stretches: how long a character is, where one
 * may start, where line feeds lie and what the bytes decode to. forName picks a byte layout from
 * the encoding name, and the constructor fills a character table for the single-byte layouts.
 * Decoding walks the bytes in steps measured by charLength and hands each step to decodeCharacter,
 * so the two must agree on lengths. Counting uses vector registers on x86-64 and finishes with a
 * plain loop. Encoding is passed on to the strict encoding that belongs to the name.
 */
#include "core/documents/TextCodec.h"

#include "core/documents/StrictTextEncoding.h"
#include "core/documents/TextDecoding.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qb {

namespace {

constexpr char16_t Replacement = 0xFFFD;

bool isHighSurrogate(quint16 unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(quint16 unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

#if defined(__x86_64__)
// Equal bytes counted 255 vectors at a time in byte lanes (a compare gives -1 per match),
// then summed by sad_epu8.
__attribute__((target("avx2"))) qint64 countEqualAvx2(const uchar* p, qsizetype n, quint16 lane, bool units,
                                                      qsizetype* done) {
    const __m256i needle = units ? _mm256_set1_epi16(short(lane)) : _mm256_set1_epi8(char(lane));
    qint64 total = 0;
    qsizetype i = 0;
    const __m256i zero = _mm256_setzero_si256();
    // Bytes after the last full 32-byte block are not looked at; done tells the caller where to go
    // on.
    while (i + 32 <= n) {
        __m256i sum = zero;
        // A byte lane holds at most 255 and a round adds at most 1 to it, so the sums are drained
        // before a 256th round could wrap one to 0. The other bound keeps the loads inside n: with
        // 100 bytes left, three rounds run and 4 bytes remain.
        const qsizetype rounds = std::min<qsizetype>(255, (n - i) / 32);
        for (qsizetype r = 0; r < rounds; ++r, i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            sum = _mm256_sub_epi8(sum, units ? _mm256_cmpeq_epi16(v, needle) : _mm256_cmpeq_epi8(v, needle));
        }
        const __m256i sad = _mm256_sad_epu8(sum, zero);
        total += _mm256_extract_epi64(sad, 0) + _mm256_extract_epi64(sad, 1) + _mm256_extract_epi64(sad, 2) +
                 _mm256_extract_epi64(sad, 3);
    }
    *done = i;
    // A matching unit sets both bytes of its 16-bit lane and is therefore counted twice.
    return units ? total / 2 : total;
}

// The same count with 16-byte vectors. SSE2 belongs to every x86-64 processor, so this one needs
// no check before the call.
qint64 countEqualSse2(const uchar* p, qsizetype n, quint16 lane, bool units, qsizetype* done) {
    const __m128i needle = units ? _mm_set1_epi16(short(lane)) : _mm_set1_epi8(char(lane));
    qint64 total = 0;
    qsizetype i = 0;
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        __m128i sum = zero;
        const qsizetype rounds = std::min<qsizetype>(255, (n - i) / 16);
        for (qsizetype r = 0; r < rounds; ++r, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            sum = _mm_sub_epi8(sum, units ? _mm_cmpeq_epi16(v, needle) : _mm_cmpeq_epi8(v, needle));
        }
        const __m128i sad = _mm_sad_epu8(sum, zero);
        total += _mm_cvtsi128_si64(sad) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sad, sad));
    }
    *done = i;
    return units ? total / 2 : total;
}

// Must be true before countEqualAvx2 is called, since its instructions fault on a processor
// without AVX2. The answer is kept after the first call.
bool hasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

} // namespace

qint64 TextCodec::countByte(const char* bytes, qsizetype length, char value) {
    const auto* p = reinterpret_cast<const uchar*>(bytes);
    qint64 total = 0;
    qsizetype i = 0;
#if defined(__x86_64__)
    if (hasAvx2())
        total = countEqualAvx2(p, length, uchar(value), false, &i);
    else
        total = countEqualSse2(p, length, uchar(value), false, &i);
#endif
    // Takes the bytes from i on: less than one vector after the calls above, or the whole range on
    // other processors, where i is still 0.
    for (; i < length; ++i)
        total += p[i] == uchar(value) ? 1 : 0;
    return total;
}

qint64 TextCodec::countUnit(const char* bytes, qsizetype length, uchar first, uchar second) {
    const auto* p = reinterpret_cast<const uchar*>(bytes);
    // An odd last byte cannot form a unit. Pairs are taken from the start of bytes, so the stretch
    // has to begin on a unit boundary.
    length &= ~qsizetype(1);
    qint64 total = 0;
    qsizetype i = 0;
#if defined(__x86_64__)
    // A 16-bit lane loaded from the bytes (first, second) holds first | second << 8.
    const auto lane = quint16(first | (quint16(second) << 8));
    if (hasAvx2())
        total = countEqualAvx2(p, length, lane, true, &i);
    else
        total = countEqualSse2(p, length, lane, true, &i);
#endif
    for (; i + 1 < length; i += 2)
        total += p[i] == first && p[i + 1] == second ? 1 : 0;
    return total;
}

// The encoding is kept as a pointer to one of the shared instances, which live as long as the
// process, so the codec does not own it.
TextCodec::TextCodec(const QString& name, TextCodecKind kind, int preambleLength)
    : name_(name), kind_(kind), preambleLength_(preambleLength), encoding_(&TextDecoding::encodingFor(name)) {
    if (kind != TextCodecKind::SingleByte)
        return;
    for (int byte = 0; byte < 256; ++byte) {
        // Each byte is decoded alone by the strict decoder. One that it refuses, such as 0x81 in
        // cp1250, gets U+FFFD, so later lookups need no error path.
        const auto text = TextDecoding::tryDecode(QByteArray(1, char(byte)), name);
        table_[size_t(byte)] = text && text->size() == 1 ? text->at(0).unicode() : Replacement;
    }
}

// A name that matches no comparison stays UTF-8, in step with TextDecoding::encodingFor, which
// falls back to UTF-8 for encoding as well. Plain utf-16 counts as little-endian.
std::shared_ptr<const TextCodec> TextCodec::forName(const QString& encodingName) {
    TextCodecKind kind = TextCodecKind::Utf8;
    if (encodingName == QLatin1String("cp1250") || encodingName == QLatin1String("latin-1"))
        kind = TextCodecKind::SingleByte;
    else if (encodingName == QLatin1String("utf-16") || encodingName == QLatin1String("utf-16-le") ||
             encodingName == QLatin1String("utf-16-le-sig"))
        kind = TextCodecKind::Utf16LittleEndian;
    else if (encodingName == QLatin1String("utf-16-be") || encodingName == QLatin1String("utf-16-be-sig"))
        kind = TextCodecKind::Utf16BigEndian;
    const int preamble = int(TextDecoding::preambleFor(encodingName).size());
    return std::make_shared<const TextCodec>(encodingName, kind, preamble);
}

QByteArray TextCodec::encode(QStringView text) const {
    return encoding_->encode(text);
}

// The result is at least 1 for non-empty bytes, which is what keeps the decoding loops moving. An
// invalid UTF-8 byte is a character of its own, as is an odd last byte of UTF-16.
int TextCodec::charLength(QByteArrayView bytes) const {
    const qsizetype n = bytes.size();
    if (n == 0)
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    switch (kind_) {
    case TextCodecKind::Utf8:
        if (p[0] >= 0x80) {
            const int length = StrictTextEncoding::utf8SequenceLength(p, n);
            return length >= 2 ? length : 1;
        }
        return 1;
    case TextCodecKind::Utf16LittleEndian:
    case TextCodecKind::Utf16BigEndian:
        if (n < 2)
            return int(n);
        // Only a high surrogate directly followed by a low one makes a four-byte character; an
        // unpaired surrogate is measured as an ordinary unit.
        if (n >= 4 && isHighSurrogate(unit(bytes, 0)) && isLowSurrogate(unit(bytes, 2)))
            return 4;
        return 2;
    case TextCodecKind::SingleByte:
        return 1;
    }
    return 1;
}

bool TextCodec::isBoundary(QByteArrayView bytes, qsizetype position, qint64 documentOffset) const {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    switch (kind_) {
    case TextCodecKind::Utf8:
        // Looks back for a lead byte whose valid sequence reaches past position; three steps
        // suffice because a sequence has at most four bytes. In E2 82 AC, position 2 finds E2 two
        // bytes back with length 3 > 2, so no character starts there. Continuation bytes without a
        // valid sequence do count as starts, which agrees with charLength.
        for (qsizetype i = 1; i <= 3 && position - i >= 0; ++i) {
            if (p[position - i] >= 0xC0 &&
                StrictTextEncoding::utf8SequenceLength(p + position - i, bytes.size() - (position - i)) > i)
                return false;
        }
        return true;
    case TextCodecKind::Utf16LittleEndian:
    case TextCodecKind::Utf16BigEndian:
        // Parity is taken from the place in the document, because the bytes may be a window that
        // begins in the middle of a unit.
        if ((documentOffset + position) % 2 != 0)
            return false;
        // A pair is recognised only when both of its units lie inside bytes, so the window should
        // reach two bytes to either side of position.
        if (position >= 2 && position + 2 <= bytes.size() && isHighSurrogate(unit(bytes, position - 2)) &&
            isLowSurrogate(unit(bytes, position)))
            return false;
        return true;
    case TextCodecKind::SingleByte:
        return true;
    }
    return true;
}

// Reads two bytes without a range check; position + 1 must lie inside bytes.
quint16 TextCodec::unit(QByteArrayView bytes, qsizetype position) const {
    const auto first = uchar(bytes[position]);
    const auto second = uchar(bytes[position + 1]);
    return kind_ == TextCodecKind::Utf16BigEndian ? quint16(first << 8 | second)
                                                  : quint16(second << 8 | first);
}

// Trusts length to come from charLength and does not validate the sequence again. A UTF-8 length
// of 1 with the high bit set therefore means an invalid byte.
int TextCodec::decodeCharacter(const uchar* p, int length, char16_t* out) const {
    switch (kind_) {
    case TextCodecKind::Utf8: {
        if (length == 1) {
            out[0] = p[0] < 0x80 ? char16_t(p[0]) : Replacement;
            return 1;
        }
        char32_t value = 0;
        // The lead byte gives the top bits and each continuation byte six more: E2 82 AC is 0x2000
        // + 0x80 + 0x2C = U+20AC.
        if (length == 2)
            value = char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
        else if (length == 3)
            value = char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        else
            value = char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                    (p[3] & 0x3F);
        if (value < 0x10000) {
            out[0] = char16_t(value);
            return 1;
        }
        // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten
        // 0x200 give DE00.
        out[0] = char16_t(0xD800 + ((value - 0x10000) >> 10));
        out[1] = char16_t(0xDC00 + ((value - 0x10000) & 0x3FF));
        return 2;
    }
    case TextCodecKind::Utf16LittleEndian:
    case TextCodecKind::Utf16BigEndian: {
        if (length < 2) {
            out[0] = Replacement;
            return 1;
        }
        const QByteArrayView bytes(reinterpret_cast<const char*>(p), length);
        // An unpaired surrogate is copied as it stands; only a lone odd byte becomes U+FFFD.
        out[0] = unit(bytes, 0);
        if (length == 4) {
            out[1] = unit(bytes, 2);
            return 2;
        }
        return 1;
    }
    case TextCodecKind::SingleByte:
        out[0] = table_[p[0]];
        return 1;
    }
    return 0;
}

// No step writes more characters than it consumes bytes, so the count stays within bytes.size().
// Offsets are 32-bit, so the stretch must be shorter than 2 GiB.
qsizetype TextCodec::decode(QByteArrayView bytes, char16_t* characters, qint32* offsets) const {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype count = 0;
    qsizetype at = 0;
    const bool big = kind_ == TextCodecKind::Utf16BigEndian;
    while (at < n) {
        // ASCII bytes of UTF-8 and units outside surrogates of UTF-16 are characters as
        // they stand.
        if (kind_ == TextCodecKind::Utf8 && p[at] < 0x80) {
            characters[count] = p[at];
            offsets[count++] = qint32(at++);
            continue;
        }
        // Surrogates and an odd last byte fall through to the general step below.
        if (isUtf16() && at + 1 < n) {
            const auto unit = big ? char16_t(p[at] << 8 | p[at + 1]) : char16_t(p[at + 1] << 8 | p[at]);
            if (unit < 0xD800 || unit > 0xDFFF) {
                characters[count] = unit;
                offsets[count++] = qint32(at);
                at += 2;
                continue;
            }
        }
        const int length = charLength(bytes.sliced(at));
        const int written = decodeCharacter(p + at, length, characters + count);
        // Both halves of a surrogate pair get the offset of their common first byte: 61 F0 9F 98
        // 80 gives offsets 0, 1, 1 and the closing 5.
        for (int k = 0; k < written; ++k)
            offsets[count + k] = qint32(at);
        count += written;
        at += length;
    }
    // The closing entry lets the byte length of the last character be found by subtraction, like
    // that of the others.
    offsets[count] = qint32(n);
    return count;
}

QString TextCodec::decode(QByteArrayView bytes) const {
    const qsizetype n = bytes.size();
    // Only wholly valid UTF-8 is converted in one call. Otherwise the loop below gives one U+FFFD
    // per invalid byte, matching the overload with offsets.
    if (kind_ == TextCodecKind::Utf8 && StrictTextEncoding::validUtf8Length(bytes) == n)
        return StrictTextEncoding::utf8ToString(bytes);
    if (kind_ == TextCodecKind::SingleByte) {
        QString text(n, Qt::Uninitialized);
        auto* out = reinterpret_cast<char16_t*>(text.data());
        const auto* p = reinterpret_cast<const uchar*>(bytes.data());
        for (qsizetype i = 0; i < n; ++i)
            out[i] = table_[p[i]];
        return text;
    }
    // Room for the largest possible result; truncate cuts it to the units really written.
    QString text(n + 1, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    qsizetype count = 0;
    for (qsizetype at = 0; at < n;) {
        const int length = charLength(bytes.sliced(at));
        count += decodeCharacter(p + at, length, out + count);
        at += length;
    }
    text.truncate(count);
    return text;
}

qsizetype TextCodec::indexOfLineFeed(QByteArrayView bytes) const {
    const char* data = bytes.data();
    const qsizetype n = bytes.size();
    if (!isUtf16()) {
        const void* found = std::memchr(data, '\n', size_t(n));
        return found ? static_cast<const char*>(found) - data : -1;
    }
    const bool big = kind_ == TextCodecKind::Utf16BigEndian;
    // Leaving out an odd last byte also keeps the read of unitAt + 1 below inside the data.
    const qsizetype whole = n & ~qsizetype(1);
    for (qsizetype from = 0; from < whole;) {
        const void* found = std::memchr(data + from, '\n', size_t(whole - from));
        if (!found)
            return -1;
        const qsizetype at = static_cast<const char*>(found) - data;
        // The byte 0x0A is the second of a big-endian line feed and the first of a little-endian
        // one. A hit counts only at an even position with a zero partner: little-endian U+0A00 is
        // stored as 00 0A and fails on parity, U+010A as 0A 01 and fails on the partner.
        const qsizetype unitAt = big ? at - 1 : at;
        if (unitAt >= 0 && unitAt % 2 == 0 && data[big ? unitAt : unitAt + 1] == 0)
            return unitAt;
        from = at + 1;
    }
    return -1;
}

qsizetype TextCodec::lastIndexOfLineFeed(QByteArrayView bytes) const {
    const char* data = bytes.data();
    const qsizetype n = bytes.size();
    if (!isUtf16()) {
        const void* found = ::memrchr(data, '\n', size_t(n));
        return found ? static_cast<const char*>(found) - data : -1;
    }
    const bool big = kind_ == TextCodecKind::Utf16BigEndian;
    for (qsizetype to = n & ~qsizetype(1); to > 0;) {
        const void* found = ::memrchr(data, '\n', size_t(to));
        if (!found)
            return -1;
        const qsizetype at = static_cast<const char*>(found) - data;
        const qsizetype unitAt = big ? at - 1 : at;
        if (unitAt >= 0 && unitAt % 2 == 0 && data[big ? unitAt : unitAt + 1] == 0)
            return unitAt;
        // A rejected hit is left out of the next search, so the range shrinks each time and the
        // loop ends.
        to = at;
    }
    return -1;
}

// countUnit compares bytes as stored, so the two byte orders pass the same line feed with its
// bytes swapped.
qint64 TextCodec::countLineFeeds(QByteArrayView bytes) const {
    switch (kind_) {
    case TextCodecKind::Utf16LittleEndian:
        return countUnit(bytes.data(), bytes.size(), 0x0A, 0x00);
    case TextCodecKind::Utf16BigEndian:
        return countUnit(bytes.data(), bytes.size(), 0x00, 0x0A);
    default:
        return countByte(bytes.data(), bytes.size(), '\n');
    }
}

// A position outside the bytes, or one with only half a unit left, answers false, so callers may
// probe before the start or past the end. Evenness is not checked.
bool TextCodec::isCarriageReturnAt(QByteArrayView bytes, qsizetype position) const {
    if (position < 0 || position + unitSize() > bytes.size())
        return false;
    return isUtf16() ? unit(bytes, position) == 13 : bytes[position] == '\r';
}

bool TextCodec::isLineFeedAt(QByteArrayView bytes, qsizetype position) const {
    if (position < 0 || position + unitSize() > bytes.size())
        return false;
    return isUtf16() ? unit(bytes, position) == 10 : bytes[position] == '\n';
}

} // namespace qb
