/*
 * Ties encoding names to strict decoders, encoders and byte-order marks, and chooses a name for
 * bytes of unknown encoding. For that choice candidatesFor lists names in order of preference,
 * tryDecode attempts each, and the first result that TextDetection accepts as text wins. decode
 * does this for whole data and detectSampleEncoding for a sample that may end in the middle of a
 * character. Known names go through decodeStrict when reading, and through preambleFor and
 * encodingFor when writing.
 */
#include "core/documents/TextDecoding.h"

#include "core/documents/TextDetection.h"

namespace qb {

namespace {

// Names are compared exactly, case included. TextCodec::forName spells out the single-byte and
// UTF-16 ones again, so a change here has to be made there too.
const QString Utf8 = QStringLiteral("utf-8");
const QString Utf8Sig = QStringLiteral("utf-8-sig");
const QString Utf16 = QStringLiteral("utf-16");
const QString Utf16Le = QStringLiteral("utf-16-le");
const QString Utf16Be = QStringLiteral("utf-16-be");
const QString Utf16LeSig = QStringLiteral("utf-16-le-sig");
const QString Utf16BeSig = QStringLiteral("utf-16-be-sig");
const QString Latin1 = QStringLiteral("latin-1");
const QString Cp1250 = QStringLiteral("cp1250");

bool beginsWith(QByteArrayView data, std::initializer_list<uchar> mark) {
    if (data.size() < qsizetype(mark.size()))
        return false;
    qsizetype i = 0;
    for (const uchar byte : mark)
        if (uchar(data[i++]) != byte)
            return false;
    return true;
}

} // namespace

const QStringList& TextDecoding::encodingNames() {
    static const QStringList names{Utf8,       Utf8Sig,    Utf16,  Utf16Le, Utf16Be,
                                   Utf16LeSig, Utf16BeSig, Latin1, Cp1250};
    return names;
}

bool TextDecoding::isKnownEncoding(const QString& encoding) {
    return encodingNames().contains(encoding, Qt::CaseSensitive);
}

// Answers with the names ending in -sig, so that decodeStrict drops the mark from the text and
// encode writes it back.
std::optional<QString> TextDecoding::encodingFromBom(QByteArrayView bytes) {
    if (beginsWith(bytes, {0xEF, 0xBB, 0xBF}))
        return Utf8Sig;
    if (beginsWith(bytes, {0xFF, 0xFE}))
        return Utf16LeSig;
    if (beginsWith(bytes, {0xFE, 0xFF}))
        return Utf16BeSig;
    return std::nullopt;
}

// Order decides the result. UTF-8 comes before the single-byte encodings because those accept
// nearly any bytes and would hide it. cp1250 refuses five byte values, which leaves latin-1 for
// data that holds them. A mark only puts its encoding first; the others are still tried if that
// one fails.
QStringList TextDecoding::candidatesFor(QByteArrayView data) {
    QStringList candidates;
    if (const auto fromMark = encodingFromBom(data))
        candidates.append(*fromMark);
    candidates.append(Utf8);
    bool bigEndian = false;
    if (TextDetection::looksLikeUtf16(data, &bigEndian))
        candidates.append(bigEndian ? Utf16Be : Utf16Le);
    candidates.append(Cp1250);
    candidates.append(Latin1);
    return candidates;
}

DecodedText TextDecoding::decode(QByteArrayView data) {
    for (const QString& name : candidatesFor(data)) {
        const auto text = tryDecode(data, name);
        if (text && TextDetection::looksLikeText(*text))
            return {*text, name};
    }
    // When no candidate fits, the data is still shown as UTF-8 with U+FFFD for invalid sequences,
    // so the returned text may not encode back to the same bytes.
    return {StrictTextEncoding::utf8ToString(data), Utf8};
}

std::optional<QString> TextDecoding::detectSampleEncoding(QByteArrayView sample, bool isComplete) {
    if (sample.isEmpty())
        return Utf8;
    QByteArrayView copy = sample;
    // A sample cut from a longer file may split its last character, which would make strict UTF-8
    // fail. Complete data is left whole, so a broken end there counts as invalid.
    if (!isComplete)
        copy = trimIncompleteTail(copy);
    for (const QString& name : candidatesFor(copy)) {
        // The tail trim judges bytes as UTF-8 and may leave UTF-16 data with an odd length; this
        // step makes it even again. It depends on the candidate, so it runs once per name.
        const QByteArrayView data = isComplete ? copy : trimIncompleteUtf16Pair(copy, name);
        const auto text = tryDecode(data, name);
        if (text && TextDetection::looksLikeText(*text))
            return name;
    }
    return std::nullopt;
}

// Steps back over continuation bytes to the lead byte and compares the bytes present with the
// bytes it calls for. An end of E2 82 has 2 of 3 and both are dropped; E2 82 AC is kept. Three
// steps are enough, since a lead byte four from the end has all it can need.
QByteArrayView TextDecoding::trimIncompleteTail(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const uchar byte = uchar(bytes[n - back]);
        if (byte >= 0x80 && byte <= 0xBF)
            continue;
        if (byte >= 0xC0) {
            const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            if (back < needed)
                return bytes.first(n - back);
        }
        break;
    }
    return bytes;
}

QByteArrayView TextDecoding::trimIncompleteUtf16Pair(QByteArrayView bytes, const QString& encoding) {
    const bool little = encoding == Utf16Le || encoding == Utf16LeSig;
    const bool big = encoding == Utf16Be || encoding == Utf16BeSig;
    if (!little && !big)
        return bytes;
    qsizetype n = bytes.size() & ~qsizetype(1);
    if (n >= 2) {
        // The high byte of the last unit is stored last in little-endian and first in big-endian.
        // From D8 to DB it marks a high surrogate whose partner was cut off, so 3D D8 at a
        // little-endian end is dropped.
        const uchar high = uchar(little ? bytes[n - 1] : bytes[n - 2]);
        if (high >= 0xD8 && high <= 0xDB)
            n -= 2;
    }
    return bytes.first(n);
}

// The -sig names accept data without a mark as well.
QString TextDecoding::decodeStrict(QByteArrayView data, const QString& encoding) {
    if (encoding == Utf8)
        return StrictTextEncoding::utf8().decode(data);
    if (encoding == Utf8Sig)
        return StrictTextEncoding::utf8().decode(
            data.size() > 2 && beginsWith(data, {0xEF, 0xBB, 0xBF}) ? data.sliced(3) : data);
    // Here the mark chooses the byte order, and data without one is read as little-endian.
    if (encoding == Utf16) {
        if (beginsWith(data, {0xFE, 0xFF}))
            return StrictTextEncoding::utf16BigEndian().decode(data.sliced(2));
        if (beginsWith(data, {0xFF, 0xFE}))
            return StrictTextEncoding::utf16LittleEndian().decode(data.sliced(2));
        return StrictTextEncoding::utf16LittleEndian().decode(data);
    }
    if (encoding == Utf16Le)
        return StrictTextEncoding::utf16LittleEndian().decode(data);
    if (encoding == Utf16Be)
        return StrictTextEncoding::utf16BigEndian().decode(data);
    if (encoding == Utf16LeSig)
        return StrictTextEncoding::utf16LittleEndian().decode(beginsWith(data, {0xFF, 0xFE}) ? data.sliced(2)
                                                                                             : data);
    if (encoding == Utf16BeSig)
        return StrictTextEncoding::utf16BigEndian().decode(beginsWith(data, {0xFE, 0xFF}) ? data.sliced(2)
                                                                                          : data);
    if (encoding == Latin1)
        return StrictTextEncoding::latin1().decode(data);
    if (encoding == Cp1250)
        return StrictTextEncoding::windows1250().decode(data);
    throw ArgumentException(QStringLiteral("encoding"), QStringLiteral("Nieznane kodowanie: ") + encoding);
}

std::optional<QString> TextDecoding::tryDecode(QByteArrayView data, const QString& encoding) {
    // decodeStrict reports an unknown name with ArgumentException, which the handler below does
    // not name, so the name is checked first.
    if (!isKnownEncoding(encoding))
        return std::nullopt;
    try {
        return decodeStrict(data, encoding);
    } catch (const TextDecodingException&) {
        return std::nullopt;
    }
}

// Plain utf-16 gets the little-endian mark, in line with the encoder that encodingFor returns for
// it. The size of the result is also the preamble length of a TextCodec.
QByteArray TextDecoding::preambleFor(const QString& encoding) {
    if (encoding == Utf8Sig)
        return QByteArray("\xEF\xBB\xBF", 3);
    if (encoding == Utf16 || encoding == Utf16LeSig)
        return QByteArray("\xFF\xFE", 2);
    if (encoding == Utf16BeSig)
        return QByteArray("\xFE\xFF", 2);
    return {};
}

// Unlike decodeStrict, an unknown name does not fail here but gives UTF-8.
const StrictTextEncoding& TextDecoding::encodingFor(const QString& encoding) {
    if (encoding == Utf16 || encoding == Utf16Le || encoding == Utf16LeSig)
        return StrictTextEncoding::utf16LittleEndian();
    if (encoding == Utf16Be || encoding == Utf16BeSig)
        return StrictTextEncoding::utf16BigEndian();
    if (encoding == Latin1)
        return StrictTextEncoding::latin1();
    if (encoding == Cp1250)
        return StrictTextEncoding::windows1250();
    return StrictTextEncoding::utf8();
}

// The encoders write no mark themselves, so it is put in front here: "A" in utf-16 becomes FF FE
// 41 00.
QByteArray TextDecoding::encode(QStringView text, const QString& encoding) {
    QByteArray bytes = preambleFor(encoding);
    bytes += encodingFor(encoding).encode(text);
    return bytes;
}

} // namespace qb
