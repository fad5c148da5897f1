/*
 * Runs pairing sessions over real local connections and checks their stages, outcomes, stored
 * peers, host reports and log lines. Some tests connect two real sessions, one dialing and one
 * answering; others put a scripted peer on one end, which sends single messages and reads the
 * replies as short strings. The exchange runs hello, commit, nonce, reveal, then confirm, with
 * user decisions fed in through decide. Timeout tests use a hand-moved clock and must see a timer
 * registered before they advance it. Sessions work in the background, so state is polled or
 * awaited before it is checked.
 */
#include "network/lan/PairingSession.h"

#include "core/Exception.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanTls.h"
#include "network/lan/LanWire.h"
#include "network/lan/PairingMath.h"
#include "network/lan/PairingTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <future>

namespace qb {
namespace {

using namespace std::chrono_literals;
using namespace test::lan;
using Decision = IPairingSession::Decision;
using Stage = PairingStage;

// Adds the scripted dialing side to the shared fixture. In these tests "own" is the computer that
// runs the server and keeps its peers in store(), while "stranger" dials it and keeps its own in
// strangerStore().
class PairingSessionTest : public PairingFixture {
protected:
    // The stranger dials this computer as a test script would: welcome, its hello, and the
    // responder's hello back.
    std::unique_ptr<LanConnection> dialAndGreet(int helloPort = 28219) {
        // The order is fixed: the server speaks first with its welcome, and the responder's hello
        // comes only as a reply. The checks here are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        auto connection = connectClient(stranger);
        const auto welcome = connection->receive(LanMessage::maxBytes, 10s, {});
        EXPECT_TRUE(welcome && LanMessage::parse(*welcome).type() == QLatin1String("welcome"));
        connection->send(helloMessage(true, QStringLiteral("Stranger"), helloPort).raw(), 10s, {});
        const auto hello = connection->receive(LanMessage::maxBytes, 10s, {});
        EXPECT_TRUE(hello && LanMessage::parse(*hello).type() == QLatin1String("pair_hello"));
        return connection;
    }

    // What the scripted side receives next: a message type, "error <code>", or "end".
    static QString next(LanConnection& connection) {
        // Turning each outcome into text lets a test compare one string and shows on failure what
        // came instead. A clean close gives "end" and a connection failure "failed" with its name.
        // The 20 s limit is real time, whatever clock the session uses.
        try {
            const auto frame = connection.receive(LanMessage::maxBytes, 20s, {});
            return frame ? describe(*frame) : QStringLiteral("end");
        } catch (const LanSyncException& error) {
            return QStringLiteral("failed ") + LanErrors::name(error.error());
        }
    }
};

TEST_F(PairingSessionTest, BothSidesShowOneCodeAndStoreEachOtherWithOneDiscoveryKey) {
    auto responderHost = std::make_shared<RecordingHost>();
    auto initiatorHost = std::make_shared<RecordingHost>();
    std::unique_ptr<StageRecorder> responderStages;
    respondWith(responderHost, &SystemTimeProvider::instance(), [&](PairingSession& session) {
        // The recorder has to be attached before the decision, or the move to Connecting that
        // Accept causes would be missed.
        responderStages = std::make_unique<StageRecorder>(session);
        session.decide(Stage::Request, Decision::Accept);
        // A second decision for a stage already left does nothing.
        session.decide(Stage::Request, Decision::Decline);
    });
    startServer();
    auto initiator = PairingSession::startInitiator(
        serverEndpoint(), contextFor(stranger, strangerStore(), initiatorHost,
                                     &SystemTimeProvider::instance(), QStringLiteral("Stranger"), 28219));
    StageRecorder initiatorStages(*initiator);
    EXPECT_EQ(initiator->role(), PairingRole::Initiator);
    EXPECT_EQ(initiator->snapshot().attempt, 1);

    ASSERT_TRUE(waitUntil([&] { return initiator->snapshot().stage == Stage::Code; }));
    // Fetched once the initiator shows its code: by then the responder has taken part in the
    // exchange, so its session exists.
    auto responder = responderSession();
    ASSERT_TRUE(waitUntil([&] { return responder->snapshot().stage == Stage::Code; }));
    // Copied now because the snapshot no longer holds the code once the session has ended, as
    // checked further down.
    const std::optional<QString> code = initiator->snapshot().code;
    ASSERT_TRUE(code);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{3} \\d{3}$")).match(*code).hasMatch())
        << code->toStdString();
    EXPECT_EQ(responder->snapshot().code, code);
    EXPECT_EQ(responder->snapshot().claimedName, QStringLiteral("Stranger"));
    EXPECT_EQ(initiator->snapshot().claimedName, QStringLiteral("Own"));

    // The initiator confirms first and is seen waiting before the responder confirms. This forces
    // its WaitingForPeer stage and makes its list of stages exact.
    initiator->decide(Stage::Code, Decision::Match);
    ASSERT_TRUE(waitUntil([&] { return initiator->snapshot().stage == Stage::WaitingForPeer; }));
    responder->decide(Stage::Code, Decision::Match);
    ASSERT_TRUE(waitForEnd(*initiator));
    ASSERT_TRUE(waitForEnd(*responder));

    EXPECT_EQ(initiatorStages.stages(), (std::vector<Stage>{Stage::WaitingForAccept, Stage::Code,
                                                            Stage::WaitingForPeer, Stage::Succeeded}));
    // Whether the responder shows WaitingForPeer depends on the initiator's confirmation
    // having arrived before its own user's.
    const std::vector<Stage> responded = responderStages->stages();
    // Three stages when the initiator's confirmation was already there, four when WaitingForPeer
    // came in between. Only the first two and the last are fixed.
    ASSERT_GE(responded.size(), 3u);
    EXPECT_EQ(responded[0], Stage::Connecting);
    EXPECT_EQ(responded[1], Stage::Code);
    EXPECT_EQ(responded.back(), Stage::Succeeded);
    const PairingSnapshot last = initiator->snapshot();
    EXPECT_FALSE(last.code);
    ASSERT_TRUE(last.peer);
    EXPECT_EQ(last.peer->key, QString::fromLatin1(own->fingerprint().toHex()));

    // Each store is searched for the other side's fingerprint: the dialing side must hold the
    // server's entry and the server the dialing side's.
    const std::optional<LanPeer> ownEntry = strangerStore()->find(own->fingerprint());
    const std::optional<LanPeer> strangerEntry = store()->find(stranger->fingerprint());
    ASSERT_TRUE(ownEntry);
    ASSERT_TRUE(strangerEntry);
    EXPECT_EQ(ownEntry->discoveryKey, strangerEntry->discoveryKey);
    EXPECT_EQ(ownEntry->discoveryKey.size(), 32);
    // Pairing alone does not turn on password sharing.
    EXPECT_FALSE(ownEntry->sharePasswords);
    // A hello port of 0 leaves the port that was dialed; the initiator's own port is kept.
    EXPECT_EQ(ownEntry->port, server->port());
    EXPECT_EQ(strangerEntry->port, 28219);
    EXPECT_EQ(strangerEntry->address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(strangerEntry->name, QStringLiteral("Stranger"));

    for (auto* host : {initiatorHost.get(), responderHost.get()}) {
        // Exactly one report per side, so a session that reported its end twice would fail here.
        ASSERT_EQ(host->reports().size(), 1u);
        EXPECT_FALSE(host->reports()[0].attemptFailed);
        EXPECT_FALSE(host->reports()[0].declined);
        EXPECT_TRUE(host->reports()[0].paired);
    }
    // Success must wipe the secrets as failure does; the discovery key lives on in the stores
    // alone.
    EXPECT_TRUE(initiator->secretsZeroed());
    EXPECT_TRUE(responder->secretsZeroed());
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("pairing (initiator) with %1 succeeded").arg(LanWire::shortForm(own->fingerprint()))));
    EXPECT_TRUE(lines.contains(QStringLiteral("pairing (responder) with %1 succeeded")
                                   .arg(LanWire::shortForm(stranger->fingerprint()))));
    // Decisions after the end change nothing.
    initiator->cancel();
    // Names the stage the session is really in, so the call is not ignored merely for being out of
    // date: a finished session takes no decisions.
    initiator->decide(Stage::Succeeded, Decision::Mismatch);
    EXPECT_EQ(initiator->snapshot(), last);
}

// The users' decisions that end a pairing, with what each side ends with and whether the
// attempt counts.
TEST_F(PairingSessionTest, DecisionsThatEndAPairingGiveTheirOutcomesOnBothSides) {
    // One pairing with its users' choices and its expected end. The two code decisions are used
    // only when the request is accepted. "counts" is the attemptFailed flag expected in both
    // reports, and "declined" says whether the responder's report carries the address of the
    // refused caller.
    struct Case {
        const char* name;
        std::optional<Decision> atRequest; // none: the responder's user cancels
        Decision initiatorCode;
        Decision responderCode;
        LanError initiatorOutcome;
        LanError responderOutcome;
        bool counts;
        bool declined;
    };
    const std::vector<Case> cases{
        {"declined", Decision::Decline, Decision::Match, Decision::Match, LanError::Declined,
         LanError::Declined, false, true},
        {"cancelled at the request", std::nullopt, Decision::Match, Decision::Match, LanError::Cancelled,
         LanError::Cancelled, false, false},
        {"codes differ", Decision::Accept, Decision::Mismatch, Decision::Match, LanError::CodesDiffer,
         LanError::CodesDiffer, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Clears what the previous case left. The server goes first so that it takes no more
        // connections, then the old session is dropped under its mutex, so that responderSession()
        // cannot hand back the session of an earlier case.
        if (server)
            server->dispose();
        {
            std::lock_guard lock(responderMutex);
            responder.reset();
        }
        auto responderHost = std::make_shared<RecordingHost>();
        auto initiatorHost = std::make_shared<RecordingHost>();
        respondWith(responderHost, &SystemTimeProvider::instance(), [&](PairingSession& session) {
            if (test.atRequest)
                session.decide(Stage::Request, *test.atRequest);
            else
                session.cancel();
        });
        startServer();
        auto initiator = PairingSession::startInitiator(
            serverEndpoint(), contextFor(stranger, strangerStore(), initiatorHost,
                                         &SystemTimeProvider::instance(), QStringLiteral("Stranger"), 28219));
        // This local hides the fixture's member of the same name, which is the one reset at the
        // top of the loop.
        auto responder = responderSession();
        ASSERT_TRUE(responder);
        // The codes are reached only after an accept. An empty optional compares unequal to
        // Accept, so the cancelled case skips this block as well.
        if (test.atRequest == Decision::Accept) {
            ASSERT_TRUE(waitUntil([&] { return initiator->snapshot().stage == Stage::Code; }));
            ASSERT_TRUE(waitUntil([&] { return responder->snapshot().stage == Stage::Code; }));
            // In the "codes differ" case the responder's user has already said Match, yet the
            // initiator's Mismatch must end both sides with CodesDiffer.
            responder->decide(Stage::Code, test.responderCode);
            initiator->decide(Stage::Code, test.initiatorCode);
        }
        ASSERT_TRUE(waitForEnd(*initiator));
        ASSERT_TRUE(waitForEnd(*responder));
        // Both sides must give the same reason, although only one user made the decision; the
        // other side learns it over the connection.
        EXPECT_EQ(initiator->snapshot().failure, test.initiatorOutcome);
        EXPECT_EQ(responder->snapshot().failure, test.responderOutcome);
        EXPECT_EQ(initiator->snapshot().stage, Stage::Failed);
        ASSERT_EQ(initiatorHost->reports().size(), 1u);
        ASSERT_EQ(responderHost->reports().size(), 1u);
        // Only the case that got as far as the codes counts as a failed attempt. Declining or
        // cancelling at the request leaves the counter alone on both sides.
        EXPECT_EQ(initiatorHost->reports()[0].attemptFailed, test.counts);
        EXPECT_EQ(responderHost->reports()[0].attemptFailed, test.counts);
        EXPECT_EQ(responderHost->reports()[0].declined.has_value(), test.declined);
        if (test.declined)
            EXPECT_EQ(responderHost->reports()[0].declined, LanAddress::loopback());
        // The initiator was the one refused, so it has no address to report even when the
        // responder's report has one.
        EXPECT_FALSE(initiatorHost->reports()[0].declined);
        EXPECT_FALSE(initiatorHost->reports()[0].paired);
        EXPECT_FALSE(responderHost->reports()[0].paired);
        // A pairing that did not finish must leave no entry on either side, not even on the side
        // whose user confirmed.
        EXPECT_FALSE(strangerStore()->find(own->fingerprint()));
        EXPECT_FALSE(store()->find(stranger->fingerprint()));
        EXPECT_TRUE(initiator->secretsZeroed());
        EXPECT_TRUE(responder->secretsZeroed());
    }
}

// The session as a whole is capped at 330 s. With 329 s already gone, the wait for the nonce may
// last only the remaining second: at 329.9 s the session still runs, at 330.1 s it has timed out.
TEST_F(PairingSessionTest, AStepWaitNeverOutlastsTheSessionCap) {
    SkewedClock skewed(clock);
    auto host = std::make_shared<RecordingHost>();
    respondWith(host, &skewed);
    startServer();
    auto connection = dialAndGreet();
    auto responder = responderSession();
    ASSERT_TRUE(clock.waitForTimers(1)); // the wait for the user's decision
    // The skew changes the time the session reads without firing the timer that is already
    // pending, so the user's decision does not time out and the accept still goes through.
    skewed.skew = LanTimeouts::seconds(329).count();
    responder->decide(Stage::Request, Decision::Accept);
    EXPECT_EQ(next(*connection), QStringLiteral("pair_commit"));
    // The clock may move only once the new wait has its timer; otherwise the step would not be
    // measured against it.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; })); // the step wait for the nonce
    clock.advance(LanTimeouts::seconds(0.9));
    // That something does not happen cannot be polled for, so the background threads get 50 ms of
    // real time in which a premature end would show.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(responder->completion()->isCompleted());
    clock.advance(LanTimeouts::seconds(0.2));
    EXPECT_EQ(next(*connection), QStringLiteral("error timeout"));
    connection->close(2s);
    ASSERT_TRUE(waitForEnd(*responder));
    EXPECT_EQ(responder->snapshot().failure, LanError::Timeout);
    // The scripted side never sent its nonce, so the timeout is not held against it as a failed
    // attempt.
    EXPECT_FALSE(host->reports()[0].attemptFailed);
    EXPECT_TRUE(responder->secretsZeroed());
}

TEST_F(PairingSessionTest, AWaitPastTheSessionCapEndsAtOnce) {
    SkewedClock skewed(clock);
    auto host = std::make_shared<RecordingHost>();
    respondWith(host, &skewed);
    startServer();
    auto connection = dialAndGreet();
    auto responder = responderSession();
    ASSERT_TRUE(clock.waitForTimers(1));
    // One second past the 330 s cap. The commitment still goes out, but the wait that follows has
    // no time left, so the timeout error arrives although the clock is never advanced.
    skewed.skew = LanTimeouts::seconds(331).count();
    responder->decide(Stage::Request, Decision::Accept);
    EXPECT_EQ(next(*connection), QStringLiteral("pair_commit"));
    EXPECT_EQ(next(*connection), QStringLiteral("error timeout"));
    connection->close(2s);
    ASSERT_TRUE(waitForEnd(*responder));
    EXPECT_EQ(responder->snapshot().failure, LanError::Timeout);
}

TEST_F(PairingSessionTest, AResponderWhoseUserDoesNotDecideTellsTheInitiatorTimeout) {
    auto responderHost = std::make_shared<RecordingHost>();
    auto initiatorHost = std::make_shared<RecordingHost>();
    // Only the responder runs on the hand-moved clock. The initiator uses system time, so its
    // Timeout must come from the responder's message and not from a limit of its own.
    respondWith(responderHost, &clock);
    startServer();
    auto initiator = PairingSession::startInitiator(
        serverEndpoint(), contextFor(stranger, strangerStore(), initiatorHost,
                                     &SystemTimeProvider::instance(), QStringLiteral("Stranger"), 28219));
    ASSERT_TRUE(waitUntil([&] { return initiator->snapshot().stage == Stage::WaitingForAccept; }));
    auto responder = responderSession();
    ASSERT_TRUE(clock.waitForTimers(1));
    // The user has 120 s to decide: 119.9 s leaves the session running, and another 0.2 s takes it
    // to 120.1 s and ends it.
    clock.advance(LanTimeouts::seconds(119.9));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(responder->completion()->isCompleted());
    clock.advance(LanTimeouts::seconds(0.2));
    ASSERT_TRUE(waitForEnd(*initiator));
    ASSERT_TRUE(waitForEnd(*responder));
    EXPECT_EQ(responder->snapshot().failure, LanError::Timeout);
    EXPECT_EQ(initiator->snapshot().failure, LanError::Timeout);
    EXPECT_FALSE(initiatorHost->reports()[0].attemptFailed);
    EXPECT_FALSE(responderHost->reports()[0].attemptFailed);
    EXPECT_TRUE(logLines().contains(QStringLiteral("pairing (responder) failed: Timeout")));
}

// The code's limits run from the moment it was shown: a user who confirms after 100 s
// leaves the peer 30 s.
TEST_F(PairingSessionTest, ALateConfirmationLeavesThePeerOnlyTheRestOfItsTime) {
    auto host = std::make_shared<RecordingHost>();
    respondWith(host, &clock,
                [](PairingSession& session) { session.decide(Stage::Request, Decision::Accept); });
    startServer();
    auto connection = dialAndGreet();
    EXPECT_EQ(next(*connection), QStringLiteral("pair_commit"));
    // The script plays the initiator's part here: a nonce is 32 bytes, sent as 64 hex digits. The
    // value itself does not matter, since the script never computes the code.
    connection->send(
        LanMessage::create(QStringLiteral("pair_nonce"),
                           {{QStringLiteral("n"), QString::fromLatin1(QByteArray(32, '\x07').toHex())}})
            .raw(),
        10s, {});
    EXPECT_EQ(next(*connection), QStringLiteral("pair_reveal"));
    auto responder = responderSession();
    ASSERT_TRUE(waitUntil([&] { return responder->snapshot().stage == Stage::Code; }));
    // The timer for the code has to exist before the clock moves, or the 100 s would not count
    // against it.
    ASSERT_TRUE(clock.waitForTimers(1));
    clock.advance(LanTimeouts::seconds(100));
    responder->decide(Stage::Code, Decision::Match);
    EXPECT_EQ(next(*connection), QStringLiteral("pair_confirm"));
    ASSERT_TRUE(waitUntil([&] { return responder->snapshot().stage == Stage::WaitingForPeer; }));
    // The code stays visible after the user's own confirmation, so that the other user can still
    // compare it.
    EXPECT_TRUE(responder->snapshot().code);
    ASSERT_TRUE(clock.waitForTimers(1));
    // The total for the code is 130 s: 100 + 29.9 is just inside it, and 0.2 s more is past it. A
    // limit that started afresh at the confirmation would not have expired yet.
    clock.advance(LanTimeouts::seconds(29.9));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(responder->completion()->isCompleted());
    clock.advance(LanTimeouts::seconds(0.2));
    EXPECT_EQ(next(*connection), QStringLiteral("error timeout"));
    connection->close(2s);
    ASSERT_TRUE(waitForEnd(*responder));
    EXPECT_EQ(responder->snapshot().failure, LanError::Timeout);
    EXPECT_FALSE(responder->snapshot().code);
    // The nonces were exchanged: the attempt counts.
    EXPECT_TRUE(host->reports()[0].attemptFailed);
    EXPECT_FALSE(store()->find(stranger->fingerprint()));
}

TEST_F(PairingSessionTest, ASecondHelloWhileTheResponderWaitsForItsUserIsABadRequest) {
    auto host = std::make_shared<RecordingHost>();
    respondWith(host, &clock);
    startServer();
    auto connection = dialAndGreet();
    // The first hello went out in dialAndGreet. The session has to keep reading the connection
    // while its user thinks, or this one would go unnoticed. The clock is never advanced, so a
    // timeout cannot end the session instead.
    connection->send(helloMessage(true, QStringLiteral("Stranger"), 28219).raw(), 10s, {});
    EXPECT_EQ(next(*connection), QStringLiteral("error bad_request"));
    connection->close(2s);
    auto responder = responderSession();
    ASSERT_TRUE(waitForEnd(*responder));
    EXPECT_EQ(responder->snapshot().failure, LanError::BadRequest);
    EXPECT_TRUE(responder->secretsZeroed());
}

TEST_F(PairingSessionTest, AnAbortEndsEveryWaitWithoutAWordToThePeer) {
    auto host = std::make_shared<RecordingHost>();
    respondWith(host, &clock);
    startServer();
    auto connection = dialAndGreet();
    auto responder = responderSession();
    ASSERT_TRUE(clock.waitForTimers(1));
    // Cancels the shared token rather than calling the session, the way a shutdown reaches a
    // session in the middle of a wait.
    stopping.cancel();
    const QString seen = next(*connection);
    // The peer may see a clean end or a broken connection, depending on how the close reaches it,
    // so the test rules out only an error message.
    EXPECT_FALSE(seen.startsWith(QLatin1String("error"))) << seen.toStdString();
    ASSERT_TRUE(waitForEnd(*responder));
    EXPECT_EQ(responder->snapshot().failure, LanError::Cancelled);
    EXPECT_TRUE(responder->secretsZeroed());
    responder->abort(); // after the end: nothing
}

// This computer's test script is the responder: it commits to one nonce and reveals
// another.
TEST_F(PairingSessionTest, ARevealThatBreaksTheCommitmentFailsAndCounts) {
    std::promise<QString> answer;
    // Takes the place of the real responder and runs on the server's side, apart from the test's
    // own thread. It holds references to the test's locals, so the test must wait for its answer
    // before it returns.
    pairingMode->onHello = [&](const std::shared_ptr<LanConnection>& connection, const LanMessage& hello,
                               const CancellationToken&) {
        const LanMessage mine = helloMessage(false, QStringLiteral("Liar"), 0);
        connection->send(mine.raw(), 10s, {});
        // Uses the raw bytes of both hellos, with the initiator's fingerprint and hello first. The
        // initiator can then derive the same transcript, and the commitment fails for the changed
        // nonce alone.
        const QByteArray transcript = PairingMath::transcript(stranger->fingerprint(), own->fingerprint(),
                                                              hello.rawView(), mine.rawView());
        const QByteArray committed(32, '\x01');
        const QByteArray revealed(32, '\x02');
        connection->send(
            LanMessage::create(QStringLiteral("pair_commit"),
                               {{QStringLiteral("c"),
                                 QString::fromLatin1(PairingMath::commit(transcript, committed).toHex())}})
                .raw(),
            10s, {});
        // The reply has to be read and dropped here; otherwise it, and not the verdict on the
        // reveal, would become the answer.
        next(*connection); // pair_nonce
        connection->send(LanMessage::create(QStringLiteral("pair_reveal"),
                                            {{QStringLiteral("n"), QString::fromLatin1(revealed.toHex())}})
                             .raw(),
                         10s, {});
        answer.set_value(next(*connection));
        connection->close(2s);
    };
    startServer();
    auto host = std::make_shared<RecordingHost>();
    // One failure is already on record before the session starts, so its snapshot must show
    // attempt 2. In the first test, with none, it shows 1.
    host->failed = 1;
    auto initiator = PairingSession::startInitiator(
        serverEndpoint(), contextFor(stranger, strangerStore(), host, &SystemTimeProvider::instance(),
                                     QStringLiteral("Stranger"), 28219));
    EXPECT_EQ(initiator->snapshot().attempt, 2);
    ASSERT_TRUE(waitForEnd(*initiator));
    // get() blocks until the script has read the reply, so no further waiting is needed.
    EXPECT_EQ(answer.get_future().get(), QStringLiteral("error commitment_mismatch"));
    EXPECT_EQ(initiator->snapshot().failure, LanError::CommitmentMismatch);
    ASSERT_EQ(host->reports().size(), 1u);
    // By the time of the reveal the initiator has given out its nonce, so this failure counts,
    // unlike a refusal before the nonces.
    EXPECT_TRUE(host->reports()[0].attemptFailed);
    EXPECT_TRUE(initiator->secretsZeroed());
}

TEST_F(PairingSessionTest, AnInitiatorWithAFullStoreDialsOnlyComputersItKnows) {
    QList<LanPeer> full;
    for (int i = 0; i < 32; ++i) {
        LanPeer peer;
        // The peers are told apart by their key bytes, so each gets its own fill value, 1 to 32,
        // and the store really holds 32 entries.
        peer.keyBytes = QByteArray(32, char(i + 1));
        peer.name = QStringLiteral("Peer %1").arg(i);
        peer.platform = QStringLiteral("linux");
        peer.pairedAt = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
        peer.discoveryKey = QByteArray(32, '\x5a');
        full.append(peer);
    }
    // Atomic because the server's handler increments it while the test thread reads it.
    std::atomic<int> hellos{0};
    pairingMode->onHello = [&](const std::shared_ptr<LanConnection>& connection, const LanMessage&,
                               const CancellationToken&) {
        hellos.fetch_add(1);
        LanWire::refuse(connection.get(), LanError::Busy, &timeouts, {});
    };
    startServer();
    auto host = std::make_shared<RecordingHost>();
    auto initiator = PairingSession::startInitiator(
        serverEndpoint(), contextFor(stranger, strangerStore(full), host, &SystemTimeProvider::instance(),
                                     QStringLiteral("Stranger"), 28219));
    ASSERT_TRUE(waitForEnd(*initiator));
    // The limit is applied on the initiator's side before it sends a hello: the handler, which
    // would have answered "busy", was never called.
    EXPECT_EQ(initiator->snapshot().failure, LanError::PeerLimit);
    EXPECT_EQ(hellos.load(), 0);

    // Still 32, but now this computer is one of them: it gets the hello (and answers "busy").
    strangerStore()->remove(full[0].key(), {});
    // Reuses the removed peer's fields under this computer's fingerprint, so the store goes from
    // 31 back to 32 entries.
    LanPeer known = full[0];
    known.keyBytes = own->fingerprint();
    strangerStore()->addOrReplace(known, {});
    // Confirms that the store is still full; with a free place the second attempt would prove
    // nothing about known peers.
    ASSERT_EQ(strangerStore()->current().data.peers.size(), 32);
    auto again = PairingSession::startInitiator(
        serverEndpoint(), contextFor(stranger, strangerStore(), host, &SystemTimeProvider::instance(),
                                     QStringLiteral("Stranger"), 28219));
    ASSERT_TRUE(waitForEnd(*again));
    // Busy can come only from the handler, so the session got past the limit and its hello
    // arrived.
    EXPECT_EQ(again->snapshot().failure, LanError::Busy);
    EXPECT_EQ(hellos.load(), 1);
}

TEST_F(PairingSessionTest, AnInitiatorRefusesATargetOffTheLinkWithoutDialing) {
    // The network now refuses every target, and no server is started. The outcome must be OffLink,
    // not an error from a failed connection attempt.
    network->refuseAll(true);
    auto host = std::make_shared<RecordingHost>();
    auto initiator = PairingSession::startInitiator(
        LanEndpoint{LanAddress::loopback(), 1},
        contextFor(stranger, strangerStore(), host, &SystemTimeProvider::instance(), QStringLiteral("S"), 0));
    ASSERT_TRUE(waitForEnd(*initiator));
    EXPECT_EQ(initiator->snapshot().failure, LanError::OffLink);
    EXPECT_FALSE(host->reports()[0].attemptFailed);
}

TEST(PairingSessionHelloTest, ReadsTheFieldsOfAHelloAndRefusesBadOnes) {
    // Untidy but acceptable values: the name is trimmed and its inner run of spaces becomes one,
    // an unknown platform is read as empty rather than refused, and port 0 is allowed.
    const PairingSession::HelloFields fields = PairingSession::readHelloFields(LanMessage::create(
        QStringLiteral("pair_hello"), {{QStringLiteral("name"), QStringLiteral("  Desk  Top ")},
                                       {QStringLiteral("platform"), QStringLiteral("amiga")},
                                       {QStringLiteral("app_version"), QStringLiteral("2.1.0")},
                                       {QStringLiteral("port"), 0}}));
    EXPECT_EQ(fields.platform, QString());
    EXPECT_EQ(fields.port, 0);
    EXPECT_EQ(fields.name, QStringLiteral("Desk Top"));
    // Each hello has a single fault: the first has a port above 65535, the second lacks
    // app_version. Unlike an unknown platform, these are refused with an exception.
    for (const auto& bad : std::vector<std::vector<LanMessage::Field>>{
             {{QStringLiteral("name"), QStringLiteral("A")},
              {QStringLiteral("platform"), QStringLiteral("linux")},
              {QStringLiteral("app_version"), QStringLiteral("1.0.0")},
              {QStringLiteral("port"), 70000}},
             {{QStringLiteral("name"), QStringLiteral("A")},
              {QStringLiteral("platform"), QStringLiteral("linux")},
              {QStringLiteral("port"), 1}},
         }) {
        EXPECT_THROW(PairingSession::readHelloFields(LanMessage::create(QStringLiteral("pair_hello"), bad)),
                     LanProtocolException);
    }
}

} // namespace
} // namespace qb
