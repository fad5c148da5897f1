/*
 * Derives the service's status and tells its handlers about changes. updateStatus reads the
 * runtime and the problem afresh instead of being told what happened, so it has to run after
 * either of them changes. Its result tells runGated and stopForDispose whether there is anything
 * to notify.
 */
#include "network/lan/LanServiceCore.h"

#include "core/logging/TransferLog.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanPairingMode.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanServiceFailures.h"

namespace qb {

namespace {

const QString lanCategory = QStringLiteral("lan");

} // namespace

TransferLog* LanServiceCore::logSink() const {
    return log ? log : &TransferLog::shared();
}

void LanServiceCore::writeLog(const QString& message) const {
    logSink()->write(message, lanCategory);
}

// Runs over a snapshot of the list, and catches around each call, so one failing handler does not
// keep the later ones from being told.
void LanServiceCore::raiseChanged() {
    for (const auto& handler : changedHandlers.snapshot()) {
        try {
            handler();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            writeLog(QStringLiteral("change handler failed (%1)")
                         .arg(LanServiceFailures::typeNameOf(std::current_exception())));
        }
    }
}

void LanServiceCore::raiseServed(const LanServedEventArgs& args) {
    for (const auto& handler : servedHandlers.snapshot()) {
        try {
            handler(args);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            writeLog(QStringLiteral("served handler failed (%1)")
                         .arg(LanServiceFailures::typeNameOf(std::current_exception())));
        }
    }
}

bool LanServiceCore::updateStatus() {
    LanServiceStatus next;
    // Loaded once and held, so state and serving describe the same runtime even if a stop swaps it
    // out meanwhile.
    if (const std::shared_ptr<LanServiceRuntime> run = runtime.load()) {
        next.state = run->pairing.load() ? LanServiceState::Pairing : LanServiceState::Running;
        next.serving = run->store->current().data.serving;
    } else {
        next.state = LanServiceState::Off;
        // Without a runtime there is no store to ask; stop() keeps the store's last value here.
        next.serving = rememberedServing.load();
    }
    next.problem = problem.load();
    if (next.problem == LanProblem::PortsBusy)
        next.busyPorts = options.tcpPorts;
    // An equal status is not published again, which lets callers skip the notification.
    if (*status.load() == next)
        return false;
    status.store(std::make_shared<const LanServiceStatus>(std::move(next)));
    return true;
}

// A blocking problem takes precedence over NotPaired, so the caller learns why the service is
// down.
std::shared_ptr<LanServiceRuntime> LanServiceCore::runtimeOrThrow() {
    if (std::shared_ptr<LanServiceRuntime> run = runtime.load())
        return run;
    throwIfBlocked();
    throw LanSyncException(LanError::NotPaired);
}

void LanServiceCore::throwIfBlocked() {
    const LanProblem current = problem.load();
    if (LanProblems::isBlocking(current))
        throw LanSyncException(LanProblems::errorOf(current));
}

CancellationToken LanServiceCore::sharingToken() {
    std::lock_guard lock(sharingMutex);
    return sharingStop.token();
}

} // namespace qb
