/*
 * Checks the address rules of the updater through static functions alone, with no server or files.
 * An identifier is first mapped to a channel, the channel is then joined to a base address, and a
 * separate rule decides which addresses may be requested. The tests share no state, so their order
 * does not matter.
 */
#include "app/services/ReleaseFeedUpdates.h"
#include "app/services/UpdateChannel.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// Case, outer blanks and the system version do not count: " debian.12-arm64 " gives linux-arm64.
// An unsupported pair such as osx-x64, or a bare "linux" with no architecture, must give no
// channel.
TEST(UpdateChannelTest, ChannelOfARuntimeIdentifier) {
    const struct {
        std::optional<QString> identifier;
        std::optional<QString> channel;
    } cases[] = {
        {QStringLiteral("osx-arm64"), QStringLiteral("osx-arm64")},
        {QStringLiteral("OSX.14-ARM64"), QStringLiteral("osx-arm64")},
        {QStringLiteral("ubuntu.22.04-x64"), QStringLiteral("linux-x64")},
        {QStringLiteral("linux-x64"), QStringLiteral("linux-x64")},
        {QStringLiteral(" debian.12-arm64 "), QStringLiteral("linux-arm64")},
        {QStringLiteral("osx-x64"), std::nullopt},
        {QStringLiteral("win-x64"), std::nullopt},
        {QStringLiteral("linux-musl"), std::nullopt},
        {QStringLiteral("linux"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(UpdateChannel::forIdentifier(c.identifier), c.channel);
    }
}

TEST(UpdateChannelTest, FeedAddressOfAChannel) {
    EXPECT_EQ(UpdateChannel::feedUrl(QStringLiteral("osx-arm64"), QStringLiteral("https://example.org/r//")),
              QStringLiteral("https://example.org/r/osx-arm64"));
    EXPECT_EQ(UpdateChannel::feedUrl(QStringLiteral("linux-x64"), QStringLiteral("  https://example.org/r ")),
              QStringLiteral("https://example.org/r/linux-x64"));
    // The built-in address may or may not end in a slash, so it is stripped here to keep the
    // expected result at exactly one separator.
    QString builtIn = UpdateChannel::builtInAddress();
    while (builtIn.endsWith(QLatin1Char('/')))
        builtIn.chop(1);
    EXPECT_EQ(UpdateChannel::feedUrl(QStringLiteral("osx-arm64"), QStringLiteral("   ")),
              builtIn + QStringLiteral("/osx-arm64"));
    EXPECT_EQ(UpdateChannel::feedUrl(QStringLiteral("osx-arm64"), std::nullopt), builtIn + QStringLiteral("/osx-arm64"));
    // ADD_FAILURE does not throw, so a channel wrongly accepted is reported and the other blank
    // value is still tried.
    for (const QString& blank : {QString(), QStringLiteral(" ")}) {
        try {
            UpdateChannel::feedUrl(blank, QStringLiteral("https://example.org"));
            ADD_FAILURE() << "a blank channel was taken";
        } catch (const ArgumentException& error) {
            EXPECT_EQ(error.paramName(), QStringLiteral("channel"));
        }
    }
}

// Plain http is for loopback hosts only. The host 127.0.0.1.example.org begins like a loopback
// address and catches a check that compares only prefixes.
TEST(UpdateChannelTest, OnlyHttpsOrLoopbackHttpIsRequested) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.org/r", true},
        {"http://127.0.0.1:8000/", true},
        {"http://127.1.2.3/", true},
        {"http://[::1]:8000/", true},
        {"http://localhost:8000/", true},
        {"http://192.0.2.1/", false},
        {"http://example.org/", false},
        {"http://127.0.0.1.example.org/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ReleaseFeedUpdates::isAllowedAddress(QString::fromLatin1(c.url)), c.allowed);
    }
}

} // namespace
} // namespace qb
