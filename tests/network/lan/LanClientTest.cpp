/*
 * Checks how a client pulls settings from a paired computer, and what it leaves behind when a pull
 * succeeds, fails or is cancelled. The fixture swaps the roles of the server fixture: its store
 * holds the identity of `paired` and lists `own` as the peer to pull from. A test first creates
 * the store, then starts a real or scripted server on another thread, and then calls fetch, which
 * blocks until the exchange ends. The discovery factory given to the client records each discovery
 * it makes, so that a test can afterwards compare the log, the stored peer and the disposed
 * discoveries with what it expects.
 */
#include "network/lan/LanClient.h"

#include "core/RuntimeExceptions.h"
#include "core/sync/SyncPackage.h"
#include "network/lan/LanServerTestSupport.h"
#include "network/lan/LanTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qb {
namespace {

using namespace test::lan;

// Pulls by this computer ("paired" of the server fixture) from the fixture's computer
// ("own"): from its real server, or from a scripted server on 127.0.0.1 speaking with a
// chosen identity. Discovery is never running, so every pull starts a temporary one.
class LanClientTest : public ServerFixture {
protected:
    // Shortens the waits before a test builds a client: a lookup lasts 0.3 s with one sending at 0
    // s, and each candidate address gets 2 s to connect. Without this, pulls that find nobody
    // would last as long as the default limits.
    LanClientTest() {
        clientTimeouts.lookupWindow = LanTimeouts::seconds(0.3);
        clientTimeouts.lookupResends = {LanTimeouts::seconds(0)};
        clientTimeouts.syncConnectPerCandidate = LanTimeouts::seconds(2);
    }
    ~LanClientTest() override {
        // The pointer is still null in a test that never called clientStore(). Disposing here, in
        // the destructor body, happens while clientDir and the members of the base fixture still
        // exist.
        if (clientStore_)
            clientStore_->dispose();
    }

    // The client's own store, listing the fixture's computer at address:port.
    std::shared_ptr<LanPeerStore> clientStore(const QString& address, int port) {
        // Built on the first call and kept: later calls return the same store and ignore their
        // address and port, so one test can't use this to list the server at two places.
        if (!clientStore_) {
            LanPairingData data;
            data.created = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
            data.certificateDer = paired->certificate();
            data.privateKey = paired->exportPrivateKey();
            LanPeer server;
            // The client recognises the server by this fingerprint; a server that proves another
            // key ends in PinMismatch, whatever its address.
            server.keyBytes = own->fingerprint();
            server.name = QStringLiteral("Stary");
            server.platform = QStringLiteral("linux");
            server.pairedAt = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
            server.discoveryKey = QByteArray(32, '\x5a');
            server.address = address;
            server.port = port;
            data.peers = {server};
            clientStore_ = std::make_shared<LanPeerStore>(clientDir.path(), syncKey, data, true, time, log.get());
        }
        return clientStore_;
    }

    // Builds a client around the store, reading clientTimeouts and temporaryPort as they are now,
    // so a test must set them before this call. The callbacks hold `this`, so the client must not
    // outlive the fixture; the tests use it as a temporary within one expression.
    LanClient client(const std::shared_ptr<LanPeerStore>& store) {
        LanClientOptions options;
        options.identity = paired;
        options.peers = store;
        options.network = network;
        // Captures the store by value, so the shared pointer keeps it alive as long as the factory
        // or the peers callback of a discovery exists.
        options.createDiscovery = [this, store] {
            LanDiscoveryOptions discovery;
            discovery.network = network;
            discovery.bindAddress = LanAddress::loopback();
            discovery.ownFingerprint = paired->fingerprint();
            discovery.ownName = QStringLiteral("Klient");
            discovery.ownPlatform = QStringLiteral("linux");
            // Reads the store at each call, so a discovery sees the peers as they are then and not
            // as they were when it was made.
            discovery.peers = [store] { return store->current().data.peers; };
            discovery.timeouts = clientTimeouts;
            discovery.time = time;
            discovery.log = log.get();
            auto created = std::make_shared<LanDiscovery>(discovery);
            // The unreachable test reads this list from a watcher thread while fetch is still
            // running, so the append needs the lock.
            std::lock_guard lock(discoveriesMutex);
            discoveries.append(created);
            return created;
        };
        options.discoveryPort = temporaryPort;
        options.temporaryClosed = [this] { temporaryClosed.fetch_add(1); };
        options.deviceName = QStringLiteral("Klient");
        // Travels in the request as `port`; the test of the request fields expects the same
        // number.
        options.ownPort = 28219;
        options.timeouts = clientTimeouts;
        options.time = time;
        options.log = log.get();
        return LanClient(options);
    }

    // Every temporary discovery made so far is disposed: starting it again is refused.
    void expectDiscoveriesDisposed(int count) {
        std::lock_guard lock(discoveriesMutex);
        // The list and the counter are not reset within a test, so count is the total of all pulls
        // so far and not that of the last one.
        EXPECT_EQ(discoveries.size(), count);
        for (const auto& discovery : discoveries)
            EXPECT_THROW(discovery->start(0), ObjectDisposedException);
        // The callback must have run once for each discovery made: neither left out after a
        // failure nor repeated.
        EXPECT_EQ(temporaryClosed.load(), count);
    }

    // Keeps the lines that contain "pull" anywhere, so both "pulled from" and "pull from ...
    // failed" are found, and an empty list means that neither was written.
    QStringList pullLines() const {
        return logLines().filter(QStringLiteral("pull"));
    }

    QString shortServerKey() const { return LanWire::shortForm(own->fingerprint()); }

    // Reads the peer afresh from the store, so it shows what a pull has saved. Needs an earlier
    // clientStore() call and a peer that is still listed, as both pointers are dereferenced
    // directly.
    LanPeer storedServer() { return *clientStore_->find(own->fingerprint()); }

    // A server on the listener that speaks with identity and then follows script; what the
    // script returns (for instance the client's last answer) comes back from the future.
    std::future<QString> scriptedServer(const std::shared_ptr<DeviceIdentity>& identity,
                                         std::function<QString(LanConnection&)> script) {
        // Runs on its own thread, because accept and the script block until the client does its
        // part. The future waits for that thread on get() and also in its destructor, so the
        // fixture's listener stays valid for as long as the script runs.
        return std::async(std::launch::async, [this, identity, script = std::move(script)]() -> QString {
            std::unique_ptr<LanConnection> connection;
            try {
                connection = LanConnection::accept(listener.accept(), identity, LanTimeouts::seconds(10), {});
            } catch (const LanSyncException& error) {
                // A failed handshake becomes text instead of an exception, so get() on the test
                // thread returns normally and the test decides whether the outcome matters.
                return QStringLiteral("handshake ") + LanErrors::name(error.error());
            }
            QString result;
            try {
                result = script(*connection);
            } catch (const LanSyncException& error) {
                // Covers a client that drops the connection in the middle of a script; the
                // connection is still closed below.
                result = QStringLiteral("failed ") + LanErrors::name(error.error());
            }
            // Runs after every script, so a script plays a server that hangs up simply by
            // returning early.
            connection->close(LanTimeouts::seconds(2));
            return result;
        });
    }

    static void send(LanConnection& connection, const QByteArray& frame) {
        connection.send(frame, LanTimeouts::seconds(10), {});
    }
    static QByteArray receive(LanConnection& connection) {
        // An orderly end of the connection carries no frame and is turned into "end", which a
        // script can pass on like any received message.
        return connection.receive(LanMessage::maxBytes, LanTimeouts::seconds(10), {}).value_or("end");
    }
    static QByteArray response(const QString& passwords, int skipped = 0) {
        return LanMessage::create(QStringLiteral("sync_response"),
                                  {{QStringLiteral("passwords"), passwords}, {QStringLiteral("skipped"), skipped}})
            .raw();
    }
    // A minimal package whose format number decides its fate: 1 is accepted in the request test,
    // while 2 is reported as PackageNewer.
    static QByteArray package(int format) {
        SyncPackage package;
        package.format = format;
        package.appVersion = QStringLiteral("1.0.0");
        package.deviceName = QStringLiteral("Serwer");
        package.platform = QStringLiteral("linux");
        return package.toToml().toUtf8();
    }

    QTemporaryDir clientDir;
    Listener listener;
    LanTimeouts clientTimeouts;
    // The port for the temporary discovery. It stays 0 except in the unreachable test, which needs
    // a known number to compare with the bound one.
    int temporaryPort = 0;
    // Guards discoveries, which the client's factory fills and a watcher thread may read at the
    // same time.
    std::mutex discoveriesMutex;
    QList<std::shared_ptr<LanDiscovery>> discoveries;
    std::atomic<int> temporaryClosed{0};

private:
    // Kept so that the destructor can dispose it; stores that a test builds by hand are disposed
    // by that test.
    std::shared_ptr<LanPeerStore> clientStore_;
};

// A UDP port on 127.0.0.1 that nothing holds now.
int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port is 0 and bind lets the kernel pick a free one; getsockname
    // then tells which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // An in-out argument: getsockname reads the room available and writes back the size it used.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The kernel reports the port in network byte order, while the discovery options take an
    // ordinary number.
    return ntohs(address.sin_port);
}

TEST_F(LanClientTest, PullsTheSettingsOfTheRealServerAndRemembersWhereAndWhenItAnswered) {
    // Must come before the store is made, as the stored port is taken from the running server.
    startServer();
    const auto store = clientStore(QStringLiteral("127.0.0.1"), server->port());
    QList<LanFetchStage> stages;
    // One second earlier than now, so the comparison below still holds if the stored time has lost
    // its fraction of a second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const LanFetchResult result =
        client(store).fetch(storedServer(), {SyncCategory::Connections, SyncCategory::Theme},
                            [&stages](LanFetchStage stage) { stages.append(stage); }, {});

    EXPECT_EQ(result.package.deviceName, QStringLiteral("Serwer"));
    EXPECT_EQ(result.package.categories, (QStringList{QStringLiteral("connections"), QStringLiteral("theme")}));
    EXPECT_EQ(result.passwords, LanPasswordsStatus::None);
    // Compares the whole list, so a missing, repeated or swapped stage fails as well.
    EXPECT_EQ(stages, (QList<LanFetchStage>{LanFetchStage::Connecting, LanFetchStage::Downloading}));
    const LanPeer stored = storedServer();
    EXPECT_EQ(stored.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(stored.port, server->port());
    // The store listed this peer as "Stary", so the new name shows that a pull replaces the stored
    // name with the one the server uses.
    EXPECT_EQ(stored.name, QStringLiteral("Serwer"));
    // Stops the test if no time was saved, because the next line dereferences it.
    ASSERT_TRUE(stored.lastSync);
    EXPECT_GE(*stored.lastSync, before);
    EXPECT_TRUE(pullLines().contains(QStringLiteral("pulled from %1 (passwords: none)").arg(shortServerKey())))
        << pullLines().join(u'\n').toStdString();
    expectDiscoveriesDisposed(1);
}

TEST_F(LanClientTest, SendsTheRequestFieldsInOrderWithTheWantedCategoriesInCategoryOrder) {
    const auto store = clientStore(QStringLiteral("127.0.0.1"), listener.port());
    // Hands the raw request back as text, since the order of its fields is lost once it is parsed.
    // The answers must be valid too, or fetch would throw before the request is examined.
    auto served = scriptedServer(own, [](LanConnection& connection) {
        send(connection, LanWire::welcomeMessage().raw());
        const QByteArray request = receive(connection);
        send(connection, response(QStringLiteral("none")));
        send(connection, package(1));
        return QString::fromUtf8(request);
    });
    // Asked for as shortcuts, connections, theme, but expected on the wire as connections, theme,
    // shortcuts: the order of the call must not show in the request.
    client(store).fetch(storedServer(), {SyncCategory::Shortcuts, SyncCategory::Connections, SyncCategory::Theme},
                        {}, {});
    const QString request = served.get();
    const LanMessage parsed = LanMessage::parse(request.toUtf8());
    EXPECT_EQ(parsed.type(), QStringLiteral("sync_request"));
    EXPECT_EQ(parsed.integer(QStringLiteral("version"), 0, 100), 1);
    EXPECT_EQ(parsed.tokens(QStringLiteral("want"), 9, 32),
              (QStringList{QStringLiteral("connections"), QStringLiteral("theme"), QStringLiteral("shortcuts")}));
    EXPECT_EQ(parsed.text(QStringLiteral("name"), 64, 192), QStringLiteral("Klient"));
    EXPECT_EQ(parsed.integer(QStringLiteral("port"), 0, 65535), 28219);
    // Looks for the first place of each field name in the raw text. The parsed checks above have
    // already shown that the fields exist, so a -1 for a missing name can't pass unnoticed.
    const qsizetype version = request.indexOf(QStringLiteral("version"));
    const qsizetype want = request.indexOf(QStringLiteral("want"));
    const qsizetype name = request.indexOf(QStringLiteral("name"));
    const qsizetype port = request.indexOf(QStringLiteral("port"));
    EXPECT_TRUE(version < want && want < name && name < port) << request.toStdString();
}

// Each way a scripted server can let the pull down, with the error the client reports
// and what the server heard from the client last.
struct FailureCase {
    const char* name;
    std::function<QString(LanConnection&)> script;
    LanError expected;
    // What the script returns: a description of the client's last frame where the script reads
    // one, or else a fixed word such as "sent" that only shows that the script reached its end.
    QString lastHeard;
};

// Runs the cases one after another against the same listener and store, each with a new
// connection, a new client and a cleared log.
TEST_F(LanClientTest, EachFailureOfTheExchangeIsNamedOnceInTheLogAndTheDiscoveryIsClosed) {
    // Brings the exchange to the point where the client waits for the response. The request is
    // read and dropped, so that what a script reads next is the client's reaction.
    const auto welcomeThenRequest = [](LanConnection& connection) {
        send(connection, LanWire::welcomeMessage().raw());
        receive(connection);
    };
    const std::vector<FailureCase> cases{
        {"unknown passwords token",
         [&](LanConnection& connection) {
             welcomeThenRequest(connection);
             send(connection, response(QStringLiteral("some")));
             // The client doesn't just hang up on a value it doesn't know: it sends an error
             // first, and this read picks it up.
             return describe(receive(connection));
         },
         LanError::BadRequest, QStringLiteral("error bad_request")},
        {"closed after the response",
         [&](LanConnection& connection) {
             welcomeThenRequest(connection);
             send(connection, response(QStringLiteral("none")));
             // Returning closes the connection where the client expects the package, so an orderly
             // end between frames still counts as Interrupted while the exchange is incomplete.
             return QStringLiteral("closed");
         },
         LanError::Interrupted, QStringLiteral("closed")},
        {"closed without an answer",
         [&](LanConnection& connection) {
             welcomeThenRequest(connection);
             return QStringLiteral("closed");
         },
         LanError::Interrupted, QStringLiteral("closed")},
        {"newer package",
         [&](LanConnection& connection) {
             welcomeThenRequest(connection);
             send(connection, response(QStringLiteral("none")));
             send(connection, package(2));
             return QStringLiteral("sent");
         },
         LanError::PackageNewer, QStringLiteral("sent")},
        {"package that is no TOML",
         [&](LanConnection& connection) {
             welcomeThenRequest(connection);
             send(connection, response(QStringLiteral("none")));
             send(connection, QByteArray("format = = 1\n[[[ not toml"));
             return QStringLiteral("sent");
         },
         LanError::PackageDamaged, QStringLiteral("sent")},
        {"package that is no UTF-8",
         [&](LanConnection& connection) {
             welcomeThenRequest(connection);
             send(connection, response(QStringLiteral("none")));
             // The package itself is valid and the addition is a TOML comment, so only the
             // encoding can be at fault: the bytes ff and fe never occur in UTF-8.
             send(connection, package(1) + QByteArray("# \xff\xfe\n"));
             return QStringLiteral("sent");
         },
         LanError::PackageDamaged, QStringLiteral("sent")},
        {"refused before the welcome",
         [&](LanConnection& connection) {
             // Sent in place of the welcome, so the client must recognise an error before it has
             // sent its request, and must report the server's reason and not BadRequest.
             send(connection, LanWire::errorMessage(LanError::NotPaired).raw());
             return QStringLiteral("refused");
         },
         LanError::NotPaired, QStringLiteral("refused")},
        {"busy instead of the response",
         [&](LanConnection& connection) {
             welcomeThenRequest(connection);
             send(connection, LanWire::errorMessage(LanError::Busy).raw());
             return QStringLiteral("refused");
         },
         LanError::Busy, QStringLiteral("refused")},
        {"no common version",
         [&](LanConnection& connection) {
             // The client speaks version 1, as the request test shows, so an offer of 7 and 8 has
             // nothing in common with it. The client must say so before it gives up.
             send(connection, LanMessage::create(QStringLiteral("welcome"),
                                                 {{QStringLiteral("versions"), QList<int>{7, 8}}})
                                  .raw());
             return describe(receive(connection));
         },
         LanError::UnsupportedVersion, QStringLiteral("error unsupported_version")},
        {"another message instead of the welcome",
         [&](LanConnection& connection) {
             // A well-formed message at the wrong moment: the type is known, but the client is
             // still waiting for a welcome.
             send(connection, response(QStringLiteral("none")));
             return describe(receive(connection));
         },
         LanError::BadRequest, QStringLiteral("error bad_request")},
    };
    const auto store = clientStore(QStringLiteral("127.0.0.1"), listener.port());
    int failures = 0;
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        // The log is compared as a whole below, so the lines of the previous case must be gone.
        clearLog();
        auto served = scriptedServer(own, failure.script);
        try {
            client(store).fetch(storedServer(), {SyncCategory::Theme}, {}, {});
            ADD_FAILURE() << "the pull succeeded";
        } catch (const LanSyncException& error) {
            EXPECT_EQ(error.error(), failure.expected) << LanErrors::name(error.error()).toStdString();
            EXPECT_EQ(error.peer(), LanAddress::loopback());
        }
        // Also waits for the server thread to finish, so the next case has the listener to itself.
        EXPECT_EQ(served.get(), failure.lastHeard);
        // Equality with a one-element list proves that the failure was logged exactly once.
        EXPECT_EQ(pullLines(), QStringList{QStringLiteral("pull from %1 failed: %2")
                                               .arg(shortServerKey(), LanErrors::name(failure.expected))});
        // The total grows by one with each case, from 1 up to 10 after the last.
        expectDiscoveriesDisposed(++failures);
    }
    // A failed pull remembers nothing.
    EXPECT_FALSE(storedServer().lastSync);
}

TEST_F(LanClientTest, AServerWithAnotherKeyIsAPinMismatchAtItsAddress) {
    const auto store = clientStore(QStringLiteral("127.0.0.1"), listener.port());
    // The server proves a key that differs from the stored fingerprint. What its side returns is
    // not compared, as the test is about the client's view; get() below only waits for the thread.
    auto served = scriptedServer(stranger, [](LanConnection&) { return QStringLiteral("connected"); });
    try {
        client(store).fetch(storedServer(), {SyncCategory::Theme}, {}, {});
        ADD_FAILURE() << "the pull succeeded";
    } catch (const LanSyncException& error) {
        EXPECT_EQ(error.error(), LanError::PinMismatch);
        EXPECT_EQ(error.peer(), LanAddress::loopback());
    }
    served.get();
    EXPECT_EQ(pullLines(), QStringList{QStringLiteral("pull from %1 failed: PinMismatch").arg(shortServerKey())});
    expectDiscoveriesDisposed(1);
}

TEST_F(LanClientTest, NothingAnsweringIsUnreachableNamingTheStoredAddressAlsoWhenItIsOffTheLink) {
    // A port nobody listens on: the listener is closed before the pull.
    const std::uint16_t closedPort = [] {
        Listener gone;
        return gone.port();
    }();
    // The same pull runs twice, the second time with the network set to refuse; both must give the
    // same error, address and log line.
    for (const bool offLink : {false, true}) {
        SCOPED_TRACE(offLink ? "off the link" : "on the link");
        clearLog();
        network->refuseAll(offLink);
        QTemporaryDir dir;
        LanPairingData data;
        data.created = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
        data.certificateDer = paired->certificate();
        data.privateKey = paired->exportPrivateKey();
        LanPeer peer;
        peer.keyBytes = own->fingerprint();
        peer.name = QStringLiteral("Stary");
        peer.platform = QStringLiteral("linux");
        peer.pairedAt = data.created;
        peer.discoveryKey = QByteArray(32, '\x5a');
        peer.address = QStringLiteral("127.0.0.9");
        peer.port = closedPort;
        data.peers = {peer};
        auto store = std::make_shared<LanPeerStore>(dir.path(), syncKey, data, true, time, log.get());
        // The temporary discovery listens on the port it is given while the lookup runs.
        temporaryPort = freeUdpPort();
        std::atomic<bool> done{false};
        std::atomic<int> seenPort{0};
        // Samples the bound port every 2 ms while fetch blocks this thread, as the discovery is
        // already closed once fetch has returned.
        std::thread watcher([&] {
            while (!done.load()) {
                {
                    // Held only for the reading and released before the sleep, so the factory
                    // isn't kept waiting when it adds a discovery.
                    std::lock_guard lock(discoveriesMutex);
                    // Zero means that no port is bound at this moment; skipping it keeps the last
                    // real port after the discovery has closed.
                    if (!discoveries.isEmpty() && discoveries.last()->boundPort() != 0)
                        seenPort = discoveries.last()->boundPort();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const auto started = std::chrono::steady_clock::now();
        try {
            // Passes the peer directly: this test builds its own stores, so storedServer() has
            // none to read from.
            client(store).fetch(peer, {SyncCategory::Theme}, {}, {});
            ADD_FAILURE() << "the pull succeeded";
        } catch (const LanSyncException& error) {
            EXPECT_EQ(error.error(), LanError::Unreachable);
            EXPECT_EQ(error.peer(), LanAddress::ipv4(127, 0, 0, 9));
        }
        // Must be set before join, or the watcher would loop forever. After join seenPort no
        // longer changes and can be compared.
        done = true;
        watcher.join();
        EXPECT_EQ(seenPort.load(), temporaryPort);
        // A generous ceiling over the 0.3 s lookup and the 2 s for each connect, to catch a pull
        // that falls back to longer waits.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
        EXPECT_EQ(pullLines(), QStringList{QStringLiteral("pull from %1 failed: Unreachable").arg(shortServerKey())});
        store->dispose();
    }
    // Undoes the refusal left over from the second pass.
    network->refuseAll(false);
    expectDiscoveriesDisposed(2);
}

TEST_F(LanClientTest, TheCallersCancellationStaysACancellationWithoutALogLine) {
    const auto store = clientStore(QStringLiteral("127.0.0.1"), listener.port());
    CancellationSource cancel;
    // Cancels only after the request has arrived, when the client has the response still to come.
    // The second receive keeps the connection open until the client leaves; a server that closed
    // at once could make the pull fail as Interrupted instead.
    auto served = scriptedServer(own, [&cancel](LanConnection& connection) {
        send(connection, LanWire::welcomeMessage().raw());
        receive(connection);
        cancel.cancel();
        return describe(receive(connection));
    });
    EXPECT_THROW(client(store).fetch(storedServer(), {SyncCategory::Theme}, {}, cancel.token()), OperationCanceled);
    served.get();
    EXPECT_TRUE(pullLines().isEmpty()) << pullLines().join(u'\n').toStdString();
    expectDiscoveriesDisposed(1);
}

// Needs neither fixture nor network: dial results are made by hand and recorded one at a time to
// see which of them the final exception names.
TEST(LanClientDialOutcomeTest, PrefersAPinMismatchThenALocalNetworkRefusalThenTheFallback) {
    const LanAddress first = LanAddress::ipv4(192, 0, 2, 1);
    const LanAddress second = LanAddress::ipv4(192, 0, 2, 9);
    const LanAddress stored = LanAddress::ipv4(192, 0, 2, 5);
    const auto dial = [](const LanAddress& address, LanError error) {
        LanClient::Dial result;
        result.endpoint = LanEndpoint{address, 28217};
        result.error = error;
        return result;
    };
    // With nothing recorded, the outcome is Unreachable at the address given here.
    LanClient::DialOutcome outcome(stored);
    EXPECT_EQ(outcome.toException().error(), LanError::Unreachable);
    EXPECT_EQ(outcome.toException().peer(), stored);
    outcome.record(dial(first, LanError::Timeout));
    outcome.record(dial(first, LanError::LocalNetwork));
    // A second refusal of the same kind must not replace the first, so the expected address is
    // still `first`, and the earlier timeout doesn't show at all.
    outcome.record(dial(second, LanError::LocalNetwork));
    EXPECT_EQ(outcome.toException().error(), LanError::LocalNetwork);
    EXPECT_EQ(outcome.toException().peer(), first);
    // Recorded last but ranked highest, so it displaces the refusals. Of the two mismatches the
    // earlier one counts, which is why the address is now `second`.
    outcome.record(dial(second, LanError::PinMismatch));
    outcome.record(dial(first, LanError::PinMismatch));
    EXPECT_EQ(outcome.toException().error(), LanError::PinMismatch);
    EXPECT_EQ(outcome.toException().peer(), second);
}

} // namespace
} // namespace qb
