#pragma once

// The asio side of the LAN work, for its own sources only (asio is a heavy header).

#include "network/lan/LanAddress.h"

#include <asio.hpp>

#include <thread>
#include <vector>

namespace qb {

// The LAN work's own I/O threads: a few, apart from Qt's pool, so a blocked caller of a
// connection or a datagram socket never holds up the network itself.
class LanIo {
public:
    static LanIo& instance();
    asio::io_context& context() { return context_; }

private:
    LanIo();
    ~LanIo();

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// A socket's address as the LAN work compares it: an IPv4-mapped IPv6 address is its
// IPv4 twin, so one computer never counts as two.
LanAddress lanAddressOf(const asio::ip::address& address);

} // namespace qb
