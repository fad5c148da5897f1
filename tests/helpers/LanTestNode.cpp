// A headless LAN computer for the checks between network namespaces and on 127.0.0.1;
// never installed. It runs an identity and a paired-computer store from its own folder,
// the settings export over its own settings, the server and, when asked, discovery and a
// pairing window whose users' decisions are scripted (only here: the program itself has
// no way to decide for its user).
//   lan_test_node DIR [--bind ADDRESS] [--ports P,P,...] [--loopback]
//                     [--discovery PORT] [--name NAME]
//                     [--pair] [--decide accept|decline] [--codes match|differ]
// DIR holds sync.key (the settings-sync key as 64 hexadecimal digits, handed to an
// in-memory keychain), data/sync-lan.bin (the sealed pairing file) and config/ (the
// settings folder); the log goes to DIR/transfers.log. The server binds ADDRESS (0.0.0.0)
// on the protocol ports (or the ones given); --loopback counts 127.0.0.0/8 as the local
// link. Prints "port N" once it listens and "served KEY8 passwords=yes|no" per serving.
// With --discovery, discovery runs on the UDP PORT (0: a system port), answers lookups
// for the stored computers with the server's port and announces NAME (the folder's name)
// in pairing mode; it prints "discovery N" with the port it got. Commands, one a line
// on standard input:
//   lookup I       looks up stored computer I; "found ADDRESS:PORT" per answer, then
//                  "lookup done"
//   lookupself I   the same with this computer's own key and computer I's discovery key
//   pair | unpair  enters (prints "pairing") or leaves pairing mode
//   devices        "device NAME|PLATFORM|ADDRESS|PORT|paired|new" per computer heard,
//                  then "devices done"
//   warnings       "warnings N" (the flags' value)
//   stats          "stats cpu_us=N interface_reads=N on_link_checks=N": the process's
//                  CPU time, the system interface-table reads and on-link tests so far
// --pair opens the pairing window at the start (entering discovery's pairing mode when
// discovery runs); an incoming request is then answered as --decide says (accept by
// default), and every code shown is confirmed or called different as --codes says
// (match by default). Each session prints "stage NAME" for each stage it shows,
// "code DDD DDD", and at its end "paired KEY8" or "failed ERROR". Pairing commands:
//   dial ADDRESS:PORT   starts a pairing; prints "dial failed ERROR" when refused
//   dial-announced      waits up to 20 s for a computer discovery hears announcing,
//                       prints "announced ADDRESS:PORT" and dials it
//   open | close        opens a new pairing window or closes it ("pairing open|closed")
//   attempts            prints "attempts N", the failed attempts of the window
//   decide accept|decline, codes match|differ   change the scripted users from now on
// Settings pulls from stored computers (with the discovery above, or else a temporary one
// on UDP 28217 for each pull):
//   pull I         pulls every category from stored computer I; prints "pull stage NAME"
//                  per stage, "temporary closed" when a temporary discovery ended, then
//                  "pulled KEY8 device=NAME categories=A,B passwords=TOKEN" or
//                  "pull failed ERROR ADDRESS"
//   peer I         "peer ADDRESS:PORT", where the store says computer I is
// It stops when its standard input closes, writes what the store still holds and prints
// "stopped".
//   lan_test_node init DIR [--unpaired]
// writes such a folder: a fresh identity and sync key, and one made-up paired computer
// (for benchmarks: every lookup costs one tag) unless --unpaired.
//   lan_test_node service DIR ...
// hosts a whole LanService instead (LanServiceNode.cpp).
#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "helpers/LanNodeOutput.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncPlatform.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanClient.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanPairingFile.h"
#include "network/lan/LanPairingMode.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanServer.h"
#include "network/lan/LanWire.h"
#include "network/lan/SystemLanNetwork.h"
#include "support/LoopbackLanNetwork.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace qb;
using lan_node::say;

// The scripted users of this node: they answer requests and compare codes as told, and
// every stage a session shows is printed.
struct ScriptedUsers {
    std::atomic<bool> accept{true};
    std::atomic<bool> codesMatch{true};

    void follow(const std::shared_ptr<IPairingSession>& session) const {
        lan_node::followSession(session, codesMatch.load());
    }
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The system's network, counting how often the interface table is read and how many
// remote addresses are tested, for the flood benchmark and checks.
class CountingNetwork final : public ILanNetwork {
public:
    CountingNetwork()
        : inner_(
              [this] {
                  reads_.fetch_add(1);
                  return SystemLanNetwork::readAdapters();
              },
              &SystemTimeProvider::instance(), LanTimeouts::defaults().interfaceCache) {}

    QList<LanInterface> interfaces(bool refresh) override { return inner_.interfaces(refresh); }
    bool isOnLink(const LanAddress& address) override {
        onLink_.fetch_add(1);
        return inner_.isOnLink(address);
    }
    std::unique_ptr<ILanDatagramSocket> openDatagram(const LanAddress& bindAddress, int port) override {
        return inner_.openDatagram(bindAddress, port);
    }
    int reads() const { return reads_.load(); }
    int onLinkChecks() const { return onLink_.load(); }

private:
    std::atomic<int> reads_{0};
    std::atomic<int> onLink_{0};
    SystemLanNetwork inner_;
};

long long cpuMicroseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

void lookupAndPrint(LanDiscovery& discovery, const LanPeer& peer) {
    try {
        discovery.lookup(peer, {}, [](const LanEndpoint& endpoint) {
            say(QStringLiteral("found %1").arg(endpoint.toString()));
        });
    } catch (const Exception& error) {
        say(QStringLiteral("lookup failed: %1").arg(error.message()));
    }
    say(QStringLiteral("lookup done"));
}

// One settings pull of the node, printed as the header says.
void pullAndPrint(LanClientOptions options, const LanPeer& peer) {
    options.temporaryClosed = [] { say(QStringLiteral("temporary closed")); };
    const QList<SyncCategory>& all = SyncCategories::all();
    try {
        const LanFetchResult result = LanClient(std::move(options)).fetch(
            peer, QSet<SyncCategory>(all.begin(), all.end()),
            [](LanFetchStage stage) {
                say(QStringLiteral("pull stage %1")
                        .arg(stage == LanFetchStage::Connecting ? QStringLiteral("Connecting")
                                                                : QStringLiteral("Downloading")));
            },
            {});
        say(QStringLiteral("pulled %1 device=%2 categories=%3 passwords=%4")
                .arg(LanWire::shortForm(peer.key()), result.package.deviceName,
                     result.package.categories.join(u','), LanExport::passwordsWireValue(result.passwords)));
    } catch (const LanSyncException& error) {
        say(QStringLiteral("pull failed %1 %2")
                .arg(LanErrors::name(error.error()), error.peer() ? error.peer()->toString() : QStringLiteral("-")));
    } catch (const Exception& error) {
        say(QStringLiteral("pull failed %1").arg(error.typeName()));
    }
}

struct NodeOptions {
    LanAddress bind = LanAddress::ipv4(0);
    QList<int> ports = LanProtocol::servicePorts();
    bool loopback = false;
    std::optional<int> discoveryPort;
    QString name;
    bool pair = false;
};

int run(const QString& folder, const NodeOptions& node, ScriptedUsers& users) {
    const LanAddress& bind = node.bind;
    const QList<int>& ports = node.ports;
    const bool loopback = node.loopback;
    ITimeProvider* time = &SystemTimeProvider::instance();
    TransferLog log(folder + QStringLiteral("/transfers.log"));
    auto credentials = std::make_shared<MemoryCredentialStore>();
    const QByteArray key = QByteArray::fromHex(readAll(folder + QStringLiteral("/sync.key")).trimmed());
    credentials->setPassword(QStringLiteral("QuillBarrow Sync"), QStringLiteral("fingerprint-key"),
                             QString::fromLatin1(key.toBase64()), {});
    const QByteArray syncKey = SyncSecrets::getOrCreateFingerprintKey(credentials.get(), {});

    const QString dataDirectory = folder + QStringLiteral("/data");
    std::optional<LanPairingData> data;
    if (LanPairingFile::open(readAll(LanPeerStore::pathIn(dataDirectory)), syncKey, data) !=
        LanPairingFile::Opened) {
        say(QStringLiteral("failed: pairing file unreadable"));
        return 2;
    }
    auto identity = DeviceIdentity::fromStored(data->certificateDer, data->privateKey);
    auto peers = std::make_shared<LanPeerStore>(dataDirectory, syncKey, *data, true, time, &log);
    data->privateKey.fill('\0');

    std::shared_ptr<ILanNetwork> network;
    std::shared_ptr<CountingNetwork> counting;
    if (loopback) {
        network = std::make_shared<test::LoopbackLanNetwork>();
    } else {
        counting = std::make_shared<CountingNetwork>();
        network = counting;
    }

    LanExportOptions exportOptions;
    exportOptions.settings = std::make_shared<SettingsStore>(folder + QStringLiteral("/config"), &log);
    exportOptions.credentials = credentials;
    exportOptions.syncKey = [credentials]() -> std::optional<QByteArray> {
        try {
            return SyncSecrets::tryGetFingerprintKey(credentials.get(), {});
        } catch (const Exception&) {
            return std::nullopt;
        }
    };
    exportOptions.platform = SyncPlatform::current();
    exportOptions.homeDirectory = QDir::homePath();
    exportOptions.appVersion = QStringLiteral("0.0.0-test");
    exportOptions.deviceName = QDir(folder).dirName();
    exportOptions.peers = peers;
    exportOptions.time = time;
    exportOptions.log = &log;
    exportOptions.served = [](const LanServedEventArgs& served) {
        say(QStringLiteral("served %1 passwords=%2")
                .arg(LanWire::shortForm(served.peer.key),
                     served.passwordsSent ? QStringLiteral("yes") : QStringLiteral("no")));
    };

    auto context = std::make_shared<LanServerContext>();
    context->identity = identity;
    context->peers = peers;
    std::mutex windowMutex;
    std::shared_ptr<LanPairingMode> window;
    context->pairing = [&windowMutex, &window] {
        std::lock_guard lock(windowMutex);
        return std::shared_ptr<ILanPairingMode>(window);
    };
    context->settingsExport = std::make_shared<LanExport>(exportOptions);
    context->network = network;
    context->time = time;
    context->log = &log;

    std::unique_ptr<LanServer> server;
    try {
        server = LanServer::start(bind, ports, context);
    } catch (const Exception& error) {
        say(QStringLiteral("failed: %1").arg(error.message()));
        return 2;
    }
    say(QStringLiteral("port %1").arg(server->port()));

    std::shared_ptr<LanDiscovery> discovery;
    if (node.discoveryPort) {
        LanDiscoveryOptions options;
        options.network = network;
        options.bindAddress = bind;
        options.ownFingerprint = identity->fingerprint();
        options.ownName = node.name.isEmpty() ? QDir(folder).dirName() : node.name;
        options.ownPlatform = SyncPlatform::current();
        options.peers = [peers] { return peers->current().data.peers; };
        options.time = time;
        options.log = &log;
        try {
            discovery = std::make_shared<LanDiscovery>(options);
            discovery->start(*node.discoveryPort);
        } catch (const Exception& error) {
            say(QStringLiteral("failed: %1").arg(error.message()));
            server->dispose();
            return 2;
        }
        discovery->setServicePort(server->port());
        discovery->setAnswerLookups(true);
        say(QStringLiteral("discovery %1").arg(discovery->boundPort()));
    }

    const auto peerAt = [&](const std::string& index) -> std::optional<LanPeer> {
        const QList<LanPeer> stored = peers->current().data.peers;
        const int at = QString::fromStdString(index).trimmed().toInt();
        if (at < 0 || at >= stored.size())
            return std::nullopt;
        return stored[at];
    };
    CancellationSource stopping;
    const auto openWindow = [&] {
        LanPairingModeOptions options;
        options.localName = exportOptions.deviceName;
        options.localPort = server->port();
        options.interfaces = network->interfaces(false);
        options.discovery = discovery;
        options.identity = identity;
        options.peers = peers;
        options.platform = exportOptions.platform;
        options.appVersion = exportOptions.appVersion;
        options.network = network;
        options.time = time;
        options.log = &log;
        options.stopping = stopping.token();
        options.leave = [discovery](ILanPairingMode&) {
            if (discovery)
                discovery->leavePairing();
        };
        auto opened = LanPairingMode::create(options);
        opened->connectIncomingSession([&users](const std::shared_ptr<IPairingSession>& session) {
            users.follow(session);
            session->decide(PairingStage::Request, users.accept ? IPairingSession::Decision::Accept
                                                                : IPairingSession::Decision::Decline);
        });
        if (discovery)
            discovery->enterPairing(server->port()).wait();
        {
            std::lock_guard lock(windowMutex);
            window = opened;
        }
        say(QStringLiteral("pairing open"));
    };
    const auto currentWindow = [&] {
        std::lock_guard lock(windowMutex);
        return window;
    };
    const auto dial = [&](const std::optional<LanEndpoint>& target) {
        const std::shared_ptr<LanPairingMode> open = currentWindow();
        if (!open) {
            say(QStringLiteral("dial failed closed"));
            return;
        }
        try {
            users.follow(open->connect(target));
        } catch (const LanSyncException& error) {
            say(QStringLiteral("dial failed %1").arg(LanErrors::name(error.error())));
        } catch (const Exception& error) {
            say(QStringLiteral("dial failed %1").arg(error.typeName()));
        }
    };
    if (node.pair)
        openWindow();

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("dial ", 0) == 0) {
            std::optional<LanEndpoint> target;
            if (LanAddresses::tryParseManual(QString::fromStdString(line.substr(5)).trimmed(), target) ==
                ManualAddressResult::Ok)
                dial(target);
            else
                say(QStringLiteral("dial failed address"));
        } else if (line == "dial-announced") {
            std::optional<LanEndpoint> announced;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!announced && std::chrono::steady_clock::now() < end) {
                if (const std::shared_ptr<LanPairingMode> open = currentWindow()) {
                    for (const LanDiscoveredDevice& device : open->devices()) {
                        if (!device.alreadyPaired) {
                            announced = LanEndpoint{device.address, std::uint16_t(device.port)};
                            break;
                        }
                    }
                }
                if (!announced)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!announced) {
                say(QStringLiteral("dial failed nothing announced"));
                continue;
            }
            say(QStringLiteral("announced %1").arg(announced->toString()));
            dial(announced);
        } else if (line == "open") {
            if (const std::shared_ptr<LanPairingMode> old = currentWindow())
                old->dispose();
            openWindow();
        } else if (line == "close") {
            if (const std::shared_ptr<LanPairingMode> open = currentWindow())
                open->dispose();
            std::lock_guard lock(windowMutex);
            window.reset();
            say(QStringLiteral("pairing closed"));
        } else if (line == "attempts") {
            const std::shared_ptr<LanPairingMode> open = currentWindow();
            say(QStringLiteral("attempts %1").arg(open ? open->failedAttempts() : 0));
        } else if (line.rfind("decide ", 0) == 0) {
            users.accept = line.substr(7) == "accept";
        } else if (line.rfind("codes ", 0) == 0) {
            users.codesMatch = line.substr(6) == "match";
        } else if (line.rfind("pull ", 0) == 0 || line.rfind("peer ", 0) == 0) {
            const std::optional<LanPeer> peer = peerAt(line.substr(5));
            if (!peer) {
                say(QStringLiteral("pull failed no such computer"));
            } else if (line[1] == 'e') {
                say(QStringLiteral("peer %1:%2").arg(peer->address.value_or(QStringLiteral("-"))).arg(peer->port));
            } else {
                LanClientOptions client;
                client.identity = identity;
                client.peers = peers;
                client.network = network;
                client.discovery = discovery;
                client.createDiscovery = [&] {
                    LanDiscoveryOptions options;
                    options.network = network;
                    options.bindAddress = bind;
                    options.ownFingerprint = identity->fingerprint();
                    options.ownName = exportOptions.deviceName;
                    options.ownPlatform = SyncPlatform::current();
                    options.peers = [peers] { return peers->current().data.peers; };
                    options.time = time;
                    options.log = &log;
                    return std::make_shared<LanDiscovery>(options);
                };
                client.discoveryPort = 28217;
                client.deviceName = exportOptions.deviceName;
                client.ownPort = server->port();
                client.time = time;
                client.log = &log;
                pullAndPrint(std::move(client), *peer);
            }
        } else if (!discovery) {
            continue;
        } else if (line.rfind("lookupself ", 0) == 0) {
            if (std::optional<LanPeer> peer = peerAt(line.substr(11))) {
                peer->keyBytes = identity->fingerprint();
                lookupAndPrint(*discovery, *peer);
            }
        } else if (line.rfind("lookup ", 0) == 0) {
            if (std::optional<LanPeer> peer = peerAt(line.substr(7)))
                lookupAndPrint(*discovery, *peer);
        } else if (line == "pair") {
            discovery->enterPairing(server->port()).wait();
            say(QStringLiteral("pairing"));
        } else if (line == "unpair") {
            discovery->leavePairing();
        } else if (line == "devices") {
            for (const LanDiscoveredDevice& device : discovery->devices())
                say(QStringLiteral("device %1|%2|%3|%4|%5")
                        .arg(device.name, device.platform, device.address.toString())
                        .arg(device.port)
                        .arg(device.alreadyPaired ? QStringLiteral("paired") : QStringLiteral("new")));
            say(QStringLiteral("devices done"));
        } else if (line == "warnings") {
            say(QStringLiteral("warnings %1").arg(int(discovery->warnings())));
        } else if (line == "stats") {
            say(QStringLiteral("stats cpu_us=%1 interface_reads=%2 on_link_checks=%3")
                    .arg(cpuMicroseconds())
                    .arg(counting ? counting->reads() : 0)
                    .arg(counting ? counting->onLinkChecks() : 0));
        }
    }
    if (const std::shared_ptr<LanPairingMode> open = currentWindow()) {
        CancellationSource limit;
        limit.cancelAfter(std::chrono::seconds(4));
        open->abortForStop()->wait(limit.token());
    }
    stopping.cancel();
    if (discovery)
        discovery->dispose();
    server->dispose();
    peers->flush();
    peers->dispose();
    say(QStringLiteral("stopped"));
    return 0;
}

} // namespace

int init(const QString& folder, bool unpaired) {
    QDir().mkpath(folder + QStringLiteral("/data"));
    QDir().mkpath(folder + QStringLiteral("/config"));
    QByteArray syncKey(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(syncKey.data()), 8);
    QFile key(folder + QStringLiteral("/sync.key"));
    if (!key.open(QIODevice::WriteOnly | QIODevice::Truncate) || key.write(syncKey.toHex()) != 64)
        return 2;
    key.close();
    auto identity = DeviceIdentity::create(&SystemTimeProvider::instance());
    LanPairingData data;
    data.created = QDateTime::currentDateTimeUtc();
    data.certificateDer = identity->certificate();
    data.privateKey = identity->exportPrivateKey();
    LanPeer peer;
    peer.keyBytes = QByteArray(32, '\0');
    peer.discoveryKey = QByteArray(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(peer.keyBytes.data()), 8);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(peer.discoveryKey.data()), 8);
    peer.name = QStringLiteral("Other");
    peer.platform = QStringLiteral("linux");
    peer.pairedAt = data.created;
    if (!unpaired)
        data.peers.append(peer);
    QFile sealed(LanPeerStore::pathIn(folder + QStringLiteral("/data")));
    const QByteArray bytes = LanPairingFile::seal(data, syncKey);
    data.privateKey.fill('\0');
    if (!sealed.open(QIODevice::WriteOnly | QIODevice::Truncate) || sealed.write(bytes) != bytes.size())
        return 2;
    return 0;
}

namespace qb::lan_node {
int runService(const QStringList& arguments);
}

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: lan_test_node DIR [--bind ADDRESS] [--ports P,P,...] [--loopback] "
                             "[--discovery PORT] [--name NAME] [--pair] [--decide accept|decline] "
                             "[--codes match|differ]\n");
        return 64;
    }
    if (arguments[0] == QLatin1String("init") && arguments.size() == 2)
        return init(arguments[1], false);
    if (arguments[0] == QLatin1String("init") && arguments.size() == 3 && arguments[2] == QLatin1String("--unpaired"))
        return init(arguments[1], true);
    if (arguments[0] == QLatin1String("service"))
        return qb::lan_node::runService(arguments.mid(1));
    NodeOptions node;
    ScriptedUsers users;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--loopback")) {
            node.loopback = true;
        } else if (arguments[i] == QLatin1String("--bind") && i + 1 < arguments.size()) {
            node.bind = LanAddress::parse(arguments[++i]).value_or(node.bind);
        } else if (arguments[i] == QLatin1String("--ports") && i + 1 < arguments.size()) {
            node.ports.clear();
            for (const QString& port : arguments[++i].split(u','))
                node.ports.append(port.toInt());
        } else if (arguments[i] == QLatin1String("--discovery") && i + 1 < arguments.size()) {
            node.discoveryPort = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--name") && i + 1 < arguments.size()) {
            node.name = arguments[++i];
        } else if (arguments[i] == QLatin1String("--pair")) {
            node.pair = true;
        } else if (arguments[i] == QLatin1String("--decide") && i + 1 < arguments.size()) {
            users.accept = arguments[++i] == QLatin1String("accept");
        } else if (arguments[i] == QLatin1String("--codes") && i + 1 < arguments.size()) {
            users.codesMatch = arguments[++i] == QLatin1String("match");
        } else {
            std::fprintf(stderr, "unknown argument\n");
            return 64;
        }
    }
    try {
        return run(arguments[0], node, users);
    } catch (const qb::Exception& error) {
        say(QStringLiteral("failed: %1").arg(error.message()));
        return 2;
    }
}
