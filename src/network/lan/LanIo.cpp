/*
 * Runs one shared asio context on two threads and converts socket addresses for comparison.
 */
#include "network/lan/LanIo.h"

#include <algorithm>
#include <array>

namespace qb {

LanAddress lanAddressOf(const asio::ip::address& address) {
    if (address.is_v4())
        return LanAddress::ipv4(address.to_v4().to_uint());
    const auto bytes = address.to_v6().to_bytes();
    std::array<std::uint8_t, 16> copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    const LanAddress v6 = LanAddress::ipv6(copy);
    return v6.toIPv4().value_or(v6);
}

LanIo& LanIo::instance() {
    static LanIo io;
    return io;
}

// The work guard keeps run() from returning while no operation is pending.
LanIo::LanIo() : guard_(asio::make_work_guard(context_)) {
    for (int i = 0; i < 2; ++i)
        threads_.emplace_back([this] { context_.run(); });
}

// stop() ends run() even with operations pending. The joins must follow, since destroying a
// joinable std::thread terminates the program.
LanIo::~LanIo() {
    guard_.reset();
    context_.stop();
    for (std::thread& thread : threads_)
        thread.join();
}

} // namespace qb
