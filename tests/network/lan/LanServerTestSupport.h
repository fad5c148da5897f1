/*
 * Runs a LAN server on the loopback interface and plays its client, so that tests can compare what
 * went over the wire with what the server logged and reported. The fixture builds its store,
 * export and server context on demand from plain member fields, so a test first adjusts those
 * fields, then starts the server, then holds conversations with it. The store and the export are
 * built once and shared between the server and the test. Conversations come back as short strings
 * that are easy to compare, and server callbacks record into the fixture under a mutex or through
 * atomics.
 */
#pragma once

#include "core/configuration/SettingsStore.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/ILanPairingMode.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanPairingModeOptions.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanServer.h"
#include "network/lan/LanServerContext.h"
#include "network/lan/LanTimeouts.h"
#include "network/lan/LanTls.h"
#include "network/lan/LanWire.h"
#include "support/LoopbackLanNetwork.h"
#include "support/ManualTimeProvider.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace qb::test::lan {

// A pairing window that records the hellos it is handed and runs onHello with each.
class FakePairingMode : public ILanPairingMode {
public:
    bool isClosed() const override { return closed.load(); }
    void handleIncoming(const std::shared_ptr<LanConnection>& connection, const LanMessage& hello,
                        const CancellationToken& token) override {
        // The count goes up before onHello runs, so a test that waits for hellos to reach 1 can't
        // assume that the callback has finished.
        hellos.fetch_add(1);
        if (onHello)
            onHello(connection, hello, token);
    }

    // The dialog's side is not used by the server.
    int connectChanged(std::function<void()>) override { return 0; }
    void disconnectChanged(int) override {}
    int connectIncomingSession(std::function<void(const std::shared_ptr<IPairingSession>&)>) override {
        return 0;
    }
    void disconnectIncomingSession(int) override {}
    QList<LanDiscoveredDevice> devices() const override { return {}; }
    int failedAttempts() const override { return 0; }
    std::shared_ptr<IPairingSession> active() const override { return nullptr; }
    const LanPairingModeOptions& options() const override { return options_; }
    QList<LanInterface> interfaces() const override { return {}; }
    std::shared_ptr<LanDiscovery> discovery() const override { return nullptr; }
    void refresh() override {}
    std::shared_ptr<IPairingSession> connect(const std::optional<LanEndpoint>&) override { return nullptr; }
    // The completion is already complete when returned, so a caller that waits for it is not held
    // up. onHello is not called here; the visible effect is that isClosed() turns true.
    std::shared_ptr<PairingCompletion> dispose() override {
        closed = true;
        auto done = std::make_shared<PairingCompletion>();
        done->complete();
        return done;
    }

    std::atomic<bool> closed{false};
    std::atomic<int> hellos{0};
    // Unlike the two fields above, this is not atomic, so assign it before a hello can arrive.
    // When empty, hellos are still counted and the connection is left alone.
    std::function<void(const std::shared_ptr<LanConnection>&, const LanMessage&, const CancellationToken&)>
        onHello;

private:
    LanPairingModeOptions options_;
};

// What a client saw of one conversation: the greeting, each later frame in short form
// ("error busy", a message's type, or "package"), the frames themselves, and whether the
// server closed in order.
struct Exchange {
    QString greeting;
    QStringList answers;
    QList<QByteArray> frames;
    bool closedInOrder = false;
};

// Whatever fails to parse as a message is called "package"; the bytes are not examined further, so
// a test that cares about the content must look at Exchange::frames.
inline QString describe(const QByteArray& frame) {
    try {
        const LanMessage message = LanMessage::parse(frame);
        if (message.type() == QLatin1String("error"))
            return QStringLiteral("error ") + message.token(QStringLiteral("code"), 32);
        return message.type();
    } catch (const LanProtocolException&) {
        return QStringLiteral("package");
    }
}

// A server of this computer ("own") on 127.0.0.1 with the loopback network, a store in
// which "paired" is paired and "stranger" is not, the settings export over a settings
// folder and an in-memory keychain, and a log file read back by the tests.
class ServerFixture : public ::testing::Test {
protected:
    // The log comes before the settings store, which receives a raw pointer to it. Members are
    // destroyed in reverse order of declaration, so the log also outlives the settings and the
    // server.
    ServerFixture()
        : own(DeviceIdentity::create(&SystemTimeProvider::instance())),
          paired(DeviceIdentity::create(&SystemTimeProvider::instance())),
          stranger(DeviceIdentity::create(&SystemTimeProvider::instance())) {
        log = std::make_unique<TransferLog>(dir.path() + QStringLiteral("/logs/transfers.log"));
        settings = std::make_shared<SettingsStore>(dir.path() + QStringLiteral("/config"), log.get());
        credentials = std::make_shared<MemoryCredentialStore>();
        syncKey = QByteArray(32, '\0');
        // Eight quint32 values of 4 bytes fill exactly the 32 bytes allocated above; change both
        // numbers together, or the fill leaves zeros or runs past the buffer.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(syncKey.data()), 8);
        addPeer(*paired);
    }
    // The server must stop before any member goes away: its callbacks capture this and use
    // servedMutex and servedEvents, which are declared after server and so are destroyed before
    // it. The pointer is null in tests that never started one.
    ~ServerFixture() override {
        if (server)
            server->dispose();
    }

    // Appends to the fixture's list and not to the store, so call it before the first store(),
    // settingsExport(), context() or startServer(); a store that is already built is not built
    // again.
    void addPeer(const DeviceIdentity& identity, bool sharePasswords = false) {
        LanPeer peer;
        peer.keyBytes = identity.fingerprint();
        peer.name = QStringLiteral("Laptop");
        peer.platform = QStringLiteral("linux");
        peer.pairedAt = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
        peer.discoveryKey = QByteArray(32, '\x5a');
        peer.sharePasswords = sharePasswords;
        peers.append(peer);
    }

    // The first call fixes serving, peers, time and the identity's keys in the store; later
    // changes to those fields don't rebuild it.
    std::shared_ptr<LanPeerStore> store() {
        if (!store_) {
            LanPairingData data;
            data.created = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
            data.serving = serving;
            data.certificateDer = own->certificate();
            data.privateKey = own->exportPrivateKey();
            data.peers = peers;
            store_ = std::make_shared<LanPeerStore>(dir.path() + QStringLiteral("/data"), syncKey, data, true,
                                                    time, log.get());
            // QByteArray copies on write, so clearing this one leaves any copy held by the store
            // intact.
            data.privateKey.fill('\0');
        }
        return store_;
    }

    std::shared_ptr<LanExport> settingsExport() {
        if (!export_) {
            LanExportOptions options;
            options.settings = settings;
            options.credentials = credentials;
            // Evaluated at each request for the key, so a test can flip keyAvailable while the
            // server runs and have the key vanish or return.
            options.syncKey = [this]() -> std::optional<QByteArray> {
                if (!keyAvailable.load())
                    return std::nullopt;
                // Built from pointer and size, this is a deep copy: a receiver that overwrites its
                // key doesn't change syncKey.
                return QByteArray(syncKey.constData(), syncKey.size());
            };
            options.platform = QStringLiteral("linux");
            options.homeDirectory = dir.path();
            options.appVersion = QStringLiteral("1.0.0");
            options.deviceName = QStringLiteral("Serwer");
            options.peers = store();
            options.timeouts = timeouts;
            options.time = time;
            options.log = log.get();
            // May run on a server thread, so tests should hold servedMutex too when they read
            // servedEvents.
            options.served = [this](const LanServedEventArgs& served) {
                std::lock_guard lock(servedMutex);
                servedEvents.append(served);
            };
            export_ = std::make_shared<LanExport>(options);
        }
        return export_;
    }

    std::shared_ptr<const LanServerContext> context() {
        auto context = std::make_shared<LanServerContext>();
        context->identity = own;
        context->peers = store();
        // Looks up pairingMode at each call rather than once, so a window set after the context
        // was built is still found; until then the result is null.
        context->pairing = [this] { return std::shared_ptr<ILanPairingMode>(pairingMode); };
        context->settingsExport = settingsExport();
        context->network = network;
        context->timeouts = timeouts;
        context->time = time;
        context->log = log.get();
        return context;
    }

    // Port 0 lets the system choose a free port, which keeps parallel test runs from colliding;
    // connectClient() asks the server for the real number.
    void startServer() { server = LanServer::start(LanAddress::loopback(), {0}, context()); }

    // Needs a started server. The client has its own 10 second limits and the system clock, so
    // shortened timeouts or a manual clock affect the server's side and not this one.
    std::unique_ptr<LanConnection> connectClient(const std::shared_ptr<DeviceIdentity>& identity) {
        return LanConnection::connect(LanEndpoint{LanAddress::loopback(), std::uint16_t(server->port())},
                                      identity, LanTls::anyPeer, true, LanTimeouts::seconds(10),
                                      LanTimeouts::seconds(10), {}, &SystemTimeProvider::instance());
    }

    static QString greetingOf(LanConnection& connection) {
        const auto frame = connection.receive(LanMessage::maxBytes, LanTimeouts::seconds(10), {});
        return frame ? describe(*frame) : QStringLiteral("end");
    }

    // Connects, reads the greeting, sends frames (unless refused) and reads everything
    // until the server closes.
    Exchange talk(const std::shared_ptr<DeviceIdentity>& identity, const QList<QByteArray>& frames) {
        Exchange result;
        std::unique_ptr<LanConnection> connection;
        try {
            connection = connectClient(identity);
        } catch (const LanSyncException& error) {
            result.greeting = QStringLiteral("failed ") + LanErrors::name(error.error());
            return result;
        }
        try {
            result.greeting = greetingOf(*connection);
            // After a refusal nothing is sent, but the loop below still reads to the end, so
            // closedInOrder is meaningful for refused clients too.
            if (!result.greeting.startsWith(QLatin1String("error"))) {
                for (const QByteArray& frame : frames)
                    connection->send(frame, LanTimeouts::seconds(10), {});
            }
            // An empty result means the server ended the conversation and leads to closedInOrder =
            // true. A failure or timeout throws instead, which skips that line but keeps the
            // greeting and frames gathered so far. The limit is 16 MiB, since a frame here may be
            // a package and not just a message.
            while (const auto frame = connection->receive(0x1000000, LanTimeouts::seconds(30), {})) {
                result.frames.append(*frame);
                result.answers.append(describe(*frame));
            }
            result.closedInOrder = true;
        } catch (const LanSyncException&) {
        }
        connection->close(LanTimeouts::seconds(2));
        return result;
    }

    // The messages of the log, without their time stamps and category.
    QStringList logLines() const {
        QFile file(log->path());
        QStringList lines;
        // A missing file counts as an empty log, which is what makes clearLog() work by removing
        // it.
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The marker is 6 characters long, so "x [lan] closed" has it at 2 and yields the text
            // from 8, "closed". Lines without it, including the empty piece after the last
            // newline, are dropped.
            const qsizetype at = line.indexOf("[lan] ");
            if (at >= 0)
                lines.append(QString::fromUtf8(line.mid(at + 6)));
        }
        return lines;
    }
    void clearLog() { QFile::remove(log->path()); }

    // Polls up to 1000 times at 10 ms, about 10 seconds, as connections open and close on the
    // server's own schedule. A failed ASSERT_EQ returns from this helper but not from the calling
    // test, which goes on.
    void waitForConnections(int count) {
        for (int i = 0; i < 1000 && server->openConnections() != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(server->openConnections(), count);
    }

    // The clock of tests that set time to it; declared first, so it outlives the server.
    ManualTimeProvider clock;
    QTemporaryDir dir;
    std::shared_ptr<DeviceIdentity> own;
    std::shared_ptr<DeviceIdentity> paired;
    std::shared_ptr<DeviceIdentity> stranger;
    std::unique_ptr<TransferLog> log;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<MemoryCredentialStore> credentials;
    QByteArray syncKey;
    std::atomic<bool> keyAvailable{true};
    QList<LanPeer> peers;
    bool serving = true;
    std::shared_ptr<FakePairingMode> pairingMode;
    std::shared_ptr<LoopbackLanNetwork> network = std::make_shared<LoopbackLanNetwork>();
    LanTimeouts timeouts;
    // Not owned. Point it at clock before the store, export or context is built, because each
    // takes the pointer at that moment.
    ITimeProvider* time = &SystemTimeProvider::instance();
    std::unique_ptr<LanServer> server;
    std::mutex servedMutex;
    QList<LanServedEventArgs> servedEvents;

private:
    std::shared_ptr<LanPeerStore> store_;
    std::shared_ptr<LanExport> export_;
};

} // namespace qb::test::lan
