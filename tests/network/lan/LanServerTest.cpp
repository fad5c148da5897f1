#include "network/lan/LanServer.h"

#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "network/RemoteExceptions.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/ILanPairingMode.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanFrames.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanServerTestSupport.h"
#include "network/lan/LanTestSupport.h"
#include "network/lan/LanTimeouts.h"
#include "network/lan/LanWire.h"
#include "support/ManualTimeProvider.h"
#include "support/PeerProcesses.h"
#include "support/TcpFaultProxy.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::lan::Exchange;
using test::lan::ServerFixture;

class LanServerTest : public ServerFixture {};

// Every first message the server cannot serve, with the code it answers and the log line.
TEST_F(LanServerTest, RefusesFirstMessagesItCannotServeWithTheirCodesAndLogLines) {
    startServer();
    const QString client = LanWire::shortForm(paired->fingerprint());
    struct Case {
        const char* name;
        QByteArray frame;
        const char* code;
    };
    const auto message = [](const char* type, std::vector<LanMessage::Field> fields) {
        return LanMessage::create(QString::fromLatin1(type), fields).raw();
    };
    const std::vector<Case> cases{
        {"hello", message("hello", {}), "bad_request"},
        {"pair_hello version 2", message("pair_hello", {{QStringLiteral("version"), 2}}),
         "unsupported_version"},
        {"pair_hello without version", message("pair_hello", {}), "bad_request"},
        {"pair_hello version 0", message("pair_hello", {{QStringLiteral("version"), 0}}), "bad_request"},
        {"pair_hello version 1 without a window", message("pair_hello", {{QStringLiteral("version"), 1}}),
         "pairing_closed"},
        {"sync_request version 2", message("sync_request", {{QStringLiteral("version"), 2}}),
         "unsupported_version"},
        {"sync_request version as text",
         message("sync_request", {{QStringLiteral("version"), QStringLiteral("1")}}), "bad_request"},
        {"file_request without a file server", message("file_request", {}), "bad_request"},
        {"not TOML", QByteArray("type = \"hello"), "bad_request"},
        {"not UTF-8", QByteArray("type = \"\xff\xfe\""), "bad_request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        const Exchange exchange = talk(paired, {c.frame});
        EXPECT_EQ(exchange.greeting, QStringLiteral("welcome"));
        EXPECT_EQ(exchange.answers, QStringList{QStringLiteral("error ") + QString::fromLatin1(c.code)});
        EXPECT_TRUE(exchange.closedInOrder);
        EXPECT_EQ(logLines(), QStringList{QStringLiteral("server: request from %1 refused (%2)")
                                              .arg(client, QString::fromLatin1(c.code))});
    }
}

TEST_F(LanServerTest, RefusesAComputerThatIsNotPairedBeforeTheWelcomeWithoutALogLine) {
    startServer();
    const Exchange exchange = talk(stranger, {});
    EXPECT_EQ(exchange.greeting, QStringLiteral("error not_paired"));
    EXPECT_TRUE(exchange.answers.isEmpty());
    EXPECT_TRUE(exchange.closedInOrder);

    pairingMode = std::make_shared<test::lan::FakePairingMode>();
    pairingMode->closed = true;
    EXPECT_EQ(talk(stranger, {}).greeting, QStringLiteral("error not_paired"))
        << "a closed window counts as none";
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(LanServerTest, LetsAnUnpairedComputerInOnlyForPairingWhileAWindowIsOpen) {
    pairingMode = std::make_shared<test::lan::FakePairingMode>();
    startServer();
    const QByteArray sync =
        LanMessage::create(
            QStringLiteral("sync_request"),
            {{QStringLiteral("version"), 1}, {QStringLiteral("want"), QStringList{QStringLiteral("theme")}}})
            .raw();
    const Exchange refused = talk(stranger, {sync});
    EXPECT_EQ(refused.greeting, QStringLiteral("welcome"));
    EXPECT_EQ(refused.answers, QStringList{QStringLiteral("error not_paired")});
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("server: request from %1 refused (not_paired)")
                                          .arg(LanWire::shortForm(stranger->fingerprint()))});

    // The window gets the hello and the connection, and answers on it itself.
    pairingMode->onHello = [](const std::shared_ptr<LanConnection>& connection, const LanMessage& hello,
                              const CancellationToken& token) {
        const LanMessage answer =
            LanMessage::create(QStringLiteral("pair_ack"),
                               {{QStringLiteral("name"), hello.text(QStringLiteral("name"), 64, 192)}});
        connection->send(answer.raw(), LanTimeouts::seconds(5), token);
        connection->close(LanTimeouts::seconds(2));
    };
    const QByteArray hello =
        LanMessage::create(QStringLiteral("pair_hello"), {{QStringLiteral("version"), 1},
                                                          {QStringLiteral("name"), QStringLiteral("Biurko")}})
            .raw();
    const Exchange handed = talk(stranger, {hello});
    EXPECT_EQ(handed.answers, QStringList{QStringLiteral("pair_ack")});
    EXPECT_EQ(pairingMode->hellos.load(), 1);
}

TEST_F(LanServerTest, RefusesAClientHoldingThisComputersOwnKeyEvenWhenListedAndPairing) {
    addPeer(*own);
    pairingMode = std::make_shared<test::lan::FakePairingMode>();
    startServer();
    const Exchange exchange = talk(own, {});
    EXPECT_EQ(exchange.greeting, QStringLiteral("error same_identity"));
    EXPECT_TRUE(exchange.closedInOrder);
    EXPECT_EQ(logLines(),
              QStringList{QStringLiteral("server: client holds this computer's own key (same identity)")});
}

TEST_F(LanServerTest, AClientThatEndsAfterTheWelcomeGetsAnOrderlyCloseAndNoLine) {
    startServer();
    auto connection = connectClient(paired);
    ASSERT_EQ(greetingOf(*connection), QStringLiteral("welcome"));
    connection->close(LanTimeouts::seconds(5));
    waitForConnections(0);
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(LanServerTest, AnOversizedFirstFrameEndsTheConnectionWithOneLineAndNoAnswer) {
    startServer();
    const Exchange exchange = talk(paired, {QByteArray(16385, 'a')});
    EXPECT_EQ(exchange.greeting, QStringLiteral("welcome"));
    EXPECT_TRUE(exchange.answers.isEmpty());
    EXPECT_FALSE(exchange.closedInOrder);
    waitForConnections(0);
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("server: connection failed (LanProtocolException)")});
}

// A plain TCP socket from a chosen loopback address; true when the server closed it at
// once, without a TLS ServerHello to the ClientHello sent.
bool closedBeforeTls(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0)
        return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

int openFrom(std::uint8_t lastOctet, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | lastOctet);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(std::uint16_t(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A full table makes room for a newcomer from another address (see below), never for a
// third socket from one address.
TEST_F(LanServerTest, ClosesAThirdSocketFromOneAddressBeforeTlsAlsoWithAFullTable) {
    startServer();
    std::vector<int> open;
    for (std::uint8_t address = 2; address <= 5; ++address) {
        for (int i = 0; i < 2; ++i) {
            open.push_back(openFrom(address, server->port()));
            ASSERT_GE(open.back(), 0);
        }
    }
    waitForConnections(8);
    const int third = openFrom(2, server->port());
    EXPECT_TRUE(closedBeforeTls(third));
    ::close(third);
    ::close(open.front());
    waitForConnections(7);
    const int again = openFrom(6, server->port());
    pollfd entry{again, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 300), 0) << "a place that was given back is taken again";
    ::close(again);
    for (std::size_t i = 1; i < open.size(); ++i)
        ::close(open[i]);
    EXPECT_TRUE(logLines().isEmpty());
}

// Clients that open TCP and stall their handshakes fill the table from a few addresses; a
// newcomer then takes the place of the oldest connection that has not authenticated (with
// one log line), never that of an older one that has.
TEST_F(LanServerTest, AFullTableDropsItsOldestUnauthenticatedConnectionForANewcomer) {
    startServer();
    auto early = connectClient(paired);
    ASSERT_EQ(greetingOf(*early), QStringLiteral("welcome"));
    waitForConnections(1);
    std::vector<int> stalled;
    for (std::uint8_t address = 2; address <= 5; ++address) {
        for (int i = 0; i < (address < 5 ? 2 : 1); ++i) {
            stalled.push_back(openFrom(address, server->port()));
            ASSERT_GE(stalled.back(), 0);
            // One at a time, so the server admits them in this order.
            waitForConnections(1 + int(stalled.size()));
        }
    }
    ASSERT_EQ(server->openConnections(), 8);
    EXPECT_TRUE(logLines().isEmpty());

    const QByteArray hello = LanMessage::create(QStringLiteral("hello"), {}).raw();
    const Exchange exchange = talk(paired, {hello});
    EXPECT_EQ(exchange.greeting, QStringLiteral("welcome"));
    EXPECT_EQ(exchange.answers, QStringList{QStringLiteral("error bad_request")});
    EXPECT_TRUE(closedBeforeTls(stalled.front())) << "the oldest stalled client is dropped";
    for (std::size_t i = 1; i < stalled.size(); ++i) {
        pollfd entry{stalled[i], POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 0), 0) << "stalled client " << i << " keeps its place";
    }
    early->send(hello, LanTimeouts::seconds(10), {});
    const auto answer = early->receive(LanMessage::maxBytes, LanTimeouts::seconds(10), {});
    ASSERT_TRUE(answer);
    EXPECT_EQ(test::lan::describe(*answer), QStringLiteral("error bad_request"));
    early->close(LanTimeouts::seconds(2));
    EXPECT_EQ(
        logLines().filter(QStringLiteral("dropped")),
        QStringList{QStringLiteral("server: connection limit reached, dropped the oldest unauthenticated "
                                   "connection (from 127.0.0.2)")});
    for (const int fd : stalled)
        ::close(fd);
}

TEST_F(LanServerTest, NeverShakesHandsWithAClientOffTheLocalLink) {
    startServer();
    network->refuseAll(true);
    const int fd = openFrom(1, server->port());
    EXPECT_TRUE(closedBeforeTls(fd));
    ::close(fd);
    EXPECT_EQ(talk(paired, {}).greeting, QStringLiteral("failed Interrupted"));
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(LanServerTest, PortsInUseAreSkippedAndNoneLeftIsPortsBusy) {
    QProcess listeners;
    test::peer::confine(listeners);
    listeners.start(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import socket,sys,time\n"
                                    "s=[socket.socket() for _ in range(4)]\n"
                                    "for x in s: x.bind(('127.0.0.1',0)); x.listen()\n"
                                    "print(' '.join(str(x.getsockname()[1]) for x in s), flush=True)\n"
                                    "time.sleep(120)\n")});
    test::peer::ConfinedStop stop(listeners, 0);
    ASSERT_TRUE(listeners.waitForReadyRead(10000));
    QList<int> taken;
    for (const QByteArray& port : listeners.readLine().trimmed().split(' '))
        taken.append(port.toInt());
    ASSERT_EQ(taken.size(), 4);

    const auto errorOf = [&](const QList<int>& ports) -> std::optional<LanError> {
        try {
            LanServer::start(LanAddress::loopback(), ports, context());
        } catch (const LanSyncException& error) {
            return error.error();
        }
        return std::nullopt;
    };
    EXPECT_EQ(errorOf(taken), LanError::PortsBusy);
    EXPECT_EQ(errorOf({}), LanError::PortsBusy);

    // A failure other than a taken port ends the start at once.
    EXPECT_THROW(LanServer::start(LanAddress::ipv4(192, 0, 2, 55), {0}, context()), SocketException);

    const int free = test::peer::freePort();
    auto server = LanServer::start(LanAddress::loopback(), {taken[0], taken[1], free}, context());
    EXPECT_EQ(server->port(), free);
    server->dispose();
}

TEST_F(LanServerTest, RefusesMissingArguments) {
    const auto paramOf = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const ArgumentException& error) {
            return error.paramName();
        }
        return QString();
    };
    EXPECT_EQ(paramOf([&] { LanServer::start(std::nullopt, {0}, context()); }),
              QStringLiteral("bindAddress"));
    EXPECT_EQ(paramOf([&] { LanServer::start(LanAddress::loopback(), {0}, nullptr); }),
              QStringLiteral("context"));
}

// The frames of what an outside client printed, in short form; "?" for bytes that do not
// make whole frames.
QStringList framesOf(const QByteArray& out) {
    QStringList frames;
    qsizetype at = 0;
    while (at + 4 <= out.size()) {
        const qsizetype length = (qsizetype(uchar(out[at])) << 24) | (qsizetype(uchar(out[at + 1])) << 16) |
                                 (qsizetype(uchar(out[at + 2])) << 8) | qsizetype(uchar(out[at + 3]));
        if (at + 4 + length > out.size())
            break;
        frames.append(test::lan::describe(out.mid(at + 4, length)));
        at += 4 + length;
    }
    if (at != out.size())
        frames.append(QStringLiteral("?"));
    return frames;
}

QByteArray frame(const QByteArray& payload) {
    QByteArray header(4, '\0');
    header[0] = char(payload.size() >> 24);
    header[1] = char(payload.size() >> 16);
    header[2] = char(payload.size() >> 8);
    header[3] = char(payload.size());
    return header + payload;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The server as programs outside this process see it: openssl s_client with the
// certificates of a paired computer, an unpaired one and this computer itself, and the
// probe sending requests as the paired one.
TEST_F(LanServerTest, OutsideClientsSeeTheGreetingsAndRefusalsOfARealServer) {
    QTemporaryDir folder;
    const QString b = folder.filePath(QStringLiteral("b"));
    const QString c = folder.filePath(QStringLiteral("c"));
    const QString a = folder.filePath(QStringLiteral("a"));
    for (const QString& path : {a, b, c})
        ASSERT_TRUE(QDir().mkpath(path));
    {
        QProcess probe;
        test::peer::confine(probe);
        probe.start(QStringLiteral(QB_LAN_PROBE), {QStringLiteral("identity"), b});
        test::peer::ConfinedStop stop(probe, 1000);
        ASSERT_TRUE(probe.waitForFinished(30000));
        ASSERT_EQ(probe.exitCode(), 0);
    }
    auto probeIdentity = DeviceIdentity::fromStored(readAll(b + QStringLiteral("/cert.der")),
                                                    readAll(b + QStringLiteral("/key.der")));
    peers.clear();
    addPeer(*probeIdentity);
    ASSERT_TRUE(test::lan::writeIdentity(*stranger, c));
    ASSERT_TRUE(test::lan::writeIdentity(*own, a));
    startServer();

    const auto sClient = [&](const QString& identity, const QByteArray& input) {
        return test::lan::openssl({QStringLiteral("s_client"), QStringLiteral("-connect"),
                                   QStringLiteral("127.0.0.1:%1").arg(server->port()),
                                   QStringLiteral("-cert"), identity + QStringLiteral("/cert.pem"),
                                   QStringLiteral("-key"), identity + QStringLiteral("/key.pem"),
                                   QStringLiteral("-quiet")},
                                  input);
    };
    const auto unpaired = sClient(c, {});
    ASSERT_TRUE(unpaired.finished) << "the server closes after its refusal";
    EXPECT_EQ(framesOf(unpaired.out), QStringList{QStringLiteral("error not_paired")})
        << unpaired.err.constData();
    const auto self = sClient(a, {});
    ASSERT_TRUE(self.finished);
    EXPECT_EQ(framesOf(self.out), QStringList{QStringLiteral("error same_identity")});
    const QByteArray hello = LanMessage::create(QStringLiteral("hello"), {}).raw();
    const auto pairedClient = sClient(b, frame(hello));
    ASSERT_TRUE(pairedClient.finished);
    EXPECT_EQ(framesOf(pairedClient.out),
              (QStringList{QStringLiteral("welcome"), QStringLiteral("error bad_request")}));
    const QString shortKey = LanWire::shortForm(probeIdentity->fingerprint());
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("server: client holds this computer's own key (same identity)"),
                           QStringLiteral("server: request from %1 refused (bad_request)").arg(shortKey)}));

    struct Case {
        const char* name;
        QByteArray request;
        const char* code;
    };
    const std::vector<Case> cases{
        {"pair_hello version 2",
         LanMessage::create(QStringLiteral("pair_hello"), {{QStringLiteral("version"), 2}}).raw(),
         "unsupported_version"},
        {"pair_hello without version", LanMessage::create(QStringLiteral("pair_hello"), {}).raw(),
         "bad_request"},
        {"pair_hello version 1",
         LanMessage::create(QStringLiteral("pair_hello"), {{QStringLiteral("version"), 1}}).raw(),
         "pairing_closed"},
        {"file_request", LanMessage::create(QStringLiteral("file_request"), {}).raw(), "bad_request"},
    };
    for (const Case& request : cases) {
        SCOPED_TRACE(request.name);
        const QString frames = folder.filePath(QStringLiteral("frames"));
        ASSERT_TRUE(test::peer::writeFile(frames, frame(request.request)));
        QProcess probe;
        test::peer::confine(probe);
        probe.start(QStringLiteral(QB_LAN_PROBE), {QStringLiteral("send"), b, QString::number(server->port()),
                                                   QString::fromLatin1(own->fingerprint().toHex()), frames});
        test::peer::ConfinedStop stop(probe, 1000);
        ASSERT_TRUE(probe.waitForFinished(30000));
        const QByteArray out = probe.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith("greeting welcome\n")) << out.constData();
        EXPECT_TRUE(out.contains(QByteArray("received type = \"error\" code = \"") + request.code + "\""))
            << out.constData();
    }
}

class LanServerClockTest : public ServerFixture {
protected:
    LanServerClockTest() { time = &clock; }

    // Moves the clock by step until the client's connection has ended or limit is passed;
    // the clock's reading when it ended.
    std::optional<double> advanceUntilEnded(std::future<void>& ended, double from, double limit,
                                            double step = 0.5) {
        for (double now = from; now <= limit; now += step) {
            clock.advance(LanTimeouts::seconds(step));
            if (ended.wait_for(200ms) == std::future_status::ready)
                return now + step;
        }
        return std::nullopt;
    }
};

TEST_F(LanServerClockTest, DropsAClientSilentAfterTheWelcomeAfterTenSecondsWithoutAnError) {
    startServer();
    std::shared_ptr<LanConnection> connection = connectClient(paired);
    ASSERT_EQ(greetingOf(*connection), QStringLiteral("welcome"));
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    QString seen;
    std::thread reader([&] {
        try {
            const auto frame = connection->receive(LanMessage::maxBytes, LanTimeouts::seconds(60), {});
            seen = frame ? QString::fromUtf8(*frame) : QStringLiteral("end");
        } catch (const LanSyncException& error) {
            seen = LanErrors::name(error.error());
        }
        done.set_value();
    });
    const std::optional<double> at = advanceUntilEnded(ended, 0, 15);
    reader.join();
    ASSERT_TRUE(at);
    EXPECT_GE(*at, 10.0);
    EXPECT_LE(*at, 10.5);
    EXPECT_FALSE(seen.contains(QStringLiteral("error"))) << seen.toStdString();
    EXPECT_TRUE(logLines().isEmpty());
}

// The stalls of one client, handshake and first message, together end at the 20 s
// limit of the whole unauthenticated phase even when each stays within its own step.
TEST_F(LanServerClockTest, CutsOffAClientOnceTwentySecondsHavePassedSinceItsHandshakeBegan) {
    timeouts.step = LanTimeouts::seconds(15);
    startServer();
    test::TcpFaultProxy proxy(server->port());
    proxy.setStalled(true);
    auto connecting = std::async(std::launch::async, [&] {
        return std::shared_ptr<LanConnection>(LanConnection::connect(
            LanEndpoint{LanAddress::loopback(), std::uint16_t(proxy.port())}, paired, LanTls::anyPeer, true,
            LanTimeouts::seconds(30), LanTimeouts::seconds(30), {}, &SystemTimeProvider::instance()));
    });
    waitForConnections(1);
    // The 20 s limit and the handshake's own limit are armed before the clock moves.
    ASSERT_TRUE(clock.waitForTimers(2));
    for (int i = 0; i < 18; ++i)
        clock.advance(LanTimeouts::seconds(0.5));
    proxy.setStalled(false);
    std::shared_ptr<LanConnection> connection = connecting.get();
    ASSERT_EQ(greetingOf(*connection), QStringLiteral("welcome"));
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread reader([&] {
        try {
            connection->receive(LanMessage::maxBytes, LanTimeouts::seconds(60), {});
        } catch (const LanSyncException&) {
        }
        done.set_value();
    });
    const std::optional<double> at = advanceUntilEnded(ended, 9, 30);
    reader.join();
    ASSERT_TRUE(at);
    EXPECT_GE(*at, 20.0);
    EXPECT_LE(*at, 20.5);
}

TEST_F(LanServerClockTest, DisposalGivesUpOnAHangingConnectionAfterTheStopWait) {
    pairingMode = std::make_shared<test::lan::FakePairingMode>();
    std::latch release(1);
    std::atomic<bool> handed{false};
    pairingMode->onHello = [&](const std::shared_ptr<LanConnection>&, const LanMessage&,
                               const CancellationToken&) {
        handed = true;
        release.wait();
    };
    startServer();
    auto connection = connectClient(stranger);
    ASSERT_EQ(greetingOf(*connection), QStringLiteral("welcome"));
    connection->send(LanMessage::create(QStringLiteral("pair_hello"), {{QStringLiteral("version"), 1}}).raw(),
                     LanTimeouts::seconds(5), {});
    for (int i = 0; i < 200 && !handed; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(handed);

    auto disposing = std::async(std::launch::async, [&] { server->dispose(); });
    std::future<void> ended = std::move(disposing);
    const std::optional<double> at = advanceUntilEnded(ended, 0, 5, 0.25);
    ASSERT_TRUE(at);
    EXPECT_GE(*at, 2.0);
    EXPECT_LE(*at, 2.5);
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("server: connections did not stop in time")});
    const auto again = std::chrono::steady_clock::now();
    server->dispose();
    EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms) << "a second disposal returns at once";
    release.count_down();
    waitForConnections(0);
}

} // namespace
} // namespace qb
