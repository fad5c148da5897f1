// The program side of bench/lan_transfer.sh: two LAN computers on 127.0.0.1 in this
// process, each with an identity of its own, paired with each other. Computer A shares
// DIR as its root "root" (server, file server and settings export as the service builds
// them); computer B reaches it through LanFileSystem with the stored address, as a panel
// and the transfer engine do.
//   lan_transfer_driver download DIR NAME LOCAL   A's DIR/NAME to LOCAL; "seconds S"
//   lan_transfer_driver upload DIR LOCAL NAME     LOCAL to A's DIR/NAME; "seconds S"
//   lan_transfer_driver files DIR FOLDER LOCAL    A's DIR/FOLDER to LOCAL with the transfer
//                                                 engine; "files N seconds S"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "core/transfers/TransferExecutor.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanFileDialer.h"
#include "network/lan/LanFileSystem.h"
#include "network/lan/LanFilesServer.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanServer.h"
#include "support/LoopbackLanNetwork.h"

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

using namespace qb;
using Clock = std::chrono::steady_clock;

// Times one transfer between two LAN computers that live in the same process. Pair wires up both
// sides: each peer store holds its own identity and a record of the other, the server starts
// first, and the port it got goes into the record that the second side dials. The three commands
// each build a fresh Pair, start the clock only then, and address the shared directory through
// paths below "/root/". main picks the command from the first argument and turns an exception into
// exit code 1.
LanPeer peerOf(const DeviceIdentity& identity, const QString& name, std::optional<QString> address,
               int port) {
    LanPeer peer;
    peer.keyBytes = identity.fingerprint();
    peer.name = name;
    peer.platform = QStringLiteral("linux");
    peer.pairedAt = QDateTime::currentDateTimeUtc();
    // Both records are built here, so the two sides hold the same 32 bytes without having
    // exchanged anything.
    peer.discoveryKey = QByteArray(32, '\x42');
    peer.address = std::move(address);
    peer.port = port;
    return peer;
}

// Builds a store whose pairing is already complete: the own certificate and private key plus
// exactly one peer, so no pairing step has to run before the first connection. Each side passes
// its own folder.
std::shared_ptr<LanPeerStore> storeOf(const QString& folder, DeviceIdentity& self, const LanPeer& other,
                                      TransferLog* log) {
    LanPairingData data;
    data.created = QDateTime::currentDateTimeUtc();
    data.certificateDer = self.certificate();
    data.privateKey = self.exportPrivateKey();
    data.peers = {other};
    return std::make_shared<LanPeerStore>(folder, QByteArray(32, '\x07'), data, false,
                                          &SystemTimeProvider::instance(), log);
}

// A shares root, B gets a file system of A.
struct Pair {
    // The identities a and b come from their member initializers, which run before this body, so
    // they can be dereferenced at once. The log is made first because the stores, the export and
    // the server context take its raw pointer.
    explicit Pair(const QString& root) {
        ITimeProvider* time = &SystemTimeProvider::instance();
        log = std::make_unique<TransferLog>(work.path() + QStringLiteral("/transfers.log"));
        auto storeA = storeOf(work.path() + QStringLiteral("/a"), *a, peerOf(*b, QStringLiteral("B"), {}, 0),
                              log.get());

        LanExportOptions exportOptions;
        exportOptions.settings =
            std::make_shared<SettingsStore>(work.path() + QStringLiteral("/config"), log.get());
        exportOptions.credentials = std::make_shared<MemoryCredentialStore>();
        // Yields no key on every call.
        exportOptions.syncKey = [] { return std::optional<QByteArray>(); };
        exportOptions.platform = QStringLiteral("linux");
        exportOptions.homeDirectory = work.path();
        exportOptions.appVersion = QStringLiteral("0.0.0-bench");
        exportOptions.deviceName = QStringLiteral("A");
        exportOptions.peers = storeA;
        exportOptions.time = time;
        exportOptions.log = log.get();

        LanFilesServer::Options files;
        // root is captured by value, because the callback is kept in the options and must not
        // refer to the constructor's parameter. The first two fields are the "root" that the
        // commands put in front of their paths: NAME a.bin becomes "/root/a.bin", which stands for
        // DIR/a.bin.
        files.roots = [root] {
            return QList<LanFileRoot>{{QStringLiteral("root"), QStringLiteral("root"), root}};
        };
        files.sharing = [] { return true; };
        // The export, the file server and the server context share this one store, so they consult
        // the same list of peers.
        files.peers = storeA;
        files.files = std::make_shared<LocalFileSystem>();

        auto context = std::make_shared<LanServerContext>();
        context->identity = a;
        context->peers = storeA;
        // A null mode means that no pairing is under way; B is known from the store alone.
        context->pairing = [] { return std::shared_ptr<ILanPairingMode>(); };
        context->settingsExport = std::make_shared<LanExport>(exportOptions);
        context->network = std::make_shared<test::LoopbackLanNetwork>();
        context->time = time;
        context->log = log.get();
        context->files = std::make_shared<LanFilesServer>(files);
        // Port 0 lets the system choose a free port, so the real number is known only once the
        // server has started.
        server = LanServer::start(LanAddress::loopback(), {0}, context);

        // Has to follow the start above, since it stores server->port(). The same record goes into
        // B's peer store and into the file system, so both name the same peer.
        const LanPeer seenFromB =
            peerOf(*a, QStringLiteral("A"), QStringLiteral("127.0.0.1"), server->port());
        LanFileDialer::Options dial;
        dial.identity = b;
        dial.peers = storeOf(work.path() + QStringLiteral("/b"), *b, seenFromB, log.get());
        dial.time = time;
        dialer = std::make_shared<LanFileDialer>(dial);
        fs = std::make_shared<LanFileSystem>(dialer, seenFromB.toInfo());
    }
    // The dialing side ends first, while its server still exists. The members are destroyed only
    // after this body, so the log and the folder are still there during both calls.
    ~Pair() {
        dialer->dispose();
        server->dispose();
    }

    // Declaration order matters here: members go in reverse, so the folder is removed last, after
    // the log inside it and after everything that was given the log's pointer.
    QTemporaryDir work;
    std::unique_ptr<TransferLog> log;
    std::shared_ptr<DeviceIdentity> a = DeviceIdentity::create(&SystemTimeProvider::instance());
    std::shared_ptr<DeviceIdentity> b = DeviceIdentity::create(&SystemTimeProvider::instance());
    std::unique_ptr<LanServer> server;
    std::shared_ptr<LanFileDialer> dialer;
    std::shared_ptr<LanFileSystem> fs;
};

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Creating identities and starting the server fall before the clock, and taking Pair down falls
// after the print, so neither is counted. An exception from the transfer skips the print and
// reaches main.
int download(const QString& root, const QString& name, const QString& local) {
    Pair pair(root);
    const auto start = Clock::now();
    pair.fs->downloadToLocalFile(QStringLiteral("/root/") + name, local, {}, {});
    std::printf("seconds %.3f\n", since(start));
    return 0;
}

// LOCAL comes before NAME here, the reverse of download; main passes its arguments on by position.
int upload(const QString& root, const QString& local, const QString& name) {
    Pair pair(root);
    const auto start = Clock::now();
    pair.fs->uploadLocalFile(local, QStringLiteral("/root/") + name, {}, {});
    std::printf("seconds %.3f\n", since(start));
    return 0;
}

int files(const QString& root, const QString& folder, const QString& local) {
    Pair pair(root);
    TransferOptions options;
    // A repeated run into the same LOCAL copies the files again, whatever the previous run left
    // there.
    options.strategy = CopyConflictStrategy::OverwriteAll;
    // The options take a shared pointer, but Pair owns the log through a unique_ptr. The empty
    // deleter keeps it from being deleted twice; pair is declared before options and so outlives
    // this pointer.
    options.log = std::shared_ptr<TransferLog>(pair.log.get(), [](TransferLog*) {});
    const auto start = Clock::now();
    const CopyExecutionResult result =
        TransferExecutor::copy(pair.fs, QStringLiteral("/root/") + folder,
                               std::make_shared<LocalFileSystem>(), local, options, {}, std::nullopt, {});
    // Read before the result is checked. With a failed file the program exits with 1 and prints no
    // time, so a partial copy gives no figure.
    const double seconds = since(start);
    if (!result.failedFiles.isEmpty())
        return 1;
    std::printf("files %d seconds %.3f\n", result.copiedFiles, seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Covers the set-up in Pair as well as the transfer, since both run inside the command
    // functions.
    try {
        if (arguments.size() == 4 && arguments[0] == QLatin1String("download"))
            return download(arguments[1], arguments[2], arguments[3]);
        if (arguments.size() == 4 && arguments[0] == QLatin1String("upload"))
            return upload(arguments[1], arguments[2], arguments[3]);
        if (arguments.size() == 4 && arguments[0] == QLatin1String("files"))
            return files(arguments[1], arguments[2], arguments[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    // Reached with an unknown command or a wrong number of arguments. Code 64 tells this apart
    // from 1, which stands for a failed run.
    std::fprintf(stderr, "usage: lan_transfer_driver download DIR NAME LOCAL | upload DIR LOCAL NAME | "
                         "files DIR FOLDER LOCAL\n");
    return 64;
}
