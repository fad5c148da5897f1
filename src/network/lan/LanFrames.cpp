/*
 * Turns payloads into length-prefixed frames on a blocking byte stream and back again. Both write
 * paths encode the length with putHeader, send header and payload in a single stream write and
 * then flush. read collects the header, has checkHeader judge the length against the caller's
 * limit and only then allocates room for the payload. Nothing is remembered between calls, so
 * callers must keep two operations in the same direction from overlapping on one stream.
 */
#include "network/lan/LanFrames.h"

#include "core/Exception.h"
#include "network/RemoteExceptions.h"
#include "network/lan/LanExceptions.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qb {

// Expects four readable bytes. Each is widened to 32 bits before its shift, so a first byte of
// 0x80 or more cannot run into the sign bit of an int. The bytes 00 00 01 02 give 256 + 2 = 258.
std::uint32_t LanFrames::checkHeader(const unsigned char* header, int maxLength) {
    const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                 (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // maxLength must already be known to be positive: cast to unsigned, -1 would become 4294967295
    // and admit every length. read ensures this by calling checkMaxLength first.
    if (length == 0 || length > std::uint32_t(maxLength)) {
        throw LanProtocolException(QStringLiteral("Niedozwolona długość ramki: %1 B (limit %2 B).")
                                       .arg(QString::number(length), QString::number(maxLength)));
    }
    return length;
}

void LanFrames::checkMaxLength(int maxLength) {
    if (maxLength < 1)
        throw ArgumentOutOfRangeException(QStringLiteral("maxLength"), QString::number(maxLength),
                                          QStringLiteral("The frame limit must be at least 1."));
}

EndOfStreamException LanFrames::truncatedHeader(std::size_t have) {
    return EndOfStreamException(
        QStringLiteral("Połączenie urwało się w nagłówku ramki (%1 z %2 B).").arg(have).arg(headerSize));
}

// Each cast keeps the low eight bits, so 258 is stored as 00 00 01 02, the form checkHeader reads.
void LanFrames::putHeader(unsigned char* header, std::uint32_t length) {
    header[0] = static_cast<unsigned char>(length >> 24);
    header[1] = static_cast<unsigned char>(length >> 16);
    header[2] = static_cast<unsigned char>(length >> 8);
    header[3] = static_cast<unsigned char>(length);
}

void LanFrames::write(ILanByteStream* stream, const QByteArray& payload, const CancellationToken& token) {
    if (!stream)
        throw ArgumentNullException(QStringLiteral("stream"));
    if (payload.isEmpty())
        throw ArgumentException(QStringLiteral("payload"),
                                QStringLiteral("Ramka QBLAN/1 nie może być pusta."));
    // The length field has 32 bits; a larger size would be cut by the cast below and announce the
    // wrong frame length.
    if (quint64(payload.size()) > 0xFFFFFFFFull)
        throw ArgumentException(QStringLiteral("payload"), QStringLiteral("Ramka QBLAN/1 jest za duża."));
    const std::size_t total = std::size_t(payload.size()) + headerSize;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[total]);
    // Declared after buffer and so destroyed before it, which means the bytes are wiped while the
    // memory is still owned, even when write or flush throws. OPENSSL_cleanse is used because a
    // compiler may drop a plain memset on memory about to be freed.
    struct Wipe {
        unsigned char* data;
        std::size_t size;
        ~Wipe() { OPENSSL_cleanse(data, size); }
    } wipe{buffer.get(), total};
    putHeader(buffer.get(), std::uint32_t(payload.size()));
    std::memcpy(buffer.get() + headerSize, payload.constData(), std::size_t(payload.size()));
    stream->write(reinterpret_cast<const char*>(buffer.get()), total, token);
    stream->flush(token);
}

void LanFrames::writeWithRoom(ILanByteStream* stream, QByteArray& buffer, std::size_t payloadLength,
                              const CancellationToken& token) {
    if (!stream)
        throw ArgumentNullException(QStringLiteral("stream"));
    if (payloadLength == 0)
        throw ArgumentException(QStringLiteral("payload"),
                                QStringLiteral("Ramka QBLAN/1 nie może być pusta."));
    // The length limit is tested first, so on 64-bit systems the addition cannot wrap. The buffer
    // may be larger than the frame: with 1000 payload bytes only the first 1004 bytes are sent.
    if (payloadLength > 0xFFFFFFFFull || std::size_t(buffer.size()) < payloadLength + headerSize)
        throw ArgumentOutOfRangeException(QStringLiteral("payloadLength"), QString::number(payloadLength),
                                          QStringLiteral("The buffer is smaller than the frame."));
    // The non-const data() detaches a shared QByteArray, so other holders of the same data do not
    // see the header appear.
    putHeader(reinterpret_cast<unsigned char*>(buffer.data()), std::uint32_t(payloadLength));
    stream->write(buffer.constData(), payloadLength + headerSize, token);
    stream->flush(token);
}

std::optional<QByteArray> LanFrames::read(ILanByteStream* stream, int maxLength,
                                          const CancellationToken& token) {
    if (!stream)
        throw ArgumentNullException(QStringLiteral("stream"));
    checkMaxLength(maxLength);
    unsigned char header[headerSize];
    std::size_t have = 0;
    // readSome may deliver less than asked, so the header can arrive in up to four pieces.
    while (have < headerSize) {
        const std::size_t got =
            stream->readSome(reinterpret_cast<char*>(header) + have, headerSize - have, token);
        if (got == 0)
            break;
        have += got;
    }
    // Ending before the first header byte is a normal close between frames; ending after one to
    // three bytes is a truncated frame and throws.
    if (have == 0)
        return std::nullopt;
    if (have < headerSize)
        throw truncatedHeader(have);
    const std::uint32_t length = checkHeader(header, maxLength);
    // The bytes can stay uninitialized because the array is returned only after all of them have
    // been filled.
    QByteArray payload(qsizetype(std::min<std::size_t>(length, firstPayloadStep)), Qt::Uninitialized);
    std::size_t filled = 0;
    while (filled < length) {
        // Grows only when the buffer is full. A 600 KiB frame uses 256, then 512, then 600 KiB;
        // the cap at length means nothing is trimmed at the end and no byte of the next frame is
        // consumed.
        if (filled == std::size_t(payload.size()))
            payload.resize(qsizetype(std::min<std::size_t>(length, filled * 2)));
        const std::size_t got =
            stream->readSome(payload.data() + filled, std::size_t(payload.size()) - filled, token);
        if (got == 0)
            throw EndOfStreamException(QStringLiteral("The stream ended inside a frame."));
        filled += got;
    }
    return payload;
}

} // namespace qb
