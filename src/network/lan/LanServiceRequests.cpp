/*
 * Runs file requests and settings pulls against paired computers under the current runtime. Each
 * takes the runtime, checks that the peer is known, registers as a tracked operation and works
 * with a token linked from the caller's and the runtime's stopping. interruptedByStop then sorts
 * the exceptions by who ended the work, and Untrack reports the end to a waiting stop. File
 * systems come in through ServiceFileRequests, which holds the core weakly.
 */
#include "network/lan/LanServiceRequests.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "network/lan/LanClient.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFileDialer.h"
#include "network/lan/LanPeerSlots.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanServiceCore.h"

namespace qb {

namespace {

// Ends the tracking of one operation of a runtime, when it was tracked at all.
struct Untrack {
    LanServiceRuntime& run;
    LanCompletionPtr tracked;
    // Runs on every way out, exceptions included; otherwise a stop would wait its full time for an
    // operation that has already ended.
    ~Untrack() {
        if (tracked)
            run.untrack(tracked);
    }
};

// Runs work under the runtime's stopping: a stop or disposal the caller did not ask for
// reaches it as Interrupted, its own cancellation as OperationCanceled.
template <typename Work>
auto interruptedByStop(const CancellationToken& token, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const OperationCanceled&) {
        // The linked token does not tell which side fired, so the caller's own token decides. When
        // the caller cancelled and a stop came as well, the caller's cancellation wins.
        if (token.isCancellationRequested())
            throw;
        throw LanSyncException(LanError::Interrupted, std::nullopt, std::current_exception());
    } catch (const ObjectDisposedException&) {
        // Work that meets an object already disposed by a stop is sorted in the same way as a
        // cancelled one.
        if (token.isCancellationRequested())
            throw OperationCanceled();
        throw LanSyncException(LanError::Interrupted, std::nullopt, std::current_exception());
    }
}

// The service as the file systems of paired computers reach it.
class ServiceFileRequests final : public ILanFileRequests {
public:
    explicit ServiceFileRequests(std::weak_ptr<LanServiceCore> core) : core_(std::move(core)) {}
    void fileRequest(const QString& key, const Request& request, const CancellationToken& token) override {
        if (!request)
            throw ArgumentNullException(QStringLiteral("request"));
        const std::shared_ptr<LanServiceCore> core = core_.lock();
        if (!core)
            throw LanSyncException(LanError::NotPaired);
        core->requests.fileRequest(key, request, token);
    }

private:
    std::weak_ptr<LanServiceCore> core_;
};

} // namespace

void LanServiceRequests::fileRequest(const QString& key, const ILanFileRequests::Request& request,
                                     const CancellationToken& token) {
    const std::shared_ptr<LanServiceRuntime> run = core_.runtime.load();
    // Checked before tracking, so an unknown key gives NotPaired even while the runtime is
    // stopping.
    if (!run || !run->store->find(key))
        throw LanSyncException(LanError::NotPaired);
    const LanCompletionPtr tracked = run->tryTrack();
    if (!tracked)
        throw LanSyncException(LanError::Interrupted);
    // The operation counts as running until this goes out of scope, which is after the linked
    // token source is gone.
    const Untrack untrack{*run, tracked};
    const CancellationSource linked = CancellationSource::createLinked({token, run->stopping.token()});
    interruptedByStop(token, [&] { run->files->fileRequest(key, request, linked.token()); });
}

LanFetchResult LanServiceRequests::fetchCore(const QString& peerKey, const QSet<SyncCategory>& want,
                                             const std::function<void(LanFetchStage)>& progress,
                                             const CancellationToken& token) {
    const std::shared_ptr<LanServiceRuntime> run = core_.runtime.load();
    // Without a runtime the published status gives the reason: a problem there is translated to
    // its error, and None means that there is simply nothing paired.
    if (!run) {
        const LanProblem published = core_.status.load()->problem;
        throw LanSyncException(published != LanProblem::None ? LanProblems::errorOf(published)
                                                             : LanError::NotPaired);
    }
    const std::optional<LanPeer> peer = run->store->find(peerKey);
    if (!peer)
        throw LanSyncException(LanError::NotPaired);
    const CancellationSource linked = CancellationSource::createLinked({token, run->stopping.token()});
    const LanCompletionPtr tracked = run->tryTrack();
    const Untrack untrack{*run, tracked};
    return interruptedByStop(token, [&] {
        // No completion means the runtime is stopping. Thrown inside interruptedByStop, this
        // becomes Interrupted, or stays OperationCanceled if the caller cancelled too.
        if (!tracked)
            throw OperationCanceled();
        // The lease and the client end with this lambda, so the place is given back before the
        // operation is untracked.
        const std::unique_ptr<LanPeerSlots::Lease> place = run->slots->enter(peer->key(), linked.token());
        LanClient client(core_.serving.clientOptions(run));
        return client.fetch(*peer, want, progress, linked.token());
    });
}

std::shared_ptr<ILanFileRequests> LanServiceRequests::forFileSystems(std::weak_ptr<LanServiceCore> core) {
    return std::make_shared<ServiceFileRequests>(std::move(core));
}

} // namespace qb
