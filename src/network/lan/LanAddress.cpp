/*
 * Builds, parses and prints an address held either as one host-order IPv4 number or as 16 IPv6
 * bytes in network order. Each factory fills only its own family's member and leaves the other at
 * zero, so the defaulted comparison never meets leftovers. Text goes through the system's
 * inet_pton and inet_ntop, except that IPv4 is printed from its shifted bytes.
 */
#include "network/lan/LanAddress.h"

#include <arpa/inet.h>
#include <cstring>

namespace qb {

LanAddress LanAddress::ipv4(std::uint32_t hostOrder) {
    LanAddress address;
    address.v4_ = hostOrder;
    return address;
}

LanAddress LanAddress::ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return ipv4((std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d);
}

LanAddress LanAddress::ipv6(const std::array<std::uint8_t, 16>& bytes) {
    LanAddress address;
    address.v6_ = true;
    address.v6Bytes_ = bytes;
    return address;
}

std::optional<LanAddress> LanAddress::parse(const QString& text) {
    const QByteArray latin = text.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, latin.constData(), &v4) == 1)
        return ipv4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, latin.constData(), &v6) == 1) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &v6, 16);
        return ipv6(bytes);
    }
    return std::nullopt;
}

bool LanAddress::isIPv4Mapped() const {
    if (!v6_)
        return false;
    // Ten zero bytes and then ff ff mark a mapped address; bytes 12 to 15 hold the IPv4 part.
    for (int i = 0; i < 10; ++i) {
        if (v6Bytes_[size_t(i)] != 0)
            return false;
    }
    return v6Bytes_[10] == 0xff && v6Bytes_[11] == 0xff;
}

std::optional<LanAddress> LanAddress::toIPv4() const {
    if (!v6_)
        return *this;
    if (!isIPv4Mapped())
        return std::nullopt;
    return ipv4(v6Bytes_[12], v6Bytes_[13], v6Bytes_[14], v6Bytes_[15]);
}

QString LanAddress::toString() const {
    if (!v6_) {
        return QStringLiteral("%1.%2.%3.%4")
            .arg(v4_ >> 24)
            .arg((v4_ >> 16) & 0xff)
            .arg((v4_ >> 8) & 0xff)
            .arg(v4_ & 0xff);
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, v6Bytes_.data(), text, sizeof text);
    return QString::fromLatin1(text);
}

QString LanEndpoint::toString() const {
    // The brackets keep the port apart from the colons inside an IPv6 address.
    return address.isIPv4() ? QStringLiteral("%1:%2").arg(address.toString()).arg(port)
                            : QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
}

} // namespace qb
