/*
 * Runs the test node as a separate process and talks to it through openssl s_client, checking both
 * what comes back over TLS and what the node leaves on disk. Three folders hold the identities: a
 * is the node's own and lists b as its peer, while c is unknown to it. The unpaired client goes
 * first and is turned away, then b sends a request and receives the data. The node reports its
 * port and the served pull on standard output, and it ends when its standard input closes. Only
 * then is the pairing file in a read back.
 */
#include "network/lan/LanMessage.h"
#include "network/lan/LanNodeSupport.h"
#include "network/lan/LanServerTestSupport.h"
#include "network/lan/LanTestSupport.h"
#include "support/PeerProcesses.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb {
namespace {

using namespace test::lan;

// The test computer as a process of its own on 127.0.0.1, reached by openssl with the
// certificates of a paired and an unpaired computer.
TEST(LanTestNodeTest, ServesAPairedComputerAndRecordsThePullInItsPairingFile) {
    // Declared before the process, so the folders are removed only after the node has been
    // stopped.
    QTemporaryDir folder;
    const QByteArray discoveryKey = randomBytes(32);
    // b has to exist before a, because the pairing entry written into a is built from the identity
    // of b.
    const NodeFolder b = writeNode(folder.filePath(QStringLiteral("b")), {});
    const NodeFolder a = writeNode(folder.filePath(QStringLiteral("a")),
                                   {peerEntry(*b.identity, QStringLiteral("B"), discoveryKey)});
    const NodeFolder c = writeNode(folder.filePath(QStringLiteral("c")), {});

    // Port 0 lets the system pick a free port, so parallel runs do not collide; the node's first
    // output line tells which one it got.
    QProcess node;
    test::peer::confine(node);
    node.start(QStringLiteral(QB_LAN_TEST_NODE),
               {a.path, QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--ports"),
                QStringLiteral("0"), QStringLiteral("--loopback")});
    // Declared after node and so destroyed before it, which stops the process even when an ASSERT
    // leaves the test early.
    test::peer::ConfinedStop stop(node, 2000);
    ASSERT_TRUE(node.waitForReadyRead(30000));
    const QByteArray first = node.readLine().trimmed();
    ASSERT_TRUE(first.startsWith("port ")) << first.constData();
    // Skips the five characters of "port ", so "port 40123" gives 40123.
    const int port = first.mid(5).toInt();

    // With -quiet, s_client also ignores the end of its input, so it stays connected until the
    // node closes the connection. A finished result therefore shows that the node hung up by
    // itself.
    const auto sClient = [&](const NodeFolder& client, const QByteArray& input) {
        return openssl({QStringLiteral("s_client"), QStringLiteral("-connect"),
                        QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-cert"),
                        client.path + QStringLiteral("/cert.pem"), QStringLiteral("-key"),
                        client.path + QStringLiteral("/key.pem"), QStringLiteral("-quiet")},
                       input);
    };
    // c sends nothing at all, so the single error frame is an answer to its certificate and not to
    // a request.
    const auto refused = sClient(c, {});
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(framesIn(refused.out).size(), 1);
    // value(0) gives an empty frame when the list is empty, so a failed count above does not turn
    // into a crash here.
    EXPECT_EQ(describe(framesIn(refused.out).value(0)), QStringLiteral("error not_paired"));

    const QByteArray request =
        LanMessage::create(
            QStringLiteral("sync_request"),
            {{QStringLiteral("version"), 1},
             {QStringLiteral("want"), QStringList{QStringLiteral("connections"), QStringLiteral("theme")}},
             {QStringLiteral("name"), QStringLiteral("Laptop B")},
             {QStringLiteral("port"), 28218}})
            .raw();
    const auto pulled = sClient(b, frame(request));
    ASSERT_TRUE(pulled.finished);
    const QList<QByteArray> frames = framesIn(pulled.out);
    // An ASSERT, because the lines below index the frames directly.
    ASSERT_EQ(frames.size(), 3) << pulled.err.constData();
    EXPECT_EQ(describe(frames[0]), QStringLiteral("welcome"));
    EXPECT_EQ(describe(frames[1]), QStringLiteral("sync_response"));
    EXPECT_TRUE(frames[2].contains("connection/office")) << frames[2].constData();
    EXPECT_TRUE(frames[2].contains("setting/general/theme"));
    ASSERT_TRUE(node.waitForReadyRead(10000));
    // The log line names the peer by the first four bytes of its fingerprint, written as eight hex
    // digits.
    EXPECT_EQ(node.readLine().trimmed(),
              QByteArray("served ") + b.identity->fingerprint().left(4).toHex() + " passwords=no");

    // Closing standard input is the request to stop. Waiting for the exit before reading the
    // pairing file means the node can no longer change it.
    node.closeWriteChannel();
    ASSERT_TRUE(node.waitForFinished(10000));
    EXPECT_TRUE(node.readAllStandardOutput().contains("stopped"));
    const std::optional<LanPairingData> stored = pairingFileOf(a);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->peers.size(), 1);
    // The request carries a name and a port but no address. The stored port is the 28218 announced
    // in the request, not the source port of the connection, and the announced name stands where
    // the entry was created with "B".
    EXPECT_EQ(stored->peers[0].address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stored->peers[0].port, 28218);
    EXPECT_EQ(stored->peers[0].name, QStringLiteral("Laptop B"));
    EXPECT_TRUE(stored->peers[0].lastServed);
}

} // namespace
} // namespace qb
