#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanInterface.h"
#include "network/lan/LanTimeouts.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace qb {

class DeviceIdentity;
class ILanNetwork;
class ILanPairingMode;
class ITimeProvider;
class LanDiscovery;
class LanPeerStore;
class TransferLog;

// What the LAN service hands the pairing window it opens. The clock and the log outlive
// the window.
struct LanPairingModeOptions {
    QString localName; // sent as "name" in "pair_hello"
    int localPort = 0; // the server's port, sent as "port"
    QList<LanInterface> interfaces;
    // None when discovery could not start.
    std::shared_ptr<LanDiscovery> discovery;
    std::shared_ptr<DeviceIdentity> identity;
    std::shared_ptr<LanPeerStore> peers;
    QString platform;
    QString appVersion;
    std::shared_ptr<ILanNetwork> network;
    LanTimeouts timeouts;
    ITimeProvider* time = nullptr;
    TransferLog* log = nullptr;
    // Cancelled when the service stops; handed to every session.
    CancellationToken stopping;
    // The service's step that leaves pairing mode when the window closes.
    std::function<void(ILanPairingMode&)> leave;
};

} // namespace qb
