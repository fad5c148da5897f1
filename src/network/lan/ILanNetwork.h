#pragma once

#include "network/lan/ILanDatagramSocket.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanInterface.h"

#include <QList>
#include <memory>

namespace qb {

// All the LAN work knows of the system's network: the local IPv4 interfaces that take
// part, whether a remote address is on their link, and UDP sockets. Used from many
// threads at once.
class ILanNetwork {
public:
    virtual ~ILanNetwork() = default;

    // The eligible interfaces; refresh reads the system again even when the cache is young.
    virtual QList<LanInterface> interfaces(bool refresh) = 0;
    virtual bool isOnLink(const LanAddress& address) = 0;
    // A UDP socket bound to the IPv4 address and port (0: the system chooses), allowed
    // to send to broadcast addresses.
    virtual std::unique_ptr<ILanDatagramSocket> openDatagram(const LanAddress& bindAddress, int port) = 0;
};

} // namespace qb
