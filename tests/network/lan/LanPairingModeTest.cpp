#include "network/lan/LanPairingMode.h"

#include "core/RuntimeExceptions.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanWire.h"
#include "network/lan/PairingTestSupport.h"
#include "support/TcpFaultProxy.h"

#include <gtest/gtest.h>

#include <deque>

namespace qb {
namespace {

using namespace std::chrono_literals;
using namespace test::lan;
using Decision = IPairingSession::Decision;
using Stage = PairingStage;

// A session that only exists to be reported ended.
class EndedSession : public IPairingSession {
public:
    int connectChanged(std::function<void(const PairingSnapshot&)>) override { return 0; }
    void disconnectChanged(int) override {}
    PairingSnapshot snapshot() const override { return {}; }
    PairingRole role() const override { return PairingRole::Initiator; }
    LanAddress remoteAddress() const override { return LanAddress::loopback(); }
    std::shared_ptr<PairingCompletion> completion() const override { return nullptr; }
    void decide(PairingStage, Decision) override {}
    void cancel() override {}
    void abort() override {}
};

// This computer ("own") serves on 127.0.0.1 with a real pairing window on the manual
// clock; "stranger" and "paired" talk to it.
class LanPairingModeTest : public PairingFixture {
protected:
    // A session still running on its own thread logs when it ends (after its window let
    // it go): it must end before the fixture's log goes.
    ~LanPairingModeTest() override {
        std::vector<std::shared_ptr<IPairingSession>> started;
        {
            std::lock_guard lock(windowMutex);
            if (window)
                window->abortForStop();
            started = incoming;
        }
        for (const auto& session : started) {
            session->abort();
            CancellationSource limit;
            limit.cancelAfter(std::chrono::seconds(10));
            if (const auto completion = session->completion())
                completion->wait(limit.token());
        }
    }

    void followIncoming(LanPairingMode& mode) {
        mode.connectIncomingSession([this](const std::shared_ptr<IPairingSession>& session) {
            std::lock_guard lock(windowMutex);
            incoming.push_back(session);
        });
    }

    LanPairingModeOptions optionsFor(const std::shared_ptr<DeviceIdentity>& identity,
                                     const std::shared_ptr<LanPeerStore>& peerStore, const QString& name) {
        LanPairingModeOptions options;
        options.localName = name;
        options.localPort = 28219;
        options.interfaces = {test::LoopbackLanNetwork::loopbackInterface()};
        options.identity = identity;
        options.peers = peerStore;
        options.platform = QStringLiteral("linux");
        options.appVersion = QStringLiteral("1.0.0");
        options.network = network;
        options.timeouts = timeouts;
        options.time = &clock;
        options.log = log.get();
        options.stopping = stopping.token();
        options.leave = [this](ILanPairingMode&) { leaves.fetch_add(1); };
        return options;
    }

    void openWindow() {
        window = LanPairingMode::create(optionsFor(own, store(), QStringLiteral("Own")));
        followIncoming(*window);
        if (!server) {
            auto context = std::make_shared<LanServerContext>(*ServerFixture::context());
            context->pairing = [this] {
                std::lock_guard lock(windowMutex);
                return std::shared_ptr<ILanPairingMode>(window);
            };
            server = LanServer::start(LanAddress::loopback(), {0}, context);
        }
    }
    void reopenWindow() {
        std::lock_guard lock(windowMutex);
        window = LanPairingMode::create(optionsFor(own, store(), QStringLiteral("Own")));
        followIncoming(*window);
    }

    // A computer sends a "pair_hello" and says what came back: "pair_hello" when a
    // session started, "error <code>" for a refusal. The connection is then closed, which
    // ends a started session.
    QString request(const std::shared_ptr<DeviceIdentity>& identity, int port = 28219) {
        // The server admits two connections per address; one may be held open on purpose,
        // an earlier one may still be closing.
        EXPECT_TRUE(waitUntil([&] { return server->openConnections() < 2; }));
        auto connection = connectClient(identity);
        QString answer = greetingOf(*connection);
        if (answer == QLatin1String("welcome")) {
            connection->send(helloMessage(true, QStringLiteral("Caller"), port).raw(), 10s, {});
            answer = greetingOf(*connection);
        }
        connection->close(2s);
        return answer;
    }

    void endSession(bool counts, std::optional<LanAddress> declined = std::nullopt) {
        EndedSession session;
        window->sessionEnded(session, counts, declined, false);
    }

    void waitIdle() {
        ASSERT_TRUE(waitUntil([&] { return window->active() == nullptr; }));
    }

    std::mutex windowMutex;
    std::shared_ptr<LanPairingMode> window;
    std::atomic<int> leaves{0};
    std::vector<std::shared_ptr<IPairingSession>> incoming;
};

TEST_F(LanPairingModeTest, RefusesIncomingRequestsByItsTableInOrder) {
    openWindow();
    const QString strangerKey = LanWire::shortForm(stranger->fingerprint());

    // A free window starts a session; while it runs, a second request is busy.
    auto first = connectClient(stranger);
    ASSERT_EQ(greetingOf(*first), QStringLiteral("welcome"));
    first->send(helloMessage(true, QStringLiteral("First"), 28219).raw(), 10s, {});
    ASSERT_EQ(greetingOf(*first), QStringLiteral("pair_hello"));
    ASSERT_TRUE(window->active());
    EXPECT_EQ(window->active()->role(), PairingRole::Responder);
    EXPECT_EQ(request(paired), QStringLiteral("error busy"));
    EXPECT_THROW(window->connect(serverEndpoint()), LanSyncException);
    first->close(2s);
    waitIdle();

    // A counted failure: busy for 3 s, then free again.
    endSession(true);
    EXPECT_EQ(request(stranger), QStringLiteral("error busy"));
    clock.advance(LanTimeouts::seconds(3));
    EXPECT_EQ(request(stranger), QStringLiteral("pair_hello"));
    waitIdle();

    // The local user declined the address: refused for the rest of the window, also after
    // the cooldown; the log names the refusal.
    endSession(false, LanAddress::loopback());
    EXPECT_EQ(request(stranger), QStringLiteral("error declined"));
    EXPECT_TRUE(logLines().contains(
        QStringLiteral("pairing window: request from %1 refused (declined)").arg(strangerKey)));

    // Three failures: cooldown first ("busy"), then "too_many_attempts"; connect checks the
    // attempts first.
    reopenWindow();
    endSession(true);
    endSession(true);
    endSession(true);
    EXPECT_EQ(window->failedAttempts(), 3);
    EXPECT_EQ(request(stranger), QStringLiteral("error busy"));
    try {
        window->connect(serverEndpoint());
        ADD_FAILURE() << "connect went on";
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::TooManyAttempts);
    }
    clock.advance(LanTimeouts::seconds(3));
    EXPECT_EQ(request(stranger), QStringLiteral("error too_many_attempts"));
    // A new window allows three more.
    reopenWindow();
    EXPECT_EQ(window->failedAttempts(), 0);
    EXPECT_EQ(request(stranger), QStringLiteral("pair_hello"));
    waitIdle();

    // A closed window: a computer that is not paired is stopped by the server, a paired
    // one reaches the window and gets "pairing_closed"; a malformed hello is refused as
    // such even then.
    window->dispose();
    EXPECT_EQ(request(stranger), QStringLiteral("error not_paired"));
    EXPECT_EQ(request(paired), QStringLiteral("error pairing_closed"));
    EXPECT_EQ(request(paired, 70000), QStringLiteral("error bad_request"));
}

TEST_F(LanPairingModeTest, WithThirtyTwoPairedComputersOnlyAKnownOneMayPairAgain) {
    for (int i = 0; peers.size() < 32; ++i) {
        LanPeer peer = peers[0];
        peer.keyBytes = QByteArray(32, char(i + 1));
        peers.append(peer);
    }
    openWindow();
    EXPECT_EQ(request(stranger), QStringLiteral("error peer_limit"));
    EXPECT_EQ(request(paired), QStringLiteral("pair_hello"));
}

TEST_F(LanPairingModeTest, ConnectDialsOnlyComputersOnTheLink) {
    openWindow();
    EXPECT_THROW(window->connect(std::nullopt), ArgumentNullException);
    EXPECT_THROW(window->connect(LanEndpoint{LanAddress::loopback(), 0}), ArgumentOutOfRangeException);
    try {
        window->connect(LanEndpoint{LanAddress::ipv4(192, 0, 2, 7), 28217});
        ADD_FAILURE() << "connect went on";
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::OffLink);
        EXPECT_EQ(error.peer(), LanAddress::ipv4(192, 0, 2, 7));
    }
    EXPECT_EQ(window->failedAttempts(), 0);
    EXPECT_FALSE(window->active());

    // Loopback counts only while a loopback interface is among the window's own.
    LanPairingModeOptions options = optionsFor(stranger, strangerStore(), QStringLiteral("Stranger"));
    LanInterface lan;
    lan.name = QStringLiteral("lan0");
    lan.address = LanAddress::ipv4(192, 0, 2, 1);
    lan.mask = LanAddress::ipv4(255, 255, 255, 0);
    lan.prefixLength = 24;
    lan.broadcast = LanAddress::ipv4(192, 0, 2, 255);
    options.interfaces = {lan};
    auto withoutLoopback = LanPairingMode::create(options);
    EXPECT_THROW(withoutLoopback->connect(serverEndpoint()), LanSyncException);
    withoutLoopback->dispose();
}

// Two windows, each on its own side, pair for real; a mismatch of the codes counts on both
// sides, and the third ends the attempts.
TEST_F(LanPairingModeTest, CountsFailedPairingsOnBothSidesAndCoolsDown) {
    openWindow();
    const int subscription =
        window->connectIncomingSession([](const std::shared_ptr<IPairingSession>& session) {
            session->decide(Stage::Request, Decision::Accept);
        });
    auto dialer = LanPairingMode::create(optionsFor(stranger, strangerStore(), QStringLiteral("Stranger")));
    std::atomic<int> changes{0};
    dialer->connectChanged([&] { changes.fetch_add(1); });
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
        auto initiator = dialer->connect(serverEndpoint());
        EXPECT_EQ(initiator->snapshot().attempt, attempt);
        ASSERT_TRUE(waitUntil([&] { return initiator->snapshot().stage == Stage::Code; }));
        std::shared_ptr<IPairingSession> responder = window->active();
        ASSERT_TRUE(responder);
        ASSERT_TRUE(waitUntil([&] { return responder->snapshot().stage == Stage::Code; }));
        EXPECT_EQ(responder->snapshot().code, initiator->snapshot().code);
        initiator->decide(Stage::Code, Decision::Mismatch);
        ASSERT_TRUE(waitForEnd(*initiator));
        ASSERT_TRUE(waitForEnd(*responder));
        EXPECT_EQ(initiator->snapshot().failure, LanError::CodesDiffer);
        EXPECT_EQ(responder->snapshot().failure, LanError::CodesDiffer);
        ASSERT_TRUE(waitUntil([&] { return window->active() == nullptr && dialer->active() == nullptr; }));
        EXPECT_EQ(dialer->failedAttempts(), attempt);
        EXPECT_EQ(window->failedAttempts(), attempt);
        if (attempt < 3) {
            try {
                dialer->connect(serverEndpoint());
                ADD_FAILURE() << "no cooldown";
            } catch (const LanSyncException& error) {
                EXPECT_EQ(error.error(), LanError::Busy);
            }
        }
        clock.advance(LanTimeouts::seconds(3));
    }
    try {
        dialer->connect(serverEndpoint());
        ADD_FAILURE() << "a fourth attempt";
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::TooManyAttempts);
    }
    EXPECT_EQ(request(paired), QStringLiteral("error too_many_attempts"));
    EXPECT_GT(changes.load(), 0);
    EXPECT_FALSE(strangerStore()->find(own->fingerprint()));
    window->disconnectIncomingSession(subscription);
    dialer->dispose();
}

TEST_F(LanPairingModeTest, ADeclinedComputerIsRefusedForTheRestOfTheWindow) {
    openWindow();
    window->connectIncomingSession([](const std::shared_ptr<IPairingSession>& session) {
        session->decide(Stage::Request, Decision::Decline);
    });
    auto dialer = LanPairingMode::create(optionsFor(stranger, strangerStore(), QStringLiteral("Stranger")));
    auto initiator = dialer->connect(serverEndpoint());
    ASSERT_TRUE(waitForEnd(*initiator));
    EXPECT_EQ(initiator->snapshot().failure, LanError::Declined);
    EXPECT_EQ(dialer->failedAttempts(), 0);
    waitIdle();
    EXPECT_EQ(window->failedAttempts(), 0);
    clock.advance(LanTimeouts::seconds(10));
    auto again = dialer->connect(serverEndpoint());
    ASSERT_TRUE(waitForEnd(*again));
    EXPECT_EQ(again->snapshot().failure, LanError::Declined);
    EXPECT_TRUE(logLines().contains(QStringLiteral("pairing window: request from %1 refused (declined)")
                                        .arg(LanWire::shortForm(stranger->fingerprint()))));
    dialer->dispose();
}

// Callers at addresses of their own (each through a proxy that leaves from another address
// of 127.0.0.0/8), as computers that keep turning up: after three requests that ended
// before they counted as an attempt, however they ended, the window puts no further request
// to the local user, from any address, and the caller learns "too_many_attempts". Neither a
// pairing nor a counted failure uses up those three; the user's own dialing is not held
// back, and a new window asks again.
TEST_F(LanPairingModeTest, AtMostThreeRequestsEndBeforeAnAttemptWhateverTheirAddresses) {
    openWindow();
    auto dialer = LanPairingMode::create(optionsFor(stranger, strangerStore(), QStringLiteral("Stranger")));
    std::deque<test::TcpFaultProxy> callers;
    const auto questions = [&] {
        std::lock_guard lock(windowMutex);
        return int(incoming.size());
    };
    const auto lastQuestion = [&] {
        std::lock_guard lock(windowMutex);
        return incoming.back();
    };
    enum class Ending { Paired, CodesDiffer, Declined, CancelledHere, CallerHangsUp, None };
    // Dials from a new address; once the question is there, ends it as told. Gives the
    // caller's outcome (none for a pairing).
    const auto call = [&](Ending ending) -> std::optional<LanError> {
        callers.emplace_back(server->port());
        callers.back().setSourceAddress((127u << 24) | quint32(callers.size() + 1));
        const int asked = questions();
        auto initiator =
            dialer->connect(LanEndpoint{LanAddress::loopback(), std::uint16_t(callers.back().port())});
        EXPECT_TRUE(waitUntil([&] { return questions() > asked || initiator->completion()->isCompleted(); }));
        if (questions() > asked) {
            const auto question = lastQuestion();
            EXPECT_EQ(question->remoteAddress(), LanAddress::ipv4(127, 0, 0, quint8(callers.size() + 1)));
            switch (ending) {
            case Ending::Paired:
            case Ending::CodesDiffer: {
                question->decide(Stage::Request, Decision::Accept);
                EXPECT_TRUE(waitUntil([&] {
                    return initiator->snapshot().stage == Stage::Code &&
                           question->snapshot().stage == Stage::Code;
                }));
                const Decision decision = ending == Ending::Paired ? Decision::Match : Decision::Mismatch;
                initiator->decide(Stage::Code, decision);
                question->decide(Stage::Code, decision);
                break;
            }
            case Ending::Declined:
                question->decide(Stage::Request, Decision::Decline);
                break;
            case Ending::CancelledHere:
                question->cancel();
                break;
            case Ending::CallerHangsUp:
            case Ending::None:
                initiator->cancel();
                break;
            }
        }
        EXPECT_TRUE(waitForEnd(*initiator));
        waitIdle();
        EXPECT_TRUE(waitUntil([&] { return dialer->active() == nullptr; }));
        return initiator->snapshot().failure;
    };

    EXPECT_EQ(call(Ending::Paired), std::nullopt);
    EXPECT_TRUE(store()->find(stranger->fingerprint()));
    EXPECT_EQ(call(Ending::CodesDiffer), LanError::CodesDiffer);
    clock.advance(LanTimeouts::seconds(3));
    EXPECT_EQ(call(Ending::Declined), LanError::Declined);
    EXPECT_EQ(call(Ending::CancelledHere), LanError::Cancelled);
    EXPECT_EQ(call(Ending::CallerHangsUp), LanError::Cancelled);
    EXPECT_EQ(questions(), 5);
    for (int more = 0; more < 3; ++more)
        EXPECT_EQ(call(Ending::None), LanError::TooManyAttempts) << "caller " << callers.size();
    EXPECT_EQ(questions(), 5);
    EXPECT_EQ(window->failedAttempts(), 1);
    EXPECT_EQ(dialer->failedAttempts(), 1);
    EXPECT_TRUE(
        logLines().contains(QStringLiteral("pairing window: request from %1 refused (too_many_attempts)")
                                .arg(LanWire::shortForm(stranger->fingerprint()))));

    // The local user may still dial (here its own server, which it refuses as itself).
    std::shared_ptr<IPairingSession> dialed;
    ASSERT_NO_THROW(dialed = window->connect(serverEndpoint()));
    ASSERT_TRUE(waitForEnd(*dialed));
    EXPECT_EQ(dialed->snapshot().failure, LanError::SameIdentity);
    waitIdle();

    reopenWindow();
    EXPECT_EQ(call(Ending::Declined), LanError::Declined);
    EXPECT_EQ(questions(), 6);
    dialer->dispose();
}

TEST_F(LanPairingModeTest, ClosingCancelsTheRunningSessionAndLeavesPairingModeOnce) {
    openWindow();
    std::shared_ptr<IPairingSession> incoming;
    std::mutex incomingMutex;
    window->connectIncomingSession([&](const std::shared_ptr<IPairingSession>& session) {
        std::lock_guard lock(incomingMutex);
        incoming = session;
    });
    window->connectChanged([] { throw InvalidOperationException(QStringLiteral("handler")); });
    auto dialer = LanPairingMode::create(optionsFor(stranger, strangerStore(), QStringLiteral("Stranger")));
    auto initiator = dialer->connect(serverEndpoint());
    ASSERT_TRUE(waitUntil([&] { return initiator->snapshot().stage == Stage::WaitingForAccept; }));

    auto closed = window->dispose();
    EXPECT_TRUE(closed->isCompleted());
    EXPECT_EQ(leaves.load(), 1);
    EXPECT_TRUE(window->isClosed());
    ASSERT_TRUE(waitForEnd(*initiator));
    EXPECT_EQ(initiator->snapshot().failure, LanError::Cancelled);
    {
        std::lock_guard lock(incomingMutex);
        ASSERT_TRUE(incoming);
        EXPECT_EQ(incoming->snapshot().failure, LanError::Cancelled);
    }
    EXPECT_EQ(window->dispose(), closed);
    EXPECT_TRUE(window->abortForStop()->isCompleted());
    EXPECT_EQ(leaves.load(), 1);
    EXPECT_THROW(window->connect(serverEndpoint()), ObjectDisposedException);
    window->refresh();
    EXPECT_TRUE(logLines().contains(
        QStringLiteral("pairing window: change handler failed (InvalidOperationException)")));
    dialer->dispose();
    EXPECT_EQ(leaves.load(), 2);
}

TEST_F(LanPairingModeTest, AbortForStopEndsTheSessionWithoutLeaving) {
    openWindow();
    auto dialer = LanPairingMode::create(optionsFor(stranger, strangerStore(), QStringLiteral("Stranger")));
    auto initiator = dialer->connect(serverEndpoint());
    ASSERT_TRUE(waitUntil([&] { return initiator->snapshot().stage == Stage::WaitingForAccept; }));
    auto running = dialer->abortForStop();
    CancellationSource limit;
    limit.cancelAfter(10s);
    ASSERT_TRUE(running->wait(limit.token()));
    EXPECT_EQ(initiator->snapshot().failure, LanError::Cancelled);
    EXPECT_TRUE(dialer->isClosed());
    EXPECT_EQ(leaves.load(), 0);
    // The window's own close after a stop does not leave either.
    EXPECT_TRUE(dialer->dispose()->isCompleted());
    EXPECT_EQ(leaves.load(), 0);
}

TEST_F(LanPairingModeTest, RefreshReadsTheInterfacesAgain) {
    openWindow();
    std::atomic<int> changes{0};
    window->connectChanged([&] { changes.fetch_add(1); });
    window->refresh();
    ASSERT_TRUE(waitUntil([&] { return changes.load() > 0; }));
    EXPECT_EQ(window->interfaces(), QList<LanInterface>{test::LoopbackLanNetwork::loopbackInterface()});
    EXPECT_TRUE(window->devices().isEmpty());
}

} // namespace
} // namespace qb
