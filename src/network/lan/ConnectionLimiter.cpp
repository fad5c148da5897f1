/*
 * Hands out counted places for connections, capped both in total and per IPv4 address. A
 * successful tryEnter raises both counters under one mutex and returns a lease, and ending that
 * lease leads to release, which lowers them again. The total thus equals the sum of the
 * per-address counts whenever the mutex is free.
 */
#include "network/lan/ConnectionLimiter.h"

#include "core/Exception.h"

namespace qb {

std::shared_ptr<ConnectionLimiter> ConnectionLimiter::create(int maxTotal, int maxPerAddress) {
    if (maxTotal <= 0) {
        throw ArgumentOutOfRangeException(QStringLiteral("maxTotal"), QString::number(maxTotal),
                                          QStringLiteral("Limit połączeń musi być dodatni."));
    }
    if (maxPerAddress <= 0) {
        throw ArgumentOutOfRangeException(QStringLiteral("maxPerAddress"), QString::number(maxPerAddress),
                                          QStringLiteral("Limit połączeń musi być dodatni."));
    }
    return std::shared_ptr<ConnectionLimiter>(new ConnectionLimiter(maxTotal, maxPerAddress));
}

std::unique_ptr<ConnectionLimiter::Lease>
ConnectionLimiter::tryEnter(const std::optional<LanAddress>& address) {
    if (!address)
        throw ArgumentNullException(QStringLiteral("address"));
    const std::optional<LanAddress> ipv4 = address->toIPv4();
    if (!ipv4)
        throw ArgumentException(QStringLiteral("address"), QStringLiteral("Oczekiwano adresu IPv4."));
    const std::uint32_t key = ipv4->ipv4Value();
    std::lock_guard lock(mutex_);
    // Tested before the map is touched, so a full limiter adds no entry for a new address.
    if (total_ >= maxTotal_)
        return nullptr;
    // A new address starts here at 0, and create demands a limit of at least 1, so the refusal
    // below never leaves a zero entry behind.
    int& count = perAddress_[key];
    if (count >= maxPerAddress_)
        return nullptr;
    ++count;
    ++total_;
    return std::unique_ptr<Lease>(new Lease(shared_from_this(), key));
}

int ConnectionLimiter::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

int ConnectionLimiter::countFor(const LanAddress& address) const {
    const std::optional<LanAddress> ipv4 = address.toIPv4();
    if (!ipv4)
        return 0;
    std::lock_guard lock(mutex_);
    return perAddress_.value(ipv4->ipv4Value(), 0);
}

void ConnectionLimiter::release(std::uint32_t address) {
    std::lock_guard lock(mutex_);
    auto found = perAddress_.find(address);
    if (found != perAddress_.end() && --found.value() <= 0)
        perAddress_.erase(found);
    --total_;
}

void ConnectionLimiter::Lease::dispose() {
    // The exchange lets one call through, so an explicit dispose followed by the destructor lowers
    // the counters once.
    if (released_.exchange(true))
        return;
    limiter_->release(address_);
}

} // namespace qb
