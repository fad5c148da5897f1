/*
 * Keeps track of background work for the windows in two separate ways. keep() holds a task until
 * it ends and reports its failure through the log and the failed signal. begin() registers an
 * operation and returns a scope, which supplies its cancellation token and ends the registration
 * when destroyed. Host and scope share one record per operation, so cancel() reaches a flow
 * through its source and its progress model. No lock is taken, so the lists rely on use from one
 * thread.
 */
#include "app/services/OperationHost.h"

#include "core/Exception.h"
#include "core/ExceptionText.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"

namespace qb {

// The record shared by the host's list and the scope. owner turns null when the window is
// destroyed, while ownerKey keeps the address so that the operation can still be matched; it is
// compared, never dereferenced.
struct OperationHost::Running {
    QPointer<QObject> owner;
    const QObject* ownerKey = nullptr;
    QString kind;
    CancellationSource source;
    std::shared_ptr<QObject> progress;
    std::function<void()> requestCancel;
    bool ended = false;
};

namespace {

// Rethrows to recover the exception's type. The pointer must not be null, which reportError() has
// checked.
QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return TransferExecutor::errorMessage(failure);
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

} // namespace

OperationHost::OperationHost(QObject* parent) : QObject(parent) {}

// Unlike cancel(), this leaves the progress models' cancel requests uncalled.
OperationHost::~OperationHost() {
    // Tasks still running resume into a null host and stop there; their scopes see
    // that the host has gone.
    for (const std::shared_ptr<Running>& running : std::as_const(running_))
        running->source.cancel();
}

// Null selects the shared log. The host keeps just the pointer, so the log must outlive its use
// here.
void OperationHost::setLog(TransferLog* log) {
    log_ = log;
}

void OperationHost::keep(QObject* owner, Task<void>&& task, const QString& errorTitleKey) {
    const quint64 id = ++nextId_;
    // Entered before the runner starts, since finishKept() looks the record up by id and may run
    // before keep() returns.
    kept_.insert(id, Kept{owner, errorTitleKey});
    // The runner holds the task; a task that ends at once ends the record at once.
    auto runner = runKeptAsync(Unowned{}, this, id, std::move(task));
    Q_UNUSED(runner);
}

// Holds the host by QPointer because the task can outlive it; the outcome is then dropped, errors
// included.
Task<void> OperationHost::runKeptAsync(Unowned, QPointer<OperationHost> host, quint64 id,
                                              Task<void> task) {
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    if (host)
        host->finishKept(id, error);
}

void OperationHost::finishKept(quint64 id, const std::exception_ptr& error) {
    // Taken out before reporting, so receivers of failed no longer see the task in keptCount().
    const Kept kept = kept_.take(id);
    if (error)
        reportError(kept.owner, kept.errorTitleKey, error);
}

void OperationHost::reportError(QObject* owner, const QString& errorTitleKey,
                                const std::exception_ptr& error) {
    // Success and cancellation are both silent: a stop the user asked for is not an error.
    if (!error || isCancellation(error))
        return;
    const QString title = Loc::tr(errorTitleKey.isEmpty() ? QStringLiteral("error.generic") : errorTitleKey);
    const QString message = messageOf(error);
    TransferLog& log = log_ ? *log_ : TransferLog::shared();
    log.write(title + QStringLiteral(": ") + message, QStringLiteral("error"));
    Q_EMIT failed(owner, title, message);
}

OperationScope OperationHost::begin(QObject* owner, const QString& kind) {
    auto running = std::make_shared<Running>();
    running->owner = owner;
    running->ownerKey = owner;
    running->kind = kind;
    // An operation begun during shutdown starts out cancelled, so its flow can stop at its first
    // check.
    if (shuttingDown_)
        running->source.cancel();
    running_.append(running);
    OperationScope scope;
    scope.running_ = running;
    scope.host_ = this;
    Q_EMIT runningChanged(owner);
    return scope;
}

// Without a host the scope still works: it has a token and can hold a progress model, but no
// cancel() or count covers it.
OperationScope OperationHost::begin(OperationHost* host, QObject* owner, const QString& kind) {
    if (host)
        return host->begin(owner, kind);
    OperationScope scope;
    scope.running_ = std::make_shared<Running>();
    scope.running_->kind = kind;
    return scope;
}

void OperationHost::end(const std::shared_ptr<Running>& running) {
    // The flag makes a second end harmless.
    if (!running || running->ended)
        return;
    running->ended = true;
    // The model and callback are released now because the record may live on, for instance in the
    // snapshot cancel() walks through.
    running->progress.reset();
    running->requestCancel = {};
    running_.removeOne(running);
    Q_EMIT runningChanged(running->owner);
}

int OperationHost::runningCount(const QObject* owner) const {
    if (!owner)
        return int(running_.size());
    return int(
        std::count_if(running_.begin(), running_.end(), [owner](const std::shared_ptr<Running>& running) {
            // Compares the stored address, so operations of a destroyed owner still count.
            return running->ownerKey == owner;
        }));
}

int OperationHost::keptCount(const QObject* owner) const {
    if (!owner)
        return int(kept_.size());
    return int(
        std::count_if(kept_.begin(), kept_.end(), [owner](const Kept& kept) { return kept.owner == owner; }));
}

QStringList OperationHost::runningKinds(const QObject* owner) const {
    QStringList kinds;
    for (const std::shared_ptr<Running>& running : running_) {
        if (!owner || running->ownerKey == owner)
            kinds.append(running->kind);
    }
    return kinds;
}

// Calls a copy of the callback, since the call may end the operation, and end() clears the stored
// one.
void OperationHost::cancelRunning(Running& running) {
    // The model first, so that its window shows the stop; its own cancel request
    // cancels the flow's linked source as the Cancel button would.
    if (const std::function<void()> requestCancel = running.requestCancel)
        requestCancel();
    // Also reaches operations that have no progress model.
    running.source.cancel();
}

void OperationHost::cancel(const QObject* owner) {
    // A copy: a cancel request may end an operation at once.
    const QList<std::shared_ptr<Running>> snapshot = running_;
    for (const std::shared_ptr<Running>& running : snapshot) {
        if (!owner || running->ownerKey == owner)
            cancelRunning(*running);
    }
}

void OperationHost::beginShutdown() {
    // Set before cancelling, so that an operation begun by one of the cancel requests is caught by
    // begin(), as the snapshot does not contain it.
    shuttingDown_ = true;
    cancel(nullptr);
}

// --- OperationScope ------------------------------------------------------------------

OperationScope::OperationScope(OperationScope&& other) noexcept
    : running_(std::move(other.running_)), host_(std::move(other.host_)) {
    // Leaves the source empty, so that its destructor ends nothing.
    other.running_.reset();
    other.host_.clear();
}

OperationScope& OperationScope::operator=(OperationScope&& other) noexcept {
    if (this != &other) {
        // The operation held so far ends before the new one is taken over; the self-assignment
        // test keeps a scope from ending its own.
        end();
        running_ = std::move(other.running_);
        host_ = std::move(other.host_);
        other.running_.reset();
        other.host_.clear();
    }
    return *this;
}

OperationScope::~OperationScope() {
    end();
}

// An ended or moved-from scope gives a token that is never cancelled, so a flow should fetch its
// token while the scope is active.
CancellationToken OperationScope::token() const {
    return running_ ? running_->source.token() : CancellationToken::none();
}

bool OperationScope::isCancellationRequested() const {
    return running_ && running_->source.isCancellationRequested();
}

void OperationScope::setProgressModel(std::shared_ptr<QObject> model, std::function<void()> requestCancel) {
    if (!running_ || running_->ended)
        return;
    running_->progress = std::move(model);
    running_->requestCancel = std::move(requestCancel);
    // Begun while the host was already cancelling: the window shows it at once.
    if (running_->source.isCancellationRequested() && running_->requestCancel)
        running_->requestCancel();
}

// Drops the model while the operation stays registered; cancel() still reaches it through the
// source.
void OperationScope::clearProgress() {
    if (!running_)
        return;
    running_->progress.reset();
    running_->requestCancel = {};
}

void OperationScope::end() {
    if (!running_)
        return;
    // The scope is emptied before the host is told, because runningChanged may lead back here; a
    // nested end() then returns at once.
    const std::shared_ptr<OperationHost::Running> running = std::move(running_);
    running_.reset();
    if (host_)
        host_->end(running);
    host_.clear();
}

} // namespace qb
