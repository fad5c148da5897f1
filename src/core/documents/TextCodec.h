#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>
#include <memory>

namespace qb {

class StrictTextEncoding;

enum class TextCodecKind { SingleByte = 0, Utf8 = 1, Utf16LittleEndian = 2, Utf16BigEndian = 3 };

// How the bytes of a document form characters under one of the program's encoding
// names, answered from local reads: the length of the character at a position, whether a
// position starts one, where the line feeds are, and decoding and encoding of a stretch.
// The large-text layout, the line index and the search work through it without ever
// decoding a file as a whole. Decoding here never fails (invalid bytes become U+FFFD),
// unlike the strict decoding that names an encoding. Immutable; any thread may use it.
class TextCodec {
public:
    // The codec of a name, compared exactly; names outside the table read as UTF-8.
    static std::shared_ptr<const TextCodec> forName(const QString& encodingName);

    const QString& name() const { return name_; }
    TextCodecKind codecKind() const { return kind_; }
    bool isUtf16() const {
        return kind_ == TextCodecKind::Utf16LittleEndian || kind_ == TextCodecKind::Utf16BigEndian;
    }
    // Bytes per code unit: 2 for UTF-16, else 1. A line feed is one unit.
    int unitSize() const { return isUtf16() ? 2 : 1; }
    // The length of the byte-order mark the name carries.
    int preambleLength() const { return preambleLength_; }

    // The text's bytes without a byte-order mark; raises TextEncodingException for text
    // the encoding cannot hold.
    QByteArray encode(QStringView text) const;
    QString decode(QByteArrayView bytes) const;
    // Decodes into characters (room for bytes.size() + 1) and records in offsets (room
    // for bytes.size() + 2) the offset of the first byte of each character's encoded
    // form, then the byte count after the last. Returns the number of characters.
    qsizetype decode(QByteArrayView bytes, char16_t* characters, qint32* offsets) const;

    // The byte length of the character at the start of bytes (0 for no bytes).
    int charLength(QByteArrayView bytes) const;
    // Whether a character starts at position of bytes that lie at documentOffset.
    bool isBoundary(QByteArrayView bytes, qsizetype position, qint64 documentOffset) const;

    // Line feeds as whole units at unit positions of the bytes (a trailing odd byte of
    // UTF-16 is ignored); positions are byte positions of the unit.
    qsizetype indexOfLineFeed(QByteArrayView bytes) const;
    qsizetype lastIndexOfLineFeed(QByteArrayView bytes) const;
    qint64 countLineFeeds(QByteArrayView bytes) const;
    bool isCarriageReturnAt(QByteArrayView bytes, qsizetype position) const;
    bool isLineFeedAt(QByteArrayView bytes, qsizetype position) const;
    // The 16-bit unit at position in the codec's byte order.
    quint16 unit(QByteArrayView bytes, qsizetype position) const;

    // Counts the byte value in bytes, vectorised where the processor allows.
    static qint64 countByte(const char* bytes, qsizetype length, char value);
    // Counts the 16-bit unit at the even positions of bytes (bytes as stored: the unit
    // 0x000A little-endian is 0x0A 0x00).
    static qint64 countUnit(const char* bytes, qsizetype length, uchar first, uchar second);

    TextCodec(const QString& name, TextCodecKind kind, int preambleLength);

private:
    // Writes the character of the bytes measured by charLength; returns the units written.
    int decodeCharacter(const uchar* bytes, int length, char16_t* out) const;

    QString name_;
    TextCodecKind kind_;
    int preambleLength_;
    const StrictTextEncoding* encoding_;
    std::array<char16_t, 256> table_{};
};

} // namespace qb
