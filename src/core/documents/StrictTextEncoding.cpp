/*
 * Converts between bytes and text in five encodings and refuses input it cannot represent exactly,
 * where a lenient converter would put in a replacement character. Decoding goes through
 * decodeInto, which the throwing and the optional form share; encoding either returns all the
 * bytes or throws. Only Windows-1250 needs tables: the constructor fills one from byte to
 * character for decoding, and a sorted one from character to byte for encoding. A byte order mark
 * gets no special treatment, so a leading one is kept as text and none is added.
 */
#include "core/documents/StrictTextEncoding.h"

#include "core/archives/LegacyCodePages.h"
#include "core/platform/HugePages.h"

#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace qb {

namespace {

// Marks table entries of bytes that have no character. U+FFFF is a Unicode noncharacter, so it
// does not collide with a real mapping.
constexpr char16_t Undefined = 0xFFFF;

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// An uninitialised text of the given length whose pages are cheap to fill.
QString freshText(qsizetype length) {
    QString text(length, Qt::Uninitialized);
    adviseHugePages(text.data(), size_t(length) * sizeof(char16_t));
    return text;
}

// The index of the first unpaired surrogate, or -1.
qsizetype unpairedSurrogate(const char16_t* units, qsizetype count) {
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (unit < 0xD800 || unit > 0xDFFF)
            continue;
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // counts as unpaired. D83D DE00 is skipped as a pair, while a low surrogate met on its own
        // is reported.
        if (isHighSurrogate(unit) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

// Pads to at least four hexadecimal digits: 0xE9 gives U+00E9.
QString describe(char16_t unit) {
    return QStringLiteral("U+%1").arg(uint(unit), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// Returns the length of the sequence at p, or 0 when it is malformed or cut off. E2 82 AC gives 3,
// but E2 82 with only two bytes available gives 0.
int StrictTextEncoding::utf8SequenceLength(const uchar* p, qsizetype available) {
    if (available <= 0)
        return 0;
    const uchar lead = p[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    uchar low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below U+0800
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong below U+10000
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        // Leads 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and F5
        // and above would exceed U+10FFFF.
        return 0;
    }
    // The length is tested first, so p[1] is not read past the available bytes.
    if (available < length || p[1] < low || p[1] > high)
        return 0;
    // The loop starts at the third byte, because the second has just passed its own, sometimes
    // narrower, range.
    for (int i = 2; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

QString StrictTextEncoding::utf8ToString(QByteArrayView bytes) {
    // Qt's decoder is vectorised; the flag keeps a leading U+FEFF, which QString::fromUtf8
    // would drop.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// Returns the length of the longest valid prefix, which equals the size when all is valid and
// otherwise is the offset of the first bad sequence. For the bytes 61 62 E2 82 the result is 2.
qsizetype StrictTextEncoding::validUtf8Length(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time.
        while (i + 8 <= n) {
            quint64 word;
            // Copied because p + i need not be aligned for a 64-bit read. The mask tests the top
            // bit of every byte, so the machine's byte order does not matter.
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        // Single ASCII bytes get here when the next eight include a non-ASCII byte or fewer than
        // eight remain.
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int length = utf8SequenceLength(p + i, n - i);
        if (length == 0)
            return i;
        i += length;
    }
    return n;
}

StrictTextEncoding::StrictTextEncoding(StrictEncodingKind kind) : kind_(kind) {
    if (kind != StrictEncodingKind::Windows1250)
        return;
    // The published table as the C library's iconv has it: the defined upper half in one
    // conversion (opening a converter per byte cost more than half a second), byte by
    // byte only when that conversion does not give one character per byte.
    std::vector<std::pair<char16_t, uchar>> reverse;
    QByteArray upper;
    for (int byte = 0; byte < 256; ++byte) {
        // The upper half starts as undefined, and only bytes that decode to exactly one character
        // are filled in below.
        table_[size_t(byte)] = byte < 0x80 ? char16_t(byte) : Undefined;
        if (byte >= 0x80 && !isWindows1250Undefined(uchar(byte)))
            upper.append(char(byte));
    }
    const auto whole = LegacyCodePages::decode(1250, upper);
    for (qsizetype i = 0; i < upper.size(); ++i) {
        const auto byte = uchar(upper[i]);
        std::optional<QString> text;
        // Position i of the text belongs to byte i of the input only when both have the same
        // length.
        if (whole && whole->size() == upper.size())
            text = QString(whole->at(i));
        else
            text = LegacyCodePages::decode(1250, QByteArray(1, char(byte)));
        if (text && text->size() == 1) {
            table_[byte] = text->at(0).unicode();
            reverse.emplace_back(text->at(0).unicode(), byte);
        }
    }
    // encode searches this list by binary search, so it must be sorted by character. The count
    // marks how much of the fixed array is filled.
    std::sort(reverse.begin(), reverse.end());
    reverseCount_ = int(reverse.size());
    std::copy(reverse.begin(), reverse.end(), reverse_.begin());
}

// Each accessor builds its instance on the first call, so the Windows-1250 tables cost nothing
// until that encoding is asked for.
const StrictTextEncoding& StrictTextEncoding::utf8() {
    static const StrictTextEncoding encoding(StrictEncodingKind::Utf8);
    return encoding;
}
const StrictTextEncoding& StrictTextEncoding::utf16LittleEndian() {
    static const StrictTextEncoding encoding(StrictEncodingKind::Utf16LittleEndian);
    return encoding;
}
const StrictTextEncoding& StrictTextEncoding::utf16BigEndian() {
    static const StrictTextEncoding encoding(StrictEncodingKind::Utf16BigEndian);
    return encoding;
}
const StrictTextEncoding& StrictTextEncoding::latin1() {
    static const StrictTextEncoding encoding(StrictEncodingKind::Latin1);
    return encoding;
}
const StrictTextEncoding& StrictTextEncoding::windows1250() {
    // A function-local static is initialised exactly once, also under concurrent callers.
    static const StrictTextEncoding encoding(StrictEncodingKind::Windows1250);
    return encoding;
}

bool StrictTextEncoding::isWindows1250Undefined(uchar byte) {
    return std::find(Windows1250UndefinedBytes.begin(), Windows1250UndefinedBytes.end(), byte) !=
           Windows1250UndefinedBytes.end();
}

// The text is assigned only on success, so a failure leaves the caller's string as it was. The
// error may be null when no message is wanted.
bool StrictTextEncoding::decodeInto(QByteArrayView bytes, QString* text, QString* error) const {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    switch (kind_) {
    case StrictEncodingKind::Utf8: {
        // Validity is checked first, because Qt's decoder replaces malformed bytes instead of
        // stopping at them.
        const qsizetype valid = validUtf8Length(bytes);
        if (valid != n) {
            if (error)
                *error = QStringLiteral("Invalid UTF-8 byte sequence at offset %1.").arg(valid);
            return false;
        }
        *text = utf8ToString(bytes);
        return true;
    }
    case StrictEncodingKind::Utf16LittleEndian:
    case StrictEncodingKind::Utf16BigEndian: {
        if (n % 2 != 0) {
            if (error)
                *error = QStringLiteral("Truncated UTF-16 data: an odd trailing byte.");
            return false;
        }
        QString result = freshText(n / 2);
        auto* units = reinterpret_cast<char16_t*>(result.data());
        if (kind_ == StrictEncodingKind::Utf16LittleEndian)
            qFromLittleEndian<char16_t>(p, n / 2, units);
        else
            qFromBigEndian<char16_t>(p, n / 2, units);
        // The check runs on units already in the machine's byte order. The index counts units, so
        // the message doubles it to give a byte offset: unit 3 is at byte 6.
        const qsizetype bad = unpairedSurrogate(units, n / 2);
        if (bad >= 0) {
            if (error)
                *error = QStringLiteral("Unpaired UTF-16 surrogate at offset %1.").arg(bad * 2);
            return false;
        }
        *text = std::move(result);
        return true;
    }
    // Each byte is the code of its character, U+0000 to U+00FF, so this case cannot fail.
    case StrictEncodingKind::Latin1:
        *text = QString::fromLatin1(bytes);
        return true;
    case StrictEncodingKind::Windows1250: {
        QString result = freshText(n);
        auto* out = reinterpret_cast<char16_t*>(result.data());
        char16_t check = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = table_[p[i]];
            // One undefined byte anywhere leaves check non-zero. The loop still runs to the end,
            // so the position of that byte is not known afterwards.
            check |= char16_t(c == Undefined);
            out[i] = c;
        }
        if (check) {
            if (error)
                *error = QStringLiteral("Niezdefiniowany bajt cp1250.");
            return false;
        }
        *text = std::move(result);
        return true;
    }
    }
    return false;
}

QString StrictTextEncoding::decode(QByteArrayView bytes) const {
    QString text, error;
    if (!decodeInto(bytes, &text, &error))
        throw TextDecodingException(error);
    return text;
}

// Passing null for the error spares building a message that would be thrown away.
std::optional<QString> StrictTextEncoding::tryDecode(QByteArrayView bytes) const {
    QString text;
    if (!decodeInto(bytes, &text, nullptr))
        return std::nullopt;
    return text;
}

QByteArray StrictTextEncoding::encode(QStringView text) const {
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    switch (kind_) {
    case StrictEncodingKind::Utf8:
    case StrictEncodingKind::Utf16LittleEndian:
    case StrictEncodingKind::Utf16BigEndian: {
        // Checked before any conversion: toUtf8 would replace an unpaired surrogate, and the
        // UTF-16 branches would write it out unchanged.
        const qsizetype bad = unpairedSurrogate(units, n);
        if (bad >= 0)
            throw TextEncodingException(
                QStringLiteral("Cannot encode the unpaired surrogate %1.").arg(describe(units[bad])));
        if (kind_ == StrictEncodingKind::Utf8)
            return text.toUtf8();
        QByteArray bytes(n * 2, Qt::Uninitialized);
        if (kind_ == StrictEncodingKind::Utf16LittleEndian)
            qToLittleEndian<char16_t>(units, n, bytes.data());
        else
            qToBigEndian<char16_t>(units, n, bytes.data());
        return bytes;
    }
    case StrictEncodingKind::Latin1:
    case StrictEncodingKind::Windows1250: {
        QByteArray bytes(n, Qt::Uninitialized);
        // Both encodings give one byte per unit and share the ASCII range. The first unit without
        // a byte throws, so a partly filled array is not returned.
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t unit = units[i];
            if (unit < 0x80) {
                bytes[i] = char(unit);
                continue;
            }
            if (kind_ == StrictEncodingKind::Latin1) {
                if (unit <= 0xFF) {
                    bytes[i] = char(unit);
                    continue;
                }
            } else {
                const auto end = reverse_.begin() + reverseCount_;
                // Pairs compare by character first, and byte 0 is the lowest second value, so the
                // search lands on the first entry for this character if there is one. For U+20AC
                // it finds the pair with byte 0x80. Otherwise it lands on a larger character or
                // the end, hence the test that follows.
                const auto found = std::lower_bound(reverse_.begin(), end, std::make_pair(unit, uchar(0)));
                if (found != end && found->first == unit) {
                    bytes[i] = char(found->second);
                    continue;
                }
            }
            // Reached only when neither branch found a byte for the unit. A surrogate is reported
            // here as a single unit, since this loop does not join pairs.
            throw TextEncodingException(QStringLiteral("Cannot encode the character %1 in %2.")
                                            .arg(describe(unit), kind_ == StrictEncodingKind::Latin1
                                                                     ? QStringLiteral("ISO-8859-1")
                                                                     : QStringLiteral("Windows-1250")));
        }
        return bytes;
    }
    }
    return {};
}

} // namespace qb
