#pragma once

#include "core/RuntimeExceptions.h"
#include "network/lan/LanHandlerList.h"
#include "network/lan/LanService.h"
#include "network/lan/LanServiceGate.h"
#include "network/lan/LanServiceLifecycle.h"
#include "network/lan/LanServiceOwnership.h"
#include "network/lan/LanServicePairing.h"
#include "network/lan/LanServiceRequests.h"
#include "network/lan/LanServiceRetry.h"
#include "network/lan/LanServiceRuntime.h"
#include "network/lan/LanServiceServing.h"
#include "network/lan/LanServiceStatus.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace qb {

// What the LAN service keeps between its operations, shared by the parts that act on
// it: the options, the runtime while it runs, the published status and problem, the
// handlers of its notifications and the gate its operations pass one at a time. The
// parts (ownership of the lock file, serving, start and stop, the retry timer, the
// pairing window, requests to paired computers) hold no state of the service but
// their own. Callbacks that outlive a call reach it through a weak reference, so the
// service may go while they run.
class LanServiceCore : public std::enable_shared_from_this<LanServiceCore> {
public:
    LanServiceCore()
        : ownership(*this), serving(*this), lifecycle(*this), retry(*this), pairing(*this), requests(*this) {}
    LanServiceCore(const LanServiceCore&) = delete;
    LanServiceCore& operator=(const LanServiceCore&) = delete;

    LanServiceOptions options;
    TransferLog* log = nullptr;
    QString deviceName;
    QString wireVersion;
    QString pairingFilePath;
    QString lockPath;
    LanServiceGate gate;
    CancellationSource disposal;

    std::atomic<std::shared_ptr<LanServiceRuntime>> runtime;
    std::atomic<std::shared_ptr<const LanServiceStatus>> status{std::make_shared<const LanServiceStatus>()};

    std::mutex sharingMutex;
    CancellationSource sharingStop;

    std::atomic<LanProblem> problem{LanProblem::None};
    std::atomic<bool> fetching{false};
    std::atomic<bool> disposed{false};
    std::atomic<bool> rememberedServing{true};
    std::atomic<bool> automaticStart{false};
    std::atomic<bool> fileSharing{false};

    LanHandlerList<std::function<void()>> changedHandlers;
    LanHandlerList<std::function<void(const LanServedEventArgs&)>> servedHandlers;

    LanServiceOwnership ownership;
    LanServiceServing serving;
    LanServiceLifecycle lifecycle;
    LanServiceRetry retry;
    LanServicePairing pairing;
    LanServiceRequests requests;

    // The log the options name, or the process-wide transfer log.
    TransferLog* logSink() const;
    void writeLog(const QString& message) const;
    // Handlers' failures are logged; only exhausted memory passes.
    void raiseChanged();
    void raiseServed(const LanServedEventArgs& args);
    // Publishes the status; true when it changed.
    bool updateStatus();

    // Runs body through the gate, with the caller's token linked to disposal; after it,
    // the retry timer and the status follow and a change is told. always: also during
    // and after disposal, without a token.
    template <class Body> auto runGated(Body body, const CancellationToken& token, bool always = false);
    std::shared_ptr<LanServiceRuntime> runtimeOrThrow();
    void throwIfBlocked();
    // Cancelled when file sharing is switched off.
    CancellationToken sharingToken();
};

template <class Body> auto LanServiceCore::runGated(Body body, const CancellationToken& token, bool always) {
    if (!always && disposed.load())
        throw ObjectDisposedException(QStringLiteral("LanService"));
    CancellationSource linked =
        always ? CancellationSource() : CancellationSource::createLinked({token, disposal.token()});
    gate.take(always ? CancellationToken() : linked.token());
    auto finish = [this] {
        retry.updateRetry();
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

} // namespace qb
