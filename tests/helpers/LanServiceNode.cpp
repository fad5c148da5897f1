// The service mode of lan_test_node: one headless LanService over a folder of its own,
// driven line by line from standard input, for the lifecycle and file-sharing checks
// between network namespaces.
//   lan_test_node service DIR [--bind ADDRESS] [--ports P,P,...] [--discovery PORT]
//                             [--name NAME] [--decide accept|decline] [--codes match|differ]
// DIR/sync.key holds the settings-sync key as 64 hexadecimal digits for the in-memory
// keychain; when missing, the key the service creates is written there, so the next start
// of the same folder opens what this one sealed. DIR/data is the data directory (pairing
// file and lock), DIR/config the settings folder, DIR/transfers.log the log. Defaults are
// the program's own: all addresses, the protocol ports, discovery on 28217, the drives as
// shared roots. Commands, one a line; each ends with a line that starts with its own
// name, or with "error CMD NAME" (LanSyncException NAME, or another error's type and text)
// or "fail CMD KIND TEXT" (a file-system error of that kind and text):
//   start | retry | removeall          startIfPaired, retry, removeAll; then "status ..."
//   status        "status STATE PROBLEM serving=on|off busy=P,P,..."
//   pair          enterPairingMode; "pair open" (sessions follow the scripted users and
//                 print "stage NAME", "code DDD DDD", "paired KEY8" or "failed ERROR")
//   dial A:P      starts a pairing from the open window; "dial started"
//   leave         closes the pairing window and waits for it; "leave done"
//   share on|off  setFileSharing; serving on|off  setServing; remove I  removePeer
//                 (stored computer I); each then prints "status ..."
//   peers         "peer KEY NAME" per paired computer, then "peers done"
//   roots         "root ID|NAME|PATH" per shared root, then "roots done"
//   log           the service's log lines written since the last call, "log TEXT" each,
//                 then "log done"
//   dispose       "dispose MS" with the milliseconds it blocked
//   ls I PATH     lists PATH of paired computer I (hidden entries too): "entry NAME SIZE T"
//                 with T f, d or l as find's %y, then "ls done"
//   ls3 I PATH    three listings at once: "ls3 N N N"
//   get I REMOTE LOCAL, put I LOCAL REMOTE   one copy through the transfer engine
//                 (overwriting); "receiving" once the first bytes moved, then "get done"
//                 or "fail get ..." with the failed file's text
//   tomem I REMOTE [refuse]   copyFileTo an in-memory file system (refusing its writes
//                 when asked): "progress DONE TOTAL" per report, "tomem SIZE"
//   rm I PATH     deletes; "rm done"
//   bg COMMAND    runs COMMAND on a thread of its own; its lines come when they come
// The node disposes the service and prints "stopped" when its input ends.
#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/ILanPairingMode.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFileSystem.h"
#include "network/lan/LanService.h"
#include "helpers/LanNodeOutput.h"
#include "network/lan/LanWire.h"
#include "network/lan/PairingSnapshot.h"
#include "support/MemoryFileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::lan_node {
namespace {

QString stateName(LanServiceState state) {
    switch (state) {
    case LanServiceState::Off:
        return QStringLiteral("Off");
    case LanServiceState::Running:
        return QStringLiteral("Running");
    case LanServiceState::Pairing:
        return QStringLiteral("Pairing");
    }
    return QString::number(int(state));
}

// Memory that refuses every write when told, for a second leg that fails.
class MemoryTarget final : public test::MemoryFileSystem {
public:
    explicit MemoryTarget(bool refuse) : refuse_(refuse) {}
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override {
        if (refuse_)
            throw FileSystemException(FileSystemExceptionKind::AccessDenied, path, QStringLiteral("refused"));
        test::MemoryFileSystem::writeFile(path, data, progress, token);
        report(progress, BytesProgress{data.size(), data.size()});
    }

private:
    const bool refuse_;
};

struct Options {
    QString folder;
    std::optional<LanAddress> bind = LanAddress::ipv4(0);
    QList<int> ports = LanServiceOptions::defaultTcpPorts();
    int discoveryPort = 28217;
    QString name;
    bool accept = true;
    bool codesMatch = true;
};

class Node {
public:
    explicit Node(Options options) : options_(std::move(options)) {
        const QString& folder = options_.folder;
        QDir().mkpath(folder + QStringLiteral("/data"));
        log_ = std::make_unique<TransferLog>(folder + QStringLiteral("/transfers.log"));
        credentials_ = std::make_shared<MemoryCredentialStore>();
        QFile key(keyPath());
        if (key.open(QIODevice::ReadOnly)) {
            credentials_->setPassword(QStringLiteral("QuillBarrow Sync"), QStringLiteral("fingerprint-key"),
                                      QString::fromLatin1(QByteArray::fromHex(key.readAll().trimmed()).toBase64()),
                                      {});
        }
        LanServiceOptions service;
        service.store = std::make_shared<SettingsStore>(folder + QStringLiteral("/config"), log_.get());
        service.credentials = credentials_;
        service.appVersion = QStringLiteral("0.0.0-test");
        service.dataDirectory = folder + QStringLiteral("/data");
        service.deviceName = options_.name.isEmpty() ? QDir(folder).dirName() : options_.name;
        service.homeDirectory = QDir::homePath();
        service.bindAddress = options_.bind;
        service.tcpPorts = options_.ports;
        service.discoveryPort = options_.discoveryPort;
        service.log = log_.get();
        roots_ = service.fileRoots;
        service_ = std::make_shared<LanService>(service);
    }

    void run() {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString command = QString::fromStdString(line).trimmed();
            if (command.startsWith(QLatin1String("bg "))) {
                background_.push_back(std::async(std::launch::async, [this, command] { perform(command.mid(3)); }));
            } else {
                perform(command);
            }
        }
        if (const std::shared_ptr<ILanPairingMode> open = takeWindow())
            open->dispose();
        service_->dispose();
        for (auto& running : background_)
            running.wait();
        keepKey();
        say(QStringLiteral("stopped"));
    }

private:
    QString keyPath() const { return options_.folder + QStringLiteral("/sync.key"); }

    // A fresh key lives only in the memory keychain; the folder keeps it for the next start.
    void keepKey() {
        if (QFile::exists(keyPath()))
            return;
        std::optional<QByteArray> key;
        try {
            key = SyncSecrets::tryGetFingerprintKey(credentials_.get(), {});
        } catch (const Exception&) {
        }
        if (!key)
            return;
        QFile file(keyPath());
        if (file.open(QIODevice::WriteOnly)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(key->toHex());
        }
    }

    std::shared_ptr<ILanPairingMode> takeWindow() {
        std::lock_guard lock(mutex_);
        return std::exchange(window_, nullptr);
    }
    std::shared_ptr<ILanPairingMode> currentWindow() {
        std::lock_guard lock(mutex_);
        return window_;
    }

    void status() {
        const LanServiceStatus status = service_->status();
        QStringList busy;
        for (int port : status.busyPorts)
            busy.append(QString::number(port));
        say(QStringLiteral("status %1 %2 serving=%3 busy=%4")
                .arg(stateName(status.state), LanProblems::name(status.problem),
                     status.serving ? QStringLiteral("on") : QStringLiteral("off"), busy.join(u',')));
    }

    void follow(const std::shared_ptr<IPairingSession>& session) {
        followSession(session, options_.codesMatch);
    }

    std::shared_ptr<LanFileSystem> filesOf(const QString& index) {
        const QList<LanPeerInfo> peers = service_->peers();
        const int at = index.toInt();
        if (at < 0 || at >= peers.size())
            throw FileSystemException(FileSystemExceptionKind::NotFound, index, QStringLiteral("no such peer"));
        return service_->createFileSystem(peers[at]);
    }

    static QString typeOf(const FileEntry& entry) {
        switch (entry.fileType) {
        case FileType::Directory:
            return QStringLiteral("d");
        case FileType::Symlink:
            return QStringLiteral("l");
        case FileType::File:
            return QStringLiteral("f");
        case FileType::Other:
            break;
        }
        return QStringLiteral("?");
    }

    CopyExecutionResult transfer(const FileSystemPtr& source, const QString& from,
                                 const FileSystemPtr& target, const QString& to) {
        TransferOptions transferOptions;
        transferOptions.strategy = CopyConflictStrategy::OverwriteAll;
        transferOptions.log = std::shared_ptr<TransferLog>(log_.get(), [](TransferLog*) {});
        auto started = std::make_shared<std::atomic<bool>>(false);
        return TransferExecutor::copy(
            source, from, target, to, transferOptions,
            [started](const TransferProgress& progress) {
                if (progress.transferred > 0 && !started->exchange(true))
                    say(QStringLiteral("receiving"));
            },
            std::nullopt, {});
    }

    void perform(const QString& line) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        const QString& command = words[0];
        try {
            dispatch(command, words);
        } catch (const LanSyncException& error) {
            say(QStringLiteral("error %1 %2").arg(command, LanErrors::name(error.error())));
        } catch (const FileSystemException& error) {
            say(QStringLiteral("fail %1 %2 %3").arg(command).arg(int(error.kind())).arg(error.message()));
        } catch (const Exception& error) {
            say(QStringLiteral("error %1 %2 %3").arg(command, error.typeName(), error.message()));
        }
    }

    void dispatch(const QString& command, const QStringList& words) {
        const auto word = [&words](int at) { return at < words.size() ? words[at] : QString(); };
        if (command == QLatin1String("start")) {
            service_->startIfPaired({});
            keepKey();
            status();
        } else if (command == QLatin1String("retry")) {
            service_->retry({});
            status();
        } else if (command == QLatin1String("removeall")) {
            service_->removeAll({});
            status();
        } else if (command == QLatin1String("status")) {
            status();
        } else if (command == QLatin1String("pair")) {
            std::shared_ptr<ILanPairingMode> opened = service_->enterPairingMode({});
            keepKey();
            opened->connectIncomingSession([this](const std::shared_ptr<IPairingSession>& session) {
                follow(session);
                session->decide(PairingStage::Request, options_.accept ? IPairingSession::Decision::Accept
                                                                       : IPairingSession::Decision::Decline);
            });
            {
                std::lock_guard lock(mutex_);
                window_ = opened;
            }
            say(QStringLiteral("pair open"));
        } else if (command == QLatin1String("dial")) {
            const std::shared_ptr<ILanPairingMode> open = currentWindow();
            std::optional<LanEndpoint> target;
            if (!open || LanAddresses::tryParseManual(word(1), target) != ManualAddressResult::Ok) {
                say(QStringLiteral("error dial address"));
                return;
            }
            follow(open->connect(target));
            say(QStringLiteral("dial started"));
        } else if (command == QLatin1String("leave")) {
            if (const std::shared_ptr<ILanPairingMode> open = takeWindow())
                open->dispose()->wait({});
            say(QStringLiteral("leave done"));
        } else if (command == QLatin1String("share")) {
            service_->setFileSharing(word(1) == QLatin1String("on"), {});
            status();
        } else if (command == QLatin1String("serving")) {
            service_->setServing(word(1) == QLatin1String("on"), {});
            status();
        } else if (command == QLatin1String("remove")) {
            const QList<LanPeerInfo> peers = service_->peers();
            const int at = word(1).toInt();
            if (at >= 0 && at < peers.size())
                service_->removePeer(peers[at].key, {});
            status();
        } else if (command == QLatin1String("peers")) {
            for (const LanPeerInfo& peer : service_->peers())
                say(QStringLiteral("peer %1 %2").arg(peer.key, peer.name));
            say(QStringLiteral("peers done"));
        } else if (command == QLatin1String("roots")) {
            for (const LanFileRoot& root : roots_())
                say(QStringLiteral("root %1|%2|%3").arg(root.id, root.name, root.localPath));
            say(QStringLiteral("roots done"));
        } else if (command == QLatin1String("log")) {
            QFile file(options_.folder + QStringLiteral("/transfers.log"));
            if (file.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = file.readAll().split('\n');
                for (qsizetype i = logLinesSeen_; i < lines.size(); ++i) {
                    const qsizetype at = lines[i].indexOf("[lan] ");
                    if (at >= 0)
                        say(QStringLiteral("log ") + QString::fromUtf8(lines[i].mid(at + 6)));
                }
                logLinesSeen_ = std::max<qsizetype>(0, lines.size() - 1);
            }
            say(QStringLiteral("log done"));
        } else if (command == QLatin1String("dispose")) {
            QElapsedTimer timer;
            timer.start();
            service_->dispose();
            say(QStringLiteral("dispose %1").arg(timer.elapsed()));
        } else if (command == QLatin1String("ls")) {
            for (const FileEntry& entry : filesOf(word(1))->list(word(2), true, {}))
                say(QStringLiteral("entry %1 %2 %3").arg(entry.name).arg(entry.size).arg(typeOf(entry)));
            say(QStringLiteral("ls done"));
        } else if (command == QLatin1String("ls3")) {
            const std::shared_ptr<LanFileSystem> files = filesOf(word(1));
            std::vector<std::future<qsizetype>> listings;
            for (int i = 0; i < 3; ++i)
                listings.push_back(std::async(std::launch::async,
                                              [files, path = word(2)] { return files->list(path, true, {}).size(); }));
            QStringList counts;
            for (auto& listing : listings)
                counts.append(QString::number(listing.get()));
            say(QStringLiteral("ls3 ") + counts.join(u' '));
        } else if (command == QLatin1String("get") || command == QLatin1String("put")) {
            const auto local = std::make_shared<LocalFileSystem>();
            const std::shared_ptr<LanFileSystem> files = filesOf(word(1));
            const CopyExecutionResult result = command == QLatin1String("get")
                                                   ? transfer(files, word(2), local, word(3))
                                                   : transfer(local, word(2), files, word(3));
            if (!result.failedFiles.isEmpty())
                say(QStringLiteral("fail %1 %2").arg(command, result.failedFiles.first().error));
            else
                say(command + QStringLiteral(" done"));
        } else if (command == QLatin1String("tomem")) {
            MemoryTarget memory(word(3) == QLatin1String("refuse"));
            memory.addDirectory(QStringLiteral("/target"));
            filesOf(word(1))->copyFileTo(
                word(2), memory, QStringLiteral("/target/copy"),
                [](const BytesProgress& progress) {
                    say(QStringLiteral("progress %1 %2").arg(progress.transferred).arg(progress.total));
                },
                {});
            say(QStringLiteral("tomem %1").arg(memory.readFile(QStringLiteral("/target/copy"), {}, {}).size()));
        } else if (command == QLatin1String("rm")) {
            filesOf(word(1))->deletePath(word(2), {});
            say(QStringLiteral("rm done"));
        } else {
            say(QStringLiteral("error %1 unknown").arg(command));
        }
    }

    const Options options_;
    std::unique_ptr<TransferLog> log_;
    std::shared_ptr<MemoryCredentialStore> credentials_;
    std::function<QList<LanFileRoot>()> roots_;
    std::shared_ptr<LanService> service_;
    std::mutex mutex_;
    std::shared_ptr<ILanPairingMode> window_;
    std::vector<std::future<void>> background_;
    qsizetype logLinesSeen_ = 0;
};

} // namespace

int runService(const QStringList& arguments) {
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: lan_test_node service DIR [--bind ADDRESS] [--ports P,P,...] "
                             "[--discovery PORT] [--name NAME] [--decide accept|decline] "
                             "[--codes match|differ]\n");
        return 64;
    }
    Options options;
    options.folder = arguments[0];
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const bool hasValue = i + 1 < arguments.size();
        if (arguments[i] == QLatin1String("--bind") && hasValue) {
            options.bind = LanAddress::parse(arguments[++i]);
        } else if (arguments[i] == QLatin1String("--ports") && hasValue) {
            options.ports.clear();
            for (const QString& port : arguments[++i].split(u','))
                options.ports.append(port.toInt());
        } else if (arguments[i] == QLatin1String("--discovery") && hasValue) {
            options.discoveryPort = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--name") && hasValue) {
            options.name = arguments[++i];
        } else if (arguments[i] == QLatin1String("--decide") && hasValue) {
            options.accept = arguments[++i] == QLatin1String("accept");
        } else if (arguments[i] == QLatin1String("--codes") && hasValue) {
            options.codesMatch = arguments[++i] == QLatin1String("match");
        } else {
            std::fprintf(stderr, "unknown argument\n");
            return 64;
        }
    }
    try {
        Node node(options);
        node.run();
        return 0;
    } catch (const Exception& error) {
        say(QStringLiteral("failed: %1").arg(error.message()));
        return 2;
    }
}

} // namespace qb::lan_node
