/*
 * Checks how the LAN network picks usable adapters, derives broadcast targets, caches the adapter
 * list and opens datagram sockets. The selection and cache tests feed it invented adapters and a
 * manual clock, so they do not depend on the machine. The socket tests use the shared instance
 * with real sockets on loopback, and cover refused arguments, one datagram from end to end, ports
 * in use, and a blocked receive that is cancelled or disposed.
 */
#include "network/lan/SystemLanNetwork.h"
#include "core/Exception.h"
#include "network/RemoteExceptions.h"
#include "support/ManualTimeProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace qb;
using qb::test::ManualTimeProvider;

namespace {

LanAddress ip(const char* text) {
    // The parse result is dereferenced unchecked, so only valid address literals may be passed.
    return *LanAddress::parse(QString::fromLatin1(text));
}

// Status and type are the plain numbers the selection works on; in these tests 1 is an adapter
// that is up and 2 one that is down. Without a description the name serves as both.
LanAdapter adapter(const char* name, int status, int type,
                   QList<std::pair<const char*, const char*>> addresses, const char* description = nullptr) {
    LanAdapter result{
        QString::fromLatin1(name), status, type, {}, QString::fromLatin1(description ? description : name)};
    for (const auto& [address, mask] : addresses)
        result.addresses.append({ip(address), ip(mask)});
    return result;
}

constexpr TimeSpan milliseconds(int value) {
    return std::chrono::milliseconds(value);
}

} // namespace

TEST(SystemLanNetworkTest, ChoosesUpEthernetAndWirelessAddressesOnly) {
    const QList<LanAdapter> adapters{
        adapter("en1", 2, 6, {{"192.168.7.5", "255.255.255.0"}}),  // down
        adapter("lo0", 1, 24, {{"127.0.0.1", "255.0.0.0"}}),       // loopback
        adapter("utun0", 1, 131, {{"10.8.0.2", "255.255.255.0"}}), // tunnel
        adapter("docker0", 1, 6, {{"172.17.0.1", "255.255.0.0"}}), // virtual by name
        adapter("Ethernet 2", 1, 6, {{"10.9.0.2", "255.255.255.0"}}, "TAP-Windows Adapter V9"),
        adapter("en0", 1, 71, {{"192.168.1.5", "255.255.255.0"}}), // Wi-Fi
        adapter("eth0", 1, 6,
                {{"10.0.0.7", "255.0.0.0"},
                 {"10.1.0.7", "255.255.255.255"},
                 {"10.2.0.7", "255.0.255.0"},
                 {"::ffff:172.16.5.5", "::ffff:255.255.240.0"},
                 {"fe80::1", "ffff:ffff:ffff:ffff::"}}),
    };
    const QList<LanInterface> expected{
        {QStringLiteral("en0"), ip("192.168.1.5"), ip("255.255.255.0"), 24, ip("192.168.1.255")},
        {QStringLiteral("eth0"), ip("10.0.0.7"), ip("255.0.0.0"), 8, ip("10.255.255.255")},
        {QStringLiteral("eth0"), ip("172.16.5.5"), ip("255.255.240.0"), 20, ip("172.16.15.255")},
    };
    EXPECT_EQ(SystemLanNetwork::eligibleInterfaces(adapters), expected);
}

TEST(SystemLanNetworkTest, BroadcastTargetsAreDistinct) {
    const QList<LanInterface> interfaces{
        {QStringLiteral("en0"), ip("192.168.1.5"), ip("255.255.255.0"), 24, ip("192.168.1.255")},
        {QStringLiteral("en1"), ip("192.168.1.6"), ip("255.255.255.0"), 24, ip("192.168.1.255")},
        {QStringLiteral("en2"), ip("10.0.0.6"), ip("255.0.0.0"), 8, ip("10.255.255.255")},
    };
    // en0 and en1 sit on the same subnet and share one broadcast address, so three interfaces give
    // two targets, in order of first appearance.
    const QList<LanEndpoint> expected{{ip("192.168.1.255"), 28217}, {ip("10.255.255.255"), 28217}};
    EXPECT_EQ(SystemLanNetwork::targetsFor(interfaces, 28217), expected);
    EXPECT_TRUE(SystemLanNetwork::targetsFor({}, 28217).isEmpty());
}

TEST(SystemLanNetworkTest, CachesTheInterfacesAndRereadsOnceASecondOnAMiss) {
    ManualTimeProvider clock;
    std::atomic<int> reads{0};
    // The source below captures this list by reference, so an adapter appended later shows up at
    // the next read and not before.
    QList<LanAdapter> current{adapter("en0", 1, 6, {{"192.168.1.5", "255.255.255.0"}})};
    SystemLanNetwork network(
        [&] {
            ++reads;
            return current;
        },
        &clock, std::chrono::seconds(5));

    EXPECT_EQ(network.interfaces(false).size(), 1);
    // 4999 ms is still under the 5 s lifetime. One more millisecond makes the age exactly 5000 ms,
    // which already counts as expired.
    clock.advance(milliseconds(4999));
    network.interfaces(false);
    EXPECT_EQ(reads, 1) << "a young cache was read again";
    clock.advance(milliseconds(1));
    network.interfaces(false);
    EXPECT_EQ(reads, 2) << "a cache of 5 s was kept";
    // The clock has not moved since the last read, so only the refresh flag can cause this one.
    network.interfaces(true);
    EXPECT_EQ(reads, 3) << "a refresh did not read the system";

    // A subnet that appears after the cache was filled is seen at the first miss.
    current.append(adapter("en1", 1, 6, {{"10.4.0.1", "255.255.0.0"}}));
    EXPECT_TRUE(network.isOnLink(ip("10.4.2.2")));
    EXPECT_EQ(reads, 4);
    EXPECT_TRUE(network.isOnLink(ip("::ffff:192.168.1.9")));
    EXPECT_EQ(reads, 4) << "a hit read the system";
    // Further misses within a second of that re-read answer from the cache.
    clock.advance(milliseconds(999));
    EXPECT_FALSE(network.isOnLink(ip("172.16.0.1")));
    EXPECT_EQ(reads, 4);
    // Re-reads asked for by others do not move the miss time.
    network.interfaces(true);
    EXPECT_EQ(reads, 5);
    // 999 + 1 ms make a full second since the re-read caused by a miss. Had the refresh just above
    // restarted that second, this miss would still be answered from the cache and the count would
    // stay at 5.
    clock.advance(milliseconds(1));
    EXPECT_FALSE(network.isOnLink(ip("172.16.0.1")));
    EXPECT_EQ(reads, 6);

    // A failing source leaves the previous cache in place.
    SystemLanNetwork failing(
        [&]() -> QList<LanAdapter> {
            // The counter is shared with the first network and stands at 6, so the very first read
            // here makes it 7 and throws. The exception reaches the caller of interfaces()
            // unchanged.
            if (++reads > 6)
                throw InvalidDataException(QStringLiteral("boom"));
            return current;
        },
        &clock, std::chrono::seconds(5));
    EXPECT_THROW(failing.interfaces(true), InvalidDataException);
    EXPECT_THROW(SystemLanNetwork(nullptr, &clock, std::chrono::seconds(5)), ArgumentNullException);
    EXPECT_THROW(SystemLanNetwork([] { return QList<LanAdapter>(); }, nullptr, std::chrono::seconds(5)),
                 ArgumentNullException);
}

TEST(SystemLanNetworkTest, OpensBroadcastSocketsOnIPv4Only) {
    SystemLanNetwork& network = SystemLanNetwork::shared();
    // The nearest values on either side of the valid range 0 to 65535.
    const struct {
        int port;
        const char* param;
    } refused[] = {{-1, "port"}, {65536, "port"}};
    for (const auto& c : refused) {
        try {
            network.openDatagram(ip("127.0.0.1"), c.port);
            FAIL() << c.port;
        } catch (const ArgumentOutOfRangeException& error) {
            EXPECT_EQ(error.paramName(), QString::fromLatin1(c.param));
        }
    }
    try {
        // The port is valid here, so the error has to come from the address.
        network.openDatagram(ip("::1"), 0);
        FAIL() << "an IPv6 bind address was taken";
    } catch (const ArgumentException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("bindAddress"));
        EXPECT_EQ(error.message(), QStringLiteral("Wykrywanie działa tylko przez IPv4."));
    }

    // Port 0 lets the system choose a free port, read back through localPort(). The mapped address
    // is accepted as IPv4.
    auto receiver = network.openDatagram(ip("::ffff:127.0.0.1"), 0);
    ASSERT_GT(receiver->localPort(), 0);
    auto sender = network.openDatagram(ip("127.0.0.1"), 0);
    const QByteArray datagram("QBLAN/1\ntype = \"found\"\n");
    sender->send(datagram, LanEndpoint{ip("127.0.0.1"), std::uint16_t(receiver->localPort())}, {});
    // Larger than the datagram, so the received length, not the buffer size, tells where the data
    // ends.
    QByteArray buffer(1200, '\0');
    const LanReceived received = receiver->receive(buffer, {});
    EXPECT_EQ(received, (LanReceived{int(datagram.size()),
                                     LanEndpoint{ip("127.0.0.1"), std::uint16_t(sender->localPort())}}));
    EXPECT_EQ(buffer.left(received.length), datagram);

    // No address reuse: a second socket on a port in use fails, and 65535 is a port.
    try {
        network.openDatagram(ip("127.0.0.1"), receiver->localPort());
        FAIL() << "a second socket bound a port in use";
    } catch (const SocketException& error) {
        EXPECT_EQ(error.errorCode(), EADDRINUSE);
    }
    try {
        // Another program may hold this port, so a port in use is accepted as an outcome; any
        // other socket error fails the test. reset() closes the socket at once.
        network.openDatagram(ip("127.0.0.1"), 65535).reset();
    } catch (const SocketException& error) {
        EXPECT_EQ(error.errorCode(), EADDRINUSE) << "port 65535 was refused for another reason";
    }
}

TEST(SystemLanNetworkTest, AWaitingReceiveEndsOnCancellationAndOnDisposal) {
    auto socket = SystemLanNetwork::shared().openDatagram(ip("127.0.0.1"), 0);
    CancellationSource source;
    auto cancelled = std::async(std::launch::async, [&] {
        QByteArray buffer(64, '\0');
        socket->receive(buffer, source.token());
    });
    // Gives the other thread time to block in receive, so that the cancel meets a waiting call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.cancel();
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // get() rethrows here what the receive threw on its own thread.
    EXPECT_THROW(cancelled.get(), OperationCanceled);

    // The same socket is used again: a cancelled receive ends that call but leaves the socket
    // open.
    auto disposed = std::async(std::launch::async, [&] {
        QByteArray buffer(64, '\0');
        socket->receive(buffer, {});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    socket->dispose();
    ASSERT_EQ(disposed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Disposal shows as a socket error, which lets a caller tell it from a cancellation. A send
    // after it fails the same way.
    EXPECT_THROW(disposed.get(), SocketException);
    QByteArray buffer(64, '\0');
    EXPECT_THROW(socket->send(buffer, LanEndpoint{ip("127.0.0.1"), 9}, {}), SocketException);
}
