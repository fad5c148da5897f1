// Discovery of lan_test_node computers between network namespaces of the test's own
// (tests/support/lan-netns.sh), with Python programs written apart as the other side:
// lookups and their answers, announces and the device list in pairing mode, the port
// fallback and a flood. Needs root, which `make test` has on CI; nothing is sent on the
// machine's own interfaces.
#include "network/lan/LanNodeSupport.h"
#include "network/lan/LanTestSupport.h"
#include "network/lan/LanWire.h"
#include "support/PeerProcesses.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

namespace qb {
namespace {

using namespace test::lan;
namespace peer = test::peer;

// Seconds since the epoch, as Python's time.time() gives them. Network namespaces share the
// machine's clock, so these values can be set against the times the listener script prints.
double wallSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// A process in a namespace, read line by line.
class LineProcess {
public:
    // Returns without waiting for the program to run. A program that fails to start shows up
    // later, as a line() that gives nothing.
    explicit LineProcess(const QString& ns, const QString& program, const QStringList& arguments) {
        peer::confine(process_);
        process_.start(QStringLiteral("ip"),
                       QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + arguments);
    }
    // A process that already ended, for instance through finish(), needs no stopping.
    ~LineProcess() {
        if (process_.state() != QProcess::NotRunning)
            peer::stopConfined(process_, 2000);
    }

    // The next line, or none when none came within timeoutMs.
    std::optional<QByteArray> line(int timeoutMs = 15000) {
        QElapsedTimer timer;
        timer.start();
        // Buffered lines are looked for before the time is, so a line that has already arrived is
        // returned even when timeoutMs is 1.
        while (!process_.canReadLine()) {
            const int left = timeoutMs - int(timer.elapsed());
            // A process can end between the two looks at the buffer, so it is asked once more
            // before giving up; otherwise the last line of a program that has just ended could be
            // lost.
            if (left <= 0 || (process_.state() == QProcess::NotRunning && !process_.canReadLine()))
                return std::nullopt;
            process_.waitForReadyRead(std::min(left, 100));
        }
        // Takes off the line feed, and with it any other white space at either end.
        return process_.readLine().trimmed();
    }
    // Lines up to and without the one equal to last.
    QList<QByteArray> until(const QByteArray& last, int timeoutMs = 15000) {
        QList<QByteArray> lines;
        QElapsedTimer timer;
        timer.start();
        // timeoutMs covers all the lines together, not each one. Once it is used up, line() still
        // gets 1 ms, so lines that are already buffered are read to the end.
        while (std::optional<QByteArray> next = line(std::max(1, timeoutMs - int(timer.elapsed())))) {
            if (*next == last)
                return lines;
            lines.append(*next);
        }
        // Without this mark a timeout or a process that ended early would look like a complete,
        // perhaps empty, list, and the tests that expect no lines would pass.
        lines.append("(timed out)");
        return lines;
    }
    // QProcess writes its buffer out only from the event loop or inside a waitFor call, so without
    // the wait the command could stay unsent while the test goes on to read the reply.
    void send(const QByteArray& command) {
        process_.write(command + '\n');
        process_.waitForBytesWritten(5000);
    }
    // Ends the input and waits for the process to end.
    bool finish(int timeoutMs = 15000) {
        // The node and the port holder script take the end of their input as the sign to leave. On
        // a timeout this returns false and the destructor still stops the process.
        process_.closeWriteChannel();
        return process_.waitForFinished(timeoutMs);
    }
    QByteArray rest() { return process_.readAllStandardOutput(); }
    QByteArray errors() { return process_.readAllStandardError(); }

private:
    QProcess process_;
};

// Fixture for up to three computers, one in each namespace. The start functions hand out
// references, while the fixture keeps ownership of the processes until TearDown.
class LanDiscoveryNamespacesTest : public NamespacesTest {
protected:
    LanDiscoveryNamespacesTest() : NamespacesTest(QStringLiteral(QB_LAN_NETNS), u'd') {}

    void TearDown() override {
        // The processes go before the base class tears down and before folder_ is deleted, so none
        // of them still runs in a namespace or uses its folder by then.
        processes_.clear();
        NamespacesTest::TearDown();
    }

    // A node with discovery on 28217 in namespace number at (1-3); its first lines read.
    LineProcess& startNode(int at, const NodeFolder& folder, int* discoveryPort = nullptr) {
        // Namespaces are numbered from 1 as in the addresses, so number 1 is namespaces_[0] and
        // has 192.0.2.1.
        processes_.push_back(std::make_unique<LineProcess>(
            namespaces_[at - 1], QStringLiteral(QB_LAN_TEST_NODE),
            QStringList{folder.path, QStringLiteral("--discovery"), QStringLiteral("28217")}));
        LineProcess& node = *processes_.back();
        // The node prints its port line first and its discovery line second. Both must be taken
        // here, or the first reply a test reads would be one of them. The checks are not fatal
        // because the function has to return a reference.
        const std::optional<QByteArray> port = node.line(30000);
        EXPECT_EQ(port.value_or("(nothing)"), QByteArray("port 28217")) << node.errors().toStdString();
        const std::optional<QByteArray> discovery = node.line();
        EXPECT_TRUE(discovery && discovery->startsWith("discovery ")) << node.errors().toStdString();
        // The word and its blank are 10 characters, so "discovery 28217" gives 28217. Without such
        // a line the caller gets 0. The port may differ from 28217 when that one is taken.
        if (discoveryPort)
            *discoveryPort = discovery ? discovery->mid(10).toInt() : 0;
        return node;
    }

    // With -c the first of the arguments is sys.argv[1] in the script. Unlike startNode this reads
    // no line, so the caller must wait for the script's own first line before relying on its
    // socket.
    LineProcess& startPython(int at, const char* script, const QStringList& arguments = {}) {
        processes_.push_back(std::make_unique<LineProcess>(
            namespaces_[at - 1], QStringLiteral("python3"),
            QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + arguments));
        return *processes_.back();
    }

    // Keeps the order of the log, so the tests can join the lines and compare the whole discovery
    // part at once; an unexpected extra line then fails as well.
    static QStringList discoveryLines(const NodeFolder& folder) {
        return lanLogOf(folder).filter(QRegularExpression(QStringLiteral("^discovery: ")));
    }

    QTemporaryDir folder_;
    // Holding pointers keeps the references from startNode and startPython valid when a later
    // start makes the vector grow.
    std::vector<std::unique_ptr<LineProcess>> processes_;
};

// Sends lookups to one computer: a valid one, one with a flipped nonce byte, one with
// a flipped tag byte, a valid one from UDP port 1023 and a valid one again; prints the
// size sent and the size answered (0: no answer) of each, and whether the answer's tag
// binds the port it gives. Malformed datagrams from port 1023 and from its own port end it.
const char* prober = R"(
import hashlib, hmac, os, socket, sys, time
target = (sys.argv[1], int(sys.argv[2]))
key, fingerprint = bytes.fromhex(sys.argv[3]), bytes.fromhex(sys.argv[4])
def labelled(text): return bytes([len(text)]) + text
def lookup_tag(nonce): return hmac.new(key, labelled(b'QBLAN/1 lookup tag') + fingerprint + nonce, hashlib.sha256).digest()[:16]
def found_tag(nonce, port): return hmac.new(key, labelled(b'QBLAN/1 found tag') + fingerprint + nonce + port.to_bytes(2, 'big'), hashlib.sha256).digest()[:16]
def lookup(nonce, tag):
    data = b'QBLAN/1\n' + ('type = "lookup"\nnonce = "%s"\ntag = "%s"\n' % (nonce.hex(), tag.hex())).encode()
    return data + b'pad = "' + b' ' * max(0, 256 - len(data) - 9) + b'"\n'
own = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); own.bind(('', 0))
low = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); low.bind(('', 1023))
def ask(name, sock, nonce, tag, wait):
    data = lookup(nonce, tag)
    sock.sendto(data, target)
    sock.settimeout(wait)
    try:
        answer = sock.recvfrom(4096)[0]
    except socket.timeout:
        answer = b''
    verdict = ''
    if answer:
        import tomllib
        found = tomllib.loads(answer[8:].decode())
        verdict = ' tag=%s port=%d' % (bytes.fromhex(found['tag']) == found_tag(nonce, found['port']), found['port'])
    print('%s %d %d%s' % (name, len(data), len(answer), verdict), flush=True)
nonce = os.urandom(16); ask('valid', own, nonce, lookup_tag(nonce), 2)
time.sleep(1.2)
nonce = os.urandom(16); tag = lookup_tag(nonce)
flipped = bytearray(nonce); flipped[5] ^= 1; ask('flipped-nonce', own, bytes(flipped), tag, 0.5)
flipped = bytearray(tag); flipped[0] ^= 0x80; ask('flipped-tag', own, nonce, bytes(flipped), 0.5)
nonce = os.urandom(16); ask('port-1023', low, nonce, lookup_tag(nonce), 0.5)
low.sendto(b'QBLAN/1\nnot toml [', target)
nonce = os.urandom(16); ask('valid-again', own, nonce, lookup_tag(nonce), 2)
own.sendto(b'QBLAN/1\nnot toml [', target)
print('end', flush=True)
)";

// Listens on 28217 for the first lookup and answers its sender three times, as the
// sought computer would but with ports 30001 (nonce flipped), 30002 (tag flipped) and
// 30003 (right).
const char* forger = R"(
import hashlib, hmac, socket, sys, tomllib
key, fingerprint = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
def labelled(text): return bytes([len(text)]) + text
def found_tag(nonce, port): return hmac.new(key, labelled(b'QBLAN/1 found tag') + fingerprint + nonce + port.to_bytes(2, 'big'), hashlib.sha256).digest()[:16]
def found(nonce, port, tag): return b'QBLAN/1\n' + ('type = "found"\nnonce = "%s"\nport = %d\ntag = "%s"\n' % (nonce.hex(), port, tag.hex())).encode()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('', 28217)); s.settimeout(20)
print('listening', flush=True)
while True:
    data, sender = s.recvfrom(4096)
    message = tomllib.loads(data[8:].decode())
    if message.get('type') == 'lookup':
        break
nonce = bytes.fromhex(message['nonce'])
flipped = bytearray(nonce); flipped[0] ^= 0x40
s.sendto(found(bytes(flipped), 30001, found_tag(nonce, 30001)), sender)
tag = bytearray(found_tag(nonce, 30002)); tag[9] ^= 1
s.sendto(found(nonce, 30002, bytes(tag)), sender)
s.sendto(found(nonce, 30003, found_tag(nonce, 30003)), sender)
print('forged', flush=True)
)";

// Prints every datagram that reaches UDP 28217 for argv[1] seconds, one JSON a line.
const char* listener = R"(
import json, socket, sys, time, tomllib
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('', 28217))
print('listening', flush=True)
end = time.time() + float(sys.argv[1])
while time.time() < end:
    s.settimeout(max(0.01, end - time.time()))
    try:
        data, sender = s.recvfrom(4096)
    except socket.timeout:
        break
    message = tomllib.loads(data[8:].decode()) if data[:8] == b'QBLAN/1\n' else {}
    print(json.dumps({'t': time.time(), 'size': len(data), 'from': sender[0], 'port': sender[1],
                      'type': message.get('type'), 'name': message.get('name'), 'reply': message.get('reply')}), flush=True)
print('end', flush=True)
)";

TEST_F(LanDiscoveryNamespacesTest, LookupsFindOnlyPairedComputersAndIgnoreForgeries) {
    const QByteArray key = randomBytes(32);
    // B is written without peers first, because A's entry for B needs B's identity and B's entry
    // for A needs A's. writePeers closes the circle before any node starts.
    NodeFolder b = writeNode(folder_.filePath(QStringLiteral("b")), {});
    const NodeFolder a =
        writeNode(folder_.filePath(QStringLiteral("a")), {peerEntry(*b.identity, QStringLiteral("B"), key)});
    writePeers(b, {peerEntry(*a.identity, QStringLiteral("A"), key)});
    const NodeFolder c = writeNode(folder_.filePath(QStringLiteral("c")),
                                   {peerEntry(*a.identity, QStringLiteral("A"), randomBytes(32))});
    LineProcess& nodeA = startNode(1, a);
    LineProcess& nodeB = startNode(2, b);
    LineProcess& nodeC = startNode(3, c);

    QElapsedTimer timer;
    timer.start();
    nodeB.send("lookup 0");
    const std::optional<QByteArray> first = nodeB.line(5000);
    const qint64 firstAfter = timer.elapsed();
    EXPECT_EQ(first.value_or("(nothing)"), QByteArray("found 192.0.2.1:28217"));
    EXPECT_LT(firstAfter, 2500);
    // The first line was taken above, so an empty list means that the same endpoint was not
    // printed a second time.
    EXPECT_TRUE(nodeB.until("lookup done").isEmpty()) << "each endpoint once";
    // The lookup goes on after its first answer, which is what lets a second address be reported
    // in the forged case at the end.
    EXPECT_GE(timer.elapsed(), 2400) << "the window is kept open";

    // B's resend half a second later was one answer too many for its address.
    const QStringList afterB = discoveryLines(a);
    EXPECT_EQ(afterB.join(u'|'), QStringLiteral("discovery: listening on port 28217|"
                                                "discovery: lookup reply rate limit reached"));

    // C's discovery key is not A's: no answer and nothing in A's log.
    nodeC.send("lookup 0");
    EXPECT_TRUE(nodeC.until("lookup done").isEmpty());
    // A looking for itself hears its own lookup and leaves it unanswered.
    nodeA.send("lookupself 0");
    EXPECT_TRUE(nodeA.until("lookup done").isEmpty());
    // An unchanged log shows that both lookups were passed over without a line, neither as
    // malformed nor as over the limit.
    EXPECT_EQ(discoveryLines(a).join(u'|'), afterB.join(u'|'));

    // Lookups by hand from C's link: only the untouched ones from a port of 1024 or more
    // are answered, never with more bytes than they had.
    ASSERT_TRUE(nodeC.finish());
    // The probe sits at C's address but has the key that A shares with B, so its untouched lookups
    // are answered: A goes by the tag and not by the sender's address.
    LineProcess& probe =
        startPython(3, prober,
                    {QStringLiteral("192.0.2.1"), QStringLiteral("28217"), QString::fromLatin1(key.toHex()),
                     QString::fromLatin1(a.identity->fingerprint().toHex())});
    const QList<QByteArray> probed = probe.until("end", 30000);
    ASSERT_EQ(probed.size(), 5) << probe.errors().toStdString();
    EXPECT_TRUE(probed[0].startsWith("valid 25")) << probed[0].toStdString();
    EXPECT_TRUE(probed[0].endsWith(" tag=True port=28217")) << probed[0].toStdString();
    // The fields are name, bytes sent and bytes answered. The script's lookup has 108 bytes of
    // content, 9 of pad line and 139 blanks, so valid[1] is 256.
    const QList<QByteArray> valid = probed[0].split(' ');
    EXPECT_LE(valid[2].toInt(), valid[1].toInt()) << "the answer is not longer than the lookup";
    EXPECT_GT(valid[2].toInt(), 0);
    // No answer is printed as 0 with nothing after it. The script pauses 1.2 s after its first
    // answer, well beyond the half second at which B's resend met the reply limit, so silence here
    // points to the lookup itself.
    EXPECT_TRUE(probed[1].endsWith(" 0")) << probed[1].toStdString();
    EXPECT_TRUE(probed[2].endsWith(" 0")) << probed[2].toStdString();
    EXPECT_TRUE(probed[3].endsWith(" 0")) << probed[3].toStdString();
    EXPECT_TRUE(probed[4].endsWith(" tag=True port=28217")) << probed[4].toStdString();
    // One malformed line: the one from port 1023 went before the parser.
    for (int i = 0; i < 50 && discoveryLines(a).size() < 3; ++i)
        QThread::msleep(50);
    // The probe does not wait for its last datagram to be handled, so the loop above gives the
    // third log line up to 50 times 50 ms to appear.
    EXPECT_EQ(discoveryLines(a).join(u'|'),
              afterB.join(u'|') + QStringLiteral("|discovery: malformed datagram dropped"));

    // Answers to B's lookup forged on C's link: only the one with the right tag counts.
    LineProcess& forge = startPython(
        3, forger,
        {QString::fromLatin1(key.toHex()), QString::fromLatin1(a.identity->fingerprint().toHex())});
    // The script must be bound before B sends, or it would miss the lookup. It can take 28217 in
    // this namespace only because node C has ended.
    ASSERT_EQ(forge.line(15000).value_or("(nothing)"), QByteArray("listening"))
        << forge.errors().toStdString();
    nodeB.send("lookup 0");
    ASSERT_EQ(forge.line(10000).value_or("(nothing)"), QByteArray("forged")) << forge.errors().toStdString();
    QList<QByteArray> found = nodeB.until("lookup done");
    // A and the script answer independently, so the order of the lines is not fixed. Port 30001
    // came with a foreign nonce and 30002 with a wrong tag, so neither may appear; 30003 is
    // reported with the address it was sent from.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (QList<QByteArray>{"found 192.0.2.1:28217", "found 192.0.2.3:30003"}));
}

TEST_F(LanDiscoveryNamespacesTest, PairingModeAnnouncesListsAndForgets) {
    const NodeFolder a = writeNode(folder_.filePath(QStringLiteral("a")), {});
    const NodeFolder b = writeNode(folder_.filePath(QStringLiteral("b")), {});
    // Started before the nodes, so that A's very first announce is heard; firstAsks depends on it.
    // The 16 seconds have to cover both node starts, the wait of 9 seconds and the moment B stops.
    LineProcess& listen = startPython(3, listener, {QStringLiteral("16")});
    ASSERT_EQ(listen.line(15000).value_or("(nothing)"), QByteArray("listening"))
        << listen.errors().toStdString();
    LineProcess& nodeA = startNode(1, a);
    LineProcess& nodeB = startNode(2, b);

    nodeA.send("pair");
    ASSERT_EQ(nodeA.line().value_or("(nothing)"), QByteArray("pairing"));
    nodeB.send("pair");
    ASSERT_EQ(nodeB.line().value_or("(nothing)"), QByteArray("pairing"));
    QElapsedTimer timer;
    timer.start();
    QList<QByteArray> seenByA;
    QList<QByteArray> seenByB;
    // The 3 seconds only keep the loop from running on; the real limit is the 1500 ms checked
    // after it.
    while (timer.elapsed() < 3000 && (seenByA.isEmpty() || seenByB.isEmpty())) {
        nodeA.send("devices");
        seenByA = nodeA.until("devices done");
        nodeB.send("devices");
        seenByB = nodeB.until("devices done");
    }
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_EQ(seenByA, QList<QByteArray>{"device b|linux|192.0.2.2|28217|new"});
    EXPECT_EQ(seenByB, QList<QByteArray>{"device a|linux|192.0.2.1|28217|new"});

    // Let A announce for ten seconds, then stop B and see how long A keeps it.
    QThread::msleep(9000);
    const double stoppedAt = wallSeconds();
    ASSERT_TRUE(nodeB.finish());
    // Stays 0 when A never drops B, which is asserted further down.
    double goneAt = 0;
    // B's last announce came before stoppedAt, so 15 seconds are enough to see an entry go that
    // may live 11.4 seconds at most after that announce.
    while (wallSeconds() - stoppedAt < 15) {
        nodeA.send("devices");
        if (nodeA.until("devices done").isEmpty()) {
            goneAt = wallSeconds();
            break;
        }
        QThread::msleep(100);
    }
    // The script has been printing all along; its lines waited in the pipe and are collected only
    // now.
    const QList<QByteArray> heard = listen.until("end", 20000);
    QList<double> fromA;
    double lastFromB = 0;
    bool firstAsks = false;
    bool laterAsk = false;
    for (const QByteArray& line : heard) {
        const QJsonObject datagram = QJsonDocument::fromJson(line).object();
        // Other datagrams are skipped, and so is the timeout mark, which parses to an empty
        // object.
        if (datagram.value(QStringLiteral("type")).toString() != QLatin1String("announce"))
            continue;
        EXPECT_EQ(datagram.value(QStringLiteral("size")).toInt(), 512);
        EXPECT_EQ(datagram.value(QStringLiteral("port")).toInt(), 28217);
        const double t = datagram.value(QStringLiteral("t")).toDouble();
        if (datagram.value(QStringLiteral("from")).toString() == QLatin1String("192.0.2.1")) {
            // Only the first announce heard from A may ask for a reply, so it is kept apart from
            // the later ones.
            if (fromA.isEmpty())
                firstAsks = datagram.value(QStringLiteral("reply")).toBool();
            else
                laterAsk = laterAsk || datagram.value(QStringLiteral("reply")).toBool();
            fromA.append(t);
        } else if (datagram.value(QStringLiteral("from")).toString() == QLatin1String("192.0.2.2")) {
            lastFromB = std::max(lastFromB, t);
        }
    }
    EXPECT_TRUE(firstAsks);
    EXPECT_FALSE(laterAsk);
    // Announces at 0, 1 and 2 seconds and then about every 3 make the sixth come at about 11
    // seconds, inside the listener's time. The size must be asserted before the elements are read.
    ASSERT_GE(fromA.size(), 6) << heard.join('\n').toStdString();
    EXPECT_NEAR(fromA[1] - fromA[0], 1.0, 0.25);
    EXPECT_NEAR(fromA[2] - fromA[1], 1.0, 0.25);
    for (qsizetype i = 3; i < fromA.size(); ++i) {
        EXPECT_GE(fromA[i] - fromA[i - 1], 2.4) << i;
        EXPECT_LE(fromA[i] - fromA[i - 1], 3.6) << i;
    }
    ASSERT_GT(goneAt, 0) << "B was never dropped";
    ASSERT_GT(lastFromB, 0);
    // Counted from the last announce the listener heard, not from stoppedAt, since B may have been
    // silent for up to 3.6 seconds when it stopped. The upper bound leaves room for the 100 ms
    // polling steps.
    EXPECT_GE(goneAt - lastFromB, 9.9);
    EXPECT_LE(goneAt - lastFromB, 11.4);
}

TEST_F(LanDiscoveryNamespacesTest, FallsBackFromATakenPortAndShrugsOffAFlood) {
    const NodeFolder a = writeNode(folder_.filePath(QStringLiteral("a")), {});
    // Reading its input keeps the script alive, and the port taken, until the process is stopped
    // in TearDown.
    LineProcess& holder = startPython(1, R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('', 28217))
print('holding', flush=True)
sys.stdin.read()
)");
    ASSERT_EQ(holder.line(15000).value_or("(nothing)"), QByteArray("holding"))
        << holder.errors().toStdString();
    int port = 0;
    // startNode still expects "port 28217" as the first line: the script holds only the UDP port,
    // and only the discovery line changes.
    LineProcess& nodeA = startNode(1, a, &port);
    ASSERT_NE(port, 28217);
    ASSERT_GT(port, 0);
    nodeA.send("warnings");
    EXPECT_EQ(nodeA.line().value_or("(nothing)"), QByteArray("warnings 4"));
    EXPECT_EQ(
        discoveryLines(a).join(u'|'),
        QStringLiteral("discovery: port 28217 unavailable, listening on port %1 (no broadcast reception)")
            .arg(port));

    LineProcess& listen = startPython(3, listener, {QStringLiteral("3")});
    ASSERT_EQ(listen.line(15000).value_or("(nothing)"), QByteArray("listening"));
    nodeA.send("pair");
    ASSERT_EQ(nodeA.line().value_or("(nothing)"), QByteArray("pairing"));
    const QList<QByteArray> heard = listen.until("end", 20000);
    ASSERT_FALSE(heard.isEmpty());
    const QJsonObject announce = QJsonDocument::fromJson(heard.first()).object();
    EXPECT_EQ(announce.value(QStringLiteral("type")).toString(), QStringLiteral("announce"));
    EXPECT_EQ(announce.value(QStringLiteral("from")).toString(), QStringLiteral("192.0.2.1"));
    // This is the port the datagram was sent from, so a node that fell back announces through the
    // socket it did get.
    EXPECT_EQ(announce.value(QStringLiteral("port")).toInt(), port);
    // No reply is read for this command; the next line taken from the node is the one for stats.
    nodeA.send("unpair");

    // 1,000 well-formed lookups a second for three seconds, to the port it got.
    const auto onLinkChecks = [&] {
        nodeA.send("stats");
        const QByteArray stats = nodeA.line().value_or(QByteArray());
        // The name and its equals sign are 15 characters. The counter has to be the last field, as
        // toInt gives 0 when other text follows; -1 means the field was not found.
        const qsizetype at = stats.indexOf("on_link_checks=");
        return at < 0 ? -1 : stats.mid(at + 15).toInt();
    };
    const int before = onLinkChecks();
    // The inner loop catches up with the clock after each 2 ms sleep, so the pace holds at about
    // 3000 lookups in all. Nonces and tags are random, so they are well formed but match no key.
    LineProcess& flood = startPython(3, R"(
import os, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
target = (sys.argv[1], int(sys.argv[2]))
start = time.time(); sent = 0
while time.time() - start < 3:
    while sent < (time.time() - start) * 1000:
        body = 'type = "lookup"\nnonce = "%s"\ntag = "%s"\n' % (os.urandom(16).hex(), os.urandom(16).hex())
        data = b'QBLAN/1\n' + body.encode()
        s.sendto(data + b'pad = "' + b' ' * (256 - len(data) - 9) + b'"\n', target)
        sent += 1
    time.sleep(0.002)
print('sent', sent, flush=True)
)",
                                     {QStringLiteral("192.0.2.1"), QString::number(port)});
    const QByteArray sent = flood.line(20000).value_or("(nothing)");
    EXPECT_TRUE(sent.startsWith("sent ")) << sent.toStdString();
    // Gives the node time to work through what is still queued before the second count.
    QThread::msleep(300);
    const int handled = onLinkChecks() - before;
    // A full bucket of 100, then 100 a second.
    EXPECT_GE(handled, 300);
    // 100 + 3 x 100 = 400 is the middle of the range; without the limit the count would be near
    // 3000.
    EXPECT_LE(handled, 500);
    // Thousands of dropped datagrams must leave a single line, so a flood cannot fill the log.
    EXPECT_EQ(discoveryLines(a).count(QStringLiteral("discovery: datagram rate limit reached")), 1);
}

} // namespace
} // namespace qb
