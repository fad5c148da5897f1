#pragma once

#include "network/lan/LanAddress.h"
#include "network/lan/LanServerContext.h"

#include <QList>
#include <memory>
#include <optional>

namespace qb {

// The listening side of QBLAN/1. It listens on the first free protocol port, admits only
// clients on a local link and within the connection limits (8 in all, 2 per address) and
// does so before any TLS work, so the accept loop never waits on a client. Each admitted
// connection gets its own thread: the TLS handshake with this computer's identity, the
// greeting, and the one request that follows, handed to the pairing window, the settings
// export or the file server, all within 20 s of unauthenticated time (10 s per step).
// Everything else is refused with a wire error code before the connection closes. When
// all 8 places are taken, the oldest connection whose client has not authenticated yet
// (shown a paired key, or been handed to the pairing window) is dropped, with a log line,
// to make room: clients that stall their handshakes cannot keep paired computers out.
class LanServer {
public:
    struct State;

    // A running server on the first port of ports that can be bound on bindAddress
    // (reduced to IPv4). Ports in use or refused for lack of permission are skipped; when
    // none is left the failure is LanSyncException PortsBusy; any other bind failure is a
    // SocketException at once. A missing bind address or context is an argument error
    // naming "bindAddress" or "context"; a context without its services names the member.
    static std::unique_ptr<LanServer> start(const std::optional<LanAddress>& bindAddress,
                                            const QList<int>& ports,
                                            std::shared_ptr<const LanServerContext> context);
    ~LanServer();
    LanServer(const LanServer&) = delete;
    LanServer& operator=(const LanServer&) = delete;

    int port() const;
    // Connections admitted and not yet ended.
    int openConnections() const;
    // Stops accepting, cancels every connection and waits for them at most StopWait;
    // only the first call does anything. Never throws.
    void dispose();

private:
    explicit LanServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace qb
