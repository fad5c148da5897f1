/*
 * Checks that places are counted per address and in all, that a refused entry takes no place, and
 * that a place goes back once when its holder is disposed or destroyed.
 */
#include "network/lan/ConnectionLimiter.h"

#include "core/Exception.h"

#include <gtest/gtest.h>

#include <functional>

namespace qb {
namespace {

TEST(ConnectionLimiterTest, CountsPerAddressAndInAllAndGivesPlacesBack) {
    auto limiter = ConnectionLimiter::create(3, 2);
    const LanAddress first = LanAddress::ipv4(192, 168, 1, 7);
    std::array<std::uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 7};
    auto a = limiter->tryEnter(first);
    auto b = limiter->tryEnter(LanAddress::ipv6(mapped));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(limiter->tryEnter(first)) << "a mapped address counts with its IPv4 twin";
    auto c = limiter->tryEnter(LanAddress::ipv4(192, 168, 1, 8));
    ASSERT_TRUE(c);
    EXPECT_FALSE(limiter->tryEnter(LanAddress::ipv4(192, 168, 1, 9))) << "three in all";
    // The total goes from 3 to 2 and the count for first from 2 to 1; b still holds its place.
    a->dispose();
    a->dispose();
    EXPECT_EQ(limiter->total(), 2) << "a second dispose gives nothing back";
    EXPECT_EQ(limiter->countFor(first), 1);
    auto d = limiter->tryEnter(LanAddress::ipv4(192, 168, 1, 9));
    EXPECT_TRUE(d);
    b.reset();
    c.reset();
    d.reset();
    EXPECT_EQ(limiter->total(), 0);
    EXPECT_EQ(limiter->countFor(first), 0);
}

TEST(ConnectionLimiterTest, RefusesBadArguments) {
    // Returns the name of the argument that was refused, or an empty string when nothing was
    // thrown.
    const auto paramOf = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const ArgumentException& error) {
            return error.paramName();
        }
        return QString();
    };
    EXPECT_EQ(paramOf([] { ConnectionLimiter::create(0, 1); }), QStringLiteral("maxTotal"));
    EXPECT_EQ(paramOf([] { ConnectionLimiter::create(1, -1); }), QStringLiteral("maxPerAddress"));
    auto limiter = ConnectionLimiter::create(1, 1);
    EXPECT_EQ(paramOf([&] { limiter->tryEnter(std::nullopt); }), QStringLiteral("address"));
}

} // namespace
} // namespace qb
