#pragma once

#include "core/Exception.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace qb {

// Bytes that the encoding cannot turn into text (an ill-formed UTF-8 sequence, an
// unpaired UTF-16 surrogate, an odd trailing byte, a byte Windows-1250 leaves undefined).
class TextDecodingException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("TextDecodingException"); }
};

// Text that the encoding cannot hold (a character outside ISO-8859-1 or Windows-1250, an
// unpaired surrogate).
class TextEncodingException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("TextEncodingException"); }
};

enum class StrictEncodingKind {
    Utf8 = 0,
    Utf16LittleEndian = 1,
    Utf16BigEndian = 2,
    Latin1 = 3,
    Windows1250 = 4
};

// One of the five byte encodings behind the program's encoding names, strict in both
// directions: invalid data fails instead of turning into replacement characters (Qt's
// decoders substitute silently, which would let a save write U+FFFD over the original
// bytes). None of them writes a byte-order mark. The instances are created once per
// process and never change, so any thread may use them.
class StrictTextEncoding {
public:
    static const StrictTextEncoding& utf8();
    static const StrictTextEncoding& utf16LittleEndian();
    static const StrictTextEncoding& utf16BigEndian();
    static const StrictTextEncoding& latin1();
    // Built on first use, once even when several threads ask at the same time.
    static const StrictTextEncoding& windows1250();

    // The five bytes Windows-1250 leaves undefined.
    static constexpr std::array<uchar, 5> Windows1250UndefinedBytes{0x81, 0x83, 0x88, 0x90, 0x98};
    static bool isWindows1250Undefined(uchar byte);

    StrictEncodingKind kind() const { return kind_; }
    // Raises TextDecodingException on invalid data.
    QString decode(QByteArrayView bytes) const;
    // The same without an exception: none on invalid data.
    std::optional<QString> tryDecode(QByteArrayView bytes) const;
    // Raises TextEncodingException on text the encoding cannot hold.
    QByteArray encode(QStringView text) const;

    // The length of the valid UTF-8 sequence at the start of bytes (1 to 4), or 0 when
    // the bytes do not begin with one (a cut, overlong, surrogate or too large form).
    static int utf8SequenceLength(const uchar* bytes, qsizetype available);
    // The length of the longest valid UTF-8 prefix of the bytes.
    static qsizetype validUtf8Length(QByteArrayView bytes);
    // UTF-8 to text keeping a leading byte-order mark as U+FEFF; invalid sequences become
    // U+FFFD.
    static QString utf8ToString(QByteArrayView bytes);

private:
    explicit StrictTextEncoding(StrictEncodingKind kind);

    bool decodeInto(QByteArrayView bytes, QString* text, QString* error) const;

    StrictEncodingKind kind_;
    // Windows-1250 only: the character of every byte, 0xFFFF for the undefined ones, and
    // the bytes 0x80..0xFF sorted by their character for encoding.
    std::array<char16_t, 256> table_{};
    std::array<std::pair<char16_t, uchar>, 128> reverse_{};
    int reverseCount_ = 0;
};

} // namespace qb
