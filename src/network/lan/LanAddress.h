#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace qb {

// An IP address as the LAN work sees it: IPv4, or an IPv6 address kept only so that an
// IPv4-mapped one (::ffff:a.b.c.d) can be unwrapped and every other one refused. Keeps
// the socket library out of the LAN headers.
class LanAddress {
public:
    LanAddress() = default;
    static LanAddress ipv4(std::uint32_t hostOrder);
    static LanAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static LanAddress ipv6(const std::array<std::uint8_t, 16>& bytes);
    static LanAddress loopback() { return ipv4(127, 0, 0, 1); }
    // Dotted-decimal IPv4 or an IPv6 text; nothing for anything else.
    static std::optional<LanAddress> parse(const QString& text);

    bool isIPv4() const { return !v6_; }
    bool isIPv4Mapped() const;
    // The IPv4 form: the address itself, or the one inside a mapped IPv6 address.
    std::optional<LanAddress> toIPv4() const;
    // Only meaningful for IPv4.
    std::uint32_t ipv4Value() const { return v4_; }
    const std::array<std::uint8_t, 16>& ipv6Bytes() const { return v6Bytes_; }
    QString toString() const;

    bool operator==(const LanAddress&) const = default;

private:
    bool v6_ = false;
    std::uint32_t v4_ = 0;
    std::array<std::uint8_t, 16> v6Bytes_{};
};

struct LanEndpoint {
    LanAddress address;
    std::uint16_t port = 0;

    QString toString() const;
    bool operator==(const LanEndpoint&) const = default;
};

} // namespace qb

// Addresses and endpoints as keys of hash tables (the discovery limiters).
template <> struct std::hash<qb::LanAddress> {
    std::size_t operator()(const qb::LanAddress& address) const noexcept {
        std::size_t value = address.isIPv4() ? address.ipv4Value() : 0x9e3779b9u;
        if (!address.isIPv4()) {
            for (std::uint8_t byte : address.ipv6Bytes())
                value = value * 31 + byte;
        }
        return value;
    }
};

template <> struct std::hash<qb::LanEndpoint> {
    std::size_t operator()(const qb::LanEndpoint& endpoint) const noexcept {
        return std::hash<qb::LanAddress>()(endpoint.address) * 65599 + endpoint.port;
    }
};
