#pragma once

#include "core/CancellationToken.h"
#include "core/scheduling/ITimeProvider.h"
#include "network/lan/LanAddress.h"

#include <QByteArray>
#include <cstddef>
#include <optional>

namespace qb {

// What the wire helpers (LanWire, LanFilesWire) use of a connection that carries
// frames: LanConnection over TLS, or frames in memory in tests and fuzzing, so that what
// a peer sends can be decoded without a handshake. The calls behave as LanConnection's.
class ILanFramedConnection {
public:
    virtual ~ILanFramedConnection() = default;

    // Sends one frame. A limit of -1 ms means none.
    virtual void send(const QByteArray& payload, TimeSpan limit, const CancellationToken& token) = 0;
    // Sends one frame from buffer, which holds 4 bytes of room before payloadLength bytes
    // of payload.
    virtual void sendWithRoom(QByteArray& buffer, std::size_t payloadLength, TimeSpan limit,
                              const CancellationToken& token) = 0;
    // Sends the whole frames, each with its header, that fill the first length bytes of
    // frames, in one operation.
    virtual void sendFrames(const QByteArray& frames, std::size_t length, TimeSpan limit,
                            const CancellationToken& token) = 0;
    // One frame of at most maxLength bytes; nothing when the peer ended the stream
    // cleanly between frames.
    virtual std::optional<QByteArray> receive(int maxLength, TimeSpan limit,
                                              const CancellationToken& token) = 0;
    // The orderly close; never reports a failure.
    virtual void close(TimeSpan drain) = 0;
    virtual bool isClosed() const = 0;
    virtual const LanEndpoint& remote() const = 0;
};

} // namespace qb
