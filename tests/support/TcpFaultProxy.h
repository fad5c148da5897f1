#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qb::test {

// A TCP forwarder on 127.0.0.1 between a client under test and a real server, which
// can stop forwarding (the connection stays open, nothing moves: a stalled network)
// or add a delay per forwarded chunk. Each connection gets its own thread.
class TcpFaultProxy {
public:
    explicit TcpFaultProxy(int targetPort);
    ~TcpFaultProxy();

    int port() const { return port_; }
    // While stalled no byte is forwarded in either direction.
    void setStalled(bool stalled) { stalled_.store(stalled); }
    void setDelayMilliseconds(int delay) { delay_.store(delay); }
    // Every connection stops forwarding for good once the client has sent this many
    // bytes (0: never): each new connection logs in and then stalls mid-transfer.
    void setStallAfterClientBytes(long long bytes) { stallAfter_.store(bytes); }
    // Flips one bit of the next chunk the client sends (its last byte): a tampered
    // stream that the receiver has to notice.
    void flipNextClientByte() { flipNext_.store(true); }
    // Connections to the server leave from this IPv4 address (host byte order, for example
    // one of 127.0.0.0/8; 0: the system's choice), so that the server sees each proxy's
    // callers at an address of their own.
    void setSourceAddress(std::uint32_t address) { source_.store(address); }
    // Closes every open connection at once.
    void dropConnections();
    int connections() const { return accepted_.load(); }

private:
    void acceptLoop();
    void forward(int client);

    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<int> delay_{0};
    std::atomic<long long> stallAfter_{0};
    std::atomic<bool> flipNext_{false};
    std::atomic<std::uint32_t> source_{0};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace qb::test
