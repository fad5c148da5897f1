#pragma once

#include "core/CancellationToken.h"
#include "core/scheduling/ITimeProvider.h"
#include "network/lan/ILanFramedConnection.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanTls.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class DeviceIdentity;

// One mutually authenticated TLS connection between two instances, carrying frames.
// The peer is known by its key fingerprint as checked after the handshake. Every
// operation blocks its caller (never call it on a LAN I/O thread) and runs under its
// own time limit on the time provider and the caller's token, told apart: the caller's
// cancellation stays OperationCanceled, the limit is LanError::Timeout. The first failed
// send or receive disposes the connection before its error leaves; later operations
// fail at once with Interrupted. One send and one receive may overlap; two sends or two
// receives must not.
class LanConnection final : public ILanFramedConnection {
public:
    struct Impl;

    // The client side: TCP to target (IPv4, or IPv4-mapped IPv6) within connectLimit,
    // then the handshake within handshakeLimit; the server's fingerprint must satisfy
    // acceptPeer, or the connect fails with PinMismatch.
    static std::unique_ptr<LanConnection>
    connect(const std::optional<LanEndpoint>& target, const std::shared_ptr<DeviceIdentity>& identity,
            LanPeerPredicate acceptPeer, bool localNetwork, TimeSpan connectLimit, TimeSpan handshakeLimit,
            const CancellationToken& token, ITimeProvider* time = nullptr);
    // The server side over a socket a listener accepted (the descriptor is taken over
    // in every case); a client without an acceptable certificate is BadRequest.
    static std::unique_ptr<LanConnection> accept(int acceptedSocket,
                                                 const std::shared_ptr<DeviceIdentity>& identity,
                                                 TimeSpan handshakeLimit, const CancellationToken& token,
                                                 ITimeProvider* time = nullptr);
    ~LanConnection() override;
    LanConnection(const LanConnection&) = delete;
    LanConnection& operator=(const LanConnection&) = delete;

    // Sends one frame. A limit of -1 ms means none.
    void send(const QByteArray& payload, TimeSpan limit, const CancellationToken& token) override;
    // Sends one frame from buffer, which holds 4 bytes of room before payloadLength bytes
    // of payload; for bulk data, without a copy or a wipe.
    void sendWithRoom(QByteArray& buffer, std::size_t payloadLength, TimeSpan limit,
                      const CancellationToken& token) override;
    // Sends frames laid out by the caller (headers included) in one hand-over to the I/O
    // threads; for bulk data, several frames at a time.
    void sendFrames(const QByteArray& frames, std::size_t length, TimeSpan limit,
                    const CancellationToken& token) override;
    // One frame of at most maxLength bytes; nothing when the peer ended the stream
    // cleanly between frames (the connection stays open).
    std::optional<QByteArray> receive(int maxLength, TimeSpan limit, const CancellationToken& token) override;
    // The orderly close: TLS close notification, half-close and drain of what the peer
    // still sends, all within drain; never reports a failure.
    void close(TimeSpan drain) override;
    // The hard close; releases the socket once.
    void dispose();

    bool isClosed() const override;
    const QByteArray& peerKey() const { return peerKey_; }
    const LanEndpoint& remote() const override { return remote_; }
    LanTlsVersion protocol() const { return protocol_; }

private:
    LanConnection(std::shared_ptr<Impl> impl, QByteArray peerKey, LanEndpoint remote, LanTlsVersion protocol);
    template <class Operation>
    auto run(Operation&& operation, TimeSpan limit, const CancellationToken& token);

    std::shared_ptr<Impl> impl_;
    QByteArray peerKey_;
    LanEndpoint remote_;
    LanTlsVersion protocol_;
};

} // namespace qb
