#pragma once

#include "network/lan/LanAddress.h"
#include "network/lan/LanInterface.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace qb {

// The result of reading an address the user typed.
enum class ManualAddressResult {
    Ok = 0,      // an endpoint was produced
    Invalid = 1, // not an IPv4 address with an optional port
    Special = 2, // well-formed, but never the address of a paired computer
};

// The IPv4 rules of the LAN work: which local adapters and addresses take part, which
// remote addresses count as on the local link, the reader of a typed address, and the
// conversions between addresses and 32-bit numbers (first octet most significant).
// Stateless apart from constant word lists; safe on any thread.
class LanAddresses {
public:
    // The IPv4 form of an IPv4-mapped IPv6 address; any other address unchanged.
    static LanAddress toIPv4(const LanAddress& address);
    // An address that is not IPv4 after toIPv4 is an argument error naming paramName.
    static std::uint32_t toUInt32(const LanAddress& address, const QString& paramName);
    static bool tryToUInt32(const LanAddress& address, std::uint32_t& value);
    static LanAddress fromUInt32(std::uint32_t value);
    // First octet 0, 127, or 224 and above: multicast, reserved and limited broadcast.
    static bool isSpecial(const LanAddress& address);
    // 0-32, or -1 when the mask's one bits are not contiguous (or it is not IPv4).
    static int prefixLength(const LanAddress& mask);
    // Ethernet kinds and 802.11 wireless (IANA 6, 26, 62, 69, 71, 117).
    static bool isEligibleType(int interfaceType);
    // VPN, container and hypervisor links that must not carry discovery.
    static bool isKnownVirtualAdapter(const QString& name, const QString& description);
    static bool isEligibleAddress(const LanAddress& address, int prefixLength);
    // On the subnet of one of the interfaces, and neither its network nor its broadcast
    // address.
    static bool isOnLink(const LanAddress& remote, const QList<LanInterface>& interfaces);
    // "a.b.c.d" or "a.b.c.d:port" in plain decimal, port 28217 by default; endpoint is
    // set only with Ok.
    static ManualAddressResult tryParseManual(const QString& text, std::optional<LanEndpoint>& endpoint);
    // Plain ASCII decimal of 1 to maxDigits digits without a leading zero.
    static bool tryParseDecimal(QStringView characters, int maxDigits, int& value);
};

} // namespace qb
