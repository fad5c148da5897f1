#pragma once

#include "core/CancellationToken.h"
#include "core/scheduling/ITimeProvider.h"
#include "core/sync/SyncCategory.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanError.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFetch.h"
#include "network/lan/LanPeer.h"
#include "network/lan/LanTimeouts.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class DeviceIdentity;
class ILanNetwork;
class LanConnection;
class LanDiscovery;
class LanMessage;
class LanPeerStore;
class SyncPackage;
class TransferLog;

// What one pull needs of its owner (the LAN service makes a fresh set per pull).
struct LanClientOptions {
    // The certificate presented to the server.
    std::shared_ptr<DeviceIdentity> identity;
    // Where the address that answered is remembered.
    std::shared_ptr<LanPeerStore> peers;
    // Keeps candidates to the addresses on a local link.
    std::shared_ptr<ILanNetwork> network;
    // The discovery the service runs; none: a temporary one from createDiscovery.
    std::shared_ptr<LanDiscovery> discovery;
    // A new discovery, not yet started.
    std::function<std::shared_ptr<LanDiscovery>()> createDiscovery;
    // The UDP port a temporary discovery starts on.
    int discoveryPort = 28217;
    // Called once after a temporary discovery was disposed, so the service's own
    // discovery can take the preferred port back.
    std::function<void()> temporaryClosed;
    // Sent as "name".
    QString deviceName;
    // This computer's server port, sent as "port"; 0 without a server.
    int ownPort = 0;
    LanTimeouts timeouts;
    ITimeProvider* time = nullptr;
    TransferLog* log = nullptr;
};

// Pulls the settings package of one paired computer: its stored address and the
// addresses discovery finds are dialled at the same time (at most 3 at once, each once,
// within SyncConnectTotal) over TLS pinned to the stored key, then "sync_request",
// "sync_response" and the package frame; the address that answered is remembered.
// Blocks its caller; nothing it starts outlives fetch().
class LanClient {
public:
    // One connection attempt.
    struct Dial {
        LanEndpoint endpoint;
        std::unique_ptr<LanConnection> connection;
        std::optional<LanError> error;
    };

    // What the failed attempts of one pull say, for its failure.
    class DialOutcome {
    public:
        explicit DialOutcome(std::optional<LanAddress> fallback) : fallback_(std::move(fallback)) {}
        // Keeps the first address of a PinMismatch and of a LocalNetwork failure.
        void record(const Dial& dial);
        // PinMismatch, else LocalNetwork, each with its address, else Unreachable with the
        // fallback address.
        LanSyncException toException() const;

        const std::optional<LanAddress>& fallback() const { return fallback_; }
        const std::optional<LanAddress>& pinMismatch() const { return pinMismatch_; }
        const std::optional<LanAddress>& localNetwork() const { return localNetwork_; }

    private:
        std::optional<LanAddress> fallback_;
        std::optional<LanAddress> pinMismatch_;
        std::optional<LanAddress> localNetwork_;
    };

    struct Connected {
        std::unique_ptr<LanConnection> connection;
        LanEndpoint endpoint;
    };

    // Identity, peers, network, time and log are required (an argument error naming
    // "options"); createDiscovery is needed only when discovery is none.
    explicit LanClient(LanClientOptions options);

    // LanSyncException with the reason, or OperationCanceled when token was cancelled.
    // An entry without a 32-byte key is an argument error naming "peer".
    LanFetchResult fetch(const LanPeer& peer, const QSet<SyncCategory>& want,
                         const std::function<void(LanFetchStage)>& stage, const CancellationToken& token);

    // The connect step alone: the first candidate that answers with the pinned key.
    // Fails as fetch() does (and writes the same failure line).
    Connected connect(const LanPeer& peer, const CancellationToken& token);

    // Decodes and parses a received package (PackageNewer, PackageDamaged) and zeroes the
    // bytes in every case.
    static SyncPackage parsePackage(QByteArray& bytes, const std::optional<LanAddress>& address);

private:
    LanFetchResult request(LanConnection& connection, const QSet<SyncCategory>& want,
                           const std::function<void(LanFetchStage)>& stage, const CancellationToken& token);
    LanMessage receiveMessage(LanConnection& connection, TimeSpan limit, const CancellationToken& token);
    void lookup(const LanPeer& peer, const std::function<void(const LanEndpoint&)>& found,
                const CancellationToken& token);
    void remember(const LanPeer& peer, const LanEndpoint& endpoint, const SyncPackage& package);
    void writeLog(const QString& line) const;

    LanClientOptions options_;
    LanTimeouts timeouts_;
};

} // namespace qb
