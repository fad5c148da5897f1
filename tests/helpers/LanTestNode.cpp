// A headless LAN computer for the checks between network namespaces and on 127.0.0.1;
// never installed. It runs an identity and a paired-computer store from its own folder,
// the settings export over its own settings, and the server.
//   lan_test_node DIR [--bind ADDRESS] [--ports P,P,...] [--loopback]
// DIR holds sync.key (the settings-sync key as 64 hexadecimal digits, handed to an
// in-memory keychain), data/sync-lan.bin (the sealed pairing file) and config/ (the
// settings folder); the log goes to DIR/transfers.log. The server binds ADDRESS (0.0.0.0)
// on the protocol ports (or the ones given); --loopback counts 127.0.0.0/8 as the local
// link. Prints "port N" once it listens and "served KEY8 passwords=yes|no" per serving;
// stops when its standard input closes, writes what the store still holds and prints
// "stopped".
#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "core/sync/SyncPlatform.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanPairingFile.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanServer.h"
#include "network/lan/LanWire.h"
#include "network/lan/SystemLanNetwork.h"
#include "support/LoopbackLanNetwork.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

using namespace qb;

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int run(const QString& folder, const LanAddress& bind, const QList<int>& ports, bool loopback) {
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
    if (loopback)
        network = std::make_shared<test::LoopbackLanNetwork>();
    else
        network = std::shared_ptr<ILanNetwork>(&SystemLanNetwork::shared(), [](ILanNetwork*) {});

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
    context->pairing = [] { return std::shared_ptr<ILanPairingMode>(); };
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
    while (std::fgetc(stdin) != EOF) {
    }
    server->dispose();
    peers->flush();
    peers->dispose();
    say(QStringLiteral("stopped"));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: lan_test_node DIR [--bind ADDRESS] [--ports P,P,...] [--loopback]\n");
        return 64;
    }
    LanAddress bind = LanAddress::ipv4(0);
    QList<int> ports = LanProtocol::servicePorts();
    bool loopback = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--loopback")) {
            loopback = true;
        } else if (arguments[i] == QLatin1String("--bind") && i + 1 < arguments.size()) {
            bind = LanAddress::parse(arguments[++i]).value_or(bind);
        } else if (arguments[i] == QLatin1String("--ports") && i + 1 < arguments.size()) {
            ports.clear();
            for (const QString& port : arguments[++i].split(u','))
                ports.append(port.toInt());
        } else {
            std::fprintf(stderr, "unknown argument\n");
            return 64;
        }
    }
    try {
        return run(arguments[0], bind, ports, loopback);
    } catch (const qb::Exception& error) {
        say(QStringLiteral("failed: %1").arg(error.message()));
        return 2;
    }
}
