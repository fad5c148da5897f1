/*
 * Brings the service up from the pairing file or a fresh identity, and takes it down again.
 * startCore takes the lock file, gathers key, data and identity in an Opened, builds a runtime
 * around them and publishes it in the core before it starts serving. Obstacles such as a damaged
 * file or a missing key are not raised but stored as the core's problem, with no runtime
 * published. stop works the other way round: it unpublishes the runtime, winds it down and then
 * gives up the lock file. Disposal runs beginDispose first and stopForDispose after it.
 */
#include "network/lan/LanServiceLifecycle.h"

#include "core/configuration/SettingsStore.h"
#include "network/credentials/SyncSecrets.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanClient.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanFileDialer.h"
#include "network/lan/LanPairingFile.h"
#include "network/lan/LanPairingMode.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanServer.h"
#include "network/lan/LanServiceCore.h"
#include "network/lan/LanServiceFailures.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace qb {

// A start's readout of the pairing data, or of a fresh identity.
struct LanServiceLifecycle::Opened {
    QByteArray key;
    LanPairingData data;
    std::shared_ptr<DeviceIdentity> identity;
    // True when the data came from the pairing file; false for an identity that exists only in
    // memory so far.
    bool persisted = false;
};

// Runs a keychain read and turns its failure into KeyUnavailable. False means the problem is
// already set and logged, so callers just return nothing. A read that finds no key still counts as
// a success; openFile checks for that itself.
template <class Read> bool LanServiceLifecycle::readSyncKey(Read read) {
    try {
        read();
        return true;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (LanServiceFailures::isCancellationOrMemory(failure))
            throw;
        core_.problem = LanProblem::KeyUnavailable;
        core_.writeLog(QStringLiteral("problem: sync key unavailable (%1)")
                           .arg(LanServiceFailures::typeNameOf(failure)));
        return false;
    }
}

std::optional<LanServiceLifecycle::Opened> LanServiceLifecycle::openFile(const CancellationToken& token) {
    std::optional<QByteArray> key;
    if (!readSyncKey(
            [&] { key = SyncSecrets::tryGetFingerprintKey(core_.options.credentials.get(), token); }))
        return std::nullopt;
    // A newly created key could not open a file sealed with the old one, so a missing key counts
    // as a broken file here, while createIdentity may create one.
    if (!key) {
        core_.problem = LanProblem::Broken;
        core_.writeLog(QStringLiteral("problem: pairing file present but the sync key is missing"));
        return std::nullopt;
    }
    token.throwIfCancelled();
    QFile file(core_.pairingFilePath);
    QByteArray sealed;
    int error = 0;
    // Cleared so that a value left by an earlier call is not taken for this failure. If errno
    // stays 0 although the open or read failed, EIO stands in, which keeps error non-zero.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        error = errno ? errno : EIO;
    } else {
        sealed = file.readAll();
        if (file.error() != QFileDevice::NoError)
            error = errno ? errno : EIO;
    }
    if (error != 0) {
        LanServiceRuntime::wipe(*key);
        // startCore saw the file a moment ago, so it was removed in between. That is the unpaired
        // state and not damage: no problem is set, and the lock file is given up as it is when
        // nothing is paired.
        const bool vanished = error == ENOENT || error == ENOTDIR;
        core_.problem = vanished ? LanProblem::None : LanProblem::Broken;
        core_.writeLog(
            QStringLiteral("pairing file unreadable (%1)").arg(LanServiceFailures::fileErrorTypeName(error)));
        if (vanished)
            core_.ownership.release();
        return std::nullopt;
    }
    std::optional<LanPairingData> data;
    const int result = LanPairingFile::open(sealed, *key, data);
    LanServiceRuntime::wipe(sealed);
    if (result == LanPairingFile::Newer) {
        LanServiceRuntime::wipe(*key);
        core_.problem = LanProblem::NewerFile;
        core_.writeLog(QStringLiteral("problem: pairing file written by a newer version"));
        return std::nullopt;
    }
    // An Opened result without data counts as broken too, so data can be dereferenced from here
    // on.
    if (result != LanPairingFile::Opened || !data) {
        LanServiceRuntime::wipe(*key);
        core_.problem = LanProblem::Broken;
        core_.writeLog(QStringLiteral("problem: pairing file unreadable"));
        return std::nullopt;
    }
    std::shared_ptr<DeviceIdentity> identity;
    try {
        // The file can unseal correctly and still hold a certificate and key that make no
        // identity. Only that failure becomes Broken; other exceptions pass to the caller.
        identity = DeviceIdentity::fromStored(data->certificateDer, data->privateKey);
    } catch (const CryptographicException&) {
        LanServiceRuntime::wipe(*key);
        LanServiceRuntime::wipe(data->privateKey);
        core_.problem = LanProblem::Broken;
        core_.writeLog(QStringLiteral("problem: identity in the pairing file is unusable"));
        return std::nullopt;
    }
    return Opened{*key, std::move(*data), std::move(identity), true};
}

// Builds pairing data around a new identity, with no peers added and nothing written to the
// pairing file. Serving follows the remembered choice, so a stop and a new pairing do not reset
// it.
std::optional<LanServiceLifecycle::Opened>
LanServiceLifecycle::createIdentity(const CancellationToken& token) {
    QByteArray key;
    if (!readSyncKey(
            [&] { key = SyncSecrets::getOrCreateFingerprintKey(core_.options.credentials.get(), token); }))
        return std::nullopt;
    std::shared_ptr<DeviceIdentity> identity = DeviceIdentity::create(core_.options.time);
    LanPairingData data;
    data.created = core_.options.time->utcNow();
    data.serving = core_.rememberedServing.load();
    data.certificateDer = identity->certificate();
    data.privateKey = identity->exportPrivateKey();
    return Opened{key, std::move(data), std::move(identity), false};
}

// A setting that cannot be read counts as off: the start goes on, but shares no files.
bool LanServiceLifecycle::readFileSharingSetting() {
    try {
        return core_.options.store->load().sync.shareFiles;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        core_.writeLog(QStringLiteral("reading the file sharing setting failed (%1)")
                           .arg(LanServiceFailures::typeNameOf(std::current_exception())));
        return false;
    }
}

// Expects that no runtime is published, since storing the new one would drop a running one without
// stopping it. It returns normally whether or not the service came up; core_.runtime and
// core_.problem tell which. pairingStart allows a start without a pairing file.
void LanServiceLifecycle::startCore(bool pairingStart, const CancellationToken& token) {
    core_.problem = LanProblem::None;
    // The lock may still be held from an earlier attempt that got it and then failed at the key or
    // the file.
    if (!core_.ownership.holds() && !core_.ownership.tryAcquire()) {
        core_.problem = LanProblem::NotOwner;
        core_.writeLog(QStringLiteral("service is run by another QuillBarrow process"));
        return;
    }
    // Looked up only once the lock file is held, so no other process is running the service at
    // this point.
    const bool exists = QFileInfo::exists(core_.pairingFilePath);
    if (!exists && !pairingStart) {
        core_.ownership.release();
        return;
    }
    std::optional<Opened> opened = exists ? openFile(token) : createIdentity(token);
    if (!opened)
        return;

    auto run = std::make_shared<LanServiceRuntime>();
    run->store = std::make_shared<LanPeerStore>(core_.options.dataDirectory, opened->key, opened->data,
                                                opened->persisted, core_.options.time, core_.logSink());
    LanServiceRuntime::wipe(opened->data.privateKey);
    run->key = opened->key;
    run->identity = opened->identity;
    // This constructor copies the bytes, so the fingerprint does not depend on the identity, which
    // stopRuntime disposes.
    run->ownFingerprint =
        QByteArray(run->identity->fingerprint().constData(), run->identity->fingerprint().size());
    core_.fileSharing = readFileSharingSetting();

    LanExportOptions exportOptions;
    exportOptions.settings = core_.options.store;
    exportOptions.credentials = core_.options.credentials;
    // The runtime owns the exporter, the dialer and the store that keep these callbacks. A strong
    // reference in them would form a cycle, and the runtime would never be freed.
    std::weak_ptr<LanServiceRuntime> weakRun = run;
    exportOptions.syncKey = [weakRun]() -> std::optional<QByteArray> {
        const std::shared_ptr<LanServiceRuntime> current = weakRun.lock();
        return current ? current->tryCopyKey() : std::nullopt;
    };
    exportOptions.platform = core_.options.platform;
    exportOptions.homeDirectory = core_.options.homeDirectory;
    exportOptions.appVersion = core_.wireVersion;
    exportOptions.deviceName = core_.deviceName;
    exportOptions.peers = run->store;
    exportOptions.timeouts = core_.options.timeouts;
    exportOptions.time = core_.options.time;
    exportOptions.log = core_.logSink();
    std::weak_ptr<LanServiceCore> weakSelf = core_.weak_from_this();
    exportOptions.served = [weakSelf](const LanServedEventArgs& args) {
        if (const std::shared_ptr<LanServiceCore> self = weakSelf.lock())
            self->raiseServed(args);
    };
    run->exporter = std::make_shared<LanExport>(std::move(exportOptions));
    LanFileDialer::Options dialerOptions;
    dialerOptions.identity = run->identity;
    dialerOptions.peers = run->store;
    dialerOptions.timeouts = core_.options.timeouts;
    dialerOptions.time = core_.options.time;
    dialerOptions.slots = run->slots;
    // The stored address first, then wherever discovery finds the computer now.
    dialerOptions.connect = [weakSelf, weakRun](const LanPeer& peer, const CancellationToken& token) {
        const std::shared_ptr<LanServiceCore> self = weakSelf.lock();
        const std::shared_ptr<LanServiceRuntime> current = weakRun.lock();
        // The service or its runtime went away while a file system was still in use; the dial then
        // ends as Interrupted.
        if (!self || !current)
            throw LanSyncException(LanError::Interrupted);
        return LanClient(self->serving.clientOptions(current)).connect(peer, token).connection;
    };
    run->files = std::make_shared<LanFileDialer>(std::move(dialerOptions));

    run->storeHandler = run->store->connectChanged([weakSelf, weakRun] {
        const std::shared_ptr<LanServiceCore> self = weakSelf.lock();
        const std::shared_ptr<LanServiceRuntime> current = weakRun.lock();
        if (!self || !current)
            return;
        self->serving.updateLookupAnswers(*current);
        // Peers can change while the status stays equal, so this notification does not depend on
        // updateStatus.
        self->raiseChanged();
    });

    // Published before disposed is checked. Disposal sets the flag first and takes the runtime out
    // afterwards, so either it finds this runtime or the check below sees the flag. With the check
    // first, a runtime could slip in between and stay up.
    core_.runtime.store(run);
    if (core_.disposed.load()) {
        stop(LanProblem::None);
        return;
    }
    // A pairing start opens the window next, and the window needs the server: its
    // start line names the port already.
    if (pairingStart || core_.serving.shouldServe(*run))
        core_.serving.ensureServing(run, token);

    const std::shared_ptr<LanServer> server = run->server.load();
    const QString identityText =
        opened->persisted ? QStringLiteral("%1 paired").arg(run->store->current().data.peers.size())
                          : QStringLiteral("new identity in memory");
    // The stored choice and the actual server are logged separately because they can differ: a
    // pairing start with serving off still asks for a server, and may read "new identity in
    // memory, serving off, listening on port ...".
    core_.writeLog(QStringLiteral("service started (%1, serving %2, %3)")
                       .arg(identityText,
                            run->store->current().data.serving ? QStringLiteral("on") : QStringLiteral("off"),
                            server ? QStringLiteral("listening on port %1").arg(server->port())
                                   : QStringLiteral("not listening")));
}

// Needs a runtime that stop has already unpublished, so that no new operation picks it up.
// Cancellation goes out first, then the four endings run side by side, and what they may still use
// is disposed only after the wait.
void LanServiceLifecycle::stopRuntime(const std::shared_ptr<LanServiceRuntime>& run) {
    run->stopping.cancel();
    // Disconnected early, so store changes during the shutdown neither notify handlers nor touch
    // the discovery being closed.
    if (run->storeHandler >= 0)
        run->store->disconnectChanged(run->storeHandler);
    LanCompletionPtr aborted = LanCompletion::completed();
    // The wait for the window runs detached, so server and discovery start closing without it. The
    // lambda keeps the window alive until then.
    if (const std::shared_ptr<LanPairingMode> pairing = run->pairing.exchange(nullptr))
        aborted = LanCompletion::runDetached([pairing] { pairing->abortForStop()->wait({}); });
    LanCompletionPtr server = core_.serving.disposeServer(run->server.exchange(nullptr));
    LanCompletionPtr discovery = core_.serving.disposeDiscovery(run->discovery.exchange(nullptr));
    const std::vector<LanCompletionPtr> running = run->operations();
    // The list is captured by value because this waiter may still be running after the bounded
    // wait has returned.
    LanCompletionPtr operations = LanCompletion::runDetached([running] {
        for (const LanCompletionPtr& operation : running) {
            std::unique_lock lock(operation->mutex);
            operation->changed.wait(lock, [&] { return operation->done; });
        }
    });
    core_.serving.awaitBounded({aborted, server, discovery, operations});
    run->files->dispose();
    // Flushed before the store is disposed and the key is zeroed.
    run->store->flush();
    run->store->dispose();
    run->identity->dispose();
    run->zeroKey();
    core_.writeLog(QStringLiteral("service stopped"));
}

// The exchange hands the runtime to one caller only; a repeated or concurrent stop finds null and
// just releases the lock file and sets the problem. keep is the problem that stays visible
// afterwards.
void LanServiceLifecycle::stop(LanProblem keep) {
    if (const std::shared_ptr<LanServiceRuntime> run = core_.runtime.exchange(nullptr)) {
        // Read before stopRuntime disposes the store; updateStatus and the next createIdentity use
        // it.
        core_.rememberedServing = run->store->current().data.serving;
        stopRuntime(run);
    }
    // Given up only after the store was flushed, so a process that takes over reads the final
    // pairing file.
    core_.ownership.release();
    core_.problem = keep;
}

bool LanServiceLifecycle::beginDispose() {
    // Only the first caller goes on. The flag is set before the cancellation, so runGated already
    // refuses new operations while the running ones are being ended.
    if (core_.disposed.exchange(true))
        return false;
    try {
        core_.disposal.cancel();
    } catch (...) {
        core_.writeLog(QStringLiteral("stopping: cancellation callback failed (%1)")
                           .arg(LanServiceFailures::typeNameOf(std::current_exception())));
    }
    return true;
}

void LanServiceLifecycle::stopForDispose() {
    core_.retry.dispose();
    // This wait uses up at most one of the two StopWait periods that dispose() may block. The stop
    // follows even if the gate stayed taken; a start still in progress notices the disposed flag
    // itself.
    const bool took = core_.gate.takeWithin(core_.options.timeouts.stopWait, core_.options.time);
    stop(LanProblem::None);
    // Only a gate taken here is released, otherwise the slot would be freed under its holder.
    if (took)
        core_.gate.release();
    // Comes after the release, so handlers do not run while this call holds the gate.
    if (core_.updateStatus())
        core_.raiseChanged();
}

} // namespace qb
