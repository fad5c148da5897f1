/*
 * Datagrams travel here entirely in memory. A send on the wrapper returned by openDatagram goes to
 * its Socket, which asks its network for a pretended error, then hands the bytes to the hub; the
 * hub queues them at the matching sockets, where receive picks them up, and logs the send. Hub,
 * socket and network each have their own mutex. The one nesting is network before hub, in
 * openDatagram, and the hub lets go of its mutex before it touches a socket's queue. Keep that
 * order when adding calls, or two threads can block each other.
 */
#pragma once

#include "core/Exception.h"
#include "network/RemoteExceptions.h"
#include "network/lan/ILanNetwork.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace qb::test {

// A link of computers in memory for discovery's checks on a manual clock: every
// computer (FakeLanNetwork) has one address on 192.0.2.0/24 and its datagram sockets
// deliver to each other through the hub. A broadcast reaches every socket on its port,
// the sender's own included, as on a real link. Tests inject datagrams from any
// endpoint, see every datagram sent, take ports, fail sends with an errno and count the
// interface reads.
class FakeLanHub : public std::enable_shared_from_this<FakeLanHub> {
public:
    struct Sent {
        LanEndpoint from;
        LanEndpoint to;
        QByteArray data;
    };

    // Declared here and defined after the hub, because its methods call the hub; the hub functions
    // that look inside a socket are in turn defined inline below it.
    class Socket;

    // Queues data at its targets without logging it, so a datagram a test injects this way does
    // not show up in sent().
    void deliver(const LanEndpoint& from, const LanEndpoint& to, const QByteArray& data);
    void recordSent(const Sent& sent) {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(sent);
        }
        // Notified after the lock is gone, so a woken waiter does not run straight into a held
        // mutex.
        changed_.notify_all();
    }
    // Every datagram sent so far to port (0: any) whose text contains needle.
    std::vector<Sent> sent(int port = 0, const QByteArray& needle = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<Sent> matching;
        for (const Sent& item : sent_) {
            if ((port == 0 || item.to.port == port) && (needle.isEmpty() || item.data.contains(needle)))
                matching.push_back(item);
        }
        return matching;
    }
    // Waits in real time until at least count such datagrams were sent.
    bool waitForSent(std::size_t count, int port = 0, const QByteArray& needle = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        // The log is recounted from its start on each wake-up, so datagrams sent before this call
        // count too. The result is false if the timeout passes first. A count of 0 is met at once.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t found = 0;
            for (const Sent& item : sent_) {
                if ((port == 0 || item.to.port == port) && (needle.isEmpty() || item.data.contains(needle)))
                    ++found;
            }
            return found >= count;
        });
    }
    // No waiter is notified: a shorter log cannot bring a count nearer.
    void clearSent() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

    void attach(const std::shared_ptr<Socket>& socket);
    void detach(Socket* socket);
    bool taken(const LanAddress& address, int port) const;

    // Guards sockets_ and sent_; mutable so that the const queries can lock it.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Weak, because each socket holds a strong reference to the hub: strong ones here would form a
    // cycle that keeps both alive.
    std::vector<std::weak_ptr<Socket>> sockets_;
    std::vector<Sent> sent_;
};

// One end of the link. The hub fills the queue through push while the owner blocks in receive,
// possibly on another thread; both meet under this socket's mutex.
class FakeLanHub::Socket final : public ILanDatagramSocket {
public:
    // Does not join the hub: attach needs a shared_ptr, which does not exist until construction is
    // over, so openDatagram attaches afterwards.
    Socket(std::shared_ptr<FakeLanHub> hub, LanAddress address, int port, std::function<int()> sendError)
        : hub_(std::move(hub)), address_(address), port_(port), sendError_(std::move(sendError)) {}

    int localPort() const override { return port_; }
    const LanAddress& address() const { return address_; }

    void send(const QByteArray& data, const LanEndpoint& target, const CancellationToken& token) override {
        token.throwIfCancelled();
        {
            // The lock covers just the flag. A broadcast comes back to the sender's own push,
            // which takes this same non-recursive mutex, so holding it during delivery would
            // deadlock.
            std::lock_guard lock(mutex_);
            if (disposed_)
                throw SocketException(EBADF, QStringLiteral("closed"));
        }
        // Asked afresh on each send, with an empty function or 0 meaning no error. A refused send
        // throws here, so it is neither delivered nor logged.
        if (const int error = sendError_ ? sendError_() : 0)
            throw SocketException(error, QStringLiteral("send refused"));
        const LanEndpoint from{address_, std::uint16_t(port_)};
        // Delivered first, so a test that saw the send finds it queued at its target.
        hub_->deliver(from, target, data);
        hub_->recordSent({from, target, data});
    }

    LanReceived receive(QByteArray& buffer, const CancellationToken& token) override {
        // The empty lock block makes the callback wait until receive has either not yet tested its
        // condition or is already asleep; without it the notification could fall between the two
        // and be lost. The registration comes before the lock below, since a callback run on this
        // thread would otherwise lock the mutex twice.
        CancellationRegistration wake = token.onCancel([this] {
            { std::lock_guard lock(mutex_); }
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return disposed_ || !queue_.empty() || token.isCancellationRequested(); });
        // Cancellation is tested before disposal and disposal before the queue, so datagrams still
        // waiting when the socket is closed are not handed out.
        if (token.isCancellationRequested())
            throw OperationCanceled();
        if (disposed_)
            throw SocketException(ECANCELED, QStringLiteral("closed"));
        // The binding copies the front element, so it stays valid after pop_front.
        auto [from, data] = queue_.front();
        queue_.pop_front();
        // A datagram longer than the buffer is cut and its rest lost, as with UDP: 100 bytes into
        // a buffer of 40 give length 40. A shorter one leaves the buffer's size and its remaining
        // bytes as they were, so callers must go by the returned length.
        const int length = int(std::min<qsizetype>(data.size(), buffer.size()));
        std::copy(data.constBegin(), data.constBegin() + length, buffer.begin());
        return LanReceived{int(data.size() > buffer.size() ? buffer.size() : data.size()), from};
    }

    // Can be called repeatedly; the first call sets the flag and later ones return early. Waiting
    // receivers are woken to throw, and the hub is told after this socket's lock is released, so
    // the two mutexes are not nested.
    void dispose() override {
        {
            std::lock_guard lock(mutex_);
            if (disposed_)
                return;
            disposed_ = true;
        }
        changed_.notify_all();
        hub_->detach(this);
    }

    // A datagram that arrives after disposal is dropped silently. This can happen, because deliver
    // picks its targets before it pushes to them.
    void push(const LanEndpoint& from, const QByteArray& data) {
        {
            std::lock_guard lock(mutex_);
            if (disposed_)
                return;
            queue_.emplace_back(from, data);
        }
        changed_.notify_all();
    }

    ~Socket() override { dispose(); }

private:
    std::shared_ptr<FakeLanHub> hub_;
    LanAddress address_;
    int port_;
    std::function<int()> sendError_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<LanEndpoint, QByteArray>> queue_;
    bool disposed_ = false;
};

inline void FakeLanHub::attach(const std::shared_ptr<Socket>& socket) {
    std::lock_guard lock(mutex_);
    sockets_.push_back(socket);
}

// By the time a destructor calls this its weak pointer has expired, so the entry goes through the
// !alive test; an explicit dispose is matched by address.
inline void FakeLanHub::detach(Socket* socket) {
    std::lock_guard lock(mutex_);
    std::erase_if(sockets_, [&](const std::weak_ptr<Socket>& item) {
        auto alive = item.lock();
        return !alive || alive.get() == socket;
    });
}

// Disposed sockets have left the list, so their port can be opened again.
inline bool FakeLanHub::taken(const LanAddress& address, int port) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : sockets_) {
        if (auto alive = item.lock(); alive && alive->localPort() == port && alive->address() == address)
            return true;
    }
    return false;
}

inline void FakeLanHub::deliver(const LanEndpoint& from, const LanEndpoint& to, const QByteArray& data) {
    // Strong references are gathered under the hub's lock and used after it is released: the
    // targets stay alive during the push, and no socket mutex is taken inside the hub's.
    std::vector<std::shared_ptr<Socket>> targets;
    {
        std::lock_guard lock(mutex_);
        // Just the subnet's broadcast address fans out. With any other target, address and port
        // must both match, and a datagram that matches no socket vanishes without an error.
        const bool broadcast = to.address == LanAddress::ipv4(192, 0, 2, 255);
        for (const auto& item : sockets_) {
            auto alive = item.lock();
            if (alive && alive->localPort() == to.port && (broadcast || alive->address() == to.address))
                targets.push_back(alive);
        }
    }
    for (const auto& target : targets)
        target->push(from, data);
}

// One computer on the hub at 192.0.2.<host>.
class FakeLanNetwork final : public ILanNetwork {
public:
    FakeLanNetwork(std::shared_ptr<FakeLanHub> hub, int host)
        : hub_(std::move(hub)), address_(LanAddress::ipv4(192, 0, 2, std::uint8_t(host))) {}

    const LanAddress& address() const { return address_; }

    // The read is counted even when the list comes back empty, and the flag argument has no
    // effect.
    QList<LanInterface> interfaces(bool) override {
        std::lock_guard lock(mutex_);
        ++interfaceReads_;
        if (!hasInterface_)
            return {};
        return {LanInterface{QStringLiteral("lan0"), address_, LanAddress::ipv4(255, 255, 255, 0), 24,
                             LanAddress::ipv4(192, 0, 2, 255)}};
    }

    bool isOnLink(const LanAddress& address) override {
        const std::optional<LanAddress> ipv4 = address.toIPv4();
        return ipv4 && (ipv4->ipv4Value() >> 8) == (address_.ipv4Value() >> 8);
    }

    // The requested local address is ignored: the socket gets this computer's own.
    std::unique_ptr<ILanDatagramSocket> openDatagram(const LanAddress&, int port) override {
        int chosen = port;
        {
            std::lock_guard lock(mutex_);
            // A fixed port fails if a test refused it or a live socket of this computer holds it.
            // Other computers on the hub may use the same port, as taken compares addresses too.
            if (port != 0 && (refused_.contains(port) || hub_->taken(address_, port)))
                throw SocketException(EADDRINUSE, QStringLiteral("Address already in use"));
            // Port 0 asks for a free one, handed out by counting up: 40000 first, then 40001.
            if (port == 0)
                chosen = nextEphemeral_++;
            ++opened_;
        }
        // The callback reads the field at send time, so setSendError also affects sockets that are
        // already open. It captures this, so the network must outlive sends on its sockets.
        auto socket = std::make_shared<FakeLanHub::Socket>(hub_, address_, chosen, [this] {
            std::lock_guard lock(mutex_);
            return sendError_;
        });
        hub_->attach(socket);
        // The hub keeps a weak reference; the caller owns the socket through this wrapper.
        return std::make_unique<Owned>(socket);
    }

    // Affects later interfaces() calls; open sockets and isOnLink carry on as before.
    void setHasInterface(bool has) {
        std::lock_guard lock(mutex_);
        hasInterface_ = has;
    }
    // Stays in force for each send until it is set back to 0.
    void setSendError(int error) {
        std::lock_guard lock(mutex_);
        sendError_ = error;
    }
    // The port counts as taken by someone else.
    void refusePort(int port, bool refuse = true) {
        std::lock_guard lock(mutex_);
        if (refuse)
            refused_.insert(port);
        else
            refused_.erase(port);
    }
    int interfaceReads() const {
        std::lock_guard lock(mutex_);
        return interfaceReads_;
    }
    int socketsOpened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    // Ties disposal to the caller's ownership. A delivery in progress may briefly hold another
    // reference to the socket, so waiting for the last reference to go could leave it open after
    // the caller dropped it.
    struct Owned final : ILanDatagramSocket {
        explicit Owned(std::shared_ptr<FakeLanHub::Socket> socket) : socket(std::move(socket)) {}
        ~Owned() override { socket->dispose(); }
        int localPort() const override { return socket->localPort(); }
        void send(const QByteArray& data, const LanEndpoint& target,
                  const CancellationToken& token) override {
            socket->send(data, target, token);
        }
        LanReceived receive(QByteArray& buffer, const CancellationToken& token) override {
            return socket->receive(buffer, token);
        }
        void dispose() override { socket->dispose(); }
        std::shared_ptr<FakeLanHub::Socket> socket;
    };

    std::shared_ptr<FakeLanHub> hub_;
    LanAddress address_;
    mutable std::mutex mutex_;
    bool hasInterface_ = true;
    int sendError_ = 0;
    std::set<int> refused_;
    int nextEphemeral_ = 40000;
    int interfaceReads_ = 0;
    int opened_ = 0;
};

} // namespace qb::test
