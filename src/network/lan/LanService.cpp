#include "network/lan/LanService.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/configuration/FileLock.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/FileSystemException.h"
#include "core/logging/TransferLog.h"
#include "core/platform/ComputerName.h"
#include "core/scheduling/ITimeProvider.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "core/sync/SyncPlatform.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanClient.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFileDialer.h"
#include "network/lan/LanFileSystem.h"
#include "network/lan/LanFilesServer.h"
#include "network/lan/ILanFileRequests.h"
#include "network/lan/LanPairingFile.h"
#include "network/lan/LanPairingMode.h"
#include "network/lan/LanPairingModeOptions.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanPeerSlots.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanServer.h"
#include "network/lan/LanServerContext.h"
#include "network/RemoteExceptions.h"
#include "core/platform/DeviceNames.h"
#include "network/lan/SystemLanNetwork.h"
#include "core/filesystems/LocalFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {

namespace {

const QString lanCategory = QStringLiteral("lan");

QString typeNameOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.typeName();
    } catch (const std::exception&) {
        return QStringLiteral("Exception");
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

bool isCancellationOrMemory(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceled&) {
        return true;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        bytes.detach();
        std::fill(bytes.begin(), bytes.end(), '\0');
    }
    bytes.clear();
}

// One waiter's view of a piece of work that ends some time: set once, waited for with a
// limit on the service's clock.
struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::exception_ptr failure;

    void complete(std::exception_ptr error = nullptr) {
        std::lock_guard lock(mutex);
        if (done)
            return;
        done = true;
        failure = error;
        changed.notify_all();
    }
};
using CompletionPtr = std::shared_ptr<Completion>;

CompletionPtr completed() {
    auto completion = std::make_shared<Completion>();
    completion->complete();
    return completion;
}

// Runs work on a thread of its own; the completion tells its end.
CompletionPtr runDetached(std::function<void()> work) {
    auto completion = std::make_shared<Completion>();
    std::thread([completion, work = std::move(work)] {
        try {
            work();
            completion->complete();
        } catch (...) {
            completion->complete(std::current_exception());
        }
    }).detach();
    return completion;
}

// A one-slot semaphore: the gate of the service's operations.
class Gate {
public:
    // Waits until free; the token ends the wait with OperationCanceled.
    void take(const CancellationToken& token) {
        token.throwIfCancelled();
        CancellationRegistration registration = token.onCancel([this] {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !taken_ || token.isCancellationRequested(); });
        if (taken_)
            throw OperationCanceled();
        taken_ = true;
    }

    bool tryTake() {
        std::lock_guard lock(mutex_);
        if (taken_)
            return false;
        taken_ = true;
        return true;
    }

    bool takeWithin(TimeSpan limit, ITimeProvider* time) {
        auto expired = std::make_shared<std::atomic<bool>>(false);
        TimerHandle timer = time->schedule(limit, [this, expired] {
            std::lock_guard lock(mutex_);
            expired->store(true);
            changed_.notify_all();
        });
        bool took = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !taken_ || expired->load(); });
            if (!taken_) {
                taken_ = true;
                took = true;
            }
        }
        timer->dispose();
        return took;
    }

    void release() {
        std::lock_guard lock(mutex_);
        taken_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool taken_ = false;
};

template <class Handler> class Handlers {
public:
    int add(Handler handler) {
        std::lock_guard lock(mutex_);
        const int id = ++next_;
        handlers_.emplace(id, std::move(handler));
        return id;
    }
    void remove(int id) {
        std::lock_guard lock(mutex_);
        handlers_.erase(id);
    }
    std::vector<Handler> snapshot() const {
        std::lock_guard lock(mutex_);
        std::vector<Handler> list;
        for (const auto& [id, handler] : handlers_)
            list.push_back(handler);
        return list;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, Handler> handlers_;
    int next_ = 0;
};

// A start's readout of the pairing data, or of a fresh identity.
struct Opened {
    QByteArray key;
    LanPairingData data;
    std::shared_ptr<DeviceIdentity> identity;
    bool persisted = false;
};

QString errnoName(int code) {
    const char* name = ::strerrorname_np(code);
    return name ? QString::fromLatin1(name) : QString::number(code);
}

// 1 to 16 characters a-z and underscore, as platform tokens travel.
bool isPlatformToken(const QString& text) {
    if (text.isEmpty() || text.size() > 16)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() >= 'a' && c.unicode() <= 'z') || c.unicode() == '_';
    });
}

QString fileErrorTypeName(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("FileNotFoundException");
    case ENOTDIR:
        return QStringLiteral("DirectoryNotFoundException");
    case EACCES:
    case EPERM:
        return QStringLiteral("UnauthorizedAccessException");
    default:
        return QStringLiteral("IOException");
    }
}

} // namespace

// Everything that exists only while the service runs.
struct Runtime {
    std::mutex mutex; // the key and the tracked operations
    QByteArray key;
    std::vector<CompletionPtr> tracked;

    std::atomic<std::shared_ptr<LanServer>> server;
    std::atomic<std::shared_ptr<LanDiscovery>> discovery;
    std::atomic<std::shared_ptr<LanPairingMode>> pairing;
    std::shared_ptr<LanPeerStore> store;
    std::shared_ptr<DeviceIdentity> identity;
    QByteArray ownFingerprint;
    std::shared_ptr<LanExport> exporter;
    // Reaches paired computers for their files.
    std::shared_ptr<LanFileDialer> files;
    // The places per paired computer that file requests and pulls share.
    std::shared_ptr<LanPeerSlots> slots = LanPeerSlots::create();
    int storeHandler = -1;
    CancellationSource stopping;

    std::optional<QByteArray> tryCopyKey() {
        std::lock_guard lock(mutex);
        if (key.isEmpty())
            return std::nullopt;
        return QByteArray(key.constData(), key.size());
    }

    void zeroKey() {
        std::lock_guard lock(mutex);
        wipe(key);
    }

    CompletionPtr tryTrack() {
        std::lock_guard lock(mutex);
        if (stopping.isCancellationRequested())
            return nullptr;
        auto completion = std::make_shared<Completion>();
        tracked.push_back(completion);
        return completion;
    }

    void untrack(const CompletionPtr& completion) {
        {
            std::lock_guard lock(mutex);
            std::erase(tracked, completion);
        }
        completion->complete();
    }

    std::vector<CompletionPtr> operations() {
        std::lock_guard lock(mutex);
        return tracked;
    }
};

struct LanService::State : std::enable_shared_from_this<LanService::State> {
    LanServiceOptions options;
    TransferLog* log = nullptr;
    QString deviceName;
    QString wireVersion;
    QString pairingFilePath;
    QString lockPath;
    Gate gate;
    CancellationSource disposal;

    std::mutex retryMutex;
    TimerHandle retryTimer;
    bool retryArmed = false;
    bool retryTimerDisposed = false;

    std::mutex lockHandleMutex;
    std::optional<FileLock::Handle> lockHandle;

    std::atomic<std::shared_ptr<Runtime>> runtime;
    std::atomic<std::shared_ptr<const LanServiceStatus>> status{std::make_shared<const LanServiceStatus>()};

    std::mutex sharingMutex;
    CancellationSource sharingStop;

    std::atomic<LanProblem> problem{LanProblem::None};
    std::atomic<bool> fetching{false};
    std::atomic<bool> disposed{false};
    std::atomic<bool> rememberedServing{true};
    std::atomic<bool> automaticStart{false};
    std::atomic<bool> fileSharing{false};

    Handlers<std::function<void()>> changedHandlers;
    Handlers<std::function<void(const LanServedEventArgs&)>> servedHandlers;

    // ---- notifications and log

    void writeLog(const QString& message) const {
        (log ? *log : TransferLog::shared()).write(message, lanCategory);
    }

    void raiseChanged() {
        for (const auto& handler : changedHandlers.snapshot()) {
            try {
                handler();
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                writeLog(QStringLiteral("change handler failed (%1)").arg(typeNameOf(std::current_exception())));
            }
        }
    }

    void raiseServed(const LanServedEventArgs& args) {
        for (const auto& handler : servedHandlers.snapshot()) {
            try {
                handler(args);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                writeLog(QStringLiteral("served handler failed (%1)").arg(typeNameOf(std::current_exception())));
            }
        }
    }

    bool updateStatus() {
        LanServiceStatus next;
        if (const std::shared_ptr<Runtime> run = runtime.load()) {
            next.state = run->pairing.load() ? LanServiceState::Pairing : LanServiceState::Running;
            next.serving = run->store->current().data.serving;
        } else {
            next.state = LanServiceState::Off;
            next.serving = rememberedServing.load();
        }
        next.problem = problem.load();
        if (next.problem == LanProblem::PortsBusy)
            next.busyPorts = options.tcpPorts;
        if (*status.load() == next)
            return false;
        status.store(std::make_shared<const LanServiceStatus>(std::move(next)));
        return true;
    }

    // ---- the lock file

    bool tryAcquireOwnership() {
        std::optional<FileLock::Handle> handle;
        try {
            handle = FileLock::tryAcquire(lockPath);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const FileSystemException& e) {
            writeLog(QStringLiteral("service lock unavailable (%1)").arg(e.typeName()));
            return false;
        }
        if (!handle)
            return false;
        std::lock_guard lock(lockHandleMutex);
        lockHandle = std::move(handle);
        return true;
    }

    bool holdsOwnership() {
        std::lock_guard lock(lockHandleMutex);
        return lockHandle.has_value();
    }

    void releaseOwnership() {
        std::optional<FileLock::Handle> handle;
        {
            std::lock_guard lock(lockHandleMutex);
            handle.swap(lockHandle);
        }
        // The handle closes the lock file when it goes out of scope here.
    }

    // ---- serving

    bool hasPersistedPeers(Runtime& run) const {
        const LanPeerStore::State current = run.store->current();
        return current.persisted && !current.data.peers.isEmpty();
    }

    bool answersLookups(Runtime& run) const {
        return (run.store->current().data.serving || fileSharing.load()) && hasPersistedPeers(run);
    }

    bool shouldServe(Runtime& run) const {
        if (run.pairing.load())
            return true;
        return answersLookups(run);
    }

    void updateLookupAnswers(Runtime& run) {
        const std::shared_ptr<LanDiscovery> discovery = run.discovery.load();
        if (!discovery)
            return;
        const std::shared_ptr<LanServer> server = run.server.load();
        discovery->setServicePort(server ? server->port() : 0);
        discovery->setAnswerLookups(answersLookups(run));
    }

    CancellationToken sharingToken() {
        std::lock_guard lock(sharingMutex);
        return sharingStop.token();
    }

    std::shared_ptr<const LanServerContext> serverContext(const std::shared_ptr<Runtime>& run) {
        auto context = std::make_shared<LanServerContext>();
        context->identity = run->identity;
        context->peers = run->store;
        std::weak_ptr<Runtime> weakRun = run;
        context->pairing = [weakRun]() -> std::shared_ptr<ILanPairingMode> {
            const std::shared_ptr<Runtime> current = weakRun.lock();
            return current ? current->pairing.load() : nullptr;
        };
        context->settingsExport = run->exporter;
        context->network = options.network;
        context->timeouts = options.timeouts;
        context->time = options.time;
        context->log = log ? log : &TransferLog::shared();
        LanFilesServer::Options files;
        files.roots = options.fileRoots;
        std::weak_ptr<State> weakSelf = weak_from_this();
        files.sharing = [weakSelf] {
            const std::shared_ptr<State> self = weakSelf.lock();
            return self && self->fileSharing.load();
        };
        files.sharingToken = [weakSelf] {
            const std::shared_ptr<State> self = weakSelf.lock();
            if (!self) {
                CancellationSource gone;
                gone.cancel();
                return gone.token();
            }
            return self->sharingToken();
        };
        files.peers = run->store;
        files.files = std::make_shared<LocalFileSystem>();
        files.log = context->log;
        context->files = std::make_shared<LanFilesServer>(std::move(files));
        return context;
    }

    LanDiscoveryOptions discoveryOptions(const std::shared_ptr<Runtime>& run) const {
        LanDiscoveryOptions discovery;
        discovery.network = options.network;
        discovery.bindAddress = options.bindAddress;
        discovery.ownFingerprint = run->ownFingerprint;
        discovery.ownName = deviceName;
        discovery.ownPlatform = options.platform;
        std::weak_ptr<LanPeerStore> store = run->store;
        discovery.peers = [store] {
            const std::shared_ptr<LanPeerStore> current = store.lock();
            return current ? current->current().data.peers : QList<LanPeer>();
        };
        discovery.timeouts = options.timeouts;
        discovery.time = options.time;
        discovery.log = log ? log : &TransferLog::shared();
        return discovery;
    }

    // What a pull and a file request reach a paired computer with: the discovery that
    // runs now, or a temporary one after which the running discovery (if one started
    // meanwhile) takes its preferred port back.
    LanClientOptions clientOptions(const std::shared_ptr<Runtime>& run) {
        LanClientOptions client;
        client.identity = run->identity;
        client.peers = run->store;
        client.network = options.network;
        client.discovery = run->discovery.load();
        std::weak_ptr<State> weakSelf = weak_from_this();
        std::weak_ptr<Runtime> weakRun = run;
        client.createDiscovery = [weakSelf, weakRun]() -> std::shared_ptr<LanDiscovery> {
            const std::shared_ptr<State> self = weakSelf.lock();
            const std::shared_ptr<Runtime> current = weakRun.lock();
            if (!self || !current)
                throw ObjectDisposedException(QStringLiteral("LanService"));
            return std::make_shared<LanDiscovery>(self->discoveryOptions(current));
        };
        client.discoveryPort = options.discoveryPort;
        client.temporaryClosed = [weakRun] {
            if (const std::shared_ptr<Runtime> current = weakRun.lock()) {
                if (const std::shared_ptr<LanDiscovery> discovery = current->discovery.load())
                    discovery->reclaimPreferredPort();
            }
        };
        client.deviceName = deviceName;
        const std::shared_ptr<LanServer> server = run->server.load();
        client.ownPort = server ? server->port() : 0;
        client.timeouts = options.timeouts;
        client.time = options.time;
        client.log = log ? log : &TransferLog::shared();
        return client;
    }

    void ensureServing(const std::shared_ptr<Runtime>& run, const CancellationToken& token) {
        if (!run->server.load()) {
            try {
                std::shared_ptr<LanServer> server =
                    LanServer::start(options.bindAddress, options.tcpPorts, serverContext(run));
                run->server.store(std::move(server));
            } catch (const LanSyncException&) {
                problem = LanProblem::PortsBusy;
                writeLog(QStringLiteral("problem: service ports are busy (all ports taken)"));
                return;
            } catch (const SocketException& e) {
                problem = LanProblem::PortsBusy;
                writeLog(QStringLiteral("problem: service ports are busy (%1)").arg(errnoName(e.errorCode())));
                return;
            }
        }
        if (problem.load() == LanProblem::PortsBusy)
            problem = LanProblem::None;
        if (!run->discovery.load()) {
            auto discovery = std::make_shared<LanDiscovery>(discoveryOptions(run));
            try {
                discovery->start(options.discoveryPort, token);
                run->discovery.store(discovery);
            } catch (const SocketException& e) {
                writeLog(QStringLiteral("discovery unavailable (%1)").arg(errnoName(e.errorCode())));
                discovery->dispose();
            } catch (const InvalidOperationException& e) {
                writeLog(QStringLiteral("discovery unavailable (%1)").arg(e.typeName()));
                discovery->dispose();
            }
        }
        updateLookupAnswers(*run);
    }

    // Waits for every piece at most StopWait together; never fails. What does not finish
    // in time runs on alone.
    void awaitBounded(const std::vector<CompletionPtr>& pieces) {
        auto wake = std::make_shared<Completion>(); // done: the time limit passed
        TimerHandle timer = options.time->schedule(options.timeouts.stopWait, [wake] { wake->complete(); });
        auto all = runDetached([pieces] {
            for (const CompletionPtr& piece : pieces) {
                std::unique_lock lock(piece->mutex);
                piece->changed.wait(lock, [&] { return piece->done; });
            }
        });
        // The aggregate's end also wakes the waiter below.
        std::thread([all, wake] {
            std::unique_lock lock(all->mutex);
            all->changed.wait(lock, [&] { return all->done; });
            lock.unlock();
            std::lock_guard wakeLock(wake->mutex);
            wake->changed.notify_all();
        }).detach();
        bool finished = false;
        {
            std::unique_lock lock(wake->mutex);
            wake->changed.wait(lock, [&] {
                std::lock_guard allLock(all->mutex);
                finished = all->done;
                return finished || wake->done;
            });
        }
        timer->dispose();
        if (!finished) {
            writeLog(QStringLiteral("stopping: loops and connections did not finish in time"));
            return;
        }
        for (const CompletionPtr& piece : pieces) {
            if (piece->failure && !isCancellationOrMemory(piece->failure)) {
                writeLog(QStringLiteral("stopping: %1").arg(typeNameOf(piece->failure)));
                return;
            }
        }
    }

    CompletionPtr disposeServer(std::shared_ptr<LanServer> server) {
        if (!server)
            return completed();
        return runDetached([server] { server->dispose(); });
    }

    CompletionPtr disposeDiscovery(std::shared_ptr<LanDiscovery> discovery) {
        if (!discovery)
            return completed();
        return runDetached([discovery] { discovery->dispose(); });
    }

    void stopServing(Runtime& run) {
        awaitBounded({disposeServer(run.server.exchange(nullptr)), disposeDiscovery(run.discovery.exchange(nullptr))});
    }

    void stopRuntime(const std::shared_ptr<Runtime>& run) {
        run->stopping.cancel();
        if (run->storeHandler >= 0)
            run->store->disconnectChanged(run->storeHandler);
        CompletionPtr aborted = completed();
        if (const std::shared_ptr<LanPairingMode> pairing = run->pairing.exchange(nullptr))
            aborted = runDetached([pairing] { pairing->abortForStop()->wait({}); });
        CompletionPtr server = disposeServer(run->server.exchange(nullptr));
        CompletionPtr discovery = disposeDiscovery(run->discovery.exchange(nullptr));
        const std::vector<CompletionPtr> running = run->operations();
        CompletionPtr operations = runDetached([running] {
            for (const CompletionPtr& operation : running) {
                std::unique_lock lock(operation->mutex);
                operation->changed.wait(lock, [&] { return operation->done; });
            }
        });
        awaitBounded({aborted, server, discovery, operations});
        run->files->dispose();
        run->store->flush();
        run->store->dispose();
        run->identity->dispose();
        run->zeroKey();
        writeLog(QStringLiteral("service stopped"));
    }

    void stop(LanProblem keep) {
        if (const std::shared_ptr<Runtime> run = runtime.exchange(nullptr)) {
            rememberedServing = run->store->current().data.serving;
            stopRuntime(run);
        }
        releaseOwnership();
        problem = keep;
    }

    // ---- starting

    // The keychain's answer; false when it failed (the problem is then KeyUnavailable).
    // A cancellation goes to the caller.
    template <class Read> bool readSyncKey(Read read) {
        try {
            read();
            return true;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (isCancellationOrMemory(failure))
                throw;
            problem = LanProblem::KeyUnavailable;
            writeLog(QStringLiteral("problem: sync key unavailable (%1)").arg(typeNameOf(failure)));
            return false;
        }
    }

    std::optional<Opened> openFile(const CancellationToken& token) {
        std::optional<QByteArray> key;
        if (!readSyncKey([&] { key = SyncSecrets::tryGetFingerprintKey(options.credentials.get(), token); }))
            return std::nullopt;
        if (!key) {
            problem = LanProblem::Broken;
            writeLog(QStringLiteral("problem: pairing file present but the sync key is missing"));
            return std::nullopt;
        }
        token.throwIfCancelled();
        QFile file(pairingFilePath);
        QByteArray sealed;
        int error = 0;
        errno = 0;
        if (!file.open(QIODevice::ReadOnly)) {
            error = errno ? errno : EIO;
        } else {
            sealed = file.readAll();
            if (file.error() != QFileDevice::NoError)
                error = errno ? errno : EIO;
        }
        if (error != 0) {
            wipe(*key);
            const bool vanished = error == ENOENT || error == ENOTDIR;
            problem = vanished ? LanProblem::None : LanProblem::Broken;
            writeLog(QStringLiteral("pairing file unreadable (%1)").arg(fileErrorTypeName(error)));
            if (vanished)
                releaseOwnership();
            return std::nullopt;
        }
        std::optional<LanPairingData> data;
        const int result = LanPairingFile::open(sealed, *key, data);
        wipe(sealed);
        if (result == LanPairingFile::Newer) {
            wipe(*key);
            problem = LanProblem::NewerFile;
            writeLog(QStringLiteral("problem: pairing file written by a newer version"));
            return std::nullopt;
        }
        if (result != LanPairingFile::Opened || !data) {
            wipe(*key);
            problem = LanProblem::Broken;
            writeLog(QStringLiteral("problem: pairing file unreadable"));
            return std::nullopt;
        }
        std::shared_ptr<DeviceIdentity> identity;
        try {
            identity = DeviceIdentity::fromStored(data->certificateDer, data->privateKey);
        } catch (const CryptographicException&) {
            wipe(*key);
            wipe(data->privateKey);
            problem = LanProblem::Broken;
            writeLog(QStringLiteral("problem: identity in the pairing file is unusable"));
            return std::nullopt;
        }
        return Opened{*key, std::move(*data), std::move(identity), true};
    }

    std::optional<Opened> createIdentity(const CancellationToken& token) {
        QByteArray key;
        if (!readSyncKey([&] { key = SyncSecrets::getOrCreateFingerprintKey(options.credentials.get(), token); }))
            return std::nullopt;
        std::shared_ptr<DeviceIdentity> identity = DeviceIdentity::create(options.time);
        LanPairingData data;
        data.created = options.time->utcNow();
        data.serving = rememberedServing.load();
        data.certificateDer = identity->certificate();
        data.privateKey = identity->exportPrivateKey();
        return Opened{key, std::move(data), std::move(identity), false};
    }

    bool readFileSharingSetting() {
        try {
            return options.store->load().sync.shareFiles;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            writeLog(QStringLiteral("reading the file sharing setting failed (%1)")
                         .arg(typeNameOf(std::current_exception())));
            return false;
        }
    }

    void startCore(bool pairingStart, const CancellationToken& token) {
        problem = LanProblem::None;
        if (!holdsOwnership() && !tryAcquireOwnership()) {
            problem = LanProblem::NotOwner;
            writeLog(QStringLiteral("service is run by another QuillBarrow process"));
            return;
        }
        const bool exists = QFileInfo::exists(pairingFilePath);
        if (!exists && !pairingStart) {
            releaseOwnership();
            return;
        }
        std::optional<Opened> opened = exists ? openFile(token) : createIdentity(token);
        if (!opened)
            return;

        auto run = std::make_shared<Runtime>();
        run->store = std::make_shared<LanPeerStore>(options.dataDirectory, opened->key, opened->data,
                                                    opened->persisted, options.time,
                                                    log ? log : &TransferLog::shared());
        wipe(opened->data.privateKey);
        run->key = opened->key;
        run->identity = opened->identity;
        run->ownFingerprint = QByteArray(run->identity->fingerprint().constData(), run->identity->fingerprint().size());
        fileSharing = readFileSharingSetting();

        LanExportOptions exportOptions;
        exportOptions.settings = options.store;
        exportOptions.credentials = options.credentials;
        std::weak_ptr<Runtime> weakRun = run;
        exportOptions.syncKey = [weakRun]() -> std::optional<QByteArray> {
            const std::shared_ptr<Runtime> current = weakRun.lock();
            return current ? current->tryCopyKey() : std::nullopt;
        };
        exportOptions.platform = options.platform;
        exportOptions.homeDirectory = options.homeDirectory;
        exportOptions.appVersion = wireVersion;
        exportOptions.deviceName = deviceName;
        exportOptions.peers = run->store;
        exportOptions.timeouts = options.timeouts;
        exportOptions.time = options.time;
        exportOptions.log = log ? log : &TransferLog::shared();
        std::weak_ptr<State> weakSelf = weak_from_this();
        exportOptions.served = [weakSelf](const LanServedEventArgs& args) {
            if (const std::shared_ptr<State> self = weakSelf.lock())
                self->raiseServed(args);
        };
        run->exporter = std::make_shared<LanExport>(std::move(exportOptions));
        LanFileDialer::Options dialerOptions;
        dialerOptions.identity = run->identity;
        dialerOptions.peers = run->store;
        dialerOptions.timeouts = options.timeouts;
        dialerOptions.time = options.time;
        dialerOptions.slots = run->slots;
        // The stored address first, then wherever discovery finds the computer now.
        dialerOptions.connect = [weakSelf, weakRun](const LanPeer& peer, const CancellationToken& token) {
            const std::shared_ptr<State> self = weakSelf.lock();
            const std::shared_ptr<Runtime> current = weakRun.lock();
            if (!self || !current)
                throw LanSyncException(LanError::Interrupted);
            return LanClient(self->clientOptions(current)).connect(peer, token).connection;
        };
        run->files = std::make_shared<LanFileDialer>(std::move(dialerOptions));

        run->storeHandler = run->store->connectChanged([weakSelf, weakRun] {
            const std::shared_ptr<State> self = weakSelf.lock();
            const std::shared_ptr<Runtime> current = weakRun.lock();
            if (!self || !current)
                return;
            self->updateLookupAnswers(*current);
            self->raiseChanged();
        });

        runtime.store(run);
        if (disposed.load()) {
            stop(LanProblem::None);
            return;
        }
        // A pairing start opens the window next, and the window needs the server: its
        // start line names the port already.
        if (pairingStart || shouldServe(*run))
            ensureServing(run, token);

        const std::shared_ptr<LanServer> server = run->server.load();
        const QString identityText =
            opened->persisted ? QStringLiteral("%1 paired").arg(run->store->current().data.peers.size())
                              : QStringLiteral("new identity in memory");
        writeLog(QStringLiteral("service started (%1, serving %2, %3)")
                     .arg(identityText,
                          run->store->current().data.serving ? QStringLiteral("on") : QStringLiteral("off"),
                          server ? QStringLiteral("listening on port %1").arg(server->port())
                                 : QStringLiteral("not listening")));
    }

    // ---- retry

    void updateRetry() {
        const LanProblem current = problem.load();
        const bool armed = !disposed.load() && !runtime.load() &&
                           (current == LanProblem::NotOwner || (current == LanProblem::None && automaticStart.load()));
        std::lock_guard lock(retryMutex);
        if (retryTimerDisposed || armed == retryArmed)
            return;
        retryArmed = armed;
        if (retryTimer) {
            retryTimer->dispose();
            retryTimer.reset();
        }
        if (armed) {
            std::weak_ptr<State> weakSelf = weak_from_this();
            retryTimer = options.time->schedulePeriodic(options.timeouts.notOwnerRetry, [weakSelf] {
                if (const std::shared_ptr<State> self = weakSelf.lock())
                    self->onRetryTimer();
            });
        }
    }

    void onRetryTimer() {
        std::weak_ptr<State> weakSelf = weak_from_this();
        std::thread([weakSelf] {
            const std::shared_ptr<State> self = weakSelf.lock();
            if (!self || self->disposed.load() || !self->gate.tryTake())
                return;
            try {
                const LanProblem current = self->problem.load();
                if (!self->runtime.load() &&
                    (current == LanProblem::NotOwner ||
                     (current == LanProblem::None && self->automaticStart.load() &&
                      QFileInfo::exists(self->pairingFilePath))))
                    self->startCore(false, self->disposal.token());
            } catch (const std::bad_alloc&) {
            } catch (...) {
                self->writeLog(QStringLiteral("taking over the service failed (%1)")
                                   .arg(typeNameOf(std::current_exception())));
            }
            self->updateRetry();
            const bool changed = self->updateStatus();
            self->gate.release();
            if (changed)
                self->raiseChanged();
        }).detach();
    }

    // ---- the gate

    template <class Body> auto runGated(Body body, const CancellationToken& token, bool always = false) {
        if (!always && disposed.load())
            throw ObjectDisposedException(QStringLiteral("LanService"));
        CancellationSource linked = always ? CancellationSource() : CancellationSource::createLinked({token, disposal.token()});
        gate.take(always ? CancellationToken() : linked.token());
        auto finish = [this] {
            updateRetry();
            const bool changed = updateStatus();
            gate.release();
            if (changed)
                raiseChanged();
        };
        try {
            if (!always && disposed.load())
                throw ObjectDisposedException(QStringLiteral("LanService"));
            if constexpr (std::is_void_v<decltype(body(linked.token()))>) {
                body(linked.token());
                finish();
            } else {
                auto result = body(linked.token());
                finish();
                return result;
            }
        } catch (...) {
            finish();
            throw;
        }
    }

    std::shared_ptr<Runtime> runtimeOrThrow() {
        if (std::shared_ptr<Runtime> run = runtime.load())
            return run;
        throwIfBlocked();
        throw LanSyncException(LanError::NotPaired);
    }

    void throwIfBlocked() {
        const LanProblem current = problem.load();
        if (LanProblems::isBlocking(current))
            throw LanSyncException(LanProblems::errorOf(current));
    }

    // ---- pairing and pulls

    std::shared_ptr<ILanPairingMode> openPairing(const std::shared_ptr<Runtime>& run, const CancellationToken& token) {
        ensureServing(run, token);
        const std::shared_ptr<LanServer> server = run->server.load();
        if (!server)
            throw LanSyncException(LanError::PortsBusy);
        QList<LanInterface> interfaces;
        try {
            interfaces = options.network->interfaces(true);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            writeLog(QStringLiteral("reading network interfaces failed (%1)")
                         .arg(typeNameOf(std::current_exception())));
        }
        LanPairingModeOptions pairingOptions;
        pairingOptions.localName = deviceName;
        pairingOptions.localPort = server->port();
        pairingOptions.interfaces = interfaces;
        pairingOptions.discovery = run->discovery.load();
        pairingOptions.identity = run->identity;
        pairingOptions.peers = run->store;
        pairingOptions.platform = options.platform;
        pairingOptions.appVersion = wireVersion;
        pairingOptions.network = options.network;
        pairingOptions.timeouts = options.timeouts;
        pairingOptions.time = options.time;
        pairingOptions.log = log ? log : &TransferLog::shared();
        pairingOptions.stopping = run->stopping.token();
        std::weak_ptr<State> weakSelf = weak_from_this();
        pairingOptions.leave = [weakSelf](ILanPairingMode& window) {
            if (const std::shared_ptr<State> self = weakSelf.lock())
                self->leavePairing(&window);
        };
        std::shared_ptr<LanPairingMode> pairing = LanPairingMode::create(pairingOptions);
        run->pairing.store(pairing);
        if (const std::shared_ptr<LanDiscovery> discovery = run->discovery.load())
            discovery->enterPairing(server->port());
        updateLookupAnswers(*run);
        writeLog(QStringLiteral("pairing window opened (port %1)").arg(server->port()));
        return pairing;
    }

    void leavePairing(const ILanPairingMode* window) {
        runGated(
            [this, window](const CancellationToken&) {
                const std::shared_ptr<Runtime> run = runtime.load();
                if (!run)
                    return;
                const std::shared_ptr<LanPairingMode> open = run->pairing.load();
                // A window a stop already took out finds another one, or none.
                if (!open || static_cast<const ILanPairingMode*>(open.get()) != window)
                    return;
                run->pairing.store(nullptr);
                if (const std::shared_ptr<LanDiscovery> discovery = run->discovery.load())
                    discovery->leavePairing();
                if (!hasPersistedPeers(*run)) {
                    const LanProblem current = problem.load();
                    stop(current == LanProblem::PortsBusy ? LanProblem::None : current);
                    writeLog(QStringLiteral("pairing window closed without pairings, identity discarded"));
                } else if (run->store->current().data.serving || fileSharing.load()) {
                    updateLookupAnswers(*run);
                    writeLog(QStringLiteral("pairing window closed"));
                } else {
                    stopServing(*run);
                    writeLog(QStringLiteral("pairing window closed, not serving"));
                }
            },
            {}, true);
    }

    // ---- file requests of the panels

    void fileRequest(const QString& key, const ILanFileRequests::Request& request, const CancellationToken& token) {
        const std::shared_ptr<Runtime> run = runtime.load();
        if (!run || !run->store->find(key))
            throw LanSyncException(LanError::NotPaired);
        const CompletionPtr tracked = run->tryTrack();
        if (!tracked)
            throw LanSyncException(LanError::Interrupted);
        const Untrack untrack{*run, tracked};
        const CancellationSource linked = CancellationSource::createLinked({token, run->stopping.token()});
        interruptedByStop(token, [&] { run->files->fileRequest(key, request, linked.token()); });
    }

    // ---- the settings pull

    LanFetchResult fetchCore(const QString& peerKey, const QSet<SyncCategory>& want,
                             const std::function<void(LanFetchStage)>& progress, const CancellationToken& token) {
        const std::shared_ptr<Runtime> run = runtime.load();
        if (!run) {
            const LanProblem published = status.load()->problem;
            throw LanSyncException(published != LanProblem::None ? LanProblems::errorOf(published)
                                                                 : LanError::NotPaired);
        }
        const std::optional<LanPeer> peer = run->store->find(peerKey);
        if (!peer)
            throw LanSyncException(LanError::NotPaired);
        const CancellationSource linked = CancellationSource::createLinked({token, run->stopping.token()});
        const CompletionPtr tracked = run->tryTrack();
        const Untrack untrack{*run, tracked};
        return interruptedByStop(token, [&] {
            if (!tracked)
                throw OperationCanceled();
            const std::unique_ptr<LanPeerSlots::Lease> place = run->slots->enter(peer->key(), linked.token());
            LanClient client(clientOptions(run));
            return client.fetch(*peer, want, progress, linked.token());
        });
    }

    // Ends the tracking of one operation of a runtime, when it was tracked at all.
    struct Untrack {
        Runtime& run;
        CompletionPtr tracked;
        ~Untrack() {
            if (tracked)
                run.untrack(tracked);
        }
    };

    // Runs work under the runtime's stopping: a stop or disposal the caller did not ask for
    // reaches it as Interrupted, its own cancellation as OperationCanceled.
    template <typename Work>
    static auto interruptedByStop(const CancellationToken& token, Work&& work) -> decltype(work()) {
        try {
            return work();
        } catch (const OperationCanceled&) {
            if (token.isCancellationRequested())
                throw;
            throw LanSyncException(LanError::Interrupted, std::nullopt, std::current_exception());
        } catch (const ObjectDisposedException&) {
            if (token.isCancellationRequested())
                throw OperationCanceled();
            throw LanSyncException(LanError::Interrupted, std::nullopt, std::current_exception());
        }
    }

    // ---- disposal

    bool beginDispose() {
        if (disposed.exchange(true))
            return false;
        try {
            disposal.cancel();
        } catch (...) {
            writeLog(QStringLiteral("stopping: cancellation callback failed (%1)")
                         .arg(typeNameOf(std::current_exception())));
        }
        return true;
    }

    void stopForDispose() {
        {
            std::lock_guard lock(retryMutex);
            retryTimerDisposed = true;
            if (retryTimer) {
                retryTimer->dispose();
                retryTimer.reset();
            }
        }
        const bool took = gate.takeWithin(options.timeouts.stopWait, options.time);
        stop(LanProblem::None);
        if (took)
            gate.release();
        if (updateStatus())
            raiseChanged();
    }
};

// ---- options

QString LanServiceOptions::defaultDeviceName() {
    return ComputerName::current();
}

QString LanServiceOptions::defaultPlatform() {
    return SyncPlatform::current();
}

QString LanServiceOptions::defaultHomeDirectory() {
    return QDir::homePath();
}

QList<int> LanServiceOptions::defaultTcpPorts() {
    return LanProtocol::servicePorts();
}

std::shared_ptr<ILanNetwork> LanServiceOptions::defaultNetwork() {
    return std::shared_ptr<ILanNetwork>(&SystemLanNetwork::shared(), [](ILanNetwork*) {});
}

ITimeProvider* LanServiceOptions::defaultTime() {
    return &SystemTimeProvider::instance();
}

void LanServiceOptions::validate() const {
    if (!store)
        throw ArgumentNullException(QStringLiteral("options.Store"));
    if (!credentials)
        throw ArgumentNullException(QStringLiteral("options.Credentials"));
    if (appVersion.isEmpty())
        throw ArgumentNullException(QStringLiteral("options.AppVersion"));
    if (dataDirectory.isEmpty())
        throw ArgumentNullException(QStringLiteral("options.DataDirectory"));
    if (homeDirectory.isNull())
        throw ArgumentNullException(QStringLiteral("options.HomeDirectory"));
    if (!bindAddress)
        throw ArgumentNullException(QStringLiteral("options.BindAddress"));
    if (!network)
        throw ArgumentNullException(QStringLiteral("options.Network"));
    if (!time)
        throw ArgumentNullException(QStringLiteral("options.Time"));
    if (tcpPorts.isEmpty() || std::any_of(tcpPorts.begin(), tcpPorts.end(), [](int port) {
            return port < 0 || port > 65535;
        }))
        throw ArgumentException(QStringLiteral("options"),
                                QStringLiteral("Potrzebny jest co najmniej jeden port TCP z zakresu 0–65535."));
    if (discoveryPort < 0 || discoveryPort > 65535)
        throw ArgumentException(QStringLiteral("options"), QStringLiteral("Port wykrywania jest poza zakresem 0–65535."));
    if (!isPlatformToken(platform))
        throw ArgumentException(QStringLiteral("options"), QStringLiteral("Nieprawidłowa nazwa systemu: ") + platform);
    if (!LanAddresses::toIPv4(*bindAddress).isIPv4())
        throw ArgumentException(QStringLiteral("options"), QStringLiteral("Usługa działa tylko przez IPv4."));
}

// ---- the service

LanService::LanService(LanServiceOptions options) {
    options.validate();
    auto state = std::make_shared<State>();
    state->log = options.log;
    state->deviceName = DeviceNames::clean(options.deviceName);
    state->wireVersion = wireVersion(options.appVersion);
    state->pairingFilePath = LanPeerStore::pathIn(options.dataDirectory);
    state->lockPath = QDir(options.dataDirectory).filePath(QStringLiteral(".sync-lan.lock"));
    options.bindAddress = LanAddresses::toIPv4(*options.bindAddress);
    state->options = std::move(options);
    state_ = std::move(state);
}

LanService::~LanService() {
    dispose();
}

QString LanService::wireVersion(const QString& appVersion) {
    QString result;
    for (QChar c : appVersion) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                             u == '+' || u == '-' || u == '.';
        if (!allowed)
            continue;
        result.append(c);
        if (result.size() == 32)
            break;
    }
    return result.isEmpty() ? QStringLiteral("0") : result;
}

LanServiceStatus LanService::status() const {
    return *state_->status.load();
}

QList<LanPeerInfo> LanService::peers() const {
    QList<LanPeerInfo> list;
    if (const std::shared_ptr<Runtime> run = state_->runtime.load()) {
        for (const LanPeer& peer : run->store->current().data.peers)
            list.append(peer.toInfo());
    }
    return list;
}

int LanService::connectChanged(std::function<void()> handler) {
    return state_->changedHandlers.add(std::move(handler));
}

void LanService::disconnectChanged(int id) {
    state_->changedHandlers.remove(id);
}

int LanService::connectServed(std::function<void(const LanServedEventArgs&)> handler) {
    return state_->servedHandlers.add(std::move(handler));
}

void LanService::disconnectServed(int id) {
    state_->servedHandlers.remove(id);
}

void LanService::startIfPaired(const CancellationToken& token) {
    State& s = *state_;
    s.runGated(
        [&s](const CancellationToken& linked) {
            s.automaticStart = true;
            if (s.runtime.load() || s.problem.load() != LanProblem::None || !QFileInfo::exists(s.pairingFilePath))
                return;
            s.startCore(false, linked);
        },
        token);
}

std::shared_ptr<ILanPairingMode> LanService::enterPairingMode(const CancellationToken& token) {
    State& s = *state_;
    return s.runGated(
        [&s](const CancellationToken& linked) -> std::shared_ptr<ILanPairingMode> {
            std::shared_ptr<Runtime> run = s.runtime.load();
            if (run && run->pairing.load())
                throw LanSyncException(LanError::PairingAlreadyOpen);
            if (!run) {
                const LanProblem current = s.problem.load();
                if (current == LanProblem::NotOwner || current == LanProblem::Broken ||
                    current == LanProblem::NewerFile)
                    throw LanSyncException(LanProblems::errorOf(current));
                s.startCore(true, linked);
                run = s.runtime.load();
                if (!run)
                    throw LanSyncException(LanProblems::errorOf(s.problem.load()));
            }
            try {
                return s.openPairing(run, linked);
            } catch (...) {
                if (s.runtime.load() == run && !run->pairing.load() && !s.hasPersistedPeers(*run))
                    s.stop(s.problem.load());
                throw;
            }
        },
        token);
}

void LanService::leavePairing(const ILanPairingMode* window) {
    state_->leavePairing(window);
}

void LanService::setSharePasswords(const QString& peerKey, bool share, const CancellationToken& token) {
    if (peerKey.isNull())
        throw ArgumentNullException(QStringLiteral("peerKey"));
    State& s = *state_;
    s.runGated(
        [&s, peerKey, share](const CancellationToken& linked) {
            const std::shared_ptr<Runtime> run = s.runtimeOrThrow();
            run->store->update(
                peerKey,
                [share](const LanPeer& peer) {
                    LanPeer changed = peer;
                    changed.sharePasswords = share;
                    return changed;
                },
                true, linked);
            s.writeLog(QStringLiteral("password sharing for %1: %2")
                           .arg(peerKey.left(8).toLower(), share ? QStringLiteral("on") : QStringLiteral("off")));
        },
        token);
}

void LanService::setServing(bool serving, const CancellationToken& token) {
    State& s = *state_;
    s.runGated(
        [&s, serving](const CancellationToken& linked) {
            const std::shared_ptr<Runtime> run = s.runtime.load();
            const QString onOff = serving ? QStringLiteral("on") : QStringLiteral("off");
            if (!run) {
                s.throwIfBlocked();
                s.rememberedServing = serving;
                s.writeLog(QStringLiteral("serving (no pairings yet): ") + onOff);
                return;
            }
            run->store->setServing(serving, linked);
            s.rememberedServing = serving;
            s.writeLog(QStringLiteral("serving: ") + onOff);
            if (serving) {
                if (s.shouldServe(*run))
                    s.ensureServing(run, linked);
            } else if (!run->pairing.load() && !s.fileSharing.load()) {
                s.stopServing(*run);
                if (s.problem.load() == LanProblem::PortsBusy)
                    s.problem = LanProblem::None;
            }
            s.updateLookupAnswers(*run);
        },
        token);
}

void LanService::removePeer(const QString& peerKey, const CancellationToken& token) {
    if (peerKey.isNull())
        throw ArgumentNullException(QStringLiteral("peerKey"));
    State& s = *state_;
    s.runGated(
        [&s, peerKey](const CancellationToken& linked) {
            const std::shared_ptr<Runtime> run = s.runtime.load();
            if (!run) {
                s.throwIfBlocked();
                return;
            }
            const bool none = run->store->remove(peerKey, linked);
            if (!none || run->pairing.load()) {
                s.updateLookupAnswers(*run);
                return;
            }
            s.stop(LanProblem::None);
            s.writeLog(QStringLiteral("last pairing removed, service stopped"));
        },
        token);
}

void LanService::removeAll(const CancellationToken& token) {
    State& s = *state_;
    s.runGated(
        [&s](const CancellationToken& linked) {
            if (const std::shared_ptr<Runtime> run = s.runtime.load()) {
                run->store->removeAll(linked);
                if (run->pairing.load())
                    s.updateLookupAnswers(*run);
                else
                    s.stop(LanProblem::None);
                s.writeLog(QStringLiteral("all pairings removed"));
                return;
            }
            if (!s.holdsOwnership() && !s.tryAcquireOwnership()) {
                s.problem = LanProblem::NotOwner;
                throw LanSyncException(LanError::NotOwner);
            }
            linked.throwIfCancelled();
            errno = 0;
            if (!QFile::remove(s.pairingFilePath) && QFileInfo::exists(s.pairingFilePath)) {
                const int error = errno ? errno : EIO;
                throw LanSyncException(
                    LanError::Storage, std::nullopt,
                    std::make_exception_ptr(FileSystemException(
                        error == EACCES || error == EPERM ? FileSystemExceptionKind::AccessDenied
                                                          : FileSystemExceptionKind::IoError,
                        s.pairingFilePath, QString::fromLocal8Bit(::strerror(error)))));
            }
            s.releaseOwnership();
            s.problem = LanProblem::None;
            s.writeLog(QStringLiteral("pairing file removed"));
        },
        token);
}

void LanService::retry(const CancellationToken& token) {
    State& s = *state_;
    s.runGated(
        [&s](const CancellationToken& linked) {
            const std::shared_ptr<Runtime> run = s.runtime.load();
            switch (s.problem.load()) {
            case LanProblem::None:
                if (!run && QFileInfo::exists(s.pairingFilePath))
                    s.startCore(false, linked);
                break;
            case LanProblem::NotOwner:
            case LanProblem::KeyUnavailable:
                if (!run)
                    s.startCore(false, linked);
                break;
            case LanProblem::Broken:
            case LanProblem::NewerFile:
                break;
            case LanProblem::PortsBusy:
                if (run) {
                    if (s.shouldServe(*run))
                        s.ensureServing(run, linked);
                    else
                        s.problem = LanProblem::None;
                } else {
                    s.problem = LanProblem::None;
                    if (QFileInfo::exists(s.pairingFilePath))
                        s.startCore(false, linked);
                }
                break;
            }
        },
        token);
}

void LanService::rememberPasswords(const ConnectionPasswords::Changes& written, const CancellationToken& token) {
    State& s = *state_;
    if (written.isEmpty() || s.disposed.load())
        return;
    const std::shared_ptr<Runtime> run = s.runtime.load();
    if (!run)
        return;
    std::optional<QByteArray> key = run->tryCopyKey();
    if (!key)
        return;
    try {
        const ConnectionPasswords passwords(s.options.credentials, QStringLiteral("QuillBarrow FTP"));
        SyncSecrets::remember(passwords, written, s.options.store->configDirectory(), *key, token);
    } catch (const std::bad_alloc&) {
        wipe(*key);
        throw;
    } catch (...) {
        s.writeLog(QStringLiteral("remembering saved passwords failed (%1)")
                       .arg(typeNameOf(std::current_exception())));
    }
    wipe(*key);
}

void LanService::setFileSharing(bool share, const CancellationToken& token) {
    State& s = *state_;
    s.runGated(
        [&s, share](const CancellationToken& linked) {
            if (!share && s.fileSharing.load()) {
                s.fileSharing = false;
                CancellationSource old;
                {
                    std::lock_guard lock(s.sharingMutex);
                    old = s.sharingStop;
                    s.sharingStop = CancellationSource();
                }
                old.cancel();
            }
            linked.throwIfCancelled();
            Settings settings = s.options.store->load();
            s.options.store->updateSection(settings, QStringLiteral("sync"),
                                           [share](Settings& changed) { changed.sync.shareFiles = share; });
            if (s.options.store->load().sync.shareFiles != share)
                throw LanSyncException(LanError::Storage);
            s.fileSharing = share;
            const std::shared_ptr<Runtime> run = s.runtime.load();
            if (!run)
                return;
            if (s.shouldServe(*run))
                s.ensureServing(run, linked);
            else
                s.stopServing(*run);
            s.updateLookupAnswers(*run);
        },
        token);
}

namespace {

// The service as the file systems of paired computers reach it; a file system that
// outlives the service gets NotPaired.
class ServiceFileRequests final : public ILanFileRequests {
public:
    explicit ServiceFileRequests(std::weak_ptr<LanService::State> state) : state_(std::move(state)) {}
    void fileRequest(const QString& key, const Request& request, const CancellationToken& token) override {
        if (!request)
            throw ArgumentNullException(QStringLiteral("request"));
        const std::shared_ptr<LanService::State> state = state_.lock();
        if (!state)
            throw LanSyncException(LanError::NotPaired);
        state->fileRequest(key, request, token);
    }

private:
    std::weak_ptr<LanService::State> state_;
};

} // namespace

LanFetchResult LanService::fetch(const QString& peerKey, const QSet<SyncCategory>& want,
                                 const std::function<void(LanFetchStage)>& progress, const CancellationToken& token) {
    State& s = *state_;
    if (peerKey.isNull())
        throw ArgumentNullException(QStringLiteral("peerKey"));
    if (s.disposed.load())
        throw ObjectDisposedException(QStringLiteral("LanService"));
    if (s.fetching.exchange(true))
        throw LanSyncException(LanError::AlreadyRunning);
    struct Reset {
        State& s;
        ~Reset() { s.fetching = false; }
    } reset{s};
    return s.fetchCore(peerKey, want, progress, token);
}

std::shared_ptr<LanFileSystem> LanService::createFileSystem(const LanPeerInfo& peer) {
    if (peer.key.isEmpty())
        throw ArgumentNullException(QStringLiteral("peer"));
    return std::make_shared<LanFileSystem>(std::make_shared<ServiceFileRequests>(state_), peer);
}

void LanService::dispose() {
    State& s = *state_;
    if (!s.beginDispose())
        return;
    std::shared_ptr<State> keep = state_;
    auto done = runDetached([keep] { keep->stopForDispose(); });
    std::unique_lock lock(done->mutex);
    const bool finished = done->changed.wait_for(lock, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               2 * s.options.timeouts.stopWait),
                                                 [&] { return done->done; });
    if (!finished) {
        s.writeLog(QStringLiteral("service did not stop in time"));
    } else if (done->failure && !isCancellationOrMemory(done->failure)) {
        s.writeLog(QStringLiteral("stopping the service failed (%1)").arg(typeNameOf(done->failure)));
    }
}

} // namespace qb
