/*
 * Pulls settings from one computer to another through two real LAN services on the loopback
 * interface. The fixture gives both computers their own folders, keychain and port, and writes
 * their pairing files directly instead of going through a pairing. It then saves different
 * settings on each, starts both services and builds a window model and sync controller for the
 * laptop. A test calls synchronizeNow and checks the scripted dialogs, the laptop's stored
 * settings and the times both services noted for their peers.
 */
#include "app/controllers/SettingsSyncController.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/StartupRestore.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/SyncDialogsDouble.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/SyncImportViewModel.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanPairingFile.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanService.h"
#include "support/LanguageScope.h"
#include "support/LoopbackLanNetwork.h"
#include "support/ManualDelayScheduler.h"
#include "support/PeerProcesses.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

namespace qb {
namespace {

// Writes the sections named here, so a change in a section outside this list would not reach the
// disk through this call.
void saveAll(SettingsStore& store, const Settings& settings) {
    store.saveSections(settings,
                       {QStringLiteral("general"), QStringLiteral("panels"), QStringLiteral("connections"),
                        QStringLiteral("terminals"), QStringLiteral("favorites"), QStringLiteral("shortcuts"),
                        QStringLiteral("sync")});
}

// One computer on 127.0.0.1: a settings folder, a keychain and a LAN service of its own.
struct Computer {
    // The root must exist before the store is opened below it. The data folder is left to pair(),
    // which creates it for the pairing file.
    explicit Computer(const QString& root, const QString& name) : name(name) {
        QDir().mkpath(root);
        store = std::make_shared<SettingsStore>(root + QStringLiteral("/config"), log.get());
        data = root + QStringLiteral("/data");
        home = root + QStringLiteral("/home");
        QDir().mkpath(home);
    }
    // The network is passed in because both services have to share one object, while everything
    // else comes from this computer alone.
    LanServiceOptions options(std::shared_ptr<ILanNetwork> network) const {
        LanServiceOptions o;
        o.store = store;
        o.credentials = keychain;
        o.appVersion = QStringLiteral("1.4.2");
        o.dataDirectory = data;
        o.deviceName = name;
        o.platform = QStringLiteral("linux");
        o.homeDirectory = home;
        // Binding to loopback keeps the services off the real network, and offering a single port
        // makes them reachable at the address written in the pairing file.
        o.bindAddress = LanAddress::loopback();
        o.tcpPorts = {port};
        o.discoveryPort = 0;
        o.network = std::move(network);
        o.log = log.get();
        o.fileRoots = [] { return QList<LanFileRoot>(); };
        return o;
    }

    QString name;
    QTemporaryDir logs;
    // Declared after its folder and before the store, since the store is given a plain pointer to
    // this log.
    std::unique_ptr<TransferLog> log =
        std::make_unique<TransferLog>(logs.filePath(QStringLiteral("transfers.log")));
    std::shared_ptr<SettingsStore> store;
    std::shared_ptr<MemoryCredentialStore> keychain = std::make_shared<MemoryCredentialStore>();
    QString data;
    QString home;
    // Chosen when the computer is created, because the other one's pairing file needs the number
    // before this service starts.
    int port = test::peer::freePort();
    std::shared_ptr<LanService> service;
};

// Writes the pairing file of self listing other, as a finished pairing leaves it.
void pair(Computer& self, DeviceIdentity& selfIdentity, const Computer& other,
          DeviceIdentity& otherIdentity) {
    // The certificate and private key are this computer's own, while the peer entry carries the
    // other's fingerprint. Both calls must therefore use the same two identities, or neither side
    // would recognise the other.
    LanPairingData data;
    data.created = QDateTime::currentDateTimeUtc();
    data.certificateDer = selfIdentity.certificate();
    data.privateKey = selfIdentity.exportPrivateKey();
    LanPeer peer;
    peer.keyBytes = otherIdentity.fingerprint();
    peer.name = other.name;
    peer.platform = QStringLiteral("linux");
    peer.pairedAt = QDateTime::currentDateTimeUtc();
    // The same value goes into both files, as the two sides share this key.
    peer.discoveryKey = QByteArray(32, '\x42');
    peer.address = QStringLiteral("127.0.0.1");
    peer.port = other.port;
    data.peers.append(peer);
    QDir().mkpath(self.data);
    QFile file(LanPeerStore::pathIn(self.data));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Sealed with a key taken from this computer's keychain, which is also the keychain its
    // service is given. The service could not open the file with another one.
    file.write(LanPairingFile::seal(data, SyncSecrets::getOrCreateFingerprintKey(self.keychain.get(), {})));
}

// Two real LAN services on 127.0.0.1 that list each other, and the settings window of
// the second one, whose sync controller pulls from the first through its service.
class SettingsPullOverLoopbackTest : public ::testing::Test {
protected:
    // The order matters: the pairing files and settings are on disk before the services start, and
    // the laptop's service is up before the window attaches to it.
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root.isValid());
        auto network = std::make_shared<test::LoopbackLanNetwork>();
        auto studioIdentity = DeviceIdentity::create(LanServiceOptions::defaultTime());
        auto laptopIdentity = DeviceIdentity::create(LanServiceOptions::defaultTime());
        pair(studio, *studioIdentity, laptop, *laptopIdentity);
        pair(laptop, *laptopIdentity, studio, *studioIdentity);

        Settings theirs = studio.store->load();
        FtpConnectionInfo server;
        server.name = QStringLiteral("srv");
        server.host = QStringLiteral("srv.example");
        server.protocol = ConnectionProtocol::Sftp;
        server.port = 22;
        server.username = QStringLiteral("ann");
        theirs.connections = {server};
        // The theme and the one server differ from the laptop's defaults, which makes them visible
        // as changes after a pull.
        theirs.general.theme = QStringLiteral("dark");
        saveAll(*studio.store, theirs);

        Settings mine = laptop.store->load();
        mine.general.language = QStringLiteral("en");
        // Marks English as a language the user chose, on top of setting it.
        mine.hasExplicitLanguage = true;
        mine.panels.leftPath = laptop.home;
        mine.panels.rightPath = laptop.home;
        saveAll(*laptop.store, mine);

        studio.service = std::make_shared<LanService>(studio.options(network));
        studio.service->startIfPaired();
        // An unreadable pairing file would leave the service stopped. Failing here gives a clearer
        // result than a failed connection later.
        ASSERT_EQ(studio.service->status().state, LanServiceState::Running);
        laptop.service = std::make_shared<LanService>(laptop.options(network));
        laptop.service->startIfPaired();
        ASSERT_EQ(laptop.service->peers().size(), 1);

        window = std::make_unique<MainWindowViewModel>(laptop.store->load(), laptop.store.get(), scheduler,
                                                       std::make_shared<LocalFileSystem>(), laptop.home);
        test::runTask(window->parts().startup->restoreAsync());
        window->parts().controllers->attachTransfers(&transferDialogs, &transferDialogs);
        window->parts().remotes->attach(&connectionDialogs, laptop.keychain);
        window->parts().controllers->attachLanSync(laptop.service);
        // Nothing here deletes the controller: it is created with the window as its parent, and
        // the pointer must not be used after the window is gone.
        controller = new SettingsSyncController(window.get(), window.get());
        model = std::make_unique<SettingsViewModel>(window->settings());
    }
    void TearDown() override {
        // The window, which uses the laptop's service, is destroyed and its pool work awaited
        // before either service is disposed.
        window.reset();
        BlockingWorkPool::instance()->waitForDone();
        for (Computer* computer : {&laptop, &studio})
            if (computer->service)
                computer->service->dispose();
    }

    void synchronizeNow() {
        // The peer is read from the laptop's service at the time of the call, so the entry is
        // current. The empty last argument is a token that is never cancelled.
        test::runTask(controller->syncFromPeerAsync(*model, dialogs, laptop.service->peers()[0],
                                                    [this](const QString& text) { statuses.append(text); },
                                                    {}));
    }

    test::LanguageScope english{"en"};
    // Has to stay ahead of both computers, whose paths are built from it when they are
    // initialised.
    QTemporaryDir root;
    Computer studio{root.path() + QStringLiteral("/studio"), QStringLiteral("Studio")};
    Computer laptop{root.path() + QStringLiteral("/laptop"), QStringLiteral("Laptop")};
    std::shared_ptr<test::ManualDelayScheduler> scheduler = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs transferDialogs;
    test::NoConnectionDialogs connectionDialogs;
    test::ScriptedSyncDialogs dialogs;
    std::unique_ptr<MainWindowViewModel> window;
    SettingsSyncController* controller = nullptr;
    std::unique_ptr<SettingsViewModel> model;
    QStringList statuses;
};

} // namespace

TEST_F(SettingsPullOverLoopbackTest, SynchronizeNowFetchesThePairedComputersSettingsIntoThePreview) {
    synchronizeNow();
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), QStringLiteral("Connecting to “Studio”..."));
    // A pull that fails shows a message instead of a preview, so that text is printed. value(0)
    // gives an empty message when there is none.
    ASSERT_EQ(dialogs.previews.size(), 1) << dialogs.messages.value(0).text.toStdString();
    EXPECT_EQ(dialogs.previews[0]->titleText(), QStringLiteral("Changes from “Studio”"));
    EXPECT_TRUE(dialogs.previews[0]->notesText().contains(
        QStringLiteral("The computer “Studio” does not share server passwords with this computer.")));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Changes applied: ")));

    // Loaded afresh from the laptop's store, so the check covers what was saved and not just what
    // the window holds.
    const Settings pulled = laptop.store->load();
    EXPECT_EQ(pulled.general.theme, QStringLiteral("dark"));
    ASSERT_EQ(pulled.connections.size(), 1);
    EXPECT_EQ(pulled.connections[0].name, QStringLiteral("srv"));
    // Both ends note the exchange: the laptop when it last synchronized, the studio when it last
    // served.
    EXPECT_TRUE(laptop.service->peers()[0].lastSync.has_value());
    EXPECT_TRUE(studio.service->peers()[0].lastServed.has_value());
}

TEST_F(SettingsPullOverLoopbackTest, AComputerThatStoppedServingSaysWhereToTurnItBackOn) {
    // Still answering for its shared files, it refuses the settings by name.
    studio.service->setFileSharing(true);
    // File sharing keeps the service listening although settings are no longer served, so the
    // laptop gets a proper refusal instead of a dead connection.
    studio.service->setServing(false);
    synchronizeNow();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(
        dialogs.messages[0].text,
        QStringLiteral("The computer “Studio” is not sharing its settings right now — this was turned off in "
                       "its Settings, on the Synchronization tab."));
    EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(dialogs.previews.isEmpty());

    // Sharing nothing at all, it accepts no connection.
    dialogs.messages.clear();
    // With both kinds of sharing off the connection itself fails, which leads to a different
    // message. The first message was cleared, so the count is one again.
    studio.service->setFileSharing(false);
    synchronizeNow();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Could not connect to “Studio”.")));
    // Neither failed pull may leave anything behind, so the theme is still the default.
    EXPECT_EQ(laptop.store->load().general.theme, Settings::defaults().general.theme);
}

} // namespace qb
