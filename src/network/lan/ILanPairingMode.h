#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanInterface.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class IPairingSession;
class LanConnection;
class LanDiscovery;
class LanMessage;
class PairingCompletion;
struct LanDiscoveredDevice;
struct LanPairingModeOptions;

// The open pairing window: what the server hands an incoming "pair_hello" to, and what the
// pairing dialog shows and drives (the computers discovery hears, the attempts, the running
// session, dialing a computer, closing).
class ILanPairingMode {
public:
    virtual ~ILanPairingMode() = default;

    // True once the window is closed or aborted.
    virtual bool isClosed() const = 0;
    // Serves one "pair_hello" on an authenticated connection, which belongs to the window
    // from now on; returns when the pairing that follows has ended or token is cancelled.
    // The window applies its own limits and refusals.
    virtual void handleIncoming(const std::shared_ptr<LanConnection>& connection, const LanMessage& hello,
                                const CancellationToken& token) = 0;

    // The device list, the interfaces, the running session or the counters changed; on
    // the thread that made the change. Returns an id for disconnectChanged.
    virtual int connectChanged(std::function<void()> handler) = 0;
    virtual void disconnectChanged(int id) = 0;
    // An incoming request started a responder session; on the server's thread.
    virtual int
    connectIncomingSession(std::function<void(const std::shared_ptr<IPairingSession>&)> handler) = 0;
    virtual void disconnectIncomingSession(int id) = 0;

    // Discovery's current list; empty without discovery.
    virtual QList<LanDiscoveredDevice> devices() const = 0;
    // Failed attempts in this window, 0 to 3.
    virtual int failedAttempts() const = 0;
    virtual std::shared_ptr<IPairingSession> active() const = 0;
    virtual const LanPairingModeOptions& options() const = 0;
    virtual QList<LanInterface> interfaces() const = 0;
    virtual std::shared_ptr<LanDiscovery> discovery() const = 0;
    // Asks discovery for a fresh search and re-reads the interfaces in the background.
    virtual void refresh() = 0;
    // Dials a computer: LanSyncException OffLink, TooManyAttempts or Busy with the address,
    // argument errors, ObjectDisposedException once closed.
    virtual std::shared_ptr<IPairingSession> connect(const std::optional<LanEndpoint>& endpoint) = 0;
    // Closes the window: the running session is cancelled (then aborted), and the service
    // leaves pairing mode. Blocks until closed; a second call returns the same signal,
    // which may still be running on the first caller's thread.
    virtual std::shared_ptr<PairingCompletion> dispose() = 0;
};

} // namespace qb
