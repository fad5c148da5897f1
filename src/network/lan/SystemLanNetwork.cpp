#include "network/lan/SystemLanNetwork.h"

#include "core/Exception.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "network/RemoteExceptions.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanIo.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <future>

namespace qb {

namespace {

using Udp = asio::ip::udp;
using Strand = asio::strand<asio::io_context::executor_type>;

// RFC 2863 numbers of the kernel's operstate words.
int operationalStatus(const QString& name) {
    QFile file(QStringLiteral("/sys/class/net/%1/operstate").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return 4;
    const QByteArray state = file.readAll().trimmed();
    if (state == "up")
        return 1;
    if (state == "down")
        return 2;
    if (state == "testing")
        return 3;
    if (state == "dormant")
        return 5;
    if (state == "notpresent")
        return 6;
    if (state == "lowerlayerdown")
        return 7;
    return 4;
}

bool isWireless(const QString& name) {
    const QString base = QStringLiteral("/sys/class/net/%1/").arg(name);
    if (QFileInfo::exists(base + QStringLiteral("wireless")))
        return true;
    QFile uevent(base + QStringLiteral("uevent"));
    return uevent.open(QIODevice::ReadOnly) && uevent.readAll().split('\n').contains("DEVTYPE=wlan");
}

// The IANA interface type of the link's hardware type (ARPHRD_*).
int interfaceType(const QString& name) {
    QFile file(QStringLiteral("/sys/class/net/%1/type").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    bool ok = false;
    const int hardware = file.readAll().trimmed().toInt(&ok);
    if (!ok)
        return 1;
    switch (hardware) {
    case ARPHRD_ETHER:
        return isWireless(name) ? 71 : 6;
    case ARPHRD_LOOPBACK:
        return 24;
    case ARPHRD_PPP:
        return 23;
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
        return 131;
    default:
        return 1;
    }
}

LanAddress addressOf(const sockaddr* address) {
    return LanAddress::ipv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
}

[[noreturn]] void throwSocketError(const asio::error_code& error) {
    if (error == asio::error::operation_aborted)
        throw SocketException(ECANCELED, QString::fromStdString(error.message()));
    throw SocketException(error.value(), QString::fromStdString(error.message()));
}

// A UDP socket on the LAN I/O threads. Its operations run on a strand, so the receive
// loop and the senders never touch the socket at the same moment; each caller blocks
// until its own operation completes.
class SystemDatagramSocket final : public ILanDatagramSocket {
public:
    explicit SystemDatagramSocket(std::unique_ptr<Udp::socket> socket, Strand strand)
        : state_(std::make_shared<State>(std::move(socket), std::move(strand))) {
        state_->port = state_->socket->local_endpoint().port();
    }
    ~SystemDatagramSocket() override { dispose(); }

    int localPort() const override { return state_->port; }

    void send(const QByteArray& data, const LanEndpoint& target, const CancellationToken& token) override {
        std::uint32_t address = 0;
        if (!LanAddresses::tryToUInt32(target.address, address))
            throw ArgumentException(QStringLiteral("target"), QStringLiteral("Oczekiwano adresu IPv4."));
        const Udp::endpoint endpoint(asio::ip::address_v4(address), target.port);
        const auto [error, count] = await(
            [state = state_, &data, endpoint](auto handler) {
                state->socket->async_send_to(asio::buffer(data.constData(), std::size_t(data.size())),
                                             endpoint, std::move(handler));
            },
            token);
        (void)count;
        if (error)
            throwSocketError(error);
    }

    LanReceived receive(QByteArray& buffer, const CancellationToken& token) override {
        auto sender = std::make_shared<Udp::endpoint>(asio::ip::address_v4::any(), 0);
        const auto [error, count] = await(
            [state = state_, &buffer, sender](auto handler) {
                state->socket->async_receive_from(asio::buffer(buffer.data(), std::size_t(buffer.size())),
                                                  *sender, std::move(handler));
            },
            token);
        if (error)
            throwSocketError(error);
        return LanReceived{int(count), LanEndpoint{lanAddressOf(sender->address()), sender->port()}};
    }

    void dispose() override {
        if (state_->disposed.exchange(true))
            return;
        std::promise<void> done;
        asio::post(state_->strand, [state = state_, &done] {
            asio::error_code ignored;
            state->socket->close(ignored);
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    struct State {
        State(std::unique_ptr<Udp::socket> socket, Strand strand)
            : socket(std::move(socket)), strand(std::move(strand)) {}
        std::unique_ptr<Udp::socket> socket;
        Strand strand;
        int port = 0;
        std::atomic<bool> disposed{false};
    };
    using Outcome = std::pair<asio::error_code, std::size_t>;

    // Starts one operation on the strand and blocks until it completes; a cancellation
    // of token cancels it while it runs.
    template <class Initiate> Outcome await(Initiate initiate, const CancellationToken& token) {
        if (token.isCancellationRequested())
            throw OperationCanceled();
        if (state_->disposed.load())
            throwSocketError(asio::error::bad_descriptor);
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto running = std::make_shared<std::atomic<bool>>(true);
        std::future<Outcome> future = promise->get_future();
        asio::post(
            state_->strand, [state = state_, initiate = std::move(initiate), promise, running]() mutable {
                if (!state->socket->is_open()) {
                    *running = false;
                    promise->set_value({asio::error::bad_descriptor, 0});
                    return;
                }
                initiate(asio::bind_executor(
                    state->strand, [promise, running](const asio::error_code& error, std::size_t count) {
                        *running = false;
                        promise->set_value({error, count});
                    }));
            });
        // Registered after the start is queued, so a cancellation is never handled before it.
        CancellationRegistration registration = token.onCancel([state = state_, running] {
            asio::post(state->strand, [state, running] {
                if (*running) {
                    asio::error_code ignored;
                    state->socket->cancel(ignored);
                }
            });
        });
        Outcome outcome = future.get();
        if (outcome.first == asio::error::operation_aborted && token.isCancellationRequested())
            throw OperationCanceled();
        return outcome;
    }

    std::shared_ptr<State> state_;
};

} // namespace

SystemLanNetwork::SystemLanNetwork()
    : SystemLanNetwork(&SystemLanNetwork::readAdapters, &SystemTimeProvider::instance(),
                       std::chrono::seconds(5)) {}

SystemLanNetwork::SystemLanNetwork(AdapterSource adapters, ITimeProvider* time, TimeSpan cacheTime)
    : adapters_(std::move(adapters)), time_(time), cacheTime_(cacheTime) {
    if (!adapters_)
        throw ArgumentNullException(QStringLiteral("adapters"));
    if (!time_)
        throw ArgumentNullException(QStringLiteral("time"));
}

SystemLanNetwork& SystemLanNetwork::shared() {
    static SystemLanNetwork network;
    return network;
}

QList<LanInterface> SystemLanNetwork::interfaces(bool refresh) {
    std::lock_guard lock(mutex_);
    const TimeSpan now = time_->monotonicNow();
    if (!refresh && cached_ && now - cachedAt_ < cacheTime_)
        return *cached_;
    QList<LanInterface> computed = eligibleInterfaces(adapters_());
    cached_ = computed;
    cachedAt_ = now;
    return computed;
}

bool SystemLanNetwork::isOnLink(const LanAddress& address) {
    if (LanAddresses::isOnLink(address, interfaces(false)))
        return true;
    {
        std::lock_guard lock(mutex_);
        const TimeSpan now = time_->monotonicNow();
        if (missRefreshed_ && now - missRefreshedAt_ < missRefreshInterval)
            return false;
        missRefreshed_ = true;
        missRefreshedAt_ = now;
    }
    return LanAddresses::isOnLink(address, interfaces(true));
}

std::unique_ptr<ILanDatagramSocket> SystemLanNetwork::openDatagram(const LanAddress& bindAddress, int port) {
    if (port < 0 || port > 65535)
        throw ArgumentOutOfRangeException(QStringLiteral("port"), QString::number(port),
                                          QStringLiteral("Port musi leżeć w zakresie 0–65535."));
    std::uint32_t address = 0;
    if (!LanAddresses::tryToUInt32(bindAddress, address))
        throw ArgumentException(QStringLiteral("bindAddress"),
                                QStringLiteral("Wykrywanie działa tylko przez IPv4."));
    Strand strand = asio::make_strand(LanIo::instance().context());
    auto socket = std::make_unique<Udp::socket>(strand);
    asio::error_code error;
    // Never SO_REUSEADDR: a second socket on a port in use must fail, which discovery's
    // port fallback depends on.
    socket->open(Udp::v4(), error);
    if (!error)
        socket->set_option(asio::socket_base::broadcast(true), error);
    if (!error)
        socket->bind(Udp::endpoint(asio::ip::address_v4(address), std::uint16_t(port)), error);
    if (error) {
        asio::error_code ignored;
        socket->close(ignored);
        throwSocketError(error);
    }
    return std::make_unique<SystemDatagramSocket>(std::move(socket), std::move(strand));
}

QList<LanInterface> SystemLanNetwork::eligibleInterfaces(const QList<LanAdapter>& adapters) {
    QList<LanInterface> result;
    for (const LanAdapter& adapter : adapters) {
        if (adapter.status != 1 || !LanAddresses::isEligibleType(adapter.type) ||
            LanAddresses::isKnownVirtualAdapter(adapter.name, adapter.description))
            continue;
        for (const auto& [address, mask] : adapter.addresses) {
            std::uint32_t a = 0;
            std::uint32_t m = 0;
            if (!LanAddresses::tryToUInt32(address, a) || !LanAddresses::tryToUInt32(mask, m))
                continue;
            const int prefix = LanAddresses::prefixLength(mask);
            const LanAddress v4 = LanAddresses::fromUInt32(a);
            if (!LanAddresses::isEligibleAddress(v4, prefix))
                continue;
            result.append(LanInterface{adapter.name, v4, LanAddresses::fromUInt32(m), prefix,
                                       LanAddresses::fromUInt32(a | ~m)});
        }
    }
    return result;
}

QList<LanEndpoint> SystemLanNetwork::targetsFor(const QList<LanInterface>& interfaces, int port) {
    QList<LanEndpoint> targets;
    for (const LanInterface& item : interfaces) {
        const LanEndpoint target{item.broadcast, std::uint16_t(port)};
        if (!targets.contains(target))
            targets.append(target);
    }
    return targets;
}

QList<LanAdapter> SystemLanNetwork::readAdapters() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    // Addresses with a label ("eth0:1") belong to the link before the colon.
    QList<QString> order;
    QHash<QString, QList<std::pair<LanAddress, LanAddress>>> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        const QString name = QString::fromLocal8Bit(entry->ifa_name).section(QLatin1Char(':'), 0, 0);
        if (!addresses.contains(name)) {
            order.append(name);
            addresses.insert(name, {});
        }
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && entry->ifa_netmask &&
            entry->ifa_netmask->sa_family == AF_INET)
            addresses[name].append({addressOf(entry->ifa_addr), addressOf(entry->ifa_netmask)});
    }
    ::freeifaddrs(list);

    QList<LanAdapter> adapters;
    for (const QString& name : order) {
        const int status = operationalStatus(name);
        const int type = interfaceType(name);
        if (status != 1 || !LanAddresses::isEligibleType(type) ||
            LanAddresses::isKnownVirtualAdapter(name, name))
            continue;
        adapters.append(LanAdapter{name, status, type, addresses.value(name), name});
    }
    return adapters;
}

} // namespace qb
