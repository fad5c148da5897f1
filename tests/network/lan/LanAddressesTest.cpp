/*
 * Checks the address helpers, mostly with tables of inputs and expected answers: conversion to and
 * from numbers, addresses typed by hand, prefix lengths, which addresses and adapters count, and
 * whether a remote address is on the same subnet. In the conversions, prefix lengths and subnet
 * checks, an IPv4 address mapped into IPv6 has to behave like the plain one. Real IPv6 addresses
 * are refused there or, by toIPv4, handed back unchanged.
 */
#include "network/lan/LanAddresses.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// text has to be a valid address, since the parsed result is dereferenced without a check.
LanAddress ip(const char* text) {
    return *LanAddress::parse(QString::fromLatin1(text));
}

LanInterface interfaceOf(const char* address, const char* mask) {
    const LanAddress a = ip(address);
    const LanAddress m = ip(mask);
    return LanInterface{QStringLiteral("en0"), a, m, LanAddresses::prefixLength(m),
                        LanAddress::ipv4(a.ipv4Value() | ~m.ipv4Value())};
}

} // namespace

TEST(LanAddressesTest, ConvertsBetweenAddressesAndNumbersInNetworkOrder) {
    // The first octet is the highest byte: 192, 168, 1 and 2 are C0, A8, 01 and 02.
    EXPECT_EQ(LanAddresses::toUInt32(ip("192.168.1.2"), QStringLiteral("a")), 0xC0A80102u);
    EXPECT_EQ(LanAddresses::toUInt32(ip("::ffff:10.0.0.1"), QStringLiteral("a")), 0x0A000001u);
    EXPECT_EQ(LanAddresses::fromUInt32(0xC0A80102u), ip("192.168.1.2"));
    EXPECT_EQ(LanAddresses::toIPv4(ip("::ffff:192.168.1.77")), ip("192.168.1.77"));
    EXPECT_EQ(LanAddresses::toIPv4(ip("fe80::1")), ip("fe80::1"));

    // Starts at 7 so that the 0 checked below must have been written by the failed call.
    std::uint32_t value = 7;
    EXPECT_FALSE(LanAddresses::tryToUInt32(ip("::1"), value));
    EXPECT_EQ(value, 0u);
    try {
        LanAddresses::toUInt32(ip("::1"), QStringLiteral("remote"));
        FAIL() << "an IPv6 address was converted";
    } catch (const ArgumentException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("remote"));
        EXPECT_EQ(error.message(), QStringLiteral("Oczekiwano adresu IPv4."));
    }
}

TEST(LanAddressesTest, ReadsTypedAddresses) {
    const struct {
        const char* text;
        ManualAddressResult result;
        // Null where no endpoint may come back.
        const char* address;
        int port;
    } cases[] = {
        {"  192.168.1.20 \t", ManualAddressResult::Ok, "192.168.1.20", 28217},
        {"192.168.1.20:28218", ManualAddressResult::Ok, "192.168.1.20", 28218},
        {"10.0.0.1:65535", ManualAddressResult::Ok, "10.0.0.1", 65535},
        {"169.254.3.4", ManualAddressResult::Ok, "169.254.3.4", 28217},
        {"10.0.0.1:0", ManualAddressResult::Invalid, nullptr, 0},
        {"10.0.0.1:65536", ManualAddressResult::Invalid, nullptr, 0},
        {"10.0.0.1:00080", ManualAddressResult::Invalid, nullptr, 0},
        {"10.0.0.1:+1", ManualAddressResult::Invalid, nullptr, 0},
        {"10.0.0.1:", ManualAddressResult::Invalid, nullptr, 0},
        {"10.0.0.1:80:81", ManualAddressResult::Invalid, nullptr, 0},
        {"192.168.01.20", ManualAddressResult::Invalid, nullptr, 0},
        {"192.168.1", ManualAddressResult::Invalid, nullptr, 0},
        {"192.168.1.2.3", ManualAddressResult::Invalid, nullptr, 0},
        {"1.2.3.256", ManualAddressResult::Invalid, nullptr, 0},
        {"1.2..3", ManualAddressResult::Invalid, nullptr, 0},
        {"1.2. 3.4", ManualAddressResult::Invalid, nullptr, 0},
        {"0x7f.0.0.1", ManualAddressResult::Invalid, nullptr, 0},
        {"::1", ManualAddressResult::Invalid, nullptr, 0},
        {"laptop.local", ManualAddressResult::Invalid, nullptr, 0},
        {"", ManualAddressResult::Invalid, nullptr, 0},
        {"127.0.0.1", ManualAddressResult::Special, nullptr, 0},
        {"0.0.0.0", ManualAddressResult::Special, nullptr, 0},
        {"224.0.0.1", ManualAddressResult::Special, nullptr, 0},
        {"255.255.255.255:28217", ManualAddressResult::Special, nullptr, 0},
    };
    for (const auto& c : cases) {
        std::optional<LanEndpoint> endpoint;
        EXPECT_EQ(LanAddresses::tryParseManual(QString::fromLatin1(c.text), endpoint), c.result) << c.text;
        if (c.address)
            EXPECT_EQ(endpoint, (LanEndpoint{ip(c.address), std::uint16_t(c.port)})) << c.text;
        else
            EXPECT_EQ(endpoint, std::nullopt) << c.text;
    }
    std::optional<LanEndpoint> endpoint;
    // A null string is read like an empty one.
    EXPECT_EQ(LanAddresses::tryParseManual(QString(), endpoint), ManualAddressResult::Invalid);
    // Unicode white space around the text counts as white space.
    EXPECT_EQ(LanAddresses::tryParseManual(QString::fromUtf8("\u3000"
                                                             "10.1.2.3\u00a0"),
                                           endpoint),
              ManualAddressResult::Ok);
}

TEST(LanAddressesTest, DecimalNumbersArePlainDigitsWithoutLeadingZeros) {
    const struct {
        const char* text;
        // Limits the number of digits, not the value: 1000 fails with 3 because it is four digits
        // long.
        int maxDigits;
        bool ok;
        int value;
    } cases[] = {
        {"0", 3, true, 0},         {"255", 3, true, 255}, {"1000", 3, false, 0}, {"", 3, false, 0},
        {"01", 3, false, 0},       {"-1", 3, false, 0},   {"1a", 3, false, 0},   {"65535", 5, true, 65535},
        {"\xd9\xa1", 3, false, 0}, // an Arabic-Indic digit is no ASCII digit
    };
    for (const auto& c : cases) {
        // No row expects -1, so a success that left the value alone would show.
        int value = -1;
        // fromUtf8 makes one character of the two bytes in the last row; Latin-1 would make two.
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(LanAddresses::tryParseDecimal(text, c.maxDigits, value), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(LanAddressesTest, PrefixLengthsAndEligibleAddresses) {
    const struct {
        const char* mask;
        int prefix;
    } masks[] = {
        {"255.255.255.0", 24}, {"0.0.0.0", 0},   {"255.255.255.255", 32}, {"255.0.255.0", -1},
        {"255.255.254.0", 23}, {"128.0.0.0", 1}, {"0.0.0.255", -1},       {"::ffff:255.255.0.0", 16}};
    for (const auto& c : masks)
        EXPECT_EQ(LanAddresses::prefixLength(ip(c.mask)), c.prefix) << c.mask;

    // The rows with prefixes 8 and 30 pass, those with 7 and 31 do not. Link-local 169.254
    // addresses and public ones are eligible; loopback, 0.x, multicast and real IPv6 addresses are
    // not.
    const struct {
        const char* address;
        int prefix;
        bool eligible;
    } addresses[] = {
        {"192.168.1.5", 24, true},     {"169.254.3.4", 16, true},  {"8.8.8.8", 8, true},
        {"192.168.1.5", 30, true},     {"192.168.1.5", 7, false},  {"192.168.1.5", 31, false},
        {"192.168.1.5", 32, false},    {"192.168.1.5", -1, false}, {"127.0.0.1", 8, false},
        {"0.1.2.3", 8, false},         {"224.0.0.1", 24, false},   {"fe80::1", 24, false},
        {"::ffff:10.0.0.2", 24, true},
    };
    for (const auto& c : addresses)
        EXPECT_EQ(LanAddresses::isEligibleAddress(ip(c.address), c.prefix), c.eligible)
            << c.address << "/" << c.prefix;

    for (int type : {6, 26, 62, 69, 71, 117})
        EXPECT_TRUE(LanAddresses::isEligibleType(type)) << type;
    for (int type : {1, 23, 24, 131, 244, 0})
        EXPECT_FALSE(LanAddresses::isEligibleType(type)) << type;
}

TEST(LanAddressesTest, OnLinkMeansInsideTheSubnetButNotItsNetworkOrBroadcastAddress) {
    const QList<LanInterface> interfaces{interfaceOf("192.168.1.5", "255.255.255.0")};
    const struct {
        const char* remote;
        bool onLink;
    } cases[] = {
        {"192.168.1.77", true}, {"::ffff:192.168.1.77", true}, {"192.168.1.5", true},
        {"192.168.1.0", false}, {"192.168.1.255", false},      {"192.168.2.1", false},
        {"fe80::1", false},     {"127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanAddresses::isOnLink(ip(c.remote), interfaces), c.onLink) << c.remote;
    // An interface whose address or mask is not IPv4 is skipped; a later one still counts.
    LanInterface broken = interfaceOf("10.0.0.1", "255.0.0.0");
    broken.mask = ip("fe80::1");
    EXPECT_FALSE(LanAddresses::isOnLink(ip("10.0.0.9"), {broken}));
    EXPECT_TRUE(LanAddresses::isOnLink(ip("10.0.0.9"), {broken, interfaceOf("10.0.0.1", "255.0.0.0")}));
    EXPECT_FALSE(LanAddresses::isOnLink(ip("10.0.0.9"), {}));
}

TEST(LanAddressesTest, KnownVirtualAdapters) {
    // For vEthernet, name and description are judged together: (WSL) counts with the Hyper-V
    // description but not with another, and (LAN) does not count even with it. The TAP-Windows
    // text matches in either case, while Docker0 is not taken for docker0.
    const struct {
        const char* name;
        const char* description;
        bool isVirtual;
    } cases[] = {
        {"Ethernet 3", "TAP-Windows Adapter V9", true},
        {"en5", "tap-windows adapter", true},
        {"vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", true},
        {"vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter #2", true},
        {"vEthernet (LAN)", "Hyper-V Virtual Ethernet Adapter", false},
        {"vEthernet (WSL)", "Intel Ethernet", false},
        {"tailscale0", "tailscale0", true},
        {"docker0", "docker0", true},
        {"veth7", "veth7", true},
        {"br-1a2b", "", true},
        {"wg0", nullptr, true},
        {"utun3", "utun3", false},
        {"Docker0", "Docker0", false},
        {"en0", "en0", false},
        {"lan0", "lan0", false},
        {"wlan0", "Wi-Fi", false},
    };
    for (const auto& c : cases) {
        // Keeps the null description of wg0 apart from the empty one of br-1a2b; both have to be
        // handled.
        const QString description = c.description ? QString::fromLatin1(c.description) : QString();
        EXPECT_EQ(LanAddresses::isKnownVirtualAdapter(QString::fromLatin1(c.name), description), c.isVirtual)
            << c.name;
    }
}
