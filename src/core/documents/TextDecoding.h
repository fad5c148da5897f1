#pragma once

#include "core/documents/StrictTextEncoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace qb {

// A decoded text and the name of the encoding it was read in.
struct DecodedText {
    QString text;
    QString encoding;
    bool operator==(const DecodedText&) const = default;
};

// Names the encoding of bytes among the program's nine (compared exactly, case
// included), decodes strictly and encodes with the byte-order mark the name asks for.
// Detection tries a fixed order of candidates (the byte-order mark's, UTF-8, UTF-16 when
// the zero bytes say so, Windows-1250, ISO-8859-1) and takes the first that decodes
// without a failure and looks like text. Only immutable process-wide state.
class TextDecoding {
public:
    // The nine names.
    static const QStringList& encodingNames();
    static bool isKnownEncoding(const QString& encoding);

    static std::optional<QString> encodingFromBom(QByteArrayView bytes);
    // Decodes all of data by the first candidate that passes; when none does, UTF-8 with
    // replacement characters, named "utf-8" (tryDecode under that name then answers none,
    // which is how callers tell such a lossy reading).
    static DecodedText decode(QByteArrayView data);
    // The encoding of a sample of a file; when isComplete is false the sample may end
    // inside a character, which is then left out.
    static std::optional<QString> detectSampleEncoding(QByteArrayView sample, bool isComplete);
    // None for data the named encoding rejects and for a name outside the nine.
    static std::optional<QString> tryDecode(QByteArrayView data, const QString& encoding);
    // Raises TextDecodingException for rejected data and ArgumentException ("Nieznane
    // kodowanie: " + name) for a name outside the nine.
    static QString decodeStrict(QByteArrayView data, const QString& encoding);
    // The preamble of the name followed by the text's bytes; raises TextEncodingException
    // for text the encoding cannot hold.
    static QByteArray encode(QStringView text, const QString& encoding);
    static QByteArray preambleFor(const QString& encoding);
    // The strict encoding behind a name; UTF-8 for names outside the nine.
    static const StrictTextEncoding& encodingFor(const QString& encoding);

    // The names detection tries for data, in order.
    static QStringList candidatesFor(QByteArrayView data);
    // Cuts a UTF-8 sequence that the end of bytes interrupts.
    static QByteArrayView trimIncompleteTail(QByteArrayView bytes);
    // For the four byte-order-specific UTF-16 names: cuts an odd byte and a leading
    // surrogate at the end.
    static QByteArrayView trimIncompleteUtf16Pair(QByteArrayView bytes, const QString& encoding);
};

} // namespace qb
