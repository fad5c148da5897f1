/*
 * Pins down the value types of the LAN protocol without opening a connection: error tokens,
 * exception texts, protocol constants, default time limits and address parsing. The tests share no
 * state and can run in any order.
 */
#include "network/lan/LanError.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanTimeouts.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(LanErrorsTest, WireCodesCoverTheFirstFifteenValuesOnly) {
    EXPECT_EQ(LanErrors::wireCode(LanError::NotServing), QStringLiteral("not_serving"));
    EXPECT_EQ(LanErrors::wireCode(LanError::NotPaired), QStringLiteral("not_paired"));
    EXPECT_EQ(LanErrors::wireCode(LanError::TooManyAttempts), QStringLiteral("too_many_attempts"));
    for (LanError error : {LanError::Unknown, LanError::Interrupted, LanError::PairingAlreadyOpen})
        EXPECT_FALSE(LanErrors::wireCode(error).has_value()) << int(error);
    // Walks the enum by number, so a value added later is checked too: 0 to 14 must have a token
    // that maps back to the same value, and from 15 on there must be none.
    for (int value = 0; value < LanErrors::count; ++value) {
        const auto code = LanErrors::wireCode(LanError(value));
        EXPECT_EQ(code.has_value(), value <= 14) << value;
        if (code)
            EXPECT_EQ(LanErrors::fromWireCode(*code), LanError(value)) << value;
    }
}

TEST(LanErrorsTest, UnknownTokensAreUnknown) {
    // Tokens are matched in exact letter case: Timeout with a capital is unknown, while timeout is
    // found.
    EXPECT_EQ(LanErrors::fromWireCode(QStringLiteral("Timeout")), LanError::Unknown);
    EXPECT_EQ(LanErrors::fromWireCode(QString()), LanError::Unknown);
    EXPECT_EQ(LanErrors::fromWireCode(QStringLiteral("")), LanError::Unknown);
    EXPECT_EQ(LanErrors::fromWireCode(QStringLiteral("timeout")), LanError::Timeout);
}

TEST(LanErrorsTest, ExceptionMessageNamesTheErrorAndThePeer) {
    EXPECT_EQ(LanSyncException(LanError::Timeout, LanAddress::ipv4(192, 168, 1, 20)).message(),
              QStringLiteral("QBLAN/1: Timeout (192.168.1.20)"));
    // Without an address the message ends after the error's name, with no empty brackets.
    // LanProtocolException, in contrast, passes its text through with no prefix.
    EXPECT_EQ(LanSyncException(LanError::PinMismatch).message(), QStringLiteral("QBLAN/1: PinMismatch"));
    EXPECT_EQ(LanSyncException(LanError::Timeout).error(), LanError::Timeout);
    EXPECT_EQ(LanProtocolException(QStringLiteral("Pusty komunikat.")).message(),
              QStringLiteral("Pusty komunikat."));
}

TEST(LanErrorsTest, ProtocolConstantsAndTimeLimits) {
    EXPECT_EQ(LanProtocol::versions(), QList<int>{1});
    EXPECT_EQ(LanProtocol::servicePorts(), (QList<int>{28217, 28218, 28219, 28220}));
    EXPECT_EQ(LanProtocol::platforms(),
              (QStringList{QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")}));
    const LanTimeouts& defaults = LanTimeouts::defaults();
    // Compared as a raw count, so this also fixes the unit the limit is kept in, which the chrono
    // comparisons below would convert away. The number is too large for 32 signed bits.
    EXPECT_EQ(defaults.pairingSessionCap.count(), 3'300'000'000LL);
    EXPECT_EQ(defaults.handshake, std::chrono::seconds(10));
    EXPECT_EQ(defaults.unauthenticated, std::chrono::seconds(20));
    EXPECT_EQ(defaults.lookupWindow, std::chrono::milliseconds(2500));
    EXPECT_EQ(defaults.lookupResends, (QList<TimeSpan>{TimeSpan(0), std::chrono::milliseconds(500),
                                                       std::chrono::milliseconds(1500)}));
    EXPECT_EQ(defaults.closeDrain, std::chrono::seconds(2));
    EXPECT_EQ(defaults.interfaceCache, std::chrono::seconds(5));
    // Changes one field of a copy, so the comparison has to look at step and the shared defaults
    // stay as they are.
    LanTimeouts shorter = defaults;
    EXPECT_EQ(shorter, defaults);
    shorter.step = std::chrono::seconds(1);
    EXPECT_NE(shorter, defaults);
    const QString text = defaults.toString();
    // Compares positions: the text has to list the pairing limit ahead of the interface cache.
    EXPECT_LT(text.indexOf(QStringLiteral("PairingConnect = 5s")),
              text.indexOf(QStringLiteral("InterfaceCache = 5s")));
    EXPECT_TRUE(text.contains(QStringLiteral("LookupResends = [0s, 0.5s, 1.5s]"))) << qPrintable(text);
}

TEST(LanErrorsTest, AddressesUnwrapMappedIpv6Only) {
    const auto mapped = LanAddress::parse(QStringLiteral("::ffff:10.1.2.3"));
    ASSERT_TRUE(mapped);
    EXPECT_FALSE(mapped->isIPv4());
    EXPECT_EQ(mapped->toIPv4(), LanAddress::ipv4(10, 1, 2, 3));
    const auto v6 = LanAddress::parse(QStringLiteral("fe80::1"));
    ASSERT_TRUE(v6);
    EXPECT_FALSE(v6->toIPv4().has_value());
    EXPECT_EQ(LanAddress::parse(QStringLiteral("127.0.0.1"))->toString(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(LanAddress::parse(QStringLiteral("host.local")).has_value());
}

} // namespace
} // namespace qb
