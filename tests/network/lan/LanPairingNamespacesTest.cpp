// Pairing between lan_test_node computers in network namespaces of the test's own
// (tests/support/lan-netns.sh), with scripted users: two computers on one link pair and
// store each other; with socat relaying TLS between them under certificates of its own,
// the commitment exposes it, and the pairing windows count and refuse as they must. Needs root,
// which `make test` has on CI; nothing is sent on the machine's own interfaces.
#include "network/lan/LanMessage.h"
#include "network/lan/LanNodeSupport.h"
#include "network/lan/LanPairingFile.h"
#include "network/lan/LanServerTestSupport.h"
#include "network/lan/LanTestSupport.h"
#include "support/PeerProcesses.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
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

using Node = NodeProcess;

// The fixture numbers its computers from 1: node n runs in namespaces_[n - 1] and is reached at
// 192.0.2.n, so the third namespace, which hosts socat and the openssl client, is 192.0.2.3. Tests
// drive a node by sending it lines and waiting for the lines it prints. A line that was waited for
// is not handed out again, which is why a second wait for "attempts " gives the newer count.
class LanPairingNamespacesTest : public NamespacesTest {
protected:
    LanPairingNamespacesTest() : NamespacesTest(QStringLiteral(QB_LAN_NETNS), u'p') {}

    // Starts a node with "--pair" and returns once its window is open. The ASSERT macros need a
    // void function, and a failure here leaves this helper but not the test that called it.
    void startNode(Node& node, int index, const NodeFolder& folder, const QStringList& extra = {}) {
        node.start(namespaces_[index - 1], QStringLiteral(QB_LAN_TEST_NODE), folder,
                   QStringList{QStringLiteral("--pair")} + extra);
        ASSERT_EQ(node.waitFor(QStringLiteral("port ")), QStringLiteral("port 28217"))
            << node.printed().toStdString();
        // Without this wait a call could arrive before the window opens, and the server turns away
        // a computer that is not paired while no window is open.
        ASSERT_TRUE(node.waitFor(QStringLiteral("pairing open")));
    }

    // openssl in node 3's namespace sends a "pair_hello" to node index; the frames it got
    // back, described ("welcome", "error busy").
    QStringList helloFromThird(int index, const NodeFolder& client) {
        QProcess process;
        peer::confine(process);
        // With -quiet, s_client prints no session or certificate details, so its standard output
        // holds just the received frames. It also keeps s_client from quitting at the end of its
        // input, which comes before the answers do.
        process.start(QStringLiteral("ip"),
                      {QStringLiteral("netns"), QStringLiteral("exec"), namespaces_[2],
                       QStringLiteral("openssl"), QStringLiteral("s_client"), QStringLiteral("-quiet"),
                       QStringLiteral("-connect"), QStringLiteral("192.0.2.%1:28217").arg(index),
                       QStringLiteral("-cert"), client.path + QStringLiteral("/cert.pem"),
                       QStringLiteral("-key"), client.path + QStringLiteral("/key.pem")});
        // Declared after process and therefore destroyed before it, also on the early return
        // below.
        peer::ConfinedStop stop(process, 1000);
        if (!process.waitForStarted(10000))
            return {QStringLiteral("not started")};
        // The hello goes out without waiting for the greeting. The node still greets first, so a
        // refused call reads "welcome" and then "error busy".
        process.write(frame(LanMessage::create(QStringLiteral("pair_hello"),
                                               {{QStringLiteral("version"), 1},
                                                {QStringLiteral("name"), QStringLiteral("Third")},
                                                {QStringLiteral("platform"), QStringLiteral("linux")},
                                                {QStringLiteral("app_version"), QStringLiteral("1.0.0")},
                                                {QStringLiteral("port"), 28217}})
                                .raw()));
        // Ends the input once the hello is written. s_client goes on reading until the node closes
        // the connection or the 30 s below are over; whatever arrived by then is described.
        process.closeWriteChannel();
        process.waitForFinished(30000);
        QStringList described;
        // A "?" entry is not a message that describe could read, so it is passed on as it is and
        // shows up in the caller's comparison.
        for (const QByteArray& received : framesIn(process.readAllStandardOutput()))
            described.append(received == "?" ? QStringLiteral("?") : describe(received));
        return described;
    }

    // The key fingerprint as openssl computes it from the node's certificate.
    static QString opensslFingerprint(const NodeFolder& node) {
        // Takes the public key out of the certificate, turns it into DER and hashes that with
        // SHA-256. None of the project's own fingerprint code is involved, so the result can check
        // what a node stored. In bash -c the first argument after the script becomes $0, hence the
        // filler "fingerprint" before the path that the script reads as $1.
        QProcess process;
        peer::confine(process);
        process.start(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("openssl x509 -in \"$1\" -noout -pubkey | openssl pkey -pubin -outform DER | "
                            "openssl dgst -sha256 -r"),
             QStringLiteral("fingerprint"), node.path + QStringLiteral("/cert.pem")});
        peer::ConfinedStop stop(process, 1000);
        process.waitForFinished(30000);
        // With -r openssl prints the hex digest, a space and the input's name; the first field is
        // the digest.
        return QString::fromLatin1(process.readAllStandardOutput()).section(u' ', 0, 0).trimmed();
    }

    // The paired computers of a node's pairing file, opened by Python on its own:
    // [[key, discovery_key, address, port], ...].
    static QJsonArray pairedIn(const NodeFolder& node) {
        // Reads the file independently of LanPairingFile, so a change of the format or of the key
        // derivation has to be made here too. Bytes 0 to 7 are a header, authenticated but not
        // encrypted; bytes 8 to 19 are the nonce; the rest is ciphertext with its tag. The AES key
        // is derived by HKDF from the node's sync key with the label as info.
        const char* script = R"(
import json, sys
import tomllib
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
data = open(sys.argv[1], 'rb').read()
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=sys.argv[3].encode('ascii')).derive(bytes.fromhex(sys.argv[2]))
document = tomllib.loads(AESGCM(key).decrypt(data[8:20], data[20:], data[:8]).decode('utf-8'))
print(json.dumps([[p['key'], p['discovery_key'], p.get('address', ''), p.get('port', 0)] for p in document.get('peers', [])]))
)";
        QProcess reader;
        peer::confine(reader);
        // After -c the arguments start at sys.argv[1]: the file's path, the sync key in hex, the
        // label.
        reader.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script),
                                                 LanPeerStore::pathIn(node.path + QStringLiteral("/data")),
                                                 QString::fromLatin1(node.syncKey.toHex()),
                                                 QString::fromLatin1(LanPairingFile::label())});
        peer::ConfinedStop stop(reader, 1000);
        reader.waitForFinished(30000);
        // If the script stops with an error, for example because there is no pairing file, it
        // prints nothing to standard output and the array is empty, just as for a file without
        // peers.
        return QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    }

    // Holds the nodes' folders. The nodes are locals of the test bodies, so they are gone before
    // this directory is removed.
    QTemporaryDir folder_;
};

// The whole line has to fit, as in "code 123 456"; waitFor is given just the beginning of it.
const QRegularExpression codeLine(QStringLiteral("^code \\d{3} \\d{3}$"));

// Follows one pairing from the announcement to the stored result: the nodes print matching codes
// and each other's key, B uses the new pairing for a pull, and after both have stopped their files
// are compared with each other and with openssl's fingerprints.
TEST_F(LanPairingNamespacesTest, TwoComputersShowOneCodeAndStoreEachOther) {
    const NodeFolder a = writeNode(folder_.filePath(QStringLiteral("a")), {});
    const NodeFolder b = writeNode(folder_.filePath(QStringLiteral("b")), {});
    Node nodeA;
    Node nodeB;
    // Both announce while their windows are open; A dials the endpoint B announced.
    startNode(nodeA, 1, a, {QStringLiteral("--discovery"), QStringLiteral("28217")});
    // B is the side that gets dialed, so B's user is the one asked whether to accept the request;
    // the answer is given in advance.
    startNode(nodeB, 2, b,
              {QStringLiteral("--discovery"), QStringLiteral("28217"), QStringLiteral("--decide"),
               QStringLiteral("accept")});

    nodeA.send(QStringLiteral("dial-announced"));
    EXPECT_EQ(nodeA.waitFor(QStringLiteral("announced ")), QStringLiteral("announced 192.0.2.2:28217"))
        << nodeA.printed().toStdString();
    const std::optional<QString> codeA = nodeA.waitFor(QStringLiteral("code "));
    const std::optional<QString> codeB = nodeB.waitFor(QStringLiteral("code "));
    ASSERT_TRUE(codeA) << nodeA.printed().toStdString();
    ASSERT_TRUE(codeB) << nodeB.printed().toStdString();
    // Checking the form of A's code is enough, since the next line requires B's to be equal.
    EXPECT_TRUE(codeLine.match(*codeA).hasMatch()) << codeA->toStdString();
    EXPECT_EQ(*codeA, *codeB);
    EXPECT_EQ(nodeA.waitFor(QStringLiteral("paired ")),
              QStringLiteral("paired ") + LanWire::shortForm(b.identity->fingerprint()))
        << nodeA.printed().toStdString();
    EXPECT_EQ(nodeB.waitFor(QStringLiteral("paired ")),
              QStringLiteral("paired ") + LanWire::shortForm(a.identity->fingerprint()))
        << nodeB.printed().toStdString();
    // B pulls A's settings from where the pairing found A.
    nodeB.send(QStringLiteral("pull 0"));
    const std::optional<QString> pulled = nodeB.waitFor(QStringLiteral("pulled "), 40000);
    ASSERT_TRUE(pulled) << nodeB.printed().toStdString();
    // The space after "device=a" keeps a longer name that begins with "a" from passing.
    EXPECT_TRUE(pulled->startsWith(QStringLiteral("pulled %1 device=a ")
                                       .arg(LanWire::shortForm(a.identity->fingerprint()))))
        << pulled->toStdString();
    EXPECT_TRUE(pulled->contains(QStringLiteral("connections"))) << pulled->toStdString();
    // A names B's key as the one it served, so the pull reached A under the identity that was just
    // paired.
    EXPECT_TRUE(nodeA.waitFor(QStringLiteral("served ") + LanWire::shortForm(b.identity->fingerprint())));
    nodeA.stop();
    nodeB.stop();

    // Both nodes have stopped by now, so neither can still be writing the file that is read. Each
    // entry is key, discovery key, address, port.
    const QJsonArray inA = pairedIn(a);
    const QJsonArray inB = pairedIn(b);
    ASSERT_EQ(inA.size(), 1) << QJsonDocument(inA).toJson().toStdString();
    ASSERT_EQ(inB.size(), 1) << QJsonDocument(inB).toJson().toStdString();
    EXPECT_EQ(inA[0].toArray()[0].toString(), opensslFingerprint(b));
    EXPECT_EQ(inB[0].toArray()[0].toString(), opensslFingerprint(a));
    EXPECT_EQ(inA[0].toArray()[1].toString(), inB[0].toArray()[1].toString());
    // Two empty discovery keys would pass the comparison above; the length rules that out.
    EXPECT_EQ(inA[0].toArray()[1].toString().size(), 64);
    EXPECT_EQ(inA[0].toArray()[2].toString(), QStringLiteral("192.0.2.2"));
    EXPECT_EQ(inB[0].toArray()[2].toString(), QStringLiteral("192.0.2.1"));
    // This is the port A serves on, not the one its outgoing call to B came from.
    EXPECT_EQ(inB[0].toArray()[3].toInt(), 28217);
}

// Uses up the three attempts of a window in stages: the relay costs the first, two mismatches
// reported by A's user the others. New windows then start from zero for the declined request. The
// nodes run on real time, so each cooldown has to be slept through.
TEST_F(LanPairingNamespacesTest, AManInTheMiddleIsCaughtAndFailedPairingsCountOnBothSides) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) << "socat is missing";
    const NodeFolder a = writeNode(folder_.filePath(QStringLiteral("a")), {});
    const NodeFolder b = writeNode(folder_.filePath(QStringLiteral("b")), {});
    const NodeFolder c1 = writeNode(folder_.filePath(QStringLiteral("c1")), {});
    const NodeFolder c2 = writeNode(folder_.filePath(QStringLiteral("c2")), {});
    const NodeFolder third = writeNode(folder_.filePath(QStringLiteral("third")), {});
    Node nodeA;
    Node nodeB;
    startNode(nodeA, 1, a);
    startNode(nodeB, 2, b);

    // socat in the third namespace: A's TLS ends at socat (its first certificate), and
    // socat dials B with its second.
    QProcess relay;
    peer::confine(relay);
    // verify=0 on both ends makes socat take whatever certificate it is shown, and fork leaves it
    // listening after the first connection. QString::arg replaces every %1 in the string, so one
    // call fills in both the certificate and the key path.
    relay.start(
        QStringLiteral("ip"),
        {QStringLiteral("netns"), QStringLiteral("exec"), namespaces_[2], QStringLiteral("socat"),
         QStringLiteral("openssl-listen:28217,reuseaddr,fork,verify=0,cert=%1/cert.pem,key=%1/key.pem")
             .arg(c1.path),
         QStringLiteral("openssl:192.0.2.2:28217,verify=0,cert=%1/cert.pem,key=%1/key.pem").arg(c2.path)});
    peer::ConfinedStop stopRelay(relay, 1000);
    ASSERT_TRUE(relay.waitForStarted(10000));
    // waitForStarted tells that the process runs, not that socat is listening yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Each side's transcript holds the key it saw, socat's, so the responder's commitment
    // does not fit what A computes: A never shows a code, and both sides count the attempt.
    nodeA.send(QStringLiteral("dial 192.0.2.3:28217"));
    EXPECT_EQ(nodeA.waitFor(QStringLiteral("failed ")), QStringLiteral("failed CommitmentMismatch"))
        << nodeA.printed().toStdString() << relay.readAllStandardError().toStdString();
    EXPECT_EQ(nodeB.waitFor(QStringLiteral("failed ")), QStringLiteral("failed CommitmentMismatch"))
        << nodeB.printed().toStdString();
    // Means something only after the wait for "failed " above: the attempt is over, so a code
    // would have been printed by now.
    EXPECT_FALSE(nodeA.printed().contains(QLatin1String("code ")));
    nodeA.send(QStringLiteral("attempts"));
    nodeB.send(QStringLiteral("attempts"));
    EXPECT_EQ(nodeA.waitFor(QStringLiteral("attempts ")), QStringLiteral("attempts 1"));
    EXPECT_EQ(nodeB.waitFor(QStringLiteral("attempts ")), QStringLiteral("attempts 1"));
    // Within 3 s of the failure: busy either way.
    nodeA.send(QStringLiteral("dial 192.0.2.2:28217"));
    // "dial failed" is A's own window refusing to start a session, while "failed" reports a
    // session that had started. Neither this refusal nor the one below counts as an attempt: the
    // next real failure is expected to bring the count to 2.
    EXPECT_EQ(nodeA.waitFor(QStringLiteral("dial failed ")), QStringLiteral("dial failed Busy"));
    EXPECT_EQ(helloFromThird(1, third),
              (QStringList{QStringLiteral("welcome"), QStringLiteral("error busy")}));
    // The cooldown lasts 3 s; the extra 200 ms are a margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));

    // Without the relay both show one code; A's user says the codes differ.
    nodeA.send(QStringLiteral("codes differ"));
    // Starts at 2 because the relayed attempt was the first, so the loop variable is also the
    // count both nodes must report.
    for (int attempt = 2; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        nodeA.send(QStringLiteral("dial 192.0.2.2:28217"));
        const std::optional<QString> codeA = nodeA.waitFor(QStringLiteral("code "));
        const std::optional<QString> codeB = nodeB.waitFor(QStringLiteral("code "));
        ASSERT_TRUE(codeA) << nodeA.printed().toStdString();
        ASSERT_TRUE(codeB) << nodeB.printed().toStdString();
        EXPECT_EQ(*codeA, *codeB);
        EXPECT_EQ(nodeA.waitFor(QStringLiteral("failed ")), QStringLiteral("failed CodesDiffer"));
        // Only A was told to say that the codes differ; B learns it from A and counts the failure
        // as well.
        EXPECT_EQ(nodeB.waitFor(QStringLiteral("failed ")), QStringLiteral("failed CodesDiffer"));
        nodeA.send(QStringLiteral("attempts"));
        nodeB.send(QStringLiteral("attempts"));
        EXPECT_EQ(nodeA.waitFor(QStringLiteral("attempts ")), QStringLiteral("attempts %1").arg(attempt));
        EXPECT_EQ(nodeB.waitFor(QStringLiteral("attempts ")), QStringLiteral("attempts %1").arg(attempt));
        // Needed after the third failure too: an incoming request is checked against the cooldown
        // before the attempts, so without the pause the third computer would be told "busy"
        // instead of "too_many_attempts".
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    }
    nodeA.send(QStringLiteral("dial 192.0.2.3:28217"));
    EXPECT_EQ(nodeA.waitFor(QStringLiteral("dial failed ")), QStringLiteral("dial failed TooManyAttempts"));
    // The third computer had no part in the failed pairings and is refused all the same, because
    // the limit belongs to the window and not to the caller.
    EXPECT_EQ(helloFromThird(1, third),
              (QStringList{QStringLiteral("welcome"), QStringLiteral("error too_many_attempts")}));
    EXPECT_EQ(helloFromThird(2, third),
              (QStringList{QStringLiteral("welcome"), QStringLiteral("error too_many_attempts")}));

    // New windows; B's user declines A, whose later requests B refuses for the rest of
    // its window.
    nodeA.send(QStringLiteral("open"));
    // Sent before "open", so the answer is in place when the new window gets its first request.
    nodeB.send(QStringLiteral("decide decline"));
    nodeB.send(QStringLiteral("open"));
    // The "pairing open" line from the start was already taken by startNode, so this waits for the
    // new window's.
    ASSERT_TRUE(nodeA.waitFor(QStringLiteral("pairing open")));
    ASSERT_TRUE(nodeB.waitFor(QStringLiteral("pairing open")));
    nodeA.send(QStringLiteral("dial 192.0.2.2:28217"));
    EXPECT_EQ(nodeA.waitFor(QStringLiteral("failed ")), QStringLiteral("failed Declined"))
        << nodeA.printed().toStdString();
    EXPECT_EQ(nodeB.waitFor(QStringLiteral("failed ")), QStringLiteral("failed Declined"));
    // B's user would accept from now on, so the second "Declined" can only come from what the
    // window remembers about A. A may dial again after just half a second because a declined
    // request starts no cooldown.
    nodeB.send(QStringLiteral("decide accept"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    nodeA.send(QStringLiteral("dial 192.0.2.2:28217"));
    EXPECT_EQ(nodeA.waitFor(QStringLiteral("failed ")), QStringLiteral("failed Declined"));
    nodeA.stop();
    nodeB.stop();

    // Neither the mismatches nor the declined requests may leave a stored peer on either side.
    EXPECT_TRUE(pairedIn(a).isEmpty());
    EXPECT_TRUE(pairedIn(b).isEmpty());
    QFile logB(b.path + QStringLiteral("/transfers.log"));
    ASSERT_TRUE(logB.open(QIODevice::ReadOnly));
    // This line is logged for a request the window itself refuses, which confirms that A's second
    // call was not put to B's user.
    EXPECT_TRUE(logB.readAll().contains(QStringLiteral("pairing window: request from %1 refused (declined)")
                                            .arg(LanWire::shortForm(a.identity->fingerprint()))
                                            .toUtf8()));
}

} // namespace
} // namespace qb
