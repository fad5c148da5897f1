/*
 * Builds and takes down what makes the service reachable: a runtime's server and discovery, and
 * the options with which clients reach other computers. ensureServing starts the server, then
 * discovery, then sets the lookup answers; stopServing takes both out of the runtime and waits a
 * limited time for their disposal. The callbacks built here hold the core, the runtime and the
 * store weakly and read their state on each call, so they follow a window or setting that changes
 * later.
 */
#include "network/lan/LanServiceServing.h"

#include "core/RuntimeExceptions.h"
#include "core/filesystems/LocalFileSystem.h"
#include "network/RemoteExceptions.h"
#include "network/lan/LanClient.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFilesServer.h"
#include "network/lan/LanPairingMode.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanServer.h"
#include "network/lan/LanServerContext.h"
#include "network/lan/LanServiceCore.h"
#include "network/lan/LanServiceFailures.h"

#include <thread>

namespace qb {

bool LanServiceServing::hasPersistedPeers(LanServiceRuntime& run) const {
    // One snapshot answers both questions, so the flag and the peer list belong to the same state.
    const LanPeerStore::State current = run.store->current();
    return current.persisted && !current.data.peers.isEmpty();
}

bool LanServiceServing::answersLookups(LanServiceRuntime& run) const {
    // Either kind of sharing is enough, but a persisted peer is required: with serving off, file
    // sharing on and one persisted peer this is true, and without peers it is false.
    return (run.store->current().data.serving || core_.fileSharing.load()) && hasPersistedPeers(run);
}

bool LanServiceServing::shouldServe(LanServiceRuntime& run) const {
    // An open window needs the server even before the first pairing exists; it does not by itself
    // turn lookup answers on.
    if (run.pairing.load())
        return true;
    return answersLookups(run);
}

void LanServiceServing::updateLookupAnswers(LanServiceRuntime& run) {
    const std::shared_ptr<LanDiscovery> discovery = run.discovery.load();
    if (!discovery)
        return;
    const std::shared_ptr<LanServer> server = run.server.load();
    // Port 0 is passed while no server runs.
    discovery->setServicePort(server ? server->port() : 0);
    discovery->setAnswerLookups(answersLookups(run));
}

std::shared_ptr<const LanServerContext>
LanServiceServing::serverContext(const std::shared_ptr<LanServiceRuntime>& run) {
    auto context = std::make_shared<LanServerContext>();
    context->identity = run->identity;
    context->peers = run->store;
    // The runtime holds the server and the server gets this context, so a strong reference would
    // keep the runtime alive through itself.
    std::weak_ptr<LanServiceRuntime> weakRun = run;
    context->pairing = [weakRun]() -> std::shared_ptr<ILanPairingMode> {
        const std::shared_ptr<LanServiceRuntime> current = weakRun.lock();
        return current ? current->pairing.load() : nullptr;
    };
    context->settingsExport = run->exporter;
    context->network = core_.options.network;
    context->timeouts = core_.options.timeouts;
    context->time = core_.options.time;
    context->log = core_.logSink();
    LanFilesServer::Options files;
    files.roots = core_.options.fileRoots;
    std::weak_ptr<LanServiceCore> weakSelf = core_.weak_from_this();
    files.sharing = [weakSelf] {
        const std::shared_ptr<LanServiceCore> self = weakSelf.lock();
        return self && self->fileSharing.load();
    };
    files.sharingToken = [weakSelf] {
        const std::shared_ptr<LanServiceCore> self = weakSelf.lock();
        // With the core gone the token is handed out already cancelled, in line with the sharing
        // callback, which then says false.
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

LanDiscoveryOptions LanServiceServing::discoveryOptions(const std::shared_ptr<LanServiceRuntime>& run) const {
    LanDiscoveryOptions discovery;
    discovery.network = core_.options.network;
    discovery.bindAddress = core_.options.bindAddress;
    discovery.ownFingerprint = run->ownFingerprint;
    discovery.ownName = core_.deviceName;
    discovery.ownPlatform = core_.options.platform;
    std::weak_ptr<LanPeerStore> store = run->store;
    discovery.peers = [store] {
        const std::shared_ptr<LanPeerStore> current = store.lock();
        return current ? current->current().data.peers : QList<LanPeer>();
    };
    discovery.timeouts = core_.options.timeouts;
    discovery.time = core_.options.time;
    discovery.log = core_.logSink();
    return discovery;
}

// What a pull and a file request reach a paired computer with: the discovery that
// runs now, or a temporary one after which the running discovery (if one started
// meanwhile) takes its preferred port back.
LanClientOptions LanServiceServing::clientOptions(const std::shared_ptr<LanServiceRuntime>& run) {
    LanClientOptions client;
    client.identity = run->identity;
    client.peers = run->store;
    client.network = core_.options.network;
    client.discovery = run->discovery.load();
    std::weak_ptr<LanServiceCore> weakSelf = core_.weak_from_this();
    std::weak_ptr<LanServiceRuntime> weakRun = run;
    client.createDiscovery = [weakSelf, weakRun]() -> std::shared_ptr<LanDiscovery> {
        const std::shared_ptr<LanServiceCore> self = weakSelf.lock();
        const std::shared_ptr<LanServiceRuntime> current = weakRun.lock();
        // interruptedByStop turns this exception into Interrupted for a pull or file request,
        // unless its caller cancelled.
        if (!self || !current)
            throw ObjectDisposedException(QStringLiteral("LanService"));
        return std::make_shared<LanDiscovery>(self->serving.discoveryOptions(current));
    };
    client.discoveryPort = core_.options.discoveryPort;
    client.temporaryClosed = [weakRun] {
        if (const std::shared_ptr<LanServiceRuntime> current = weakRun.lock()) {
            if (const std::shared_ptr<LanDiscovery> discovery = current->discovery.load())
                discovery->reclaimPreferredPort();
        }
    };
    client.deviceName = core_.deviceName;
    const std::shared_ptr<LanServer> server = run->server.load();
    client.ownPort = server ? server->port() : 0;
    client.timeouts = core_.options.timeouts;
    client.time = core_.options.time;
    client.log = core_.logSink();
    return client;
}

void LanServiceServing::ensureServing(const std::shared_ptr<LanServiceRuntime>& run,
                                      const CancellationToken& token) {
    // Only missing pieces are started, so a call on a serving runtime leaves its server and
    // discovery as they are.
    if (!run->server.load()) {
        try {
            std::shared_ptr<LanServer> server =
                LanServer::start(core_.options.bindAddress, core_.options.tcpPorts, serverContext(run));
            run->server.store(std::move(server));
        } catch (const LanSyncException&) {
            // Busy ports are reported through the problem and not by an exception. The return also
            // keeps discovery from being started without a server.
            core_.problem = LanProblem::PortsBusy;
            core_.writeLog(QStringLiteral("problem: service ports are busy (all ports taken)"));
            return;
        } catch (const SocketException& e) {
            core_.problem = LanProblem::PortsBusy;
            core_.writeLog(QStringLiteral("problem: service ports are busy (%1)")
                               .arg(LanServiceFailures::errnoName(e.errorCode())));
            return;
        }
    }
    // Reached only with a server in place, which settles an earlier PortsBusy; other problems are
    // left standing.
    if (core_.problem.load() == LanProblem::PortsBusy)
        core_.problem = LanProblem::None;
    if (!run->discovery.load()) {
        auto discovery = std::make_shared<LanDiscovery>(discoveryOptions(run));
        try {
            discovery->start(core_.options.discoveryPort, token);
            // Stored only after a successful start, so other threads never load a discovery that
            // failed to start. The failures caught below cost only discovery: the server keeps
            // running and the next call tries again.
            run->discovery.store(discovery);
        } catch (const SocketException& e) {
            core_.writeLog(QStringLiteral("discovery unavailable (%1)")
                               .arg(LanServiceFailures::errnoName(e.errorCode())));
            discovery->dispose();
        } catch (const InvalidOperationException& e) {
            core_.writeLog(QStringLiteral("discovery unavailable (%1)").arg(e.typeName()));
            discovery->dispose();
        }
    }
    updateLookupAnswers(*run);
}

// Waits for every piece at most StopWait together; never fails. What does not finish

void LanServiceServing::awaitBounded(const std::vector<LanCompletionPtr>& pieces) {
    // The timer alone sets this to done. The end of the pieces merely notifies it, so the waiter
    // below can tell the two apart.
    auto wake = std::make_shared<LanCompletion>(); // done: the time limit passed
    TimerHandle timer =
        core_.options.time->schedule(core_.options.timeouts.stopWait, [wake] { wake->complete(); });
    // Waits for the pieces one by one without a limit, hence detached. It holds its own copy of
    // the list, so it can go on after this method has given up.
    auto all = LanCompletion::runDetached([pieces] {
        for (const LanCompletionPtr& piece : pieces) {
            std::unique_lock lock(piece->mutex);
            piece->changed.wait(lock, [&] { return piece->done; });
        }
    });
    // The aggregate's end also wakes the waiter below.
    std::thread([all, wake] {
        std::unique_lock lock(all->mutex);
        all->changed.wait(lock, [&] { return all->done; });
        // The waiter below locks wake first and then all; holding all while taking wake would be
        // the opposite order and could deadlock.
        lock.unlock();
        // Notifying under the mutex keeps the signal from falling between the waiter's test and
        // its sleep, where it would be lost.
        std::lock_guard wakeLock(wake->mutex);
        wake->changed.notify_all();
    }).detach();
    bool finished = false;
    {
        std::unique_lock lock(wake->mutex);
        wake->changed.wait(lock, [&] {
            std::lock_guard allLock(all->mutex);
            // Read before the time limit is considered, so pieces that end just as the time runs
            // out still count as finished.
            finished = all->done;
            return finished || wake->done;
        });
    }
    timer->dispose();
    // Giving up ends only the waiting. If the server is closed but discovery hangs, this returns
    // after stopWait and the disposal goes on in the background.
    if (!finished) {
        core_.writeLog(QStringLiteral("stopping: loops and connections did not finish in time"));
        return;
    }
    // Every piece is done here. The first failure other than a cancellation or lack of memory is
    // logged and ends the loop, so there is at most one such line.
    for (const LanCompletionPtr& piece : pieces) {
        if (piece->failure && !LanServiceFailures::isCancellationOrMemory(piece->failure)) {
            core_.writeLog(
                QStringLiteral("stopping: %1").arg(LanServiceFailures::typeNameOf(piece->failure)));
            return;
        }
    }
}

LanCompletionPtr LanServiceServing::disposeServer(std::shared_ptr<LanServer> server) {
    // A missing server counts as already disposed, which lets stopServing pass both pieces without
    // testing them.
    if (!server)
        return LanCompletion::completed();
    return LanCompletion::runDetached([server] { server->dispose(); });
}

LanCompletionPtr LanServiceServing::disposeDiscovery(std::shared_ptr<LanDiscovery> discovery) {
    if (!discovery)
        return LanCompletion::completed();
    // The captured pointer keeps the discovery alive until its disposal returns, even when nobody
    // waits for it any longer.
    return LanCompletion::runDetached([discovery] { discovery->dispose(); });
}

void LanServiceServing::stopServing(LanServiceRuntime& run) {
    // The exchange takes each piece out in one step, so a second stop finds null and does not
    // dispose it again. Both disposals are started before the wait and share one time limit.
    awaitBounded(
        {disposeServer(run.server.exchange(nullptr)), disposeDiscovery(run.discovery.exchange(nullptr))});
}

} // namespace qb
