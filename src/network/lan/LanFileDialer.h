#pragma once

#include "core/scheduling/ITimeProvider.h"
#include "network/lan/ILanFileRequests.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanPeer.h"
#include "network/lan/LanTimeouts.h"

#include <functional>
#include <memory>

namespace qb {

class DeviceIdentity;
class LanPeerSlots;
class LanPeerStore;
class TransferLog;

// File requests to paired computers without the rest of the service: the computer is
// reached at the address and port its entry remembers, over TLS pinned to its key, at
// most two connections at once per computer; the greeting must offer a common version.
// The connect step can be replaced (discovery lookups, several candidates); the one given
// here tries the stored address alone. The address that answered is remembered. Requests
// are tracked, so dispose() cancels them and waits for them at most StopWait.
class LanFileDialer final : public ILanFileRequests {
public:
    using Connect =
        std::function<std::unique_ptr<LanConnection>(const LanPeer& peer, const CancellationToken& token)>;

    struct Options {
        std::shared_ptr<DeviceIdentity> identity;
        std::shared_ptr<LanPeerStore> peers;
        LanTimeouts timeouts;
        ITimeProvider* time = nullptr;
        // Shared with whatever else dials the same computers; a fresh one when none.
        std::shared_ptr<LanPeerSlots> slots;
        // None: the stored address with the per-candidate connect limit.
        Connect connect;
        std::shared_ptr<TransferLog> log;
    };

    explicit LanFileDialer(Options options);
    ~LanFileDialer() override;

    void fileRequest(const QString& key, const Request& request, const CancellationToken& token) override;
    std::shared_ptr<TransferLog> transferLog() const override { return options_.log; }

    // Cancels every request and waits for them at most StopWait; later requests fail
    // with Interrupted.
    void dispose();

    // Connects to the peer's stored address and port, pinned to its key.
    static std::unique_ptr<LanConnection> connectStored(const LanPeer& peer,
                                                        const std::shared_ptr<DeviceIdentity>& identity,
                                                        const LanTimeouts& timeouts, ITimeProvider* time,
                                                        const CancellationToken& token);

private:
    struct Tracker;
    // The next request tries the address that answered first.
    void remember(const LanPeer& peer, const LanEndpoint& used);
    Options options_;
    std::shared_ptr<Tracker> tracker_;
};

} // namespace qb
