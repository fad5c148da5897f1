/*
 * Decides which adapters, local addresses and remote addresses the LAN work accepts, and reads an
 * endpoint typed by hand. The address tests go through tryToUInt32, which unwraps an IPv4-mapped
 * address into a host-order number, so ranges and masks are plain bit arithmetic. The functions
 * work on their arguments and constant tables alone, apart from the default port, which comes from
 * LanProtocol.
 */
#include "network/lan/LanAddresses.h"

#include "core/Exception.h"
#include "network/lan/LanProtocol.h"

#include <array>
#include <bit>

namespace qb {

namespace {

const std::array<QLatin1StringView, 12> virtualDescriptionWords{
    QLatin1StringView("TAP-Windows"), QLatin1StringView("AnyConnect"),    QLatin1StringView("Cisco"),
    QLatin1StringView("PANGP"),       QLatin1StringView("GlobalProtect"), QLatin1StringView("Fortinet"),
    QLatin1StringView("WireGuard"),   QLatin1StringView("Wintun"),        QLatin1StringView("ZeroTier"),
    QLatin1StringView("Tailscale"),   QLatin1StringView("OpenVPN"),       QLatin1StringView("NordLynx"),
};
const std::array<QLatin1StringView, 2> hyperVSwitchNames{QLatin1StringView("(WSL"),
                                                         QLatin1StringView("(Default Switch)")};
const std::array<QLatin1StringView, 9> virtualNamePrefixes{
    QLatin1StringView("docker"), QLatin1StringView("br-"), QLatin1StringView("veth"),
    QLatin1StringView("virbr"),  QLatin1StringView("tun"), QLatin1StringView("tap"),
    QLatin1StringView("wg"),     QLatin1StringView("zt"),  QLatin1StringView("tailscale"),
};

} // namespace

LanAddress LanAddresses::toIPv4(const LanAddress& address) {
    const std::optional<LanAddress> v4 = address.toIPv4();
    return v4 ? *v4 : address;
}

std::uint32_t LanAddresses::toUInt32(const LanAddress& address, const QString& paramName) {
    std::uint32_t value = 0;
    if (!tryToUInt32(address, value))
        throw ArgumentException(paramName, QStringLiteral("Oczekiwano adresu IPv4."));
    return value;
}

bool LanAddresses::tryToUInt32(const LanAddress& address, std::uint32_t& value) {
    const std::optional<LanAddress> v4 = address.toIPv4();
    value = v4 ? v4->ipv4Value() : 0;
    return v4.has_value();
}

LanAddress LanAddresses::fromUInt32(std::uint32_t value) {
    return LanAddress::ipv4(value);
}

bool LanAddresses::isSpecial(const LanAddress& address) {
    std::uint32_t value = 0;
    if (!tryToUInt32(address, value))
        return false;
    const std::uint32_t first = value >> 24;
    return first == 0 || first == 127 || first >= 224;
}

int LanAddresses::prefixLength(const LanAddress& mask) {
    std::uint32_t value = 0;
    if (!tryToUInt32(mask, value))
        return -1;
    const int ones = std::countl_one(value);
    const std::uint32_t expected = ones == 0 ? 0u : ~std::uint32_t(0) << (32 - ones);
    return value == expected ? ones : -1;
}

bool LanAddresses::isEligibleType(int interfaceType) {
    switch (interfaceType) {
    case 6:   // Ethernet
    case 26:  // 3-Mbit Ethernet
    case 62:  // Fast Ethernet
    case 69:  // Fast Ethernet FX
    case 71:  // IEEE 802.11 wireless
    case 117: // Gigabit Ethernet
        return true;
    default:
        return false;
    }
}

bool LanAddresses::isKnownVirtualAdapter(const QString& name, const QString& description) {
    for (QLatin1StringView word : virtualDescriptionWords) {
        if (description.contains(word, Qt::CaseInsensitive))
            return true;
    }
    // This description is not enough alone: the adapter's name must also contain one of the switch
    // names, so other Hyper-V adapters are not ruled out here.
    if (description.contains(QLatin1StringView("Hyper-V Virtual Ethernet Adapter"), Qt::CaseInsensitive)) {
        for (QLatin1StringView switchName : hyperVSwitchNames) {
            if (name.contains(switchName, Qt::CaseInsensitive))
                return true;
        }
    }
    for (QLatin1StringView prefix : virtualNamePrefixes) {
        if (name.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool LanAddresses::isEligibleAddress(const LanAddress& address, int prefixLength) {
    std::uint32_t value = 0;
    if (!tryToUInt32(address, value) || isSpecial(address))
        return false;
    // A /31 or /32 leaves no host between the network and broadcast addresses; the -1 that
    // prefixLength gives for a broken mask fails here too.
    return prefixLength >= 8 && prefixLength <= 30;
}

bool LanAddresses::isOnLink(const LanAddress& remote, const QList<LanInterface>& interfaces) {
    std::uint32_t r = 0;
    if (!tryToUInt32(remote, r) || isSpecial(remote))
        return false;
    for (const LanInterface& item : interfaces) {
        std::uint32_t a = 0;
        std::uint32_t m = 0;
        if (!tryToUInt32(item.address, a) || !tryToUInt32(item.mask, m))
            continue;
        const std::uint32_t network = a & m;
        if ((r & m) == network && r != network && r != (a | ~m))
            return true;
    }
    return false;
}

// Accepts "a.b.c.d" or "a.b.c.d:port". The endpoint is set only with Ok; a well-formed but special
// address gives Special, so the caller can tell it from a typing error.
ManualAddressResult LanAddresses::tryParseManual(const QString& text, std::optional<LanEndpoint>& endpoint) {
    endpoint.reset();
    const QString trimmed = text.trimmed();
    QStringView address(trimmed);
    int port = LanProtocol::servicePorts().first();
    const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        // A second colon is not a digit, so the port is refused with it.
        if (!tryParseDecimal(address.mid(colon + 1), 5, port) || port < 1 || port > 65535)
            return ManualAddressResult::Invalid;
        address = address.left(colon);
    }
    // split keeps empty parts, so "1..2.3" yields four, and the empty one is refused by
    // tryParseDecimal.
    const QList<QStringView> parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return ManualAddressResult::Invalid;
    std::uint32_t value = 0;
    for (QStringView part : parts) {
        int octet = 0;
        if (!tryParseDecimal(part, 3, octet) || octet > 255)
            return ManualAddressResult::Invalid;
        value = (value << 8) | std::uint32_t(octet);
    }
    const LanAddress parsed = fromUInt32(value);
    if (isSpecial(parsed))
        return ManualAddressResult::Special;
    endpoint = LanEndpoint{parsed, std::uint16_t(port)};
    return ManualAddressResult::Ok;
}

// Takes ASCII digits only, without sign or spaces; "0" passes but "010" is refused, since a
// leading zero could be read as octal elsewhere. The digit limit, 3 or 5 here, keeps the sum
// within int. After a failure value may hold a partial number.
bool LanAddresses::tryParseDecimal(QStringView characters, int maxDigits, int& value) {
    value = 0;
    if (characters.isEmpty() || characters.size() > maxDigits ||
        (characters.size() > 1 && characters.front() == QLatin1Char('0')))
        return false;
    for (QChar c : characters) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return true;
}

} // namespace qb
