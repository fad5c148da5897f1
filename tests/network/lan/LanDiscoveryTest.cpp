// Discovery on a manual clock over a link of computers in memory (FakeLanNetwork): the
// order of the receive checks, answers to lookups, lookups with their resends, the
// pairing-mode announces and device list, and the warnings. The real sockets and
// broadcasts between network namespaces are LanDiscoveryNamespacesTest.
#include "network/lan/LanDiscovery.h"
#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/logging/TransferLog.h"
#include "network/lan/LanDatagrams.h"
#include "network/lan/LanMessage.h"
#include "network/lan/PairingMath.h"
#include "support/FakeLanNetwork.h"
#include "support/ManualTimeProvider.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qb {
namespace {

using test::FakeLanHub;
using test::FakeLanNetwork;
using test::ManualTimeProvider;
using namespace std::chrono_literals;

// Fingerprints, keys and nonces differ on each run, so the tests can compare them with one another
// but can't rely on a fixed value. bounded(256) gives 0 to 255, which fills the whole range of a
// byte.
QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Name and platform are fixed, because the tests tell peers apart by fingerprint and discovery
// key. The fingerprint goes into keyBytes.
LanPeer peerOf(const QByteArray& fingerprint, const QByteArray& discoveryKey) {
    LanPeer peer;
    peer.keyBytes = fingerprint;
    peer.name = QStringLiteral("Peer");
    peer.platform = QStringLiteral("linux");
    peer.discoveryKey = discoveryKey;
    return peer;
}

// Polls on the real steady clock, not on the ManualTimeProvider, so the timeout also runs out
// while the test's clock stands still. The condition runs on the calling thread and must do its
// own locking. It is tried once more after the deadline, so a result that comes during the last
// sleep still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

// With the defaults the datagram is built with size 0, which the tests use for unpadded messages.
// Callers that care about the length pass a size; announceDatagram also sets exact, since one byte
// decides there whether a reply is sent.
QByteArray datagram(const QString& type, const std::vector<LanMessage::Field>& fields, int size = 0,
                    bool exact = false) {
    return LanDatagrams::build(LanMessage::create(type, fields), size, exact);
}

// The default of 512 bytes is the smallest size the tests expect a reply to; 511 gets none. The
// port field is the one a device is listed with, and may differ from the port the datagram comes
// from.
QByteArray announceDatagram(const QString& name, const QByteArray& key, int port, bool reply,
                            int size = 512) {
    return datagram(QStringLiteral("announce"),
                    {{QStringLiteral("name"), name},
                     {QStringLiteral("platform"), QStringLiteral("linux")},
                     {QStringLiteral("port"), port},
                     {QStringLiteral("key"), QString::fromLatin1(key.toHex())},
                     {QStringLiteral("reply"), reply}},
                    size, true);
}

// A message read back from a datagram that the hub saw.
LanMessage messageOf(const QByteArray& data) {
    // Throwing makes the test fail at the datagram that could not be read, where dereferencing an
    // empty optional would be undefined behaviour.
    std::optional<LanMessage> message;
    if (!LanDatagrams::tryParse(data, message))
        throw InvalidDataException(QStringLiteral("not a datagram"));
    return *message;
}

class LanDiscoveryTest : public ::testing::Test {
protected:
    // One computer on the link. Its atomic member makes it neither copyable nor movable, and the
    // change callback keeps a reference to it, so the fixture holds nodes through unique_ptr and
    // their addresses stay the same while the vector grows.
    struct Node {
        std::shared_ptr<FakeLanNetwork> network;
        QByteArray fingerprint = randomBytes(32);
        // Mutex and list are shared pointers because the peers callback in the options holds its
        // own copies. The list can then be changed after the discovery was built, and the callback
        // stays valid whatever the lifetime of the Node.
        std::shared_ptr<std::mutex> peersMutex = std::make_shared<std::mutex>();
        std::shared_ptr<QList<LanPeer>> peers = std::make_shared<QList<LanPeer>>();
        std::unique_ptr<LanDiscovery> discovery;
        // Counts the change notifications. It is atomic because a notification may come from a
        // thread other than the test's.
        std::atomic<int> changes{0};

        LanEndpoint at(int port) const { return LanEndpoint{network->address(), std::uint16_t(port)}; }
        // One-sided: only this node learns of the other. A pairing that works both ways needs a
        // second call on the other node with the same key, as in LanLookupTest::SetUp.
        void pairWith(const Node& other, const QByteArray& key) {
            std::lock_guard lock(*peersMutex);
            peers->append(peerOf(other.fingerprint, key));
        }
    };

    LanDiscoveryTest() { log = std::make_unique<TransferLog>(dir.path() + QStringLiteral("/transfers.log")); }
    // Disposes the discoveries while every node, the clock, the hub and the log still exist, since
    // they hold raw pointers to the last two named in their options. A node can lack a discovery,
    // because it joins the list before its discovery is built. Tests that disposed one themselves
    // rely on dispose being repeatable.
    ~LanDiscoveryTest() override {
        for (auto& node : nodes)
            if (node->discovery)
                node->discovery->dispose();
    }

    // Gives a complete, valid set of options, which tests then alter in one place. The clock and
    // the log are passed as raw pointers and stay owned by the fixture.
    LanDiscoveryOptions optionsFor(Node& node, const QString& name) {
        LanDiscoveryOptions options;
        options.network = node.network;
        options.bindAddress = LanAddress::ipv4(0);
        options.ownFingerprint = node.fingerprint;
        options.ownName = name;
        options.ownPlatform = QStringLiteral("linux");
        // The returned list is copied before the lock is released, so the discovery works on a
        // snapshot while a test may append to the original.
        options.peers = [mutex = node.peersMutex, peers = node.peers] {
            std::lock_guard lock(*mutex);
            return *peers;
        };
        options.time = &clock;
        options.log = log.get();
        return options;
    }

    // Builds a node but does not start it, so a test can first change its network or its peers.
    // The callback is connected before start, which lets changes raised by start itself be
    // counted. The name "Node" plus the host number is what other nodes list and what the tests
    // compare.
    Node& addNode(int host, bool isMacOS = false) {
        nodes.push_back(std::make_unique<Node>());
        Node& node = *nodes.back();
        node.network = std::make_shared<FakeLanNetwork>(hub, host);
        LanDiscoveryOptions options = optionsFor(node, QStringLiteral("Node %1").arg(host));
        options.isMacOS = isMacOS;
        node.discovery = std::make_unique<LanDiscovery>(options);
        node.discovery->connectChanged([&node] { ++node.changes; });
        return node;
    }

    // Reads the whole log again on each call, so it can be polled while the discoveries write.
    // Everything up to and including the 6 characters of "[lan] " is cut off, which leaves the
    // bare message without what the log puts before it; lines without that marker are skipped. A
    // file that can't be opened gives an empty list.
    QStringList logLines() const {
        QFile file(dir.path() + QStringLiteral("/transfers.log"));
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype at = line.indexOf("[lan] ");
            if (at >= 0)
                lines.append(QString::fromUtf8(line.mid(at + 6)));
        }
        return lines;
    }
    // Compares whole lines, so a message with more text behind it, or one still being written,
    // does not count.
    int count(const QString& line) const { return int(logLines().count(line)); }
    // Waits for at least the given number of lines. A test that needs an exact number must check
    // count afterwards.
    bool waitForLine(const QString& line, int times = 1) {
        return eventually([&] { return count(line) >= times; });
    }

    // Returns once the node's receive loop has handled everything delivered before: a
    // malformed datagram is noted again once a minute has passed on the clock.
    void barrier(Node& node, int port = 28217) {
        // The number is taken before the delivery, because earlier malformed datagrams may have
        // left the same line. Moving the clock 61 s also fires timers that are due, refills the
        // token bucket and would end a running lookup, so call this only where that does no harm.
        // The ASSERT leaves just this helper, not the calling test.
        const int before = count(QStringLiteral("discovery: malformed datagram dropped"));
        clock.advance(61s);
        // The sender lies in the node's own network and uses a port above 1023, since other
        // datagrams are dropped without a line and the wait would run out. The target port must be
        // the one the node is bound to, so pass it after a fallback.
        hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 250), 40999}, node.at(port),
                     "QBLAN/1\nnot toml [");
        ASSERT_TRUE(waitForLine(QStringLiteral("discovery: malformed datagram dropped"), before + 1));
    }

    // Runs a lookup on a thread of its own and collects what it yields.
    struct Running {
        // The thread writes to this object through a raw pointer. The destructor therefore joins
        // it before the members go away; destroying a thread that is still joinable would also end
        // the process.
        std::thread thread;
        std::mutex mutex;
        QList<LanEndpoint> found;
        std::atomic<bool> done{false};
        std::atomic<bool> cancelled{false};
        QString error;
        LanDiscovery* discovery = nullptr;
        ~Running() {
            // A failed check may leave it waiting for a clock that no longer moves.
            if (!done.load() && discovery)
                discovery->dispose();
            if (thread.joinable())
                thread.join();
        }
        // Returns a copy made under the lock, as the lookup thread may append at the same moment.
        QList<LanEndpoint> endpoints() {
            std::lock_guard lock(mutex);
            return found;
        }
    };
    // The lookup blocks its caller until it ends, so it gets a thread and the test stays free to
    // move the clock. Peer and token are copied into the thread, while the node is held by
    // reference and must outlive the result. A lookup ends in one of three ways: normally, with
    // cancelled set, or with a message in error.
    std::unique_ptr<Running> startLookup(Node& node, const LanPeer& peer,
                                         const CancellationToken& token = {}) {
        auto running = std::make_unique<Running>();
        Running* raw = running.get();
        raw->discovery = node.discovery.get();
        running->thread = std::thread([&node, peer, token, raw] {
            try {
                node.discovery->lookup(peer, token, [raw](const LanEndpoint& endpoint) {
                    std::lock_guard lock(raw->mutex);
                    raw->found.append(endpoint);
                });
            } catch (const OperationCanceled&) {
                raw->cancelled = true;
            } catch (const Exception& error) {
                raw->error = error.message();
            }
            // Set last: a test that has seen done may read error without a lock, because the
            // atomic store and load put the earlier write before the read.
            raw->done = true;
        });
        return running;
    }

    // The order of these members matters, because they are destroyed from last to first: nodes go
    // before the hub, the clock and the log they use, and the log goes before the directory that
    // holds its file.
    QTemporaryDir dir;
    std::unique_ptr<TransferLog> log;
    ManualTimeProvider clock;
    std::shared_ptr<FakeLanHub> hub = std::make_shared<FakeLanHub>();
    std::vector<std::unique_ptr<Node>> nodes;
};

const LanAddress broadcast = LanAddress::ipv4(192, 0, 2, 255);

// Each case spoils one field of otherwise valid options, so a refusal can come from that field
// alone. A missing value is reported under its own name, such as options.Network; a value of the
// wrong form is reported under options, with a message that is checked too.
TEST_F(LanDiscoveryTest, RefusesIncompleteOrMalformedOptions) {
    Node node;
    node.network = std::make_shared<FakeLanNetwork>(hub, 1);
    struct Case {
        const char* name;
        std::function<void(LanDiscoveryOptions&)> change;
        QString paramName;
        // An empty message means that the case checks the parameter name only.
        QString message;
    };
    const std::vector<Case> cases{
        {"no network", [](auto& o) { o.network.reset(); }, QStringLiteral("options.Network"), {}},
        {"no bind address",
         [](auto& o) { o.bindAddress.reset(); },
         QStringLiteral("options.BindAddress"),
         {}},
        {"no fingerprint",
         [](auto& o) { o.ownFingerprint = QByteArray(); },
         QStringLiteral("options.OwnFingerprint"),
         {}},
        {"no peers", [](auto& o) { o.peers = nullptr; }, QStringLiteral("options.Peers"), {}},
        {"no clock", [](auto& o) { o.time = nullptr; }, QStringLiteral("options.Time"), {}},
        {"no log", [](auto& o) { o.log = nullptr; }, QStringLiteral("options.Log"), {}},
        {"short fingerprint", [](auto& o) { o.ownFingerprint = randomBytes(31); }, QStringLiteral("options"),
         QStringLiteral("Odcisk klucza ma 32 bajty.")},
        {"platform with a capital", [](auto& o) { o.ownPlatform = QStringLiteral("Linux"); },
         QStringLiteral("options"), QStringLiteral("Nieprawidłowa nazwa systemu: Linux")},
        {"platform too long", [](auto& o) { o.ownPlatform = QString(17, QLatin1Char('a')); },
         QStringLiteral("options"),
         QStringLiteral("Nieprawidłowa nazwa systemu: ") + QString(17, QLatin1Char('a'))},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        LanDiscoveryOptions options = optionsFor(node, QStringLiteral("A"));
        item.change(options);
        // The exception is caught by hand because its parameter name is compared as well. An
        // exception of an unrelated type leaves the test body and fails the test.
        try {
            LanDiscovery discovery(options);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentException& error) {
            EXPECT_EQ(error.paramName(), item.paramName);
            if (!item.message.isEmpty())
                EXPECT_EQ(error.message(), item.message);
        }
    }
}

// Covers three starts: on a free preferred port, on one already taken, and on port 0. Losing the
// preferred port costs the reception of broadcasts and raises a warning, while asking for port 0
// raises none.
TEST_F(LanDiscoveryTest, ListensOnThePreferredPortOrFallsBackAndStillAnnouncesToIt) {
    Node& first = addNode(1);
    first.discovery->start(28217);
    EXPECT_EQ(first.discovery->boundPort(), 28217);
    EXPECT_EQ(first.discovery->warnings(), LanPairingWarnings::None);
    EXPECT_EQ(count(QStringLiteral("discovery: listening on port 28217")), 1);

    // The same computer, port taken by the first.
    nodes.push_back(std::make_unique<Node>());
    // Built by hand because addNode would give it a network of its own. Sharing the first node's
    // network makes both compete for port 28217 on the same computer.
    Node& second = *nodes.back();
    second.network = first.network;
    second.discovery = std::make_unique<LanDiscovery>(optionsFor(second, QStringLiteral("Second")));
    second.discovery->connectChanged([&second] { ++second.changes; });
    second.discovery->start(28217);
    const int fallback = second.discovery->boundPort();
    EXPECT_NE(fallback, 28217);
    EXPECT_EQ(second.discovery->warnings(), LanPairingWarnings::NoBroadcastReceive);
    EXPECT_EQ(second.changes.load(), 1);
    EXPECT_EQ(count(QStringLiteral(
                        "discovery: port 28217 unavailable, listening on port %1 (no broadcast reception)")
                        .arg(fallback)),
              1);
    second.discovery->enterPairing(28218).wait();
    // Port 0 does not filter by destination, so the single match also shows that no announce went
    // to the fallback port. One announce is exact here because the clock has not moved since
    // pairing mode was entered.
    const auto announces = hub->sent(0, "type = \"announce\"");
    ASSERT_EQ(announces.size(), 1u);
    EXPECT_EQ(announces[0].to, (LanEndpoint{broadcast, 28217}));
    EXPECT_EQ(announces[0].from.port, fallback);

    try {
        second.discovery->start(28217);
        ADD_FAILURE() << "started twice";
    } catch (const InvalidOperationException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Wykrywanie już działa."));
    }

    // Port 0: a system port without a warning; broadcasts still go to 28217.
    Node& third = addNode(3);
    third.discovery->start(0);
    EXPECT_EQ(third.discovery->warnings(), LanPairingWarnings::None);
    EXPECT_EQ(count(QStringLiteral("discovery: listening on port %1").arg(third.discovery->boundPort())), 1);
    hub->clearSent();
    auto lookup = startLookup(third, peerOf(first.fingerprint, randomBytes(32)));
    ASSERT_TRUE(hub->waitForSent(1, 28217, "type = \"lookup\""));
    // Three seconds cover the default lookup window: resends come after 0.5 s and 1.5 s, and the
    // lookup ends at 2.5 s.
    clock.advance(3s);
    ASSERT_TRUE(eventually([&] { return lookup->done.load(); }));
}

TEST_F(LanDiscoveryTest, RefusesWorkBeforeStartAndAfterDisposal) {
    Node& node = addNode(1);
    // Both calls must throw before they return. For enterPairing this means the error does not
    // wait inside the result that other tests call wait() on.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { node.discovery->enterPairing(28218); },
             [&] {
                 node.discovery->lookup(peerOf(randomBytes(32), randomBytes(32)), {},
                                        [](const LanEndpoint&) {});
             },
         }) {
        try {
            call();
            ADD_FAILURE() << "accepted before start";
        } catch (const InvalidOperationException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Wykrywanie nie zostało uruchomione."));
        }
    }
    // The node has not been started yet, so getting a range error rather than the one about a
    // missing start shows that arguments are checked first. Zero is refused here, although start
    // and setServicePort accept it.
    EXPECT_THROW(node.discovery->enterPairing(0), ArgumentOutOfRangeException);
    EXPECT_THROW(node.discovery->start(65536), ArgumentOutOfRangeException);
    EXPECT_THROW(node.discovery->setServicePort(-1), ArgumentOutOfRangeException);

    node.discovery->start(28217);
    node.discovery->dispose();
    // After disposal the calls that stop or tidy up are silent and repeatable, while those that
    // would begin new work throw ObjectDisposedException. Teardown code can thus call the former
    // in any state.
    node.discovery->dispose();
    node.discovery->leavePairing();
    node.discovery->reclaimPreferredPort();
    EXPECT_THROW(node.discovery->start(28217), ObjectDisposedException);
    EXPECT_THROW(node.discovery->enterPairing(28218), ObjectDisposedException);
    EXPECT_THROW(node.discovery->refresh(), ObjectDisposedException);
    EXPECT_FALSE(logLines().contains(QStringLiteral("discovery: loops did not stop in time")));
}

// The checks are told apart by what they leave in the log. Lines of one kind come at most once a
// minute, and the clock stands still until the barrier, so repeated datagrams must add no second
// line.
TEST_F(LanDiscoveryTest, DropsDatagramsInTheOrderOfItsChecks) {
    Node& node = addNode(1);
    node.discovery->start(28217);
    const LanEndpoint own = node.at(28217);
    const QByteArray malformed = "QBLAN/1\nthis is = not toml [";

    // Silent drops, before the parser; the oversized datagram behind them marks when
    // they have been handled.
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 1023}, own, malformed);
    // An address outside the node's network. Like the sender port 1023 just before it, this is
    // dropped ahead of the parser, so the malformed content must leave no line.
    hub->deliver(LanEndpoint{LanAddress::ipv4(198, 51, 100, 7), 40001}, own, malformed);
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, own, QByteArray(1201, 'x'));
    ASSERT_TRUE(waitForLine(QStringLiteral("discovery: oversized datagram dropped")));
    EXPECT_EQ(count(QStringLiteral("discovery: malformed datagram dropped")), 0);
    // A second oversized datagram within the same minute. The exact list of lines below would show
    // it if it were logged again.
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, own, QByteArray(1201, 'x'));
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, own, malformed);
    ASSERT_TRUE(waitForLine(QStringLiteral("discovery: malformed datagram dropped")));
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("discovery: listening on port 28217"),
                                       QStringLiteral("discovery: oversized datagram dropped"),
                                       QStringLiteral("discovery: malformed datagram dropped")}));

    // Three of the bucket's 100 tokens are gone (the oversized took none).
    const QByteArray unknown = datagram(QStringLiteral("hello"), {});
    // The bucket's count is 3 + 97 = 100: the low port, the foreign address and the malformed
    // datagram took three tokens, and these take the rest. The clock does not move, so nothing is
    // refilled, and the two malformed datagrams that follow find the bucket empty. They share one
    // line about the limit.
    for (int i = 0; i < 97; ++i)
        hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, own, unknown);
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, own, malformed);
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, own, malformed);
    ASSERT_TRUE(waitForLine(QStringLiteral("discovery: datagram rate limit reached")));
    // Outside pairing mode a fieldless announce is ignored unread; inside it is dropped
    // with a line. (The barrier's minute refills the bucket.)
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, own,
                 datagram(QStringLiteral("announce"), {}));
    // Makes sure the fieldless announce was handled while the node was still outside pairing mode.
    // Without it the datagram could be read after enterPairing, and the count of dropped announces
    // below would be 2 instead of 1.
    barrier(node);
    node.discovery->enterPairing(28218).wait();
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, own,
                 datagram(QStringLiteral("announce"), {}));
    ASSERT_TRUE(waitForLine(QStringLiteral("discovery: datagram dropped (LanProtocolException)")));
    EXPECT_EQ(count(QStringLiteral("discovery: datagram rate limit reached")), 1);
    EXPECT_EQ(count(QStringLiteral("discovery: malformed datagram dropped")), 2) << "the barrier's";
    EXPECT_EQ(count(QStringLiteral("discovery: datagram dropped (LanProtocolException)")), 1)
        << logLines().join(u'\n').toStdString();
}

// A and B are paired under one key. C holds an entry for A with a key that A does not know, and A
// has no entry for C, so C plays the stranger. A alone is set up to answer, which takes both a
// service port and the answering switch.
class LanLookupTest : public LanDiscoveryTest {
protected:
    void SetUp() override {
        a = &addNode(1);
        b = &addNode(2);
        c = &addNode(3);
        a->pairWith(*b, key);
        b->pairWith(*a, key);
        c->pairWith(*a, randomBytes(32));
        for (Node* node : {a, b, c})
            node->discovery->start(28217);
        a->discovery->setServicePort(28218);
        a->discovery->setAnswerLookups(true);
    }

    // A's entry as B keeps it.
    LanPeer aForB() const { return peerOf(a->fingerprint, key); }

    QByteArray key = randomBytes(32);
    Node* a = nullptr;
    Node* b = nullptr;
    Node* c = nullptr;
};

// Follows a whole lookup on the clock. At 0 s A answers; at 0.5 s it stays silent, as its last
// answer is under a second old; at 1.5 s it answers again; at 2.5 s the lookup ends. Two answers
// with the same content must yield one endpoint.
TEST_F(LanLookupTest, FindsThePairedComputerOnceAndResendsOnSchedule) {
    auto lookup = startLookup(*b, aForB());
    ASSERT_TRUE(hub->waitForSent(1, 28217, "type = \"lookup\""));
    ASSERT_TRUE(eventually([&] { return lookup->endpoints().size() == 1; }));
    // The result joins A's address with its service port 28218, not with port 28217 that the
    // answer came from.
    EXPECT_EQ(lookup->endpoints().first(), a->at(28218));
    // The clock may move only once the lookup has set its timer. A timer set after the advance
    // would count from the later time, and the resend would come too late.
    ASSERT_TRUE(clock.waitForTimers(1));

    clock.advance(500ms);
    ASSERT_TRUE(hub->waitForSent(2, 28217, "type = \"lookup\""));
    // Within a second of its answer the same address gets no second one.
    ASSERT_TRUE(waitForLine(QStringLiteral("discovery: lookup reply rate limit reached")));
    clock.advance(1000ms);
    ASSERT_TRUE(hub->waitForSent(3, 28217, "type = \"lookup\""));
    ASSERT_TRUE(hub->waitForSent(2, 0, "type = \"found\""));
    clock.advance(999ms);
    // Real time for the lookup thread to end too early, at 2499 ms. A check that something has not
    // happened needs such a pause, since there is no event to wait for.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(lookup->done.load());
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return lookup->done.load(); }));
    EXPECT_EQ(lookup->endpoints(), QList<LanEndpoint>{a->at(28218)}) << "each endpoint once";
    EXPECT_TRUE(lookup->error.isEmpty()) << lookup->error.toStdString();
    EXPECT_EQ(hub->sent(28217, "type = \"lookup\"").size(), 3u);

    const auto lookups = hub->sent(28217, "type = \"lookup\"");
    // An answer is at most as long as the lookup that caused it, so a lookup sent under another
    // computer's address can't direct more data at it than was sent.
    for (const auto& found : hub->sent(0, "type = \"found\"")) {
        EXPECT_LE(found.data.size(), lookups[0].data.size());
        EXPECT_EQ(found.from, a->at(a->discovery->boundPort()));
    }
    EXPECT_GE(lookups[0].data.size(), 256);
}

TEST_F(LanLookupTest, AnswersOnlyLookupsThatProveASharedKey) {
    // Snapshot after the start lines, so the comparison below shows that the stranger's lookup
    // added nothing to the log.
    const QStringList before = logLines();
    // Each resend is seen before the clock moves on, as it would be in real time.
    auto runOut = [&](std::size_t sentBefore) {
        ASSERT_TRUE(hub->waitForSent(sentBefore + 1, 28217, "type = \"lookup\""));
        ASSERT_TRUE(clock.waitForTimers(1));
        clock.advance(500ms);
        ASSERT_TRUE(hub->waitForSent(sentBefore + 2, 28217, "type = \"lookup\""));
        clock.advance(1000ms);
        ASSERT_TRUE(hub->waitForSent(sentBefore + 3, 28217, "type = \"lookup\""));
        // Time for every node to handle it before the lookup ends.
        std::this_thread::sleep_for(200ms);
        clock.advance(1000ms);
    };
    // C knows A's correct fingerprint but uses a random key, so no key that A holds can confirm
    // the tag. A must stay silent and C must find nothing through all three sends.
    auto stranger = startLookup(*c, peerOf(a->fingerprint, randomBytes(32)));
    runOut(0);
    ASSERT_TRUE(eventually([&] { return stranger->done.load(); }));
    EXPECT_TRUE(stranger->endpoints().isEmpty());
    EXPECT_TRUE(hub->sent(0, "type = \"found\"").empty());
    EXPECT_EQ(logLines(), before) << "no answer, no line";

    // A looking for itself hears its own lookup and does not answer it.
    auto itself = startLookup(*a, peerOf(a->fingerprint, key));
    // The hub still holds the stranger's three lookups, so this run waits for the fourth, fifth
    // and sixth.
    runOut(3);
    ASSERT_TRUE(eventually([&] { return itself->done.load(); }));
    EXPECT_TRUE(itself->endpoints().isEmpty());
    EXPECT_TRUE(hub->sent(0, "type = \"found\"").empty());

    // Lookups sent by hand: one flipped byte in the nonce or tag gets nothing.
    const QByteArray nonce = randomBytes(16);
    // The tag is computed from the shared key, the fingerprint of the computer sought and the
    // nonce. Changing the nonce or the tag alone therefore breaks the match.
    const QByteArray tag = PairingMath::lookupTag(key, a->fingerprint, nonce);
    // Padded to 256 bytes, so that the length rule tested at the end can't be what holds back an
    // answer.
    auto lookupFor = [&](QByteArray n, QByteArray t) {
        return datagram(QStringLiteral("lookup"),
                        {{QStringLiteral("nonce"), QString::fromLatin1(n.toHex())},
                         {QStringLiteral("tag"), QString::fromLatin1(t.toHex())}},
                        256);
    };
    auto freshLookup = [&] {
        const QByteArray fresh = randomBytes(16);
        return lookupFor(fresh, PairingMath::lookupTag(key, a->fingerprint, fresh));
    };
    // One bit is changed in each copy. The two spoilt lookups and the good one come from three
    // addresses, so the limit per address plays no part, and the good one goes last: once it is
    // answered, a total of one answer shows that the others got none.
    QByteArray flippedNonce = nonce;
    flippedNonce[3] = char(flippedNonce[3] ^ 0x01);
    QByteArray flippedTag = tag;
    flippedTag[15] = char(flippedTag[15] ^ 0x80);
    const LanEndpoint target = a->at(a->discovery->boundPort());
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, target, lookupFor(flippedNonce, tag));
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 8), 40001}, target, lookupFor(nonce, flippedTag));
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 9), 40001}, target, lookupFor(nonce, tag));
    ASSERT_TRUE(hub->waitForSent(1, 0, "type = \"found\""));
    const auto answers = hub->sent(0, "type = \"found\"");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].to, (LanEndpoint{LanAddress::ipv4(192, 0, 2, 9), 40001}));
    const LanMessage found = messageOf(answers[0].data);
    // The answer repeats the nonce, which ties it to this lookup, and its tag also covers the
    // port. A changed port no longer fits the tag, as the next test shows from the side that
    // receives.
    EXPECT_EQ(found.hex(QStringLiteral("nonce"), 16), nonce);
    EXPECT_EQ(found.integer(QStringLiteral("port"), 1, 65535), 28218);
    EXPECT_EQ(found.hex(QStringLiteral("tag"), 16), PairingMath::foundTag(key, a->fingerprint, nonce, 28218));
    EXPECT_FALSE(found.has(QStringLiteral("pad")));

    // The same address again within a second: no answer, one line a minute.
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 9), 40002}, target, freshLookup());
    // The second lookup came from port 40002 instead of 40001 and was still held back, so this
    // limit goes by address. Replies to announces are limited by address and port instead.
    ASSERT_TRUE(waitForLine(QStringLiteral("discovery: lookup reply rate limit reached")));
    // Answering off, or no service port: ignored unread (a fieldless lookup raises nothing).
    a->discovery->setAnswerLookups(false);
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 10), 40001}, target,
                 datagram(QStringLiteral("lookup"), {}));
    // Must come before answering is switched on again, or the lookup might be handled only then
    // and be read. The fieldless lookup would leave a "datagram dropped" line if it were read, and
    // the filter further down checks that there is none.
    barrier(*a, a->discovery->boundPort());
    a->discovery->setAnswerLookups(true);
    a->discovery->setServicePort(0);
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 11), 40001}, target,
                 datagram(QStringLiteral("lookup"), {}));
    barrier(*a, a->discovery->boundPort());
    a->discovery->setServicePort(28218);
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 12), 40001}, target, freshLookup());
    ASSERT_TRUE(hub->waitForSent(2, 0, "type = \"found\""));
    std::this_thread::sleep_for(20ms);
    // The two answers are those to .9 and .12; the lookups from .10 and .11 got none. The pause
    // before gives a late third answer time to appear.
    ASSERT_EQ(hub->sent(0, "type = \"found\"").size(), 2u);
    EXPECT_EQ(hub->sent(0, "type = \"found\"")[1].to.address, LanAddress::ipv4(192, 0, 2, 12));
    EXPECT_TRUE(logLines().filter(QStringLiteral("discovery: datagram dropped (")).isEmpty())
        << logLines().join(u'\n').toStdString();
    // A longer answer than the lookup is never sent: this lookup is unpadded.
    hub->clearSent();
    const QByteArray shortLookup =
        datagram(QStringLiteral("lookup"), {{QStringLiteral("nonce"), QString::fromLatin1(nonce.toHex())},
                                            {QStringLiteral("tag"), QString::fromLatin1(tag.toHex())}});
    // The nonce and tag fit, but the lookup is shorter than the answer would be. The padded lookup
    // from .14 follows, and since the first answer in the cleared record goes to it, the one from
    // .13 was passed over.
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 13), 40001}, target, shortLookup);
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 14), 40001}, target, freshLookup());
    ASSERT_TRUE(hub->waitForSent(1, 0, "type = \"found\""));
    EXPECT_EQ(hub->sent(0, "type = \"found\"")[0].to.address, LanAddress::ipv4(192, 0, 2, 14));
}

// A's own answers are switched off, so the hand-made ones are the only answers B gets. The nonce
// has to be read from B's lookup on the hub, because it is new for each lookup.
TEST_F(LanLookupTest, TakesOnlyAnswersThatCarryTheRightTagInTime) {
    a->discovery->setAnswerLookups(false);
    auto lookup = startLookup(*b, aForB());
    ASSERT_TRUE(hub->waitForSent(1, 28217, "type = \"lookup\""));
    const QByteArray nonce =
        messageOf(hub->sent(28217, "type = \"lookup\"")[0].data).hex(QStringLiteral("nonce"), 16);
    auto foundFor = [&](QByteArray n, int port, QByteArray t) {
        return datagram(QStringLiteral("found"), {{QStringLiteral("nonce"), QString::fromLatin1(n.toHex())},
                                                  {QStringLiteral("port"), port},
                                                  {QStringLiteral("tag"), QString::fromLatin1(t.toHex())}});
    };
    const QByteArray tag = PairingMath::foundTag(key, a->fingerprint, nonce, 30000);
    QByteArray flippedNonce = nonce;
    flippedNonce[0] = char(flippedNonce[0] ^ 0x40);
    QByteArray flippedTag = tag;
    flippedTag[7] = char(flippedTag[7] ^ 0x01);
    const LanEndpoint target = b->at(b->discovery->boundPort());
    const LanEndpoint from{LanAddress::ipv4(192, 0, 2, 20), 28217};
    // In turn: a wrong nonce, a wrong tag, port 30001 under a tag made for 30000, and then the
    // right answer twice. The result must be a single endpoint with port 30000. Its address is
    // that of the sender, .20, although A has another: the tag decides, not the address.
    hub->deliver(from, target, foundFor(flippedNonce, 30000, tag));
    hub->deliver(from, target, foundFor(nonce, 30000, flippedTag));
    hub->deliver(from, target, foundFor(nonce, 30001, tag));
    hub->deliver(from, target, foundFor(nonce, 30000, tag));
    hub->deliver(from, target, foundFor(nonce, 30000, tag));
    ASSERT_TRUE(eventually([&] { return !lookup->endpoints().isEmpty(); }));
    clock.advance(2500ms);
    ASSERT_TRUE(eventually([&] { return lookup->done.load(); }));
    EXPECT_EQ(lookup->endpoints(), QList<LanEndpoint>{(LanEndpoint{from.address, 30000})});
}

TEST_F(LanLookupTest, EndsAfterItsWindowOnCancellationAndOnDisposal) {
    a->discovery->setAnswerLookups(false);
    auto quiet = startLookup(*b, aForB());
    ASSERT_TRUE(hub->waitForSent(1, 28217, "type = \"lookup\""));
    ASSERT_TRUE(clock.waitForTimers(1));
    // One step of 2499 ms passes both resends, at 500 and 1500 ms, which gives three lookups on
    // the hub and stops 1 ms before the end of the window.
    clock.advance(2499ms);
    ASSERT_TRUE(hub->waitForSent(3, 28217, "type = \"lookup\""));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(quiet->done.load());
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return quiet->done.load(); }));
    // A window that runs out without an answer is a normal end with an empty result, neither a
    // cancellation nor an error.
    EXPECT_FALSE(quiet->cancelled.load());
    EXPECT_TRUE(quiet->error.isEmpty());

    CancellationSource cancel;
    auto cancelled = startLookup(*b, aForB(), cancel.token());
    ASSERT_TRUE(hub->waitForSent(4, 28217, "type = \"lookup\""));
    // The clock does not move from here on, so the next two lookups send once each, the fourth and
    // fifth on the hub, and can end only through the cancellation and the disposal. Cancelling
    // throws OperationCanceled; disposing ends the lookup like a window that ran out.
    cancel.cancel();
    ASSERT_TRUE(eventually([&] { return cancelled->done.load(); }));
    EXPECT_TRUE(cancelled->cancelled.load());

    auto disposed = startLookup(*b, aForB());
    ASSERT_TRUE(hub->waitForSent(5, 28217, "type = \"lookup\""));
    b->discovery->dispose();
    ASSERT_TRUE(eventually([&] { return disposed->done.load(); }));
    EXPECT_FALSE(disposed->cancelled.load());
    EXPECT_TRUE(disposed->error.isEmpty());
}

TEST_F(LanDiscoveryTest, ImmediateResendsGoOutAtOnceWithoutATimer) {
    nodes.push_back(std::make_unique<Node>());
    Node& node = *nodes.back();
    node.network = std::make_shared<FakeLanNetwork>(hub, 1);
    LanDiscoveryOptions options = optionsFor(node, QStringLiteral("A"));
    // Each entry stands for one send, the first included, so two zeros give two lookups in total.
    // A delay of zero must be sent directly instead of setting a timer, which on a manual clock
    // would wait for the next advance.
    options.timeouts.lookupResends = {TimeSpan(0), TimeSpan(0)};
    node.discovery = std::make_unique<LanDiscovery>(options);
    node.discovery->start(28217);
    // Taken before the lookup, because the running discovery may have timers of its own. The
    // lookup may then add one, for its window.
    const int timers = clock.pendingTimers();
    auto lookup = startLookup(node, peerOf(randomBytes(32), randomBytes(32)));
    ASSERT_TRUE(hub->waitForSent(2, 28217, "type = \"lookup\""));
    ASSERT_TRUE(clock.waitForTimers(timers + 1)) << "the window";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(clock.pendingTimers(), timers + 1) << "no resend timer";
    clock.advance(2500ms);
    ASSERT_TRUE(eventually([&] { return lookup->done.load(); }));
    EXPECT_EQ(hub->sent(28217, "type = \"lookup\"").size(), 2u);
}

TEST_F(LanDiscoveryTest, AnnouncesAtZeroOneAndTwoSecondsThenEveryThreeOrSo) {
    Node& node = addNode(1);
    node.discovery->start(28217);
    node.discovery->enterPairing(28218).wait();
    const auto first = hub->sent(28217, "type = \"announce\"");
    ASSERT_EQ(first.size(), 1u);
    // The first announce asks for a reply and the later ones do not. It carries the port given to
    // enterPairing and the first 16 of the fingerprint's 32 bytes.
    EXPECT_EQ(first[0].data.size(), 512);
    const LanMessage message = messageOf(first[0].data);
    EXPECT_EQ(message.text(QStringLiteral("name"), 64, 192), QStringLiteral("Node 1"));
    EXPECT_EQ(message.token(QStringLiteral("platform"), 16), QStringLiteral("linux"));
    EXPECT_EQ(message.integer(QStringLiteral("port"), 1, 65535), 28218);
    EXPECT_EQ(message.hex(QStringLiteral("key"), 16), node.fingerprint.left(16));
    EXPECT_TRUE(message.boolean(QStringLiteral("reply")));

    clock.advance(1s);
    ASSERT_TRUE(hub->waitForSent(2, 28217, "type = \"announce\""));
    clock.advance(1s);
    ASSERT_TRUE(hub->waitForSent(3, 28217, "type = \"announce\""));
    const auto three = hub->sent(28217, "type = \"announce\"");
    for (std::size_t i = 1; i < three.size(); ++i) {
        EXPECT_FALSE(messageOf(three[i].data).boolean(QStringLiteral("reply")));
        EXPECT_EQ(three[i].data.size(), 512);
    }
    // Then each interval lies within 2.5 to 3.5 s.
    for (int round = 0; round < 3; ++round) {
        // Counts the announces so far, so each round waits for just the next one. After 2.4 s
        // there must be none; then the clock moves in steps of 0.1 s. One step makes 2.5 s and
        // eleven make 3.5 s, the two ends of the interval. The cap of 20 steps keeps the loop
        // finite if no announce comes.
        const std::size_t sent = hub->sent(28217, "type = \"announce\"").size();
        clock.advance(2400ms);
        EXPECT_FALSE(hub->waitForSent(sent + 1, 28217, "type = \"announce\"", 100ms));
        int steps = 0;
        while (!hub->waitForSent(sent + 1, 28217, "type = \"announce\"", 30ms) && steps < 20) {
            clock.advance(100ms);
            ++steps;
        }
        EXPECT_GE(steps, 1);
        EXPECT_LE(steps, 11) << "at most 3.5 s";
    }

    // Leaving stops the schedule.
    node.discovery->leavePairing();
    // Counted after leaving. Ten seconds are more than two of the longest intervals, so a schedule
    // still running would show.
    const std::size_t total = hub->sent(28217, "type = \"announce\"").size();
    clock.advance(10s);
    EXPECT_FALSE(hub->waitForSent(total + 1, 28217, "type = \"announce\"", 100ms));
}

// Order matters here: B's opening announce is lost on A, so A learns of B from B's direct reply to
// A's own first announce. Both lists fill without the clock moving.
TEST_F(LanDiscoveryTest, TwoComputersInPairingModeListEachOtherUntilOneFallsSilent) {
    Node& a = addNode(1);
    Node& b = addNode(2);
    a.pairWith(b, randomBytes(32));
    a.discovery->start(28217);
    b.discovery->start(28217);
    b.discovery->enterPairing(28219).wait();
    // A is not in pairing mode yet: B's announce is ignored.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(a.discovery->devices().isEmpty());
    a.discovery->enterPairing(28218).wait();
    ASSERT_TRUE(
        eventually([&] { return a.discovery->devices().size() == 1 && b.discovery->devices().size() == 1; }));
    // The last value is true because A has an entry with B's fingerprint, and false in B's list
    // because B has none for A. The random key in A's entry plays no part in this.
    EXPECT_EQ(a.discovery->devices().first(),
              (LanDiscoveredDevice{QStringLiteral("Node 2"), QStringLiteral("linux"), b.network->address(),
                                   28219, true}));
    EXPECT_EQ(b.discovery->devices().first(),
              (LanDiscoveredDevice{QStringLiteral("Node 1"), QStringLiteral("linux"), a.network->address(),
                                   28218, false}));
    // B's reply (to A's first announce) went to A's endpoint alone. B may list A before
    // its reply is out.
    EXPECT_TRUE(eventually([&] {
        const auto toA = hub->sent(0, "type = \"announce\"");
        return std::any_of(toA.begin(), toA.end(), [&](const FakeLanHub::Sent& sent) {
            return sent.to == a.at(28217) && sent.from == b.at(28217);
        });
    }));

    // Unchanged announces raise nothing.
    const int changes = a.changes.load();
    clock.advance(2s);
    // Four datagrams with B's name: its first announce, its reply to A, and the scheduled ones at
    // 1 s and 2 s.
    ASSERT_TRUE(hub->waitForSent(4, 0, "Node 2"));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(a.changes.load(), changes);

    b.discovery->dispose();
    // B last announced at 2 s, so this is 9 s of silence, and the further 2 s make 11, past the
    // limit of 10. The entry's removal has to raise a change as well.
    clock.advance(9s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(a.discovery->devices().size(), 1) << "still within 10 s of its last announce";
    clock.advance(2s);
    EXPECT_TRUE(a.discovery->devices().isEmpty());
    EXPECT_GT(a.changes.load(), changes);
}

TEST_F(LanDiscoveryTest, KeepsAtMost32DevicesAndRepliesOncePerEndpointEveryTwoSeconds) {
    Node& node = addNode(1);
    node.discovery->start(28217);
    node.discovery->enterPairing(28218).wait();
    const LanEndpoint own = node.at(28217);
    // Hosts 10 to 42 make 33 devices, one more than the list takes. PC 41 stays the last entry, so
    // the 33rd is turned away and does not push out an earlier one.
    for (int host = 10; host < 43; ++host)
        hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, std::uint8_t(host)), 28217}, own,
                     announceDatagram(QStringLiteral("PC %1").arg(host), randomBytes(16), 28218, false));
    // Its own announce, heard back, was never listed.
    ASSERT_TRUE(eventually([&] { return node.discovery->devices().size() == 32; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(node.discovery->devices().size(), 32);
    EXPECT_EQ(node.discovery->devices().last().name, QStringLiteral("PC 41"));

    // A name change raises a change; two ports of one address are two devices.
    const int changes = node.changes.load();
    const LanEndpoint ten{LanAddress::ipv4(192, 0, 2, 10), 28217};
    // Same address and port with a new name and a new key. The entry is updated in place, even
    // though the list is full, so a device is recognised by where it sends from and not by its
    // key.
    hub->deliver(ten, own, announceDatagram(QStringLiteral("PC ten"), randomBytes(16), 28218, false));
    ASSERT_TRUE(
        eventually([&] { return node.discovery->devices().first().name == QStringLiteral("PC ten"); }));
    EXPECT_EQ(node.changes.load(), changes + 1);

    // Replies: 511 bytes no, 512 yes once per endpoint per 2 s.
    const LanEndpoint asker{LanAddress::ipv4(192, 0, 2, 50), 40001};
    // Leaving empties the list, so the devices listed from here on can be counted from zero.
    node.discovery->leavePairing();
    EXPECT_TRUE(node.discovery->devices().isEmpty());
    node.discovery->enterPairing(28218).wait();
    hub->clearSent();
    // The hub filters by port only, so the full endpoint is compared here to leave out other
    // computers on the same port.
    auto replies = [&](const LanEndpoint& to) {
        const auto sent = hub->sent(to.port, "type = \"announce\"");
        return std::count_if(sent.begin(), sent.end(),
                             [&](const FakeLanHub::Sent& item) { return item.to == to; });
    };
    // One byte short of 512: the device is listed but gets no reply.
    hub->deliver(asker, own, announceDatagram(QStringLiteral("Small"), randomBytes(16), 28218, true, 511));
    ASSERT_TRUE(eventually([&] { return node.discovery->devices().size() == 1; }));
    const QByteArray askerKey = randomBytes(16);
    hub->deliver(asker, own, announceDatagram(QStringLiteral("Asker"), askerKey, 28218, true));
    hub->deliver(asker, own, announceDatagram(QStringLiteral("Asker"), askerKey, 28218, true));
    const LanEndpoint otherPort{asker.address, 40002};
    hub->deliver(otherPort, own, announceDatagram(QStringLiteral("Asker"), askerKey, 28218, true));
    // The other port's announce was delivered last, so its reply shows that the two from the asker
    // have been handled. Exactly one of those was answered, while the same address on another port
    // had a reply of its own.
    ASSERT_TRUE(eventually([&] { return replies(otherPort) == 1; }));
    EXPECT_EQ(replies(asker), 1);
    const auto reply = hub->sent(asker.port, "type = \"announce\"");
    // A reply does not ask for one in turn; otherwise two computers in pairing mode would go on
    // answering each other.
    EXPECT_FALSE(messageOf(reply[0].data).boolean(QStringLiteral("reply")));
    EXPECT_EQ(messageOf(reply[0].data).integer(QStringLiteral("port"), 1, 65535), 28218);
    clock.advance(2s);
    hub->deliver(asker, own, announceDatagram(QStringLiteral("Asker"), askerKey, 28218, true));
    ASSERT_TRUE(eventually([&] { return replies(asker) == 2; }));
}

TEST_F(LanDiscoveryTest, LeavingPairingModeRaisesAChangeOnlyWhenSomethingWasListed) {
    Node& node = addNode(1);
    node.discovery->start(28217);
    const int start = node.changes.load();
    // Three cases: leaving without having entered, leaving with an empty list, and leaving with
    // one device listed. The last one alone raises a change, and it has been raised by the time
    // leavePairing returns, since the count is checked without waiting.
    node.discovery->leavePairing();
    EXPECT_EQ(node.changes.load(), start);
    node.discovery->enterPairing(28218).wait();
    node.discovery->leavePairing();
    EXPECT_EQ(node.changes.load(), start);
    node.discovery->enterPairing(28218).wait();
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 60), 28217}, node.at(28217),
                 announceDatagram(QStringLiteral("Other"), randomBytes(16), 28218, false));
    ASSERT_TRUE(eventually([&] { return node.discovery->devices().size() == 1; }));
    const int listed = node.changes.load();
    node.discovery->leavePairing();
    EXPECT_EQ(node.changes.load(), listed + 1);
    EXPECT_TRUE(node.discovery->devices().isEmpty());
}

// Both rounds fail to send with EHOSTUNREACH and log the same line. The warning appears on macOS
// alone, and there only after 10 s, so a brief failure raises none.
TEST_F(LanDiscoveryTest, WarnsOfADeniedLocalNetworkOnlyWhereTheSystemCanDenyIt) {
    for (const bool isMacOS : {true, false}) {
        SCOPED_TRACE(isMacOS ? "macOS" : "elsewhere");
        Node& node = addNode(isMacOS ? 1 : 2, isMacOS);
        node.discovery->start(28217);
        node.network->setSendError(EHOSTUNREACH);
        node.discovery->enterPairing(28218).wait();
        ASSERT_TRUE(waitForLine(
            QStringLiteral("discovery: send failed: host unreachable (local network access may be denied)")));
        EXPECT_EQ(node.discovery->warnings(), LanPairingWarnings::None) << "not before 10 s";
        clock.advance(10s);
        ASSERT_TRUE(eventually([&] {
            return hasWarning(node.discovery->warnings(), LanPairingWarnings::LocalNetworkDenied) == isMacOS;
        }));
        // Away from macOS the condition above holds at once, as no warning is wanted there. The
        // pause and the second check catch a warning that arrives late.
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(hasWarning(node.discovery->warnings(), LanPairingWarnings::LocalNetworkDenied), isMacOS);

        // The first broadcast that reaches its target clears it, and on macOS brings a new socket.
        const int opened = node.network->socketsOpened();
        node.network->setSendError(0);
        const std::size_t sent = hub->sent(28217, "type = \"announce\"").size();
        // Longer than the longest announce interval of 3.5 s, so at least one broadcast is due and
        // can show that sending works again.
        clock.advance(4s);
        ASSERT_TRUE(hub->waitForSent(sent + 1, 28217, "type = \"announce\""));
        ASSERT_TRUE(eventually([&] { return node.discovery->warnings() == LanPairingWarnings::None; }));
        if (isMacOS) {
            ASSERT_TRUE(waitForLine(QStringLiteral("discovery: socket reopened on port 28217")));
            EXPECT_EQ(node.network->socketsOpened(), opened + 1);
        } else {
            EXPECT_EQ(node.network->socketsOpened(), opened);
        }
        // Stops this node's announces before the next round, which counts announces on the same
        // hub under the same clock.
        node.discovery->dispose();
    }
}

// With no interface to send on, entering pairing mode still completes, without a datagram and with
// the warning in place. Once an interface is back, refresh announces at once, though the clock
// does not move, and clearing the warning counts as one change.
TEST_F(LanDiscoveryTest, WithoutAnInterfaceWarnsAndSendsNothing) {
    Node& node = addNode(1);
    node.network->setHasInterface(false);
    node.discovery->start(28217);
    EXPECT_EQ(node.discovery->warnings(), LanPairingWarnings::NoInterfaces);
    node.discovery->enterPairing(28218).wait();
    EXPECT_TRUE(hub->sent().empty());
    EXPECT_EQ(node.discovery->warnings(), LanPairingWarnings::NoInterfaces);
    node.network->setHasInterface(true);
    const int changes = node.changes.load();
    node.discovery->refresh();
    ASSERT_TRUE(hub->waitForSent(1, 28217, "type = \"announce\""));
    EXPECT_EQ(node.discovery->warnings(), LanPairingWarnings::None);
    EXPECT_EQ(node.changes.load(), changes + 1);
}

TEST_F(LanDiscoveryTest, ReclaimsThePreferredPortOnceItIsFree) {
    Node& node = addNode(1);
    // Makes the preferred port unavailable without a second computer; the same call with false
    // frees it again.
    node.network->refusePort(28217);
    node.discovery->start(28217);
    EXPECT_EQ(node.discovery->warnings(), LanPairingWarnings::NoBroadcastReceive);
    node.network->refusePort(28217, false);
    node.discovery->reclaimPreferredPort();
    // Reopening happens after reclaimPreferredPort has returned, so the port and the warnings are
    // read only once this line is in the log.
    ASSERT_TRUE(waitForLine(QStringLiteral("discovery: socket reopened on port 28217")));
    EXPECT_EQ(node.discovery->boundPort(), 28217);
    EXPECT_EQ(node.discovery->warnings(), LanPairingWarnings::None);
    // Broadcasts now reach it.
    hub->deliver(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 40001}, LanEndpoint{broadcast, 28217},
                 "QBLAN/1\nnot = toml = twice");
    // The datagram was addressed to the broadcast address on 28217, so its line shows that the new
    // socket takes in broadcasts again, which the fallback port could not.
    ASSERT_TRUE(waitForLine(QStringLiteral("discovery: malformed datagram dropped")));
}

} // namespace
} // namespace qb
