/*
 * Tests the encrypted, framed connection between two devices, with both ends in one process over
 * loopback. Connecting, accepting and closing wait for the other side, so one end usually runs in
 * std::async while the test thread plays the other. Tests of time limits hand the manual clock to
 * the connection: they wait until the operation has armed its timer, advance the clock to just
 * before and then onto the limit, and so need no long real waits. Many tests end by checking that
 * a failed connection is closed and that its further use reports Interrupted.
 */
#include "network/lan/LanConnection.h"
#include "core/Exception.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanTestSupport.h"
#include "network/lan/LanTimeouts.h"
#include "network/lan/LanWire.h"
#include "support/ManualTimeProvider.h"
#include "support/TcpFaultProxy.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::lan::Listener;

// Bounds operations that are expected to finish. On the real clock it stops a hanging test after
// 10 s; on a connection that uses the manual clock it passes only when the test advances that
// clock.
const TimeSpan limit = std::chrono::seconds(10);

// Runs the action and reduces a LanSyncException to its code, or gives nullopt if nothing was
// thrown. Exceptions of other types pass through and still fail the test.
std::optional<LanError> lanError(const std::function<void()>& action) {
    try {
        action();
    } catch (const LanSyncException& error) {
        return error.error();
    }
    return std::nullopt;
}

class LanConnectionTest : public ::testing::Test {
protected:
    // Both identities take the address of clock, so clock must be constructed before them; the
    // order of the member declarations ensures it.
    LanConnectionTest() : server(DeviceIdentity::create(&clock)), client(DeviceIdentity::create(&clock)) {}

    // Copies the fingerprint into the predicate, which therefore doesn't depend on the identity
    // object afterwards.
    LanPeerPredicate pinned(const std::shared_ptr<DeviceIdentity>& identity) {
        const QByteArray expected = identity->fingerprint();
        return [expected](const QByteArray& fingerprint) { return fingerprint == expected; };
    }

    // Accepts on another thread, because the handshake can't finish until a client takes part. A
    // failure there is thrown again by get() on the test thread.
    std::future<std::unique_ptr<LanConnection>> acceptOne(ITimeProvider* time = nullptr) {
        return std::async(std::launch::async, [this, time] {
            return LanConnection::accept(listener.accept(), server, limit, {}, time);
        });
    }

    std::unique_ptr<LanConnection> connectTo(std::uint16_t port, ITimeProvider* time = nullptr,
                                             const CancellationToken& token = {}) {
        return LanConnection::connect(LanEndpoint{LanAddress::loopback(), port}, client, pinned(server), true,
                                      limit, limit, token, time);
    }

    // A connected pair on the real clock.
    std::pair<std::unique_ptr<LanConnection>, std::unique_ptr<LanConnection>>
    pair(ITimeProvider* time = nullptr) {
        // The accepting side must be running before connectTo blocks in the handshake. The first
        // of the returned pair is the client's end and the second the server's; a clock passed in
        // serves both ends.
        auto accepted = acceptOne(time);
        auto outgoing = connectTo(listener.port(), time);
        return {std::move(outgoing), accepted.get()};
    }

    // Declared before the identities that use it, so it is built first and destroyed last.
    test::ManualTimeProvider clock;
    std::shared_ptr<DeviceIdentity> server;
    std::shared_ptr<DeviceIdentity> client;
    Listener listener;
};

TEST_F(LanConnectionTest, BothSidesKnowEachOtherAndExchangeFrames) {
    auto [outgoing, incoming] = pair();
    EXPECT_EQ(outgoing->peerKey(), server->fingerprint());
    EXPECT_EQ(incoming->peerKey(), client->fingerprint());
    EXPECT_EQ(outgoing->remote(), (LanEndpoint{LanAddress::loopback(), listener.port()}));
    // Only the address is compared, as the client's port is picked by the system.
    EXPECT_EQ(incoming->remote().address, LanAddress::loopback());
    EXPECT_EQ(outgoing->protocol(), LanTlsVersion::Tls13);

    incoming->send(LanWire::welcomeMessage().raw(), limit, {});
    const auto welcome = outgoing->receive(LanMessage::maxBytes, limit, {});
    ASSERT_TRUE(welcome);
    EXPECT_EQ(LanWire::commonVersion(LanMessage::parse(*welcome)), 1);

    // A bulk frame from a buffer with room for its header.
    const std::size_t chunk = 128 * 1024;
    // The four extra bytes at the front are room for the length header, so the payload starts at
    // offset 4 and the size passed to sendWithRoom leaves them out.
    QByteArray buffer(qsizetype(chunk + 4), '\0');
    // Fills the payload with a pattern that repeats only every 256 bytes (0, 7, 14, ..., and 3 at
    // index 37, as 259 wraps round), so lost or shifted bytes show up in the comparison.
    for (std::size_t i = 0; i < chunk; ++i)
        buffer[qsizetype(i + 4)] = char(i * 7);
    outgoing->sendWithRoom(buffer, chunk, limit, {});
    // The limit equals the payload size, which shows that the four header bytes don't count
    // towards it.
    const auto data = incoming->receive(int(chunk), limit, {});
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, buffer.mid(4));

    // The client closes in order; the server sees a clean end between frames and stays open.
    auto closing = std::async(std::launch::async, [&] { outgoing->close(std::chrono::seconds(2)); });
    // An empty optional stands for an orderly end between frames; a connection that breaks off is
    // an Interrupted exception instead.
    EXPECT_FALSE(incoming->receive(LanMessage::maxBytes, limit, {}).has_value());
    EXPECT_FALSE(incoming->isClosed());
    // The other end's close is still waiting for this side, so closing here lets it finish before
    // its budget runs out.
    incoming->close(std::chrono::seconds(2));
    closing.get();
    EXPECT_TRUE(outgoing->isClosed());
    EXPECT_EQ(lanError([&] { outgoing->send("x", limit, {}); }), LanError::Interrupted);
}

// Bulk senders lay out several frames in one buffer; a peer reads them one at a time, as
// it reads frames sent singly.
TEST_F(LanConnectionTest, FramesSentTogetherArriveOneByOne) {
    auto [outgoing, incoming] = pair();
    // One byte more than 128 KiB, then the smallest payload used here, then a middling one, so the
    // frame boundaries fall at uneven places in the buffer.
    const QList<int> sizes{131073, 1, 70000};
    QByteArray frames;
    QList<QByteArray> payloads;
    for (int i = 0; i < sizes.size(); ++i) {
        QByteArray payload(sizes[i], char('p' + i));
        const std::uint32_t length = std::uint32_t(payload.size());
        // Writes the length with the highest byte first; the conversion to char keeps the low
        // eight bits. For 131073 the header is 00 02 00 01, for 70000 it is 00 01 11 70.
        frames += char(length >> 24);
        frames += char(length >> 16);
        frames += char(length >> 8);
        frames += char(length);
        frames += payload;
        payloads.append(payload);
    }
    // Taken before the padding is added: 131073 + 1 + 70000 bytes of payload and three headers of
    // 4 bytes make 201086.
    const std::size_t filled = std::size_t(frames.size());
    frames += QByteArray(1000, 'x'); // room the frames do not fill
    // Only the filled part may go out. If the padding followed, the reader would take four 'x'
    // bytes for a length and never see "after".
    outgoing->sendFrames(frames, filled, limit, {});
    outgoing->send("after", limit, {});
    for (const QByteArray& payload : payloads) {
        const auto got = incoming->receive(131073, limit, {});
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, payload);
    }
    EXPECT_EQ(incoming->receive(131073, limit, {}), QByteArray("after"));
    // The filled size must lie between 1 and the size of the buffer: 0 and one byte past the end
    // are both refused.
    EXPECT_THROW(outgoing->sendFrames(frames, 0, limit, {}), ArgumentOutOfRangeException);
    EXPECT_THROW(outgoing->sendFrames(frames, std::size_t(frames.size()) + 1, limit, {}),
                 ArgumentOutOfRangeException);
}

TEST_F(LanConnectionTest, AnotherServerKeyIsAPinMismatchNamingTheAddress) {
    auto accepted = std::async(std::launch::async, [this] {
        return lanError([this] { LanConnection::accept(listener.accept(), server, limit, {}); });
    });
    try {
        // The predicate turns down every key, so the mismatch doesn't depend on which identity the
        // server has.
        LanConnection::connect(LanEndpoint{LanAddress::loopback(), listener.port()}, client,
                               [](const QByteArray&) { return false; }, true, limit, limit, {});
        FAIL();
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::PinMismatch);
        EXPECT_EQ(error.message(), QStringLiteral("QBLAN/1: PinMismatch (127.0.0.1)"));
    }
    // The server isn't told about the pin; from its side the client just breaks off.
    EXPECT_EQ(accepted.get(), LanError::Interrupted);
}

TEST_F(LanConnectionTest, ClosedPortIsUnreachable) {
    const std::uint16_t port = std::uint16_t(test::peer::freePort());
    try {
        connectTo(port);
        FAIL();
    } catch (const LanSyncException& error) {
        // A refused connect is reported at once as Unreachable and not as a Timeout.
        EXPECT_EQ(error.error(), LanError::Unreachable);
        EXPECT_EQ(error.peer(), LanAddress::loopback());
    }
}

TEST_F(LanConnectionTest, OnlyIpv4TargetsAreConnected) {
    try {
        // An IPv6 target is refused as a wrong argument, so no server has to be waiting for it;
        // the accepting side is started only further down.
        LanConnection::connect(LanEndpoint{*LanAddress::parse(QStringLiteral("::1")), listener.port()},
                               client, pinned(server), true, limit, limit, {});
        FAIL();
    } catch (const ArgumentException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("target"));
        EXPECT_EQ(error.message(), QStringLiteral("QBLAN/1 łączy się tylko przez IPv4."));
    }
    auto accepted = acceptOne();
    // An IPv4 address written in its IPv6-mapped form is accepted, and the connection reports it
    // as plain 127.0.0.1.
    auto mapped = LanConnection::connect(
        LanEndpoint{*LanAddress::parse(QStringLiteral("::ffff:127.0.0.1")), listener.port()}, client,
        pinned(server), true, limit, limit, {});
    EXPECT_EQ(mapped->remote().address, LanAddress::loopback());
    EXPECT_TRUE(accepted.get());
    EXPECT_THROW(LanConnection::connect(std::nullopt, client, pinned(server), true, limit, limit, {}),
                 ArgumentNullException);
    // A negative descriptor counts as a missing argument, like the missing target above.
    EXPECT_THROW(LanConnection::accept(-1, server, limit, {}), ArgumentNullException);
}

TEST_F(LanConnectionTest, SilentListenerTimesOutAfterTheHandshakeLimitOnTheClock) {
    // The kernel completes the TCP connect; nobody ever answers the TLS hello.
    auto connecting = std::async(std::launch::async, [this] {
        return lanError([this] {
            LanConnection::connect(LanEndpoint{LanAddress::loopback(), listener.port()}, client,
                                   pinned(server), true, LanTimeouts::noLimit(),
                                   LanTimeouts::defaults().handshake, {}, &clock);
        });
    });
    // The operation must have armed its timer before the clock moves; time advanced earlier
    // wouldn't count towards the limit.
    ASSERT_TRUE(clock.waitForTimers(1));
    clock.advance(std::chrono::seconds(9));
    // Nine of the ten seconds have passed, so a short real wait must find the operation still
    // pending; the next second completes the limit.
    EXPECT_EQ(connecting.wait_for(200ms), std::future_status::timeout);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(connecting.get(), LanError::Timeout);
}

TEST_F(LanConnectionTest, CallersCancellationWinsOverTheLimitFiringWithIt) {
    CancellationSource caller;
    // Armed before the operation's own limit, for the same moment.
    auto cancelAtLimit = clock.schedule(std::chrono::seconds(10), [caller]() mutable { caller.cancel(); });
    auto connecting = std::async(std::launch::async, [&] {
        try {
            LanConnection::connect(LanEndpoint{LanAddress::loopback(), listener.port()}, client,
                                   pinned(server), true, LanTimeouts::noLimit(), std::chrono::seconds(10),
                                   caller.token(), &clock);
        } catch (const OperationCanceled&) {
            return QStringLiteral("cancelled");
        } catch (const LanSyncException& error) {
            return error.message();
        }
        return QStringLiteral("connected");
    });
    // Two timers: the cancellation scheduled above and the handshake limit. One advance of 10 s
    // then makes both due together, and the caller's cancellation must win over the Timeout.
    ASSERT_TRUE(clock.waitForTimers(2));
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(connecting.get(), QStringLiteral("cancelled"));
}

TEST_F(LanConnectionTest, ReceiveTimeoutDisposesTheConnection) {
    auto [outgoing, incoming] = pair(&clock);
    auto receiving = std::async(std::launch::async, [&] {
        return lanError([&] { outgoing->receive(LanMessage::maxBytes, std::chrono::seconds(5), {}); });
    });
    ASSERT_TRUE(clock.waitForTimers(1));
    clock.advance(std::chrono::seconds(5));
    // A timeout leaves the connection unusable, not just this receive: it is closed, and a later
    // send is Interrupted and not another Timeout.
    EXPECT_EQ(receiving.get(), LanError::Timeout);
    EXPECT_TRUE(outgoing->isClosed());
    EXPECT_EQ(lanError([&] { outgoing->send("late", limit, {}); }), LanError::Interrupted);
    // The peer sees the connection go.
    EXPECT_EQ(lanError([&] { incoming->receive(LanMessage::maxBytes, limit, {}); }), LanError::Interrupted);
}

TEST_F(LanConnectionTest, CancelledReceiveIsACancellationAndDisposes) {
    auto [outgoing, incoming] = pair();
    CancellationSource caller;
    auto receiving = std::async(std::launch::async, [&] {
        try {
            outgoing->receive(LanMessage::maxBytes, limit, caller.token());
        } catch (const OperationCanceled&) {
            return true;
        }
        return false;
    });
    // Gives the other thread time to get into receive, so the cancellation meets a waiting
    // operation.
    std::this_thread::sleep_for(50ms);
    caller.cancel();
    EXPECT_TRUE(receiving.get());
    EXPECT_TRUE(outgoing->isClosed());
}

TEST_F(LanConnectionTest, CloseTwiceOrDisposeAfterCloseIsQuiet) {
    auto [outgoing, incoming] = pair();
    // Both ends close at the same time, as close waits for the other side and would otherwise use
    // up its budget.
    auto closing = std::async(std::launch::async, [&] { incoming->close(std::chrono::seconds(2)); });
    outgoing->close(std::chrono::seconds(2));
    closing.get();
    EXPECT_NO_THROW(outgoing->close(std::chrono::seconds(2)));
    EXPECT_NO_THROW(outgoing->dispose());
    EXPECT_NO_THROW(incoming->dispose());
    EXPECT_TRUE(outgoing->isClosed());
}

TEST_F(LanConnectionTest, CloseAgainstAPeerThatNeverClosesEndsWithTheDrainBudget) {
    auto [outgoing, incoming] = pair(&clock);
    auto closing =
        std::async(std::launch::async, [&] { outgoing->close(LanTimeouts::defaults().closeDrain); });
    // The waiting end's only timer is its drain budget; `incoming` stays open and silent
    // throughout.
    ASSERT_TRUE(clock.waitForTimers(1));
    EXPECT_EQ(closing.wait_for(200ms), std::future_status::timeout);
    // The default budget is 2 s: at 1999 ms close must still be waiting, and the last millisecond
    // ends it.
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(closing.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(outgoing->isClosed());
}

TEST_F(LanConnectionTest, CloseDuringAPendingReceiveEndsTheReceiveAsInterrupted) {
    auto [outgoing, incoming] = pair();
    auto receiving = std::async(std::launch::async, [&] {
        return lanError([&] { incoming->receive(LanMessage::maxBytes, limit, {}); });
    });
    std::this_thread::sleep_for(50ms);
    incoming->close(std::chrono::seconds(2));
    // The end came from this side while a frame was awaited, so it is Interrupted and not the
    // empty result of a peer's orderly close.
    EXPECT_EQ(receiving.get(), LanError::Interrupted);
    EXPECT_TRUE(incoming->isClosed());
}

TEST_F(LanConnectionTest, OversizeFrameIsAProtocolErrorAndDisposes) {
    auto [outgoing, incoming] = pair();
    outgoing->send(QByteArray(100, 'a'), limit, {});
    try {
        // One byte below the size of the frame, to hit the limit exactly. The error is a
        // LanProtocolException, which names the length and the limit.
        incoming->receive(99, limit, {});
        FAIL();
    } catch (const LanProtocolException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Niedozwolona długość ramki: 100 B (limit 99 B)."));
    }
    EXPECT_TRUE(incoming->isClosed());
    // A sufficient limit doesn't help afterwards: the connection is gone, and the frame can't be
    // asked for again.
    EXPECT_EQ(lanError([&] { incoming->receive(100, limit, {}); }), LanError::Interrupted);
}

TEST_F(LanConnectionTest, TamperedRecordIsInterruptedAndHandsNothingOver) {
    test::TcpFaultProxy proxy(listener.port());
    auto accepted = acceptOne();
    // Connects to the proxy, which passes the bytes on to the listener and can change them on the
    // way.
    auto outgoing = connectTo(std::uint16_t(proxy.port()));
    auto incoming = accepted.get();
    // Set only after both ends have finished the handshake, so the changed byte falls into the
    // record with the welcome. TLS authenticates its records, so the change is detected on
    // arrival.
    proxy.flipNextClientByte();
    outgoing->send(LanWire::welcomeMessage().raw(), limit, {});
    // Assigned only if receive returns, so an empty value afterwards proves that no part of the
    // damaged frame was handed over.
    std::optional<QByteArray> received;
    EXPECT_EQ(lanError([&] { received = incoming->receive(LanMessage::maxBytes, limit, {}); }),
              LanError::Interrupted);
    EXPECT_FALSE(received.has_value());
    EXPECT_TRUE(incoming->isClosed());
}

TEST_F(LanConnectionTest, RefusalSendsOneErrorAndClosesEvenWhenThePeerIsGone) {
    auto [outgoing, incoming] = pair();
    // Refusing sends the error and then closes, which waits for the peer, so it runs beside the
    // test thread that reads the message.
    auto refusing = std::async(std::launch::async, [&] {
        LanWire::refuse(incoming.get(), LanError::Busy, &LanTimeouts::defaults(), {});
    });
    const auto message = outgoing->receive(LanMessage::maxBytes, limit, {});
    ASSERT_TRUE(message);
    EXPECT_EQ(LanWire::errorOf(LanMessage::parse(*message)), LanError::Busy);
    // After the single error comes an orderly end, so the peer can tell a refusal from a broken
    // connection.
    EXPECT_FALSE(outgoing->receive(LanMessage::maxBytes, limit, {}).has_value());
    outgoing->close(std::chrono::seconds(2));
    refusing.get();
    EXPECT_TRUE(incoming->isClosed());

    auto [gone, refused] = pair();
    // The peer leaves before the refusal is sent; refuse must swallow the failure and still close
    // its own end.
    gone->dispose();
    EXPECT_NO_THROW(LanWire::refuse(refused.get(), LanError::NotPaired, &LanTimeouts::defaults(), {}));
    EXPECT_TRUE(refused->isClosed());
    // Not every error may be sent to a peer: PortsBusy is turned down as a wrong argument.
    EXPECT_THROW(LanWire::refuse(refused.get(), LanError::PortsBusy, &LanTimeouts::defaults(), {}),
                 ArgumentException);
}

} // namespace
} // namespace qb
