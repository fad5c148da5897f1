#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanCompletion.h"

#include <QByteArray>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qb {

class DeviceIdentity;
class LanDiscovery;
class LanExport;
class LanFileDialer;
class LanPairingMode;
class LanPeerSlots;
class LanPeerStore;
class LanServer;

// Everything of the LAN service that exists only while it runs: the sync key, the
// identity and the pairing store, the server, discovery and pairing window, and the
// operations (pulls, file requests) a stop waits for.
struct LanServiceRuntime {
    LanServiceRuntime();
    ~LanServiceRuntime();

    std::mutex mutex; // the key and the tracked operations
    QByteArray key;
    std::vector<LanCompletionPtr> tracked;

    std::atomic<std::shared_ptr<LanServer>> server;
    std::atomic<std::shared_ptr<LanDiscovery>> discovery;
    std::atomic<std::shared_ptr<LanPairingMode>> pairing;
    std::shared_ptr<LanPeerStore> store;
    std::shared_ptr<DeviceIdentity> identity;
    QByteArray ownFingerprint;
    std::shared_ptr<LanExport> exporter;
    // Reaches paired computers for their files.
    std::shared_ptr<LanFileDialer> files;
    // The places per paired computer that file requests and pulls share.
    std::shared_ptr<LanPeerSlots> slots;
    int storeHandler = -1;
    CancellationSource stopping;

    std::optional<QByteArray> tryCopyKey();
    void zeroKey();
    // A completion for one operation, or none once the runtime is stopping.
    LanCompletionPtr tryTrack();
    void untrack(const LanCompletionPtr& completion);
    std::vector<LanCompletionPtr> operations();

    // Overwrites the bytes before letting them go.
    static void wipe(QByteArray& bytes);
};

} // namespace qb
