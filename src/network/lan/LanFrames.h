#pragma once

#include "core/CancellationToken.h"
#include "network/RemoteExceptions.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qb {

// The byte stream frames travel on: the TLS connection, or memory in tests and fuzzing.
// Calls block until done; a failure is the stream's own error.
class ILanByteStream {
public:
    virtual ~ILanByteStream() = default;
    // Reads at least one and at most size bytes; 0 only at the end of the stream.
    virtual std::size_t readSome(char* data, std::size_t size, const CancellationToken& token) = 0;
    // Writes every byte with one write of the underlying stream.
    virtual void write(const char* data, std::size_t size, const CancellationToken& token) = 0;
    virtual void flush(const CancellationToken& token) = 0;
};

// A frame is a 4-byte big-endian length (never 0) and that many payload bytes. The
// reader decides the largest length it takes; the writer has no limit. A frame always
// leaves in one write, so it is never split by this layer.
class LanFrames {
public:
    static constexpr int headerSize = 4;

    // Copies the payload behind its header into one buffer, writes and flushes it, and
    // wipes the buffer however the write ends: payloads may carry secrets. An empty
    // payload is an argument error naming "payload".
    static void write(ILanByteStream* stream, const QByteArray& payload, const CancellationToken& token);
    // For bulk data: buffer holds headerSize bytes of room and then payloadLength bytes of
    // payload; the header is put into the room and everything goes in one write without a
    // copy. The buffer is not wiped.
    static void writeWithRoom(ILanByteStream* stream, QByteArray& buffer, std::size_t payloadLength,
                              const CancellationToken& token);
    // One frame of at most maxLength bytes; nothing when the stream ended cleanly before
    // the first header byte. A stream that ends inside the frame is an IoException; a
    // length of 0 or above maxLength a LanProtocolException.
    static std::optional<QByteArray> read(ILanByteStream* stream, int maxLength,
                                          const CancellationToken& token);

    // The length of a complete header, checked against maxLength.
    static std::uint32_t checkHeader(const unsigned char* header, int maxLength);
    // The reader's own argument check: maxLength must be at least 1.
    static void checkMaxLength(int maxLength);
    // The failure of a stream that ended after have (1 to 3) header bytes.
    static EndOfStreamException truncatedHeader(std::size_t have);
    // A payload buffer starts at this size at most and doubles as bytes arrive, so a
    // peer that announces a large frame and sends little cannot make the reader hold
    // memory it never fills.
    static constexpr std::size_t firstPayloadStep = 256 * 1024;
    static void putHeader(unsigned char* header, std::uint32_t length);
};

} // namespace qb
