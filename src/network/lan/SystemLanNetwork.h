#pragma once

#include "core/scheduling/ITimeProvider.h"
#include "network/lan/ILanNetwork.h"

#include <functional>
#include <mutex>
#include <optional>

namespace qb {

// The system's network interfaces and UDP sockets, for every LAN component through one
// shared instance. The eligible interfaces are cached for a few seconds, since every
// datagram and connection is checked for on-link origin; an address that misses the
// cache forces a re-read at most once a second, so a newly joined network is seen at
// once while a stream of off-link senders costs one system read a second.
class SystemLanNetwork final : public ILanNetwork {
public:
    using AdapterSource = std::function<QList<LanAdapter>()>;

    // Reads the system with readAdapters, on the system clock, with a 5 s cache.
    SystemLanNetwork();
    // A null source is an argument-null error naming "adapters", a null clock one naming "time".
    SystemLanNetwork(AdapterSource adapters, ITimeProvider* time, TimeSpan cacheTime);

    static SystemLanNetwork& shared();

    QList<LanInterface> interfaces(bool refresh) override;
    bool isOnLink(const LanAddress& address) override;
    // A port outside 0-65535 is an argument-out-of-range error naming "port"; a bind
    // address that is not IPv4 an argument error naming "bindAddress". Bind failures are
    // SocketException (EADDRINUSE, EACCES, ...); the socket is closed first.
    std::unique_ptr<ILanDatagramSocket> openDatagram(const LanAddress& bindAddress, int port) override;

    // The interfaces of up, eligible, non-virtual adapters with eligible IPv4 addresses,
    // in adapter order, then address order.
    static QList<LanInterface> eligibleInterfaces(const QList<LanAdapter>& adapters);
    // The distinct broadcast addresses of the interfaces, in order, with the port.
    static QList<LanEndpoint> targetsFor(const QList<LanInterface>& interfaces, int port);
    // The system's adapters that may take part; empty when the system cannot list them.
    static QList<LanAdapter> readAdapters();

    static constexpr TimeSpan missRefreshInterval = std::chrono::seconds(1);

private:
    AdapterSource adapters_;
    ITimeProvider* time_;
    TimeSpan cacheTime_;
    std::mutex mutex_;
    std::optional<QList<LanInterface>> cached_;
    TimeSpan cachedAt_{0};
    bool missRefreshed_ = false;
    TimeSpan missRefreshedAt_{0};
};

} // namespace qb
