#pragma once

#include "network/lan/LanTimeouts.h"

#include <functional>
#include <memory>

namespace qb {

class DeviceIdentity;
class ILanFilesServer;
class ILanNetwork;
class ILanPairingMode;
class ITimeProvider;
class LanExport;
class LanPeerStore;
class TransferLog;

// Everything the LAN service hands its server. The clock and the log are the service's
// and outlive the server; the rest is shared with the running connections, which may
// outlive a server that stopped waiting for them.
struct LanServerContext {
    std::shared_ptr<DeviceIdentity> identity;
    // Read to learn whether a key is paired and whether serving is on.
    std::shared_ptr<LanPeerStore> peers;
    // The current pairing window, or none; asked afresh for every connection that needs it.
    std::function<std::shared_ptr<ILanPairingMode>()> pairing;
    std::shared_ptr<LanExport> settingsExport;
    std::shared_ptr<ILanNetwork> network;
    LanTimeouts timeouts;
    ITimeProvider* time = nullptr;
    TransferLog* log = nullptr;
    // None: "file_request" is refused.
    std::shared_ptr<ILanFilesServer> files;
};

} // namespace qb
