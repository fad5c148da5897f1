#include "network/lan/LanService.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/configuration/FileLock.h"
#include "core/configuration/SettingsStore.h"
#include "core/logging/TransferLog.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/ILanPairingMode.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFileSystem.h"
#include "core/filesystems/FileSystemException.h"
#include "network/lan/LanPairingFile.h"
#include "network/lan/LanPeerStore.h"
#include "support/LoopbackLanNetwork.h"
#include "support/ManualTimeProvider.h"
#include "support/PeerProcesses.h"
#include "LanPairingTestData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace qb::test::lan {
namespace {

// A listening TCP socket on 127.0.0.1:port while it lives; ok() tells whether the port
// could be taken.
class PortHolder {
public:
    explicit PortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // bind() fails while another socket listens on the port, and listen() is then skipped. The
        // outcome is kept in ok_ instead of being thrown, because a taken port is an expected
        // answer for portFree().
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
    }
    ~PortHolder() { close(); }
    bool ok() const { return ok_; }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        // Makes a second call do nothing, as when a test closes the holder early and the
        // destructor runs later. Without it the same descriptor number, perhaps reused by then,
        // would be closed again.
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// Finds out by taking the port for a moment; the temporary closes it before the function returns.
// On a port the service listens on the answer is false, which is how the tests see that it is
// serving.
bool portFree(int port) {
    return PortHolder(port).ok();
}

// A service over a folder of its own on 127.0.0.1, on the manual clock, with a log file
// the tests read back.
class LanServiceTest : public ::testing::Test {
protected:
    LanServiceTest() {
        // The log comes first because the settings store is given a pointer to it.
        log = std::make_unique<TransferLog>(dir.path() + QStringLiteral("/logs/transfers.log"));
        settings = std::make_shared<SettingsStore>(dir.path() + QStringLiteral("/config"), log.get());
        credentials = std::make_shared<MemoryCredentialStore>();
        network = std::make_shared<LoopbackLanNetwork>();
        port = peer::freePort();
    }

    // Each call returns a new copy over the same folder, keychain, port and clock. Two services
    // built from it therefore compete for one lock, like two processes of the program. Log and
    // clock are plain pointers into the fixture, so a service must not outlive it.
    LanServiceOptions options() {
        LanServiceOptions o;
        o.store = settings;
        o.credentials = credentials;
        o.appVersion = QStringLiteral("1.4.2");
        o.dataDirectory = dataDirectory();
        o.deviceName = QStringLiteral("Desk");
        o.platform = QStringLiteral("linux");
        o.homeDirectory = dir.path();
        o.bindAddress = LanAddress::loopback();
        // A single candidate port, so occupying it is enough to make every port busy.
        o.tcpPorts = {port};
        o.discoveryPort = 0;
        o.network = network;
        o.time = &time;
        o.log = log.get();
        o.fileRoots = [] { return QList<LanFileRoot>(); };
        return o;
    }

    QString dataDirectory() const { return dir.path() + QStringLiteral("/data"); }
    QString pairingFile() const { return LanPeerStore::pathIn(dataDirectory()); }
    QString lockFile() const { return dataDirectory() + QStringLiteral("/.sync-lan.lock"); }

    // A pairing file sealed with the keychain's sync key, listing peers computers.
    void writePairingFile(int peers, bool serving = true) {
        // The key is created in the same keychain that options() gives the service, otherwise the
        // service could not open the file. The identity is a real one, so the file passes all the
        // checks of a start.
        const QByteArray key = SyncSecrets::getOrCreateFingerprintKey(credentials.get(), {});
        auto identity = DeviceIdentity::create(&time);
        LanPairingData data;
        data.created = time.utcNow();
        data.serving = serving;
        data.certificateDer = identity->certificate();
        data.privateKey = identity->exportPrivateKey();
        for (int i = 0; i < peers; ++i)
            data.peers.append(pairedPeer(i, QStringLiteral("Computer %1").arg(i)));
        writeFile(LanPairingFile::seal(data, key));
    }

    // Creates the data folder when needed, and the file is closed on return, so a service started
    // next reads all the bytes. The ASSERT leaves only this helper, not the test that called it.
    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(dataDirectory());
        QFile file(pairingFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // An absent log reads as empty text, so a test can check that nothing was logged without a
    // file having to exist.
    QString logText() const {
        QFile file(dir.path() + QStringLiteral("/logs/transfers.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Lines whose whole message is line.
    int logCount(const QString& line) const {
        // The "] " before and the line break after tie the match to a whole message. With "last
        // pairing removed, service stopped" and "service stopped" both logged, a count of "service
        // stopped" is 1, because in the first line those words follow a comma, not "] ".
        return int(logText().count(QStringLiteral("] ") + line + QLatin1Char('\n')));
    }

    // Two services on 127.0.0.1 that list each other: "sharing" over this folder, sharing
    // sharedRoot (when given) with file sharing on, and "other" over a folder of its own.
    struct PairedServices {
        // Members are destroyed in reverse order, so other goes before sharing, the computer it
        // talks to.
        std::unique_ptr<LanService> sharing;
        std::unique_ptr<LanService> other;
    };
    // Writes a pairing file for each side before either service starts, since startIfPaired()
    // reads it. The result has no "other" when something failed; callers must check that before
    // using it.
    PairedServices startPaired(const std::optional<QString>& sharedRoot) {
        PairedServices services;
        const int otherPort = peer::freePort();
        auto otherCredentials = std::make_shared<MemoryCredentialStore>();
        const QString otherData = dir.path() + QStringLiteral("/other");
        auto ownIdentity = DeviceIdentity::create(&time);
        auto otherIdentity = DeviceIdentity::create(&time);
        const QByteArray discoveryKey(32, '\x42');

        // Writes the file of self, with other as its only computer. otherServicePort is where
        // other will listen, not a port of self. The file is sealed with the key from self's
        // keychain, so only a service using that keychain can open it.
        auto write = [&](ICredentialStore* keychain, const QString& folder, DeviceIdentity& self,
                         DeviceIdentity& other, int otherServicePort) {
            LanPairingData data;
            data.created = time.utcNow();
            data.certificateDer = self.certificate();
            data.privateKey = self.exportPrivateKey();
            LanPeer peer;
            peer.keyBytes = other.fingerprint();
            peer.name = QStringLiteral("Other");
            peer.platform = QStringLiteral("linux");
            peer.pairedAt = time.utcNow();
            peer.discoveryKey = discoveryKey;
            peer.address = QStringLiteral("127.0.0.1");
            peer.port = otherServicePort;
            data.peers.append(peer);
            QDir().mkpath(folder);
            QFile file(LanPeerStore::pathIn(folder));
            if (file.open(QIODevice::WriteOnly))
                file.write(LanPairingFile::seal(data, SyncSecrets::getOrCreateFingerprintKey(keychain, {})));
        };
        // The two calls mirror each other: the sharing side is told otherPort, and the other side
        // is told port, on which the sharing side listens.
        write(credentials.get(), dataDirectory(), *ownIdentity, *otherIdentity, otherPort);
        write(otherCredentials.get(), otherData, *otherIdentity, *ownIdentity, port);

        LanServiceOptions sharingOptions = options();
        if (sharedRoot) {
            // The path is copied into the function, because the service may ask for its roots long
            // after this call and its argument are gone.
            sharingOptions.fileRoots = [path = *sharedRoot] {
                return QList<LanFileRoot>{LanFileRoot{QStringLiteral("share"), QStringLiteral("Share"), path}};
            };
        }
        services.sharing = std::make_unique<LanService>(sharingOptions);
        if (sharedRoot)
            services.sharing->setFileSharing(true);
        services.sharing->startIfPaired();
        EXPECT_EQ(services.sharing->status().state, LanServiceState::Running);

        // The second service needs its own keychain, data folder, port and settings. With the same
        // data folder it would be refused as NotOwner, and with the same settings a change to file
        // sharing on one side would be written for both. Clock, network and log stay shared.
        LanServiceOptions otherOptions = options();
        otherOptions.credentials = otherCredentials;
        otherOptions.dataDirectory = otherData;
        otherOptions.tcpPorts = {otherPort};
        otherOptions.store =
            std::make_shared<SettingsStore>(dir.path() + QStringLiteral("/other-config"), log.get());
        services.other = std::make_unique<LanService>(otherOptions);
        services.other->startIfPaired();
        EXPECT_EQ(services.other->peers().size(), 1);
        // ASSERT cannot be used in a function that returns a value, so a failed start is passed on
        // as an empty pointer, which the caller's own ASSERT catches.
        if (services.sharing->status().state != LanServiceState::Running || services.other->peers().size() != 1)
            services.other.reset();
        return services;
    }

    QTemporaryDir dir;
    // Declared before settings and so destroyed after it, as the store holds a pointer to this
    // log. The folder above goes last of all.
    std::unique_ptr<TransferLog> log;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<MemoryCredentialStore> credentials;
    std::shared_ptr<LoopbackLanNetwork> network;
    ManualTimeProvider time;
    int port = 0;
};

// Every case starts from valid options and spoils them in one way, with one exception that shows
// the order of the checks. The constructor must throw, and the parameter named in the exception
// tells which check caught it.
TEST_F(LanServiceTest, OptionsAreCheckedInOrder) {
    struct Case {
        std::function<void(LanServiceOptions&)> change;
        QString param;
        QString message; // empty: only the parameter is checked
    };
    const QString tcp = QStringLiteral("Potrzebny jest co najmniej jeden port TCP z zakresu 0–65535.");
    const Case cases[] = {
        {[](LanServiceOptions& o) { o.store.reset(); }, QStringLiteral("options.Store"), {}},
        {[](LanServiceOptions& o) { o.credentials.reset(); }, QStringLiteral("options.Credentials"), {}},
        {[](LanServiceOptions& o) { o.appVersion.clear(); }, QStringLiteral("options.AppVersion"), {}},
        {[](LanServiceOptions& o) { o.dataDirectory.clear(); }, QStringLiteral("options.DataDirectory"), {}},
        {[](LanServiceOptions& o) { o.bindAddress.reset(); }, QStringLiteral("options.BindAddress"), {}},
        {[](LanServiceOptions& o) { o.network.reset(); }, QStringLiteral("options.Network"), {}},
        {[](LanServiceOptions& o) { o.time = nullptr; }, QStringLiteral("options.Time"), {}},
        {[](LanServiceOptions& o) {
             // Both port settings are wrong here. The message about the TCP ports is expected, so
             // that check has to come before the one for the discovery port.
             o.tcpPorts.clear();
             o.discoveryPort = 70000;
         },
         QStringLiteral("options"), tcp},
        {[](LanServiceOptions& o) { o.tcpPorts = {28217, 65536}; }, QStringLiteral("options"), tcp},
        {[](LanServiceOptions& o) { o.discoveryPort = -1; }, QStringLiteral("options"),
         QStringLiteral("Port wykrywania jest poza zakresem 0–65535.")},
        {[](LanServiceOptions& o) { o.platform = QStringLiteral("MacOS"); }, QStringLiteral("options"),
         QStringLiteral("Nieprawidłowa nazwa systemu: MacOS")},
        {[](LanServiceOptions& o) { o.platform = QString(17, QLatin1Char('a')); }, QStringLiteral("options"),
         QStringLiteral("Nieprawidłowa nazwa systemu: ") + QString(17, QLatin1Char('a'))},
        {[](LanServiceOptions& o) { o.platform.clear(); }, QStringLiteral("options"),
         QStringLiteral("Nieprawidłowa nazwa systemu: ")},
        {[](LanServiceOptions& o) { o.bindAddress = LanAddress::ipv6({}); }, QStringLiteral("options"),
         QStringLiteral("Usługa działa tylko przez IPv4.")},
    };
    for (const Case& c : cases) {
        LanServiceOptions o = options();
        c.change(o);
        // Reaching the line after the constructor is the failure. An exception of an unrelated
        // type is not caught here and fails the test as well.
        try {
            LanService service(o);
            ADD_FAILURE() << "accepted, expected " << c.param.toStdString();
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.paramName(), c.param);
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
    }

    LanServiceOptions mapped = options();
    std::array<std::uint8_t, 16> bytes{};
    // Ten zero bytes, two of 0xff and then the four IPv4 bytes form the IPv4-mapped address
    // ::ffff:192.168.1.5. It counts as IPv4 and is accepted, unlike the plain IPv6 address in the
    // table.
    bytes[10] = bytes[11] = 0xff;
    bytes[12] = 192, bytes[13] = 168, bytes[14] = 1, bytes[15] = 5;
    mapped.bindAddress = LanAddress::ipv6(bytes);
    EXPECT_NO_THROW(LanService{mapped});
}

TEST_F(LanServiceTest, WireVersionKeepsTheVersionsOwnCharacters) {
    // The space and both brackets are dropped and the rest closes up.
    EXPECT_EQ(LanService::wireVersion(QStringLiteral("1.4.2 (beta)")), QStringLiteral("1.4.2beta"));
    // Nothing usable remains, and "0" stands in so that the result is not empty.
    EXPECT_EQ(LanService::wireVersion(QStringLiteral(" ( ) ")), QStringLiteral("0"));
    EXPECT_EQ(LanService::wireVersion(QStringLiteral("2.0.0-rc.1+build.7")), QStringLiteral("2.0.0-rc.1+build.7"));
    EXPECT_EQ(LanService::wireVersion(QString(40, QLatin1Char('7'))), QString(32, QLatin1Char('7')));
    // Only ASCII letters survive: of the last word just the "w" is kept. The line above shows the
    // limit of 32 characters.
    EXPECT_EQ(LanService::wireVersion(QStringLiteral("1.0 żółw")), QStringLiteral("1.0w"));
}

TEST_F(LanServiceTest, WithoutAPairingFileTheStartOnlyChecksAndKeepsRetrying) {
    LanService service(options());
    service.startIfPaired();
    const LanServiceStatus status = service.status();
    EXPECT_EQ(status.state, LanServiceState::Off);
    EXPECT_EQ(status.problem, LanProblem::None);
    EXPECT_TRUE(service.peers().isEmpty());
    // A start that finds no pairing file is normal for most users' computers, so it must leave no
    // line about the service in the log.
    EXPECT_FALSE(logText().contains(QStringLiteral("service")));
    // The lock was let go: another holder gets it.
    EXPECT_TRUE(FileLock::tryAcquire(lockFile()).has_value());
    // The timer stays pending after the start has returned. It lets the service notice a pairing
    // file that another process writes later.
    EXPECT_EQ(time.pendingTimers(), 1) << "the retry timer";

    // Once a pairing file appears, the next tick starts the service.
    writePairingFile(2);
    // Moving the clock fires the retry, but the start may complete on another thread. The loop
    // therefore waits in real time, 500 rounds of 10 ms, so up to 5 seconds.
    time.advance(LanTimeouts{}.notOwnerRetry);
    for (int i = 0; i < 500 && service.status().state != LanServiceState::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service.status().state, LanServiceState::Running);
    EXPECT_EQ(service.peers().size(), 2);
    EXPECT_EQ(logCount(QStringLiteral("service started (2 paired, serving on, listening on port %1)").arg(port)), 1)
        << logText().toStdString();
}

TEST_F(LanServiceTest, AnotherOwnerIsRetriedEveryThirtySeconds) {
    writePairingFile(1);
    // The test plays the other process by holding the lock itself. This works because the lock
    // also keeps out a second holder within one process.
    std::optional<FileLock::Handle> other = FileLock::tryAcquire(lockFile());
    ASSERT_TRUE(other);
    LanService service(options());
    // Atomic because a change handler may be called from another thread, for example after a
    // retry.
    std::atomic<int> changes{0};
    service.connectChanged([&] { changes.fetch_add(1); });
    service.startIfPaired();
    EXPECT_EQ(service.status().problem, LanProblem::NotOwner);
    EXPECT_EQ(service.status().state, LanServiceState::Off);
    EXPECT_EQ(changes.load(), 1);
    EXPECT_EQ(logCount(QStringLiteral("service is run by another QuillBarrow process")), 1);
    EXPECT_THROW(service.enterPairingMode(), LanSyncException);
    try {
        service.setServing(false);
        ADD_FAILURE() << "serving changed while blocked";
    } catch (const LanSyncException& e) {
        EXPECT_EQ(e.error(), LanError::NotOwner);
    }

    // Gives up the lock, as the other process ending would. Nothing happens until the clock
    // reaches the next retry.
    other.reset();
    time.advance(LanTimeouts{}.notOwnerRetry);
    for (int i = 0; i < 500 && service.status().state != LanServiceState::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service.status().state, LanServiceState::Running);
    EXPECT_EQ(service.status().problem, LanProblem::None);
    EXPECT_FALSE(FileLock::tryAcquire(lockFile()).has_value()) << "held while running";
}

TEST_F(LanServiceTest, UnusablePairingFilesBlockAndKeepTheLock) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        LanProblem problem;
        QString line;
    };
    const Case cases[] = {
        {"newer",
         [&] {
             const QByteArray key = SyncSecrets::getOrCreateFingerprintKey(credentials.get(), {});
             QByteArray newer = LanPairingFile::seal(pairingData(1), key);
             // Marks the file as a later format and cuts off everything after 12 bytes. The start
             // has to recognise the newer version before it tries to unseal anything, otherwise
             // this would be reported as a damaged file.
             newer[7] = 2;
             newer.truncate(12);
             writeFile(newer);
         },
         LanProblem::NewerFile, QStringLiteral("problem: pairing file written by a newer version")},
        {"damaged",
         [&] {
             // The key is created although the bytes are junk. Without it the start would report
             // the missing key, and the unreadable file would go untested.
             SyncSecrets::getOrCreateFingerprintKey(credentials.get(), {});
             writeFile(QByteArray(200, 'x'));
         },
         LanProblem::Broken, QStringLiteral("problem: pairing file unreadable")},
        {"no key", [&] { writeFile(LanPairingFile::seal(pairingData(1), syncKey())); }, LanProblem::Broken,
         QStringLiteral("problem: pairing file present but the sync key is missing")},
        {"bad identity",
         [&] {
             // Sealed with the right key, so the file opens and the start gets as far as the
             // identity inside it, which is what fails here.
             const QByteArray key = SyncSecrets::getOrCreateFingerprintKey(credentials.get(), {});
             writeFile(LanPairingFile::seal(pairingData(1), key));
         },
         LanProblem::Broken, QStringLiteral("problem: identity in the pairing file is unusable")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new keychain for each case, set before prepare() and options() use it. The "no key"
        // case depends on this: a key left over from an earlier case would change the problem it
        // meets.
        credentials = std::make_shared<MemoryCredentialStore>();
        QFile::remove(pairingFile());
        c.prepare();
        {
            LanService service(options());
            service.startIfPaired();
            EXPECT_EQ(service.status().problem, c.problem);
            EXPECT_EQ(service.status().state, LanServiceState::Off);
            EXPECT_EQ(logCount(c.line), 1) << logText().toStdString();
            // Has to be checked before the second service exists, because one that is refused as
            // NotOwner sets a retry timer of its own on the same clock.
            EXPECT_EQ(time.pendingTimers(), 0) << "no retry while blocked";

            // A second process finds the lock held.
            LanService second(options());
            second.startIfPaired();
            // The blocked service keeps the lock, so the newcomer reports the owner and never gets
            // to judge the file itself.
            EXPECT_EQ(second.status().problem, LanProblem::NotOwner);

            // Retry changes nothing; removing the pairings is the way out.
            service.retry();
            EXPECT_EQ(service.status().problem, c.problem);
            try {
                service.enterPairingMode();
                ADD_FAILURE() << "pairing opened";
            } catch (const LanSyncException& e) {
                // The refusal names the reason: a newer file keeps an error of its own, and the
                // three other cases share Broken.
                EXPECT_EQ(e.error(), c.problem == LanProblem::NewerFile ? LanError::NewerFile : LanError::Broken);
            }
            EXPECT_TRUE(QFile::exists(pairingFile()));
            // Works in every blocked state, even when the file cannot be read, since it only has
            // to delete it.
            service.removeAll();
            EXPECT_FALSE(QFile::exists(pairingFile()));
            EXPECT_EQ(service.status().problem, LanProblem::None);
            EXPECT_EQ(logCount(QStringLiteral("pairing file removed")), 1);
            // The second service is still alive here, but its retry waits for the clock, which
            // nobody moves, so it cannot take the lock first.
            EXPECT_TRUE(FileLock::tryAcquire(lockFile()).has_value());
        }
        // Every case expects its lines exactly once, so the next one must start with an empty log.
        QFile::remove(dir.path() + QStringLiteral("/logs/transfers.log"));
    }
}

TEST_F(LanServiceTest, RemoveAllRefusesWhileAnotherProcessOwnsTheService) {
    writePairingFile(1);
    std::optional<FileLock::Handle> other = FileLock::tryAcquire(lockFile());
    // The service is deliberately not started. removeAll() has to find out by itself that the lock
    // is taken, and must do so before it touches the file.
    LanService service(options());
    try {
        service.removeAll();
        ADD_FAILURE() << "removed";
    } catch (const LanSyncException& e) {
        EXPECT_EQ(e.error(), LanError::NotOwner);
    }
    EXPECT_TRUE(QFile::exists(pairingFile()));
    EXPECT_EQ(service.status().problem, LanProblem::NotOwner);
}

TEST_F(LanServiceTest, BusyPortsLeaveTheServiceRunningWithoutServing) {
    writePairingFile(1);
    // Takes the service's only port before the start, which leaves it nothing to listen on.
    PortHolder taken(port);
    ASSERT_TRUE(taken.ok());
    LanService service(options());
    service.startIfPaired();
    LanServiceStatus status = service.status();
    EXPECT_EQ(status.state, LanServiceState::Running);
    EXPECT_EQ(status.problem, LanProblem::PortsBusy);
    EXPECT_EQ(status.busyPorts, QList<int>{port});
    EXPECT_EQ(logCount(QStringLiteral("problem: service ports are busy (all ports taken)")), 1) << logText().toStdString();
    EXPECT_EQ(logCount(QStringLiteral("service started (1 paired, serving on, not listening)")), 1);

    // Serving switched off with file sharing off clears the problem; on again, once the
    // port is free, serves.
    service.setServing(false);
    // With neither settings nor files to serve, no port is needed, so the busy one is no longer a
    // problem.
    EXPECT_EQ(service.status().problem, LanProblem::None);
    EXPECT_FALSE(service.status().serving);
    taken.close();
    // Switching serving on tries the ports again, so no restart is needed once the port is free.
    service.setServing(true);
    status = service.status();
    EXPECT_EQ(status.problem, LanProblem::None);
    EXPECT_TRUE(status.serving);
    EXPECT_FALSE(portFree(port)) << "the service listens";
}

TEST_F(LanServiceTest, ServingAndRemovalChangeTheStoreAndStopWithTheLastComputer) {
    writePairingFile(2);
    LanService service(options());
    service.startIfPaired();
    ASSERT_EQ(service.status().state, LanServiceState::Running);
    // A copy taken before the removals. Its keys are used further down, when the service no longer
    // lists these computers.
    const QList<LanPeerInfo> before = service.peers();
    ASSERT_EQ(before.size(), 2);

    service.setSharePasswords(before[0].key, true);
    EXPECT_TRUE(service.peers()[0].sharePasswords);
    // Log lines carry the first eight characters of a key, enough to tell computers apart.
    EXPECT_EQ(logCount(QStringLiteral("password sharing for %1: on").arg(before[0].key.left(8))), 1);

    service.removePeer(before[0].key);
    EXPECT_EQ(service.peers().size(), 1);
    EXPECT_EQ(before.size(), 2) << "a list handed out does not change";
    EXPECT_EQ(service.status().state, LanServiceState::Running);

    // The last removal does more than the one before it: the service stops, the pairing file is
    // deleted and the lock is released. Removing the first of two leaves it Running.
    service.removePeer(before[1].key);
    EXPECT_EQ(service.status().state, LanServiceState::Off);
    EXPECT_TRUE(service.peers().isEmpty());
    EXPECT_FALSE(QFile::exists(pairingFile()));
    EXPECT_EQ(logCount(QStringLiteral("last pairing removed, service stopped")), 1);
    EXPECT_EQ(logCount(QStringLiteral("service stopped")), 1);
    EXPECT_TRUE(FileLock::tryAcquire(lockFile()).has_value());

    // After the stop there is no computer to change, so a key that was valid a moment ago is
    // answered with NotPaired.
    try {
        service.setSharePasswords(before[0].key, false);
        ADD_FAILURE() << "changed while stopped";
    } catch (const LanSyncException& e) {
        EXPECT_EQ(e.error(), LanError::NotPaired);
    }
    // Without pairings the choice is remembered for the next identity.
    service.setServing(false);
    EXPECT_FALSE(service.status().serving);
    EXPECT_EQ(logCount(QStringLiteral("serving (no pairings yet): off")), 1);
}

TEST_F(LanServiceTest, FileSharingIsWrittenToTheSettingsAndKeepsServing) {
    // Two switches decide whether the service listens: serving, kept in the pairing file, and file
    // sharing, kept in the settings. Serving is off throughout this test, so the port follows file
    // sharing alone: free, taken, then free again.
    writePairingFile(1, /*serving=*/false);
    LanService service(options());
    service.startIfPaired();
    ASSERT_EQ(service.status().state, LanServiceState::Running);
    EXPECT_FALSE(service.status().serving);
    EXPECT_TRUE(portFree(port)) << "nothing to serve";
    service.setFileSharing(true);
    // Loaded back through the store rather than asked of the service, to show that the choice was
    // really saved.
    EXPECT_TRUE(settings->load().sync.shareFiles);
    EXPECT_FALSE(portFree(port)) << "files are served";
    service.setFileSharing(false);
    EXPECT_FALSE(settings->load().sync.shareFiles);
    EXPECT_TRUE(portFree(port));
}

TEST_F(LanServiceTest, APairingWindowWithoutPairingsRunsOnAFreshIdentityAndLeavesNothing) {
    LanService service(options());
    std::shared_ptr<ILanPairingMode> window = service.enterPairingMode();
    ASSERT_TRUE(window);
    EXPECT_EQ(service.status().state, LanServiceState::Pairing);
    EXPECT_EQ(logCount(QStringLiteral("service started (new identity in memory, serving on, listening on port %1)")
                           .arg(port)),
              1)
        << logText().toStdString();
    EXPECT_EQ(logCount(QStringLiteral("pairing window opened (port %1)").arg(port)), 1);
    EXPECT_FALSE(portFree(port));
    try {
        // One window at a time: the second call is refused and the first window stays open.
        service.enterPairingMode();
        ADD_FAILURE() << "a second window opened";
    } catch (const LanSyncException& e) {
        EXPECT_EQ(e.error(), LanError::PairingAlreadyOpen);
    }

    // The wait covers the window's own closing. The service may discard the identity and stop
    // slightly later, so the state is polled afterwards.
    window->dispose()->wait({});
    for (int i = 0; i < 500 && service.status().state != LanServiceState::Off; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service.status().state, LanServiceState::Off);
    EXPECT_EQ(service.status().problem, LanProblem::None);
    EXPECT_EQ(logCount(QStringLiteral("pairing window closed without pairings, identity discarded")), 1);
    // The identity was only in memory. With no pairing made, the computer ends as it began: no
    // file, a free port and a free lock.
    EXPECT_FALSE(QFile::exists(pairingFile()));
    EXPECT_TRUE(portFree(port));
    EXPECT_TRUE(FileLock::tryAcquire(lockFile()).has_value());
}

TEST_F(LanServiceTest, APairingWindowNeedsAPort) {
    // Unlike a start with pairings, which runs on without a port, a window that nobody could reach
    // is refused. The service goes back to Off but keeps PortsBusy and the port list in its
    // status, so that the reason can be shown.
    PortHolder taken(port);
    ASSERT_TRUE(taken.ok());
    LanService service(options());
    try {
        service.enterPairingMode();
        ADD_FAILURE() << "opened without a port";
    } catch (const LanSyncException& e) {
        EXPECT_EQ(e.error(), LanError::PortsBusy);
    }
    const LanServiceStatus status = service.status();
    EXPECT_EQ(status.state, LanServiceState::Off);
    EXPECT_EQ(status.problem, LanProblem::PortsBusy);
    EXPECT_EQ(status.busyPorts, QList<int>{port});
    EXPECT_TRUE(FileLock::tryAcquire(lockFile()).has_value()) << "the fresh identity was discarded";

    // The problem does not stand in the way of another attempt.
    taken.close();
    std::shared_ptr<ILanPairingMode> window = service.enterPairingMode();
    EXPECT_EQ(service.status().problem, LanProblem::None);
    EXPECT_EQ(service.status().state, LanServiceState::Pairing);
}

TEST_F(LanServiceTest, StoppingWithAnOpenWindowClosesItWithoutTheLeaveStep) {
    writePairingFile(1);
    auto service = std::make_unique<LanService>(options());
    std::shared_ptr<ILanPairingMode> window = service->enterPairingMode();
    EXPECT_EQ(service->status().state, LanServiceState::Pairing);
    // The service is disposed of while the test still holds the window, so the service itself has
    // to close it. The window object stays valid and reports that it is closed.
    service->dispose();
    EXPECT_TRUE(window->isClosed());
    EXPECT_EQ(service->status().state, LanServiceState::Off);
    EXPECT_TRUE(QFile::exists(pairingFile()));
    // Closing a window that is already closed must return rather than wait for a service that has
    // stopped. It must not log a discarded identity either, because the pairings are still on
    // disk.
    window->dispose()->wait({});
    EXPECT_EQ(logCount(QStringLiteral("pairing window closed without pairings, identity discarded")), 0);
}

// Two computers in one process, paired with each other on 127.0.0.1: the second lists and
// reads the first one's shared folder through the service, until sharing is switched off.
TEST_F(LanServiceTest, APairedComputersFilesAreReachedThroughTheService) {
    // Declared before the services, so the folder is deleted after they have stopped sharing it.
    QTemporaryDir shared;
    {
        // The inner block closes the file, which writes out its 12 bytes before the services start
        // and the size is compared.
        QFile file(shared.path() + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("twelve bytes");
    }
    PairedServices services = startPaired(shared.path());
    ASSERT_TRUE(services.other);
    LanService& sharing = *services.sharing;
    LanService& other = *services.other;

    std::shared_ptr<LanFileSystem> files = other.createFileSystem(other.peers()[0]);
    const QList<FileEntry> roots = files->list(QStringLiteral("/"), false, {});
    ASSERT_EQ(roots.size(), 1);
    // A root is listed by its display name "Share" but reached by its identifier "share", as the
    // path in the next call shows.
    EXPECT_EQ(roots[0].name, QStringLiteral("Share"));
    const QList<FileEntry> entries = files->list(QStringLiteral("/share"), false, {});
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("notes.txt"));
    EXPECT_EQ(entries[0].size, 12);

    // The file system object opened earlier is kept on purpose: switching sharing off must also
    // end access for computers that are already connected.
    sharing.setFileSharing(false);
    try {
        files->list(QStringLiteral("/share"), false, {});
        ADD_FAILURE() << "listed with sharing off";
    } catch (const FileSystemException&) {
    }

    // A file system that outlives the service it came from reaches nothing.
    other.dispose();
    // Either exception is accepted, since the refusal may come from the file system or from the
    // stopped service. What matters is that the call fails and does not hang or list anything.
    try {
        files->list(QStringLiteral("/"), false, {});
        ADD_FAILURE() << "listed after the service stopped";
    } catch (const FileSystemException&) {
    } catch (const LanSyncException& e) {
        EXPECT_EQ(e.error(), LanError::NotPaired);
    }
}

TEST_F(LanServiceTest, HandlersThatThrowAreLoggedAndTheOperationCompletes) {
    writePairingFile(1);
    LanService service(options());
    // An exception from a handler must not escape through startIfPaired() or leave the service
    // half started.
    service.connectChanged([] { throw InvalidOperationException(QStringLiteral("boom")); });
    EXPECT_NO_THROW(service.startIfPaired());
    EXPECT_EQ(service.status().state, LanServiceState::Running);
    // The log names the type of the exception and leaves out its text, "boom".
    EXPECT_EQ(logCount(QStringLiteral("change handler failed (InvalidOperationException)")), 1);
}

TEST_F(LanServiceTest, DisposalStopsOnceAndRefusesLaterOperations) {
    writePairingFile(1);
    auto service = std::make_unique<LanService>(options());
    service->startIfPaired();
    ASSERT_EQ(service->status().state, LanServiceState::Running);
    service->dispose();
    // The second call finds nothing left to stop, so "service stopped" is logged once. Reading the
    // status still works after disposal, while operations that would change something throw.
    service->dispose();
    EXPECT_EQ(service->status().state, LanServiceState::Off);
    EXPECT_EQ(logCount(QStringLiteral("service stopped")), 1);
    EXPECT_THROW(service->setServing(true), ObjectDisposedException);
    EXPECT_TRUE(FileLock::tryAcquire(lockFile()).has_value());
    // The destructor stops the service too. After an explicit dispose() it must not do so again,
    // so the count stays at 1.
    service.reset();
    EXPECT_EQ(logCount(QStringLiteral("service stopped")), 1);
}

TEST_F(LanServiceTest, PullsFromAPairedComputerOnePullAtATimeAndEndsThePullWhenItStops) {
    // Without a shared folder: a pull takes settings and does not depend on file sharing.
    PairedServices services = startPaired(std::nullopt);
    ASSERT_TRUE(services.other);
    LanService& other = *services.other;
    const QString key = other.peers()[0].key;
    EXPECT_THROW(other.fetch(QString(), {SyncCategory::Theme}, {}, {}), ArgumentNullException);
    // Turns the outcome of a pull into a value: the error when it was refused or broken off, empty
    // when it completed. Other exceptions pass through and fail the test.
    const auto errorOf = [&](const QString& peerKey, const std::function<void(LanFetchStage)>& progress) {
        try {
            other.fetch(peerKey, {SyncCategory::Theme}, progress, {});
        } catch (const LanSyncException& error) {
            return std::optional<LanError>(error.error());
        }
        return std::optional<LanError>();
    };
    EXPECT_EQ(errorOf(QString(64, u'0'), {}), LanError::NotPaired);

    // A second pull while one runs is refused at once; the first goes on.
    std::optional<LanError> second;
    // The progress function is called while the pull is running, so a call to fetch() from inside
    // it is certain to overlap with the first one.
    const LanFetchResult result = other.fetch(
        key, {SyncCategory::Theme},
        [&](LanFetchStage stage) {
            // Tried at one stage only. The inner call gets no progress function, so it cannot
            // start a third pull.
            if (stage == LanFetchStage::Connecting)
                second = errorOf(key, {});
        },
        {});
    EXPECT_EQ(second, LanError::AlreadyRunning);
    // The package carries the name the sending service gives itself, taken from options(), not the
    // "Other" under which it is listed here.
    EXPECT_EQ(result.package.deviceName, QStringLiteral("Desk"));
    EXPECT_EQ(result.package.categories, QStringList{QStringLiteral("theme")});
    // The clock is never advanced in this test, so the stored time matches exactly.
    EXPECT_EQ(other.peers()[0].lastSync, time.utcNow());

    // The service stopping under a pull (here: every pairing removed) interrupts it.
    std::thread remover;
    // The progress function holds the pull at its Connecting stage until the removal has taken
    // effect, so the interruption always falls in the middle of a pull.
    const std::optional<LanError> stopped = errorOf(key, [&](LanFetchStage stage) {
        if (stage != LanFetchStage::Connecting)
            return;
        // Runs on a thread of its own because this code is itself part of the pull being stopped;
        // a removal that waits for the pull to end would never return if called from here.
        remover = std::thread([&other] { other.removeAll({}); });
        for (int i = 0; i < 500 && !other.peers().isEmpty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // An empty list shows that the removal has begun. The extra 300 ms give the stop time to
        // reach this pull before it goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    // The thread was never started if the pull failed before connecting, and joining it would then
    // throw. Once started it must be joined, as destroying a running std::thread ends the whole
    // program.
    if (remover.joinable())
        remover.join();
    EXPECT_EQ(stopped, LanError::Interrupted);
    // Without a runtime and without a problem the computer is not paired any more.
    EXPECT_EQ(errorOf(key, {}), LanError::NotPaired);

    // Disposal is told apart from having no pairings: the same call that gave NotPaired above now
    // throws ObjectDisposedException.
    other.dispose();
    EXPECT_THROW(other.fetch(key, {SyncCategory::Theme}, {}, {}), ObjectDisposedException);
}

} // namespace
} // namespace qb::test::lan
