// Settings pulls between lan_test_node computers in network namespaces of the test's own
// (tests/support/lan-netns.sh): a computer whose address moved is found again by lookup,
// an old address taken by a stranger is passed over, and the failures name the address
// they concern. Needs root, which `make test` has on CI; nothing is sent on the machine's
// own interfaces.
#include "network/lan/LanNodeSupport.h"
#include "network/lan/LanWire.h"
#include "support/PeerProcesses.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace qb {
namespace {

using namespace test::lan;
namespace peer = test::peer;

// How long a server makes a computer wait between two pulls, and a little more.
constexpr auto pullInterval = std::chrono::milliseconds(3200);

class LanPullNamespacesTest : public NamespacesTest {
protected:
    LanPullNamespacesTest() : NamespacesTest(QStringLiteral(QB_LAN_NETNS), u'u') {}

    void startNode(NodeProcess& node, int index, const NodeFolder& folder, const QStringList& extra = {}) {
        node.start(namespaces_[index - 1], QStringLiteral(QB_LAN_TEST_NODE), folder, extra);
        ASSERT_EQ(node.waitFor(QStringLiteral("port ")), QStringLiteral("port 28217"))
            << node.printed().toStdString();
    }

    // ip -n NAMESPACE ARGUMENTS...; true when it succeeded.
    bool ip(int index, const QStringList& arguments) {
        QProcess process;
        peer::confine(process);
        process.start(QStringLiteral("ip"), QStringList{QStringLiteral("-n"), namespaces_[index - 1]} + arguments);
        peer::ConfinedStop stop(process, 1000);
        return process.waitForFinished(10000) && process.exitCode() == 0;
    }
    // The node forgets the link addresses it learned, so the next connect asks the link
    // who holds an address now.
    bool forgetNeighbours(int index) {
        return ip(index, {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")});
    }
    bool addAddress(int index, const QString& address) {
        return ip(index, {QStringLiteral("addr"), QStringLiteral("add"), address + QStringLiteral("/24"),
                          QStringLiteral("broadcast"), QStringLiteral("192.0.2.255"), QStringLiteral("dev"),
                          QStringLiteral("lan0")});
    }
    bool deleteAddress(int index, const QString& address) {
        return ip(index, {QStringLiteral("addr"), QStringLiteral("del"), address + QStringLiteral("/24"),
                          QStringLiteral("dev"), QStringLiteral("lan0")});
    }

    // The node pulls from its first stored computer; the line it ends with.
    static QString pullResult(NodeProcess& node) {
        node.send(QStringLiteral("pull 0"));
        for (;;) {
            const std::optional<QString> line = node.waitFor(QStringLiteral("pull"), 40000);
            if (!line)
                return QStringLiteral("nothing");
            if (!line->startsWith(QLatin1String("pull stage")))
                return *line;
        }
    }
    static QString stored(NodeProcess& node) {
        node.send(QStringLiteral("peer 0"));
        return node.waitFor(QStringLiteral("peer "), 10000).value_or(QStringLiteral("nothing"));
    }

    QTemporaryDir folder_;
};

TEST_F(LanPullNamespacesTest, AMovedComputerIsFoundByLookupAndFailuresNameTheAddressTheyConcern) {
    const QByteArray discoveryKey = randomBytes(32);
    const NodeFolder a = writeNode(folder_.filePath(QStringLiteral("a")), {});
    const NodeFolder b = writeNode(folder_.filePath(QStringLiteral("b")), {});
    const NodeFolder c = writeNode(folder_.filePath(QStringLiteral("c")), {});
    LanPeer aInB = peerEntry(*a.identity, QStringLiteral("a"), discoveryKey);
    aInB.address = QStringLiteral("192.0.2.1");
    aInB.port = 28217;
    writePeers(a, {peerEntry(*b.identity, QStringLiteral("b"), discoveryKey)});
    writePeers(b, {aInB});
    const QString shortA = LanWire::shortForm(a.identity->fingerprint());
    const QString pulled = QStringLiteral("pulled %1 device=a ").arg(shortA);

    // A answers lookups; B runs no discovery, so each pull starts a temporary one on 28217.
    NodeProcess nodeA;
    NodeProcess nodeB;
    NodeProcess nodeC;
    startNode(nodeA, 1, a, {QStringLiteral("--discovery"), QStringLiteral("28217")});
    startNode(nodeB, 2, b);
    EXPECT_TRUE(pullResult(nodeB).startsWith(pulled)) << nodeB.printed().toStdString();
    EXPECT_EQ(stored(nodeB), QStringLiteral("peer 192.0.2.1:28217"));

    // A moves to .9: the stored address leads nowhere, the lookup finds A there. (A lets
    // one computer pull once in 3 s.)
    std::this_thread::sleep_for(pullInterval);
    ASSERT_TRUE(deleteAddress(1, QStringLiteral("192.0.2.1")));
    ASSERT_TRUE(addAddress(1, QStringLiteral("192.0.2.9")));
    ASSERT_TRUE(forgetNeighbours(2));
    EXPECT_TRUE(pullResult(nodeB).startsWith(pulled)) << nodeB.printed().toStdString();
    EXPECT_EQ(stored(nodeB), QStringLiteral("peer 192.0.2.9:28217"));

    // B still believes in .1, which C now holds: C's key is refused there, A is reached at .9.
    const auto restartBelievingInTheOldAddress = [&] {
        nodeB.stop();
        writePeers(b, {aInB});
        startNode(nodeB, 2, b);
        EXPECT_EQ(stored(nodeB), QStringLiteral("peer 192.0.2.1:28217"));
        forgetNeighbours(2);
    };
    ASSERT_TRUE(addAddress(3, QStringLiteral("192.0.2.1")));
    startNode(nodeC, 3, c);
    restartBelievingInTheOldAddress();
    std::this_thread::sleep_for(pullInterval);
    EXPECT_TRUE(pullResult(nodeB).startsWith(pulled)) << nodeB.printed().toStdString();
    EXPECT_EQ(stored(nodeB), QStringLiteral("peer 192.0.2.9:28217"));

    // Without A only C's wrong key answers: PinMismatch at .1.
    nodeA.stop();
    restartBelievingInTheOldAddress();
    EXPECT_EQ(pullResult(nodeB), QStringLiteral("pull failed PinMismatch 192.0.2.1")) << nodeB.printed().toStdString();
    // With nothing answering at all: Unreachable at the stored address.
    nodeC.stop();
    EXPECT_EQ(pullResult(nodeB), QStringLiteral("pull failed Unreachable 192.0.2.1")) << nodeB.printed().toStdString();
    EXPECT_EQ(stored(nodeB), QStringLiteral("peer 192.0.2.1:28217"));
    nodeB.stop();

    // Every pull ran its own temporary discovery, closed once; each failure is one line.
    EXPECT_EQ(nodeB.lines.filter(QStringLiteral("temporary closed")).size(), 5) << nodeB.printed().toStdString();
    EXPECT_EQ(lanLogOf(b).filter(QStringLiteral("pull from %1 failed: ").arg(shortA)),
              (QStringList{QStringLiteral("pull from %1 failed: PinMismatch").arg(shortA),
                           QStringLiteral("pull from %1 failed: Unreachable").arg(shortA)}));
}

TEST_F(LanPullNamespacesTest, AComputerThatDoesNotListThePullerRefusesItBeforeTheWelcome) {
    const QByteArray discoveryKey = randomBytes(32);
    const NodeFolder a = writeNode(folder_.filePath(QStringLiteral("a")), {});
    // C lists A; A lists nobody, and has no pairing window open.
    LanPeer aInC = peerEntry(*a.identity, QStringLiteral("a"), discoveryKey);
    aInC.address = QStringLiteral("192.0.2.1");
    aInC.port = 28217;
    const NodeFolder c = writeNode(folder_.filePath(QStringLiteral("c")), {aInC});
    NodeProcess nodeA;
    NodeProcess nodeC;
    startNode(nodeA, 1, a);
    startNode(nodeC, 3, c);
    EXPECT_EQ(pullResult(nodeC), QStringLiteral("pull failed NotPaired 192.0.2.1"));
    // The request was never sent: the refusal came instead of the welcome.
    EXPECT_TRUE(nodeC.lines.filter(QStringLiteral("pull stage Downloading")).isEmpty())
        << nodeC.printed().toStdString();
    nodeC.stop();
    nodeA.stop();
    EXPECT_EQ(lanLogOf(c).filter(QStringLiteral("failed: ")),
              QStringList{QStringLiteral("pull from %1 failed: NotPaired").arg(LanWire::shortForm(a.identity->fingerprint()))});
}

} // namespace
} // namespace qb
