/*
 * Relays bytes between clients and a server on loopback while a test injects faults. The acceptor
 * thread hands each client to a forwarding thread, which opens its own server connection and
 * copies chunks both ways. Stalls, delays and flips are atomics that the running loop reads again
 * as it goes, while the mutex guards the socket and thread lists. Connected sockets may be shut
 * down from outside, but only the thread that serves them closes them.
 */
#include "support/TcpFaultProxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::test {

TcpFaultProxy::TcpFaultProxy(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    // The bind asked for port 0, which lets the system pick a free one, so the real number has to
    // be read back.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpFaultProxy::~TcpFaultProxy() {
    stopping_.store(true);
    ::shutdown(listener_, SHUT_RDWR);
    dropConnections();
    if (acceptor_.joinable())
        acceptor_.join();
    // The acceptor is joined first, so no thread can be added while this list is walked without
    // the lock.
    for (std::thread& thread : threads_)
        thread.join();
    ::close(listener_);
}

void TcpFaultProxy::dropConnections() {
    std::lock_guard lock(mutex_);
    for (const int socket : sockets_)
        ::shutdown(socket, SHUT_RDWR);
}

void TcpFaultProxy::acceptLoop() {
    while (!stopping_.load()) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++accepted_;
        std::lock_guard lock(mutex_);
        threads_.emplace_back([this, client] { forward(client); });
    }
}

void TcpFaultProxy::forward(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(targetPort_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The port stays zero, so only the address is fixed: 0x7F000002 makes the server see
    // 127.0.0.2.
    if (const std::uint32_t source = source_.load()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        if (::bind(server, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
    }
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        ::close(client);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
    }
    char buffer[65536];
    bool open = true;
    long long fromClient = 0;
    while (open && !stopping_.load()) {
        const long long stallAfter = stallAfter_.load();
        // While held, nothing is read either, so the senders' buffers fill up; the short sleep
        // keeps stopping_ in view.
        if (stalled_.load() || (stallAfter > 0 && fromClient >= stallAfter)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(entries, 2, 50) <= 0)
            continue;
        for (int i = 0; i < 2 && open; ++i) {
            if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            size_t want = sizeof buffer;
            // Cuts the read at the limit: with a limit of 100 and 60 bytes already taken, at most
            // 40 more are read.
            if (i == 0 && stallAfter > 0)
                want = size_t(std::min<long long>(want, stallAfter - fromClient));
            const ssize_t got = ::recv(entries[i].fd, buffer, want, 0);
            // End of stream or an error on one side ends both directions; a half-close is not
            // passed on.
            if (got <= 0) {
                open = false;
                break;
            }
            if (const int delay = delay_.load(); delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (i == 0) {
                fromClient += got;
                if (flipNext_.exchange(false))
                    buffer[got - 1] = char(buffer[got - 1] ^ 0x01);
            }
            const int to = i == 0 ? server : client;
            for (ssize_t sent = 0; sent < got;) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
                // could end the test process.
                const ssize_t done = ::send(to, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
                if (done <= 0) {
                    open = false;
                    break;
                }
                sent += done;
            }
        }
    }
    // Unlisting and closing under one lock keeps dropConnections() from shutting down a descriptor
    // number that was already reused elsewhere.
    std::lock_guard lock(mutex_);
    std::erase(sockets_, client);
    std::erase(sockets_, server);
    ::close(client);
    ::close(server);
}

} // namespace qb::test
