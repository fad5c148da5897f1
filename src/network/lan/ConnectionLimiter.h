#pragma once

#include "network/lan/LanAddress.h"

#include <QHash>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace qb {

// The server's admission counter: at most maxTotal connections at one time, and at most
// maxPerAddress from one IPv4 address, so a single computer (or a flood) cannot hold
// every place. A place is held by a lease and given back when the lease ends.
class ConnectionLimiter : public std::enable_shared_from_this<ConnectionLimiter> {
public:
    class Lease {
    public:
        ~Lease() { dispose(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // Gives the place back; only the first call counts.
        void dispose();

    private:
        friend class ConnectionLimiter;
        Lease(std::shared_ptr<ConnectionLimiter> limiter, std::uint32_t address)
            : limiter_(std::move(limiter)), address_(address) {}

        std::shared_ptr<ConnectionLimiter> limiter_;
        std::uint32_t address_;
        std::atomic<bool> released_{false};
    };

    // Values of 0 or below are argument-out-of-range errors naming "maxTotal" or
    // "maxPerAddress".
    static std::shared_ptr<ConnectionLimiter> create(int maxTotal, int maxPerAddress);

    // A lease for the address (reduced to IPv4 first, so a mapped IPv6 address counts
    // with its IPv4 twin), or nothing when a limit is reached. A missing address, or one
    // with no IPv4 form, is an argument error naming "address".
    std::unique_ptr<Lease> tryEnter(const std::optional<LanAddress>& address);

    int total() const;
    int countFor(const LanAddress& address) const;

private:
    ConnectionLimiter(int maxTotal, int maxPerAddress) : maxTotal_(maxTotal), maxPerAddress_(maxPerAddress) {}
    void release(std::uint32_t address);

    const int maxTotal_;
    const int maxPerAddress_;
    mutable std::mutex mutex_;
    // An address with no open lease has no entry.
    QHash<std::uint32_t, int> perAddress_;
    int total_ = 0;
};

} // namespace qb
