/*
 * Converts file names between raw bytes and QString so that decoding and then encoding gives the
 * same bytes back. decode asks validSequence for the length of each well-formed character and
 * turns a byte that fails into a lone low surrogate; encode writes that surrogate as the single
 * byte again and leaves other characters to appendUtf8. The round trip rests on validSequence
 * refusing encoded surrogates, since otherwise valid input could decode to something that looks
 * like an escape.
 */
#include "core/filesystems/LocalPath.h"

namespace qb {

namespace {

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the bytes there are not
// valid UTF-8 (overlong forms, encoded surrogates and values past U+10FFFF included).
int validSequence(const unsigned char* p, qsizetype remaining, char32_t& cp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int length;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the data is invalid. This must come before the loop, which
    // reads up to p[length - 1].
    if (remaining < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // min catches overlong forms: C0 AF gives cp 0x2F, below 0x80, so it does not pass as a second
    // spelling of "/".
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

void appendUtf8(QByteArray& out, char32_t cp) {
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

QString LocalPath::decode(const QByteArray& bytes) { return decode(bytes.constData(), bytes.size()); }

QString LocalPath::decode(const char* data, qsizetype length) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // Plain ASCII is by far the common case.
    qsizetype i = 0;
    while (i < length && p[i] < 0x80)
        ++i;
    if (i == length)
        return QString::fromLatin1(data, length);

    QString out;
    out.reserve(length);
    out.append(QLatin1String(data, i));
    while (i < length) {
        char32_t cp = 0;
        const int n = validSequence(p + i, length - i, cp);
        if (n == 0) {
            // p[i] is at least 0x80 here, because ASCII always passes: byte 0xE9 becomes U+DCE9.
            // Only one byte is consumed, as the next may begin a valid character.
            out.append(QChar(char16_t(0xDC00 + p[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar::highSurrogate(cp));
            out.append(QChar::lowSurrogate(cp));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += n;
    }
    return out;
}

QByteArray LocalPath::encode(const QString& path) {
    QByteArray out;
    out.reserve(path.size());
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path.at(i).unicode();
        if (u < 0x80) {
            out.append(char(u));
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            // An escaped byte from decode; a lone low surrogate has no other meaning.
            out.append(char(u - 0xDC00));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            // Both halves are consumed together; otherwise a low half in U+DC80..U+DCFF would be
            // taken for an escaped byte on the next turn.
            appendUtf8(out, QChar::surrogateToUcs4(u, path.at(i + 1).unicode()));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            // Unpaired surrogates outside the escape range cannot be written as UTF-8.
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

} // namespace qb
