#pragma once

#include "network/lan/ILanNetwork.h"
#include "network/lan/SystemLanNetwork.h"

#include <atomic>

namespace qb::test {

// The system's network for tests and benchmarks on 127.0.0.1: real loopback is never on
// the local link for the LAN work, so the server would close every client; here
// 127.0.0.0/8 counts as one subnet. Datagram sockets are the system's.
class LoopbackLanNetwork final : public qb::ILanNetwork {
public:
    static qb::LanInterface loopbackInterface() {
        qb::LanInterface loopback;
        loopback.name = QStringLiteral("lo");
        loopback.address = qb::LanAddress::ipv4(127, 0, 0, 1);
        loopback.mask = qb::LanAddress::ipv4(255, 0, 0, 0);
        loopback.prefixLength = 8;
        loopback.broadcast = qb::LanAddress::ipv4(127, 255, 255, 255);
        return loopback;
    }

    QList<qb::LanInterface> interfaces(bool) override { return {loopbackInterface()}; }

    bool isOnLink(const qb::LanAddress& address) override {
        onLinkChecks_.fetch_add(1);
        const std::optional<qb::LanAddress> ipv4 = address.toIPv4();
        return ipv4 && (ipv4->ipv4Value() >> 24) == 127 && !refuseAll_.load();
    }

    std::unique_ptr<qb::ILanDatagramSocket> openDatagram(const qb::LanAddress& bindAddress,
                                                         int port) override {
        return qb::SystemLanNetwork::shared().openDatagram(bindAddress, port);
    }

    // Every address off the link from now on, as for a client on another network.
    void refuseAll(bool refuse) { refuseAll_.store(refuse); }
    int onLinkChecks() const { return onLinkChecks_.load(); }

private:
    std::atomic<bool> refuseAll_{false};
    std::atomic<int> onLinkChecks_{0};
};

} // namespace qb::test
