/*
 * Turns the kernel's list of network links into the IPv4 interfaces usable for LAN traffic, and
 * opens UDP sockets bound to a chosen port. Links are read from getifaddrs and sysfs, filtered
 * down to eligible addresses and cached for a short time; the on-link test works from that cache
 * and forces a new read on a miss. One mutex guards the cache and the time of the last forced
 * read. The sockets are independent of this state: each keeps its descriptor in a shared block
 * that outlives a disposal still waking a receiver.
 */
#include "network/lan/SystemLanNetwork.h"

#include "core/Exception.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "network/RemoteExceptions.h"
#include "network/lan/LanAddresses.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <shared_mutex>

namespace qb {

namespace {

// RFC 2863 numbers of the kernel's operstate words.
int operationalStatus(const QString& name) {
    QFile file(QStringLiteral("/sys/class/net/%1/operstate").arg(name));
    // A link that vanished since it was listed ends here as 4, unknown. The callers accept only 1,
    // so it is left out like a link that is down.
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

// Either sign is enough: the link's "wireless" directory in sysfs, or a whole uevent line equal to
// DEVTYPE=wlan.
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
        // Wi-Fi links report the Ethernet hardware type as well, so sysfs has to tell them apart:
        // 71 is IEEE 802.11 and 6 is Ethernet.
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

// The cast is valid only for an AF_INET address, which the caller checks first. The bytes arrive
// in network order and are turned to host order.
LanAddress addressOf(const sockaddr* address) {
    return LanAddress::ipv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
}

[[noreturn]] void throwErrno(int error) {
    throw SocketException(error, QString::fromLocal8Bit(::strerror(error)));
}

// A UDP socket used straight through its descriptor on the callers' threads. A datagram
// already queued costs one system call and a wait is one poll that the kernel ends; an
// event loop between (the LAN I/O threads) would wake once per arriving datagram and
// hand each over between threads, which under a flood of datagrams cost several times
// the work of dropping them. The kernel lets the one receiver and any number of senders
// use the socket at once; disposal waits for them to leave before closing it, so a
// descriptor number is never used after it was given back.
class SystemDatagramSocket final : public ILanDatagramSocket {
public:
    SystemDatagramSocket(int descriptor, int port) : state_(std::make_shared<State>(descriptor, port)) {}
    ~SystemDatagramSocket() override { dispose(); }

    int localPort() const override { return state_->port; }

    void send(const QByteArray& data, const LanEndpoint& target, const CancellationToken& token) override {
        std::uint32_t address = 0;
        if (!LanAddresses::tryToUInt32(target.address, address))
            throw ArgumentException(QStringLiteral("target"), QStringLiteral("Oczekiwano adresu IPv4."));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address);
        to.sin_port = htons(target.port);
        if (token.isCancellationRequested())
            throw OperationCanceled();
        // Held shared until the send returns, so dispose cannot close the descriptor under it. The
        // flag is read after locking: a send that gets the lock once the socket is closed sees it
        // set and fails with EBADF.
        std::shared_lock inUse(state_->closing);
        if (state_->disposed.load())
            throwErrno(EBADF);
        for (;;) {
            const ssize_t sent =
                ::sendto(state_->descriptor, data.constData(), std::size_t(data.size()),
                         MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (sent >= 0)
                return;
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK)
                throwErrno(error);
            // A full send buffer is rare for datagrams: look again in short steps.
            pollfd writable{state_->descriptor, POLLOUT, 0};
            ::poll(&writable, 1, 50);
            // The poll above lasts at most 50 ms, so a blocked send notices cancellation or
            // disposal after one step. It does not watch the wake descriptor, whose signal belongs
            // to the receiver.
            if (token.isCancellationRequested())
                throw OperationCanceled();
            if (state_->disposed.load())
                throwErrno(ECANCELED);
        }
    }

    LanReceived receive(QByteArray& buffer, const CancellationToken& token) override {
        if (token.isCancellationRequested())
            throw OperationCanceled();
        std::shared_lock inUse(state_->closing);
        if (state_->disposed.load())
            throwErrno(EBADF);
        // The callback holds the shared state rather than this object, so a cancellation that
        // comes late still writes to an open wake descriptor.
        CancellationRegistration wake = token.onCancel([state = state_] { state->wake(); });
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // The queue is tried before any wait, so a waiting datagram is returned without a
            // poll. One longer than the buffer is cut to its size, and an empty datagram is a
            // valid result with count 0.
            const ssize_t count = ::recvfrom(state_->descriptor, buffer.data(), std::size_t(buffer.size()),
                                             MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (count >= 0)
                return LanReceived{int(count), LanEndpoint{LanAddress::ipv4(ntohl(from.sin_addr.s_addr)),
                                                           ntohs(from.sin_port)}};
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK)
                throwErrno(error);
            // The wait has no time limit; it ends with a datagram, a write to the wake descriptor
            // or a signal.
            pollfd waits[2] = {{state_->descriptor, POLLIN, 0}, {state_->wakeFd, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                throwErrno(errno);
            if (waits[1].revents & POLLIN) {
                // Reading resets the event counter; without it every later poll would return at
                // once and the loop would spin. A wake left over from an earlier receive matches
                // neither check below and just leads to another round.
                std::uint64_t signals = 0;
                [[maybe_unused]] const ssize_t read = ::read(state_->wakeFd, &signals, sizeof signals);
                if (token.isCancellationRequested())
                    throw OperationCanceled();
                if (state_->disposed.load())
                    throwErrno(ECANCELED);
            }
        }
    }

    void dispose() override {
        // Only the first caller goes on to close; a later one returns at once, perhaps before the
        // descriptor is closed.
        if (state_->disposed.exchange(true))
            return;
        // The order matters: the flag is set first so that the woken receiver sees it, and the
        // wake comes before the exclusive lock, which would otherwise wait forever for a receiver
        // sleeping in poll. A receiver not yet in poll is covered too, as the wake descriptor
        // stays readable until read.
        state_->wake();
        std::unique_lock noneInside(state_->closing);
        ::close(state_->descriptor);
    }

private:
    struct State {
        State(int descriptor, int port)
            : descriptor(descriptor), port(port), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
            // The state owns the descriptor from here on, but a constructor that throws runs no
            // destructor, so it is closed by hand. errno is saved first because close may change
            // it.
            if (wakeFd < 0) {
                const int error = errno;
                ::close(descriptor);
                throwErrno(error);
            }
        }
        ~State() { ::close(wakeFd); }
        // Ends a receive's wait: the receiver then looks at its token and at disposed.
        void wake() const {
            const std::uint64_t one = 1;
            // The result can be ignored: a write refused because the counter is full means the
            // descriptor is readable already.
            [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
        }
        const int descriptor;
        const int port;
        const int wakeFd;
        std::atomic<bool> disposed{false};
        std::shared_mutex closing;
    };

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
    // The lock stays held while the adapters are read, so callers arriving meanwhile wait and,
    // unless they ask for a refresh, take the new list instead of reading again.
    std::lock_guard lock(mutex_);
    const TimeSpan now = time_->monotonicNow();
    if (!refresh && cached_ && now - cachedAt_ < cacheTime_)
        return *cached_;
    QList<LanInterface> computed = eligibleInterfaces(adapters_());
    cached_ = computed;
    cachedAt_ = now;
    return computed;
}

// A miss may only mean that the cache is older than a newly joined network, so it is checked once
// more against a fresh read. Those reads are spaced by missRefreshInterval, which keeps a run of
// foreign addresses from causing one each.
bool SystemLanNetwork::isOnLink(const LanAddress& address) {
    if (LanAddresses::isOnLink(address, interfaces(false)))
        return true;
    {
        std::lock_guard lock(mutex_);
        const TimeSpan now = time_->monotonicNow();
        if (missRefreshed_ && now - missRefreshedAt_ < missRefreshInterval)
            return false;
        // Noted before the read, so other misses arriving during it return false at once. The
        // block ends here because interfaces takes the same mutex.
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
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        throwErrno(errno);
    // Never SO_REUSEADDR: a second socket on a port in use must fail, which discovery's
    // port fallback depends on.
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(std::uint16_t(port));
    socklen_t localLength = sizeof local;
    // Sending to broadcast addresses needs SO_BROADCAST. With port 0 the kernel picks a free port,
    // and getsockname writes it back into local so that localPort reports the real one.
    if (::setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        const int error = errno;
        ::close(descriptor);
        throwErrno(error);
    }
    return std::make_unique<SystemDatagramSocket>(descriptor, ntohs(local.sin_port));
}

QList<LanInterface> SystemLanNetwork::eligibleInterfaces(const QList<LanAdapter>& adapters) {
    QList<LanInterface> result;
    for (const LanAdapter& adapter : adapters) {
        // Filtered here as well as in readAdapters, because the adapter source can be replaced
        // through the constructor.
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
        // A cable and a Wi-Fi link in the same subnet share a broadcast address, which must be
        // targeted once, or each datagram would go out twice.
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
        // The hash has no stable order, so the names are also listed in the order the kernel gave
        // them.
        if (!addresses.contains(name)) {
            order.append(name);
            addresses.insert(name, {});
        }
        // The list holds entries of other families too, and the address may be null. A link
        // without IPv4 keeps its empty address list.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && entry->ifa_netmask &&
            entry->ifa_netmask->sa_family == AF_INET)
            addresses[name].append({addressOf(entry->ifa_addr), addressOf(entry->ifa_netmask)});
    }
    ::freeifaddrs(list);

    QList<LanAdapter> adapters;
    for (const QString& name : order) {
        const int status = operationalStatus(name);
        const int type = interfaceType(name);
        // The link name also stands in for the description, here and in the adapter built below.
        if (status != 1 || !LanAddresses::isEligibleType(type) ||
            LanAddresses::isKnownVirtualAdapter(name, name))
            continue;
        adapters.append(LanAdapter{name, status, type, addresses.value(name), name});
    }
    return adapters;
}

} // namespace qb
