#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanTimeouts.h"

#include <QString>
#include <memory>

namespace qb {

class DeviceIdentity;
class ILanNetwork;
class IPairingHost;
class ITimeProvider;
class LanPeerStore;
class TransferLog;

// What the pairing window hands each session it starts. The clock and the log outlive
// every session; the host is held weakly, so a session that outlives its window reports
// to nobody.
struct PairingContext {
    std::shared_ptr<DeviceIdentity> identity;
    // Where the new pairing is stored; also asked how many computers are paired.
    std::shared_ptr<LanPeerStore> peers;
    QString name;
    QString platform;
    QString appVersion;
    int port = 0;
    std::shared_ptr<ILanNetwork> network;
    LanTimeouts timeouts;
    ITimeProvider* time = nullptr;
    TransferLog* log = nullptr;
    std::weak_ptr<IPairingHost> host;
    // Cancelled when the LAN service stops; aborts the session.
    CancellationToken stopping;
};

} // namespace qb
