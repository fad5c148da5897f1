/*
 * Opens the pairing window on a running service and takes it down again. openPairing needs a
 * server first, builds the window from the runtime's parts, publishes it in the runtime and
 * switches discovery to pairing. The window's leave callback leads to leavePairing, which does its
 * work through the core's gate and undoes these steps. Whether the runtime, the server or both
 * then go depends on the persisted peers and on what is shared.
 */
#include "network/lan/LanServicePairing.h"

#include "network/lan/ILanNetwork.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanPairingMode.h"
#include "network/lan/LanPairingModeOptions.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanServer.h"
#include "network/lan/LanServiceCore.h"
#include "network/lan/LanServiceFailures.h"

namespace qb {

std::shared_ptr<ILanPairingMode> LanServicePairing::openPairing(const std::shared_ptr<LanServiceRuntime>& run,
                                                                const CancellationToken& token) {
    core_.serving.ensureServing(run, token);
    const std::shared_ptr<LanServer> server = run->server.load();
    // ensureServing returns normally when the ports are busy and only records the problem, so a
    // missing server is what tells the caller here.
    if (!server)
        throw LanSyncException(LanError::PortsBusy);
    QList<LanInterface> interfaces;
    try {
        interfaces = core_.options.network->interfaces(true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // The list stays empty after a failed read and the window still opens; only a lack of
        // memory ends the opening.
        core_.writeLog(QStringLiteral("reading network interfaces failed (%1)")
                           .arg(LanServiceFailures::typeNameOf(std::current_exception())));
    }
    LanPairingModeOptions pairingOptions;
    pairingOptions.localName = core_.deviceName;
    pairingOptions.localPort = server->port();
    pairingOptions.interfaces = interfaces;
    pairingOptions.discovery = run->discovery.load();
    pairingOptions.identity = run->identity;
    pairingOptions.peers = run->store;
    pairingOptions.platform = core_.options.platform;
    pairingOptions.appVersion = core_.wireVersion;
    pairingOptions.network = core_.options.network;
    pairingOptions.timeouts = core_.options.timeouts;
    pairingOptions.time = core_.options.time;
    pairingOptions.log = core_.logSink();
    pairingOptions.stopping = run->stopping.token();
    // The core holds the runtime and the runtime holds the window, so a strong reference in the
    // callback could keep all three alive in a circle.
    std::weak_ptr<LanServiceCore> weakSelf = core_.weak_from_this();
    pairingOptions.leave = [weakSelf](ILanPairingMode& window) {
        if (const std::shared_ptr<LanServiceCore> self = weakSelf.lock())
            self->pairing.leavePairing(&window);
    };
    std::shared_ptr<LanPairingMode> pairing = LanPairingMode::create(pairingOptions);
    // From here on the server's pairing callback, which reads this field on each call, finds the
    // window.
    run->pairing.store(pairing);
    if (const std::shared_ptr<LanDiscovery> discovery = run->discovery.load())
        discovery->enterPairing(server->port());
    core_.serving.updateLookupAnswers(*run);
    core_.writeLog(QStringLiteral("pairing window opened (port %1)").arg(server->port()));
    return pairing;
}

// The pointer is only compared and never dereferenced, so the window need not exist any more when
// the gated work runs.
void LanServicePairing::leavePairing(const ILanPairingMode* window) {
    core_.runGated(
        [this, window](const CancellationToken&) {
            const std::shared_ptr<LanServiceRuntime> run = core_.runtime.load();
            if (!run)
                return;
            const std::shared_ptr<LanPairingMode> open = run->pairing.load();
            // A window a stop already took out finds another one, or none.
            if (!open || static_cast<const ILanPairingMode*>(open.get()) != window)
                return;
            run->pairing.store(nullptr);
            if (const std::shared_ptr<LanDiscovery> discovery = run->discovery.load())
                discovery->leavePairing();
            if (!core_.serving.hasPersistedPeers(*run)) {
                const LanProblem current = core_.problem.load();
                // Busy ports no longer matter once nothing is to be served, so PortsBusy becomes
                // None; another problem is kept as it is.
                core_.lifecycle.stop(current == LanProblem::PortsBusy ? LanProblem::None : current);
                core_.writeLog(QStringLiteral("pairing window closed without pairings, identity discarded"));
            } else if (run->store->current().data.serving || core_.fileSharing.load()) {
                core_.serving.updateLookupAnswers(*run);
                core_.writeLog(QStringLiteral("pairing window closed"));
            } else {
                // Pairings exist but nothing is shared: the server and discovery go, while the
                // runtime stays with its store and key.
                core_.serving.stopServing(*run);
                core_.writeLog(QStringLiteral("pairing window closed, not serving"));
            }
        },
        {}, true);
}

} // namespace qb
