/*
 * Offers the LAN service's public calls on top of a shared LanServiceCore. A call that changes the
 * service passes its work to runGated, looks at the current runtime and problem inside, and hands
 * over to the lifecycle, serving or pairing part or to the peer store. A null runtime means the
 * service is not running, and problem then tells whether something stands in the way. Constructing
 * the service starts nothing; startIfPaired, enterPairingMode or retry does. Reads, fetches and
 * the remembering of passwords work outside the gate on a runtime or core they hold by shared
 * pointer.
 */
#include "network/lan/LanService.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/FileSystemException.h"
#include "core/platform/ComputerName.h"
#include "core/platform/DeviceNames.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "core/sync/SyncPlatform.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFileSystem.h"
#include "network/lan/LanPairingMode.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanServiceCore.h"
#include "network/lan/LanServiceFailures.h"
#include "network/lan/SystemLanNetwork.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qb {

namespace {

// 1 to 16 characters a-z and underscore, as platform tokens travel.
bool isPlatformToken(const QString& text) {
    // Emptiness needs its own test, because all_of is true for an empty text. "macos" passes,
    // while "Windows" fails on its capital letter.
    if (text.isEmpty() || text.size() > 16)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() >= 'a' && c.unicode() <= 'z') || c.unicode() == '_';
    });
}

} // namespace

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
    // The network is a shared instance that is not owned here, so the deleter does nothing; the
    // pointer only fits it to the shared_ptr the options expect.
    return std::shared_ptr<ILanNetwork>(&SystemLanNetwork::shared(), [](ILanNetwork*) {});
}

ITimeProvider* LanServiceOptions::defaultTime() {
    return &SystemTimeProvider::instance();
}

// Missing members are reported first, by name, then values out of range. The first problem found
// is thrown, so the later checks can rely on the earlier ones, such as the one for a bind address.
void LanServiceOptions::validate() const {
    if (!store)
        throw ArgumentNullException(QStringLiteral("options.Store"));
    if (!credentials)
        throw ArgumentNullException(QStringLiteral("options.Credentials"));
    if (appVersion.isEmpty())
        throw ArgumentNullException(QStringLiteral("options.AppVersion"));
    if (dataDirectory.isEmpty())
        throw ArgumentNullException(QStringLiteral("options.DataDirectory"));
    // Only a null home directory is refused; an empty one passes, unlike an empty data directory.
    if (homeDirectory.isNull())
        throw ArgumentNullException(QStringLiteral("options.HomeDirectory"));
    if (!bindAddress)
        throw ArgumentNullException(QStringLiteral("options.BindAddress"));
    if (!network)
        throw ArgumentNullException(QStringLiteral("options.Network"));
    if (!time)
        throw ArgumentNullException(QStringLiteral("options.Time"));
    // One bad entry fails the whole list: {28217, 70000} is refused although the first port would
    // do. Port 0 is allowed and leaves the choice to the system.
    if (tcpPorts.isEmpty() ||
        std::any_of(tcpPorts.begin(), tcpPorts.end(), [](int port) { return port < 0 || port > 65535; }))
        throw ArgumentException(
            QStringLiteral("options"),
            QStringLiteral("Potrzebny jest co najmniej jeden port TCP z zakresu 0–65535."));
    if (discoveryPort < 0 || discoveryPort > 65535)
        throw ArgumentException(QStringLiteral("options"),
                                QStringLiteral("Port wykrywania jest poza zakresem 0–65535."));
    if (!isPlatformToken(platform))
        throw ArgumentException(QStringLiteral("options"),
                                QStringLiteral("Nieprawidłowa nazwa systemu: ") + platform);
    if (!LanAddresses::toIPv4(*bindAddress).isIPv4())
        throw ArgumentException(QStringLiteral("options"), QStringLiteral("Usługa działa tylko przez IPv4."));
}

// ---- the service

LanService::LanService(LanServiceOptions options) {
    // Runs before anything is derived from the options; the lines below dereference the bind
    // address without asking again.
    options.validate();
    auto core = std::make_shared<LanServiceCore>();
    core->log = options.log;
    core->deviceName = DeviceNames::clean(options.deviceName);
    core->wireVersion = wireVersion(options.appVersion);
    core->pairingFilePath = LanPeerStore::pathIn(options.dataDirectory);
    core->lockPath = QDir(options.dataDirectory).filePath(QStringLiteral(".sync-lan.lock"));
    options.bindAddress = LanAddresses::toIPv4(*options.bindAddress);
    // The options are moved only now, since the lines above still read from them.
    core->options = std::move(options);
    core_ = std::move(core);
}

LanService::~LanService() {
    dispose();
}

// Keeps ASCII letters, digits, plus, minus and dot, skips everything else and stops at 32
// characters. "1.4.0 (beta)" becomes "1.4.0beta", and a text with no allowed character becomes
// "0", so the result is never empty.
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
    // Copies one loaded snapshot, so the caller's fields belong together even if the status
    // changes meanwhile.
    return *core_->status.load();
}

// Empty while the service is not running, even if a pairing file lies on the disk. The shared
// pointer keeps the runtime alive during the loop.
QList<LanPeerInfo> LanService::peers() const {
    QList<LanPeerInfo> list;
    if (const std::shared_ptr<LanServiceRuntime> run = core_->runtime.load()) {
        for (const LanPeer& peer : run->store->current().data.peers)
            list.append(peer.toInfo());
    }
    return list;
}

// The returned number is what disconnectChanged needs to remove the handler again.
int LanService::connectChanged(std::function<void()> handler) {
    return core_->changedHandlers.add(std::move(handler));
}

void LanService::disconnectChanged(int id) {
    core_->changedHandlers.remove(id);
}

int LanService::connectServed(std::function<void(const LanServedEventArgs&)> handler) {
    return core_->servedHandlers.add(std::move(handler));
}

void LanService::disconnectServed(int id) {
    core_->servedHandlers.remove(id);
}

void LanService::startIfPaired(const CancellationToken& token) {
    LanServiceCore& s = *core_;
    s.runGated(
        [&s](const CancellationToken& linked) {
            // Set even when nothing gets started below.
            s.automaticStart = true;
            // A recorded problem blocks this path, so repeated calls do not try a failed start
            // again; that is left to retry.
            if (s.runtime.load() || s.problem.load() != LanProblem::None ||
                !QFileInfo::exists(s.pairingFilePath))
                return;
            s.lifecycle.startCore(false, linked);
        },
        token);
}

std::shared_ptr<ILanPairingMode> LanService::enterPairingMode(const CancellationToken& token) {
    LanServiceCore& s = *core_;
    return s.runGated(
        [&s](const CancellationToken& linked) -> std::shared_ptr<ILanPairingMode> {
            // One window at a time. The check is made inside the gated call, right before the work
            // that depends on it.
            std::shared_ptr<LanServiceRuntime> run = s.runtime.load();
            if (run && run->pairing.load())
                throw LanSyncException(LanError::PairingAlreadyOpen);
            if (!run) {
                const LanProblem current = s.problem.load();
                // These three end the call with their own error. After other problems, such as
                // busy ports or an unavailable key, a new start is tried, since the cause may have
                // passed.
                if (current == LanProblem::NotOwner || current == LanProblem::Broken ||
                    current == LanProblem::NewerFile)
                    throw LanSyncException(LanProblems::errorOf(current));
                s.lifecycle.startCore(true, linked);
                // startCore can return without a runtime; the problem it recorded then becomes the
                // error.
                run = s.runtime.load();
                if (!run)
                    throw LanSyncException(LanProblems::errorOf(s.problem.load()));
            }
            try {
                return s.pairing.openPairing(run, linked);
            } catch (...) {
                // A runtime with no open window and no stored peers has nothing to run for, so it
                // is stopped again. The current problem is passed along so that stopping does not
                // hide it, and the caller still gets the original failure.
                if (s.runtime.load() == run && !run->pairing.load() && !s.serving.hasPersistedPeers(*run))
                    s.lifecycle.stop(s.problem.load());
                throw;
            }
        },
        token);
}

void LanService::leavePairing(const ILanPairingMode* window) {
    core_->pairing.leavePairing(window);
}

void LanService::setSharePasswords(const QString& peerKey, bool share, const CancellationToken& token) {
    if (peerKey.isNull())
        throw ArgumentNullException(QStringLiteral("peerKey"));
    LanServiceCore& s = *core_;
    s.runGated(
        [&s, peerKey, share](const CancellationToken& linked) {
            const std::shared_ptr<LanServiceRuntime> run = s.runtimeOrThrow();
            // The change is made on a copy of the peer that the store receives back. A failed
            // update throws, so the log line below is written only after success.
            run->store->update(
                peerKey,
                [share](const LanPeer& peer) {
                    LanPeer changed = peer;
                    changed.sharePasswords = share;
                    return changed;
                },
                true, linked);
            s.writeLog(
                QStringLiteral("password sharing for %1: %2")
                    .arg(peerKey.left(8).toLower(), share ? QStringLiteral("on") : QStringLiteral("off")));
        },
        token);
}

void LanService::setServing(bool serving, const CancellationToken& token) {
    LanServiceCore& s = *core_;
    s.runGated(
        [&s, serving](const CancellationToken& linked) {
            const std::shared_ptr<LanServiceRuntime> run = s.runtime.load();
            const QString onOff = serving ? QStringLiteral("on") : QStringLiteral("off");
            // Without a runtime there is no open store to write to, so the choice is only kept in
            // memory. A blocked service throws first and leaves the remembered value as it was.
            if (!run) {
                s.throwIfBlocked();
                s.rememberedServing = serving;
                s.writeLog(QStringLiteral("serving (no pairings yet): ") + onOff);
                return;
            }
            // The store is written first: if that fails, neither the remembered value nor the
            // listener changes.
            run->store->setServing(serving, linked);
            s.rememberedServing = serving;
            s.writeLog(QStringLiteral("serving: ") + onOff);
            if (serving) {
                // Switching serving on does not by itself open the port; shouldServe has the last
                // word.
                if (s.serving.shouldServe(*run))
                    s.serving.ensureServing(run, linked);
            } else if (!run->pairing.load() && !s.fileSharing.load()) {
                // The listener stays while a pairing window is open or files are shared, since
                // both use the same server. Once it stops no port is needed, so a PortsBusy
                // problem no longer applies.
                s.serving.stopServing(*run);
                if (s.problem.load() == LanProblem::PortsBusy)
                    s.problem = LanProblem::None;
            }
            s.serving.updateLookupAnswers(*run);
        },
        token);
}

void LanService::removePeer(const QString& peerKey, const CancellationToken& token) {
    if (peerKey.isNull())
        throw ArgumentNullException(QStringLiteral("peerKey"));
    LanServiceCore& s = *core_;
    s.runGated(
        [&s, peerKey](const CancellationToken& linked) {
            const std::shared_ptr<LanServiceRuntime> run = s.runtime.load();
            if (!run) {
                s.throwIfBlocked();
                return;
            }
            // True when no pairing is left. Of two peers, removing one gives false and only the
            // lookup answers change; removing the second stops the service, unless a pairing
            // window is still open.
            const bool none = run->store->remove(peerKey, linked);
            if (!none || run->pairing.load()) {
                s.serving.updateLookupAnswers(*run);
                return;
            }
            s.lifecycle.stop(LanProblem::None);
            s.writeLog(QStringLiteral("last pairing removed, service stopped"));
        },
        token);
}

void LanService::removeAll(const CancellationToken& token) {
    LanServiceCore& s = *core_;
    s.runGated(
        [&s](const CancellationToken& linked) {
            // With a runtime the store does the removing, and an open pairing window keeps the
            // service up.
            if (const std::shared_ptr<LanServiceRuntime> run = s.runtime.load()) {
                run->store->removeAll(linked);
                if (run->pairing.load())
                    s.serving.updateLookupAnswers(*run);
                else
                    s.lifecycle.stop(LanProblem::None);
                s.writeLog(QStringLiteral("all pairings removed"));
                return;
            }
            // Without a runtime the file is deleted directly, so this also works on a file the
            // service could not load. Ownership comes first, because another running copy may be
            // using the file.
            if (!s.ownership.holds() && !s.ownership.tryAcquire()) {
                s.problem = LanProblem::NotOwner;
                throw LanSyncException(LanError::NotOwner);
            }
            // The last chance to cancel before the deletion, which cannot be undone.
            linked.throwIfCancelled();
            // Cleared so that a value left by an earlier call is not reported as the reason.
            errno = 0;
            // A file that was already gone counts as success; only one that is still there is a
            // failure.
            if (!QFile::remove(s.pairingFilePath) && QFileInfo::exists(s.pairingFilePath)) {
                // EIO stands in when the failed removal left no errno, so the exception still
                // carries a reason.
                const int error = errno ? errno : EIO;
                throw LanSyncException(
                    LanError::Storage, std::nullopt,
                    std::make_exception_ptr(FileSystemException(
                        error == EACCES || error == EPERM ? FileSystemExceptionKind::AccessDenied
                                                          : FileSystemExceptionKind::IoError,
                        s.pairingFilePath, QString::fromLocal8Bit(::strerror(error)))));
            }
            // Nothing is left to protect, so ownership goes back and the problem is cleared,
            // whatever it was. A later pairing can then start afresh.
            s.ownership.release();
            s.problem = LanProblem::None;
            s.writeLog(QStringLiteral("pairing file removed"));
        },
        token);
}

void LanService::retry(const CancellationToken& token) {
    LanServiceCore& s = *core_;
    s.runGated(
        [&s](const CancellationToken& linked) {
            const std::shared_ptr<LanServiceRuntime> run = s.runtime.load();
            // What is tried depends on the recorded problem; a runtime that is already there is
            // not started a second time.
            switch (s.problem.load()) {
            case LanProblem::None:
                if (!run && QFileInfo::exists(s.pairingFilePath))
                    s.lifecycle.startCore(false, linked);
                break;
            case LanProblem::NotOwner:
            // Both causes can pass without any change to the pairing file, so a start is tried
            // without looking for it.
            case LanProblem::KeyUnavailable:
                if (!run)
                    s.lifecycle.startCore(false, linked);
                break;
            case LanProblem::Broken:
            // Another attempt would meet the same file, so nothing is done.
            case LanProblem::NewerFile:
                break;
            case LanProblem::PortsBusy:
                // Busy ports can leave a runtime that is up but not listening. Then only the
                // listening is tried again, or the problem is dropped if serving is no longer
                // wanted.
                if (run) {
                    if (s.serving.shouldServe(*run))
                        s.serving.ensureServing(run, linked);
                    else
                        s.problem = LanProblem::None;
                } else {
                    // Cleared first, so that with no pairing file the service ends up stopped
                    // without a problem.
                    s.problem = LanProblem::None;
                    if (QFileInfo::exists(s.pairingFilePath))
                        s.lifecycle.startCore(false, linked);
                }
                break;
            }
        },
        token);
}

void LanService::rememberPasswords(const ConnectionPasswords::Changes& written,
                                   const CancellationToken& token) {
    LanServiceCore& s = *core_;
    // Having nothing to remember, or no runtime to take the key from, is no error: this call adds
    // to a save that has already happened and returns quietly.
    if (written.isEmpty() || s.disposed.load())
        return;
    const std::shared_ptr<LanServiceRuntime> run = s.runtime.load();
    if (!run)
        return;
    // Works on its own copy of the key, so the runtime may stop meanwhile. Every way out from here
    // has to wipe the copy.
    std::optional<QByteArray> key = run->tryCopyKey();
    if (!key)
        return;
    try {
        const ConnectionPasswords passwords(s.options.credentials, QStringLiteral("QuillBarrow FTP"));
        SyncSecrets::remember(passwords, written, s.options.store->configDirectory(), *key, token);
    } catch (const std::bad_alloc&) {
        LanServiceRuntime::wipe(*key);
        // Running out of memory is passed on. Other failures, cancellation included, are only
        // logged, and the wipe at the end still runs.
        throw;
    } catch (...) {
        s.writeLog(QStringLiteral("remembering saved passwords failed (%1)")
                       .arg(LanServiceFailures::typeNameOf(std::current_exception())));
    }
    LanServiceRuntime::wipe(*key);
}

void LanService::setFileSharing(bool share, const CancellationToken& token) {
    LanServiceCore& s = *core_;
    s.runGated(
        [&s, share](const CancellationToken& linked) {
            // Switching off takes effect before the setting is saved, so running transfers end
            // even if the save fails.
            if (!share && s.fileSharing.load()) {
                s.fileSharing = false;
                CancellationSource old;
                {
                    // A fresh source replaces the old one under the mutex, so sharing that is
                    // switched on later does not begin cancelled. The old source is cancelled
                    // after the lock is released, so nothing it sets off runs under the mutex.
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
            // The setting is loaded again and compared, which catches a save that did not stick.
            // Sharing being switched on then stays off.
            if (s.options.store->load().sync.shareFiles != share)
                throw LanSyncException(LanError::Storage);
            s.fileSharing = share;
            const std::shared_ptr<LanServiceRuntime> run = s.runtime.load();
            if (!run)
                return;
            // Sharing files can be the reason to listen or to stop listening, so the server is
            // brought in line with the new state.
            if (s.serving.shouldServe(*run))
                s.serving.ensureServing(run, linked);
            else
                s.serving.stopServing(*run);
            s.serving.updateLookupAnswers(*run);
        },
        token);
}

LanFetchResult LanService::fetch(const QString& peerKey, const QSet<SyncCategory>& want,
                                 const std::function<void(LanFetchStage)>& progress,
                                 const CancellationToken& token) {
    LanServiceCore& s = *core_;
    if (peerKey.isNull())
        throw ArgumentNullException(QStringLiteral("peerKey"));
    if (s.disposed.load())
        throw ObjectDisposedException(QStringLiteral("LanService"));
    // One fetch at a time: the exchange lets the first caller in and turns the others away without
    // waiting.
    if (s.fetching.exchange(true))
        throw LanSyncException(LanError::AlreadyRunning);
    // Clears the flag on every way out, exceptions included. It is created only after the exchange
    // succeeded, so a call that was turned away cannot clear the flag of the fetch still running.
    struct Reset {
        LanServiceCore& s;
        ~Reset() { s.fetching = false; }
    } reset{s};
    return s.requests.fetchCore(peerKey, want, progress, token);
}

std::shared_ptr<LanFileSystem> LanService::createFileSystem(const LanPeerInfo& peer) {
    // Only the presence of a key is checked here, not whether that peer is still paired.
    if (peer.key.isEmpty())
        throw ArgumentNullException(QStringLiteral("peer"));
    return std::make_shared<LanFileSystem>(LanServiceRequests::forFileSystems(core_), peer);
}

void LanService::dispose() {
    LanServiceCore& s = *core_;
    if (!s.lifecycle.beginDispose())
        return;
    std::shared_ptr<LanServiceCore> keep = core_;
    // The stop runs on a thread of its own so that the wait for it can be limited. The captured
    // pointer keeps the core alive if this object is destroyed while the stop is still going on.
    auto done = LanCompletion::runDetached([keep] { keep->lifecycle.stopForDispose(); });
    std::unique_lock lock(done->mutex);
    // Waits at most twice StopWait, which is longer than the single StopWait a server's own
    // disposal may take. The predicate is checked under the mutex, so an early finish is not
    // missed.
    const bool finished = done->changed.wait_for(
        lock, std::chrono::duration_cast<std::chrono::milliseconds>(2 * s.options.timeouts.stopWait),
        [&] { return done->done; });
    if (!finished) {
        s.writeLog(QStringLiteral("service did not stop in time"));
    } else if (done->failure && !LanServiceFailures::isCancellationOrMemory(done->failure)) {
        s.writeLog(QStringLiteral("stopping the service failed (%1)")
                       .arg(LanServiceFailures::typeNameOf(done->failure)));
    }
}

} // namespace qb
