#include "app/viewmodels/Task.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace qb {
namespace task_detail {

namespace {

struct Registry {
    QMutex mutex;
    QHash<const QObject*, std::weak_ptr<ScopeState>> scopes;
};

Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

thread_local PromiseBase* runningPromise = nullptr;

struct Hold {
    QFuture<void> until;
    bool set = false;
    int held = 0;
};

Hold& hold() {
    static Hold instance;
    return instance;
}

} // namespace

void ScopeState::add(const WaitPtr& wait) {
    wait->scope = this;
    waits.push_back(wait);
}

void ScopeState::remove(const Wait* wait) {
    const auto found = std::find_if(waits.begin(), waits.end(),
                                    [wait](const WaitPtr& held) { return held.get() == wait; });
    if (found != waits.end())
        waits.erase(found);
}

void ScopeState::cancel() {
    cancelled = true;
    // Resuming a wait unwinds its frames, which may end other waits; a task of this
    // scope that is awaited ends by itself once its own waits have been resumed. A
    // wait for pool work is asked to stop instead: it ends when the work returns.
    for (;;) {
        WaitPtr next;
        for (const WaitPtr& wait : waits) {
            if (!wait->resumed && !wait->stopped && wait->awaitedScope != this) {
                next = wait;
                break;
            }
        }
        if (!next)
            break;
        if (next->stopWork) {
            next->stopped = true;
            const std::function<void()> stop = std::move(next->stopWork);
            next->stopWork = nullptr;
            stop();
        } else {
            resumeOnce(next, true);
        }
    }
}

namespace {

// Whether a running work of a scope at or beneath the owner still holds it.
bool holdsWorkBeneath(const QObject* owner) {
    Registry& all = registry();
    QMutexLocker lock(&all.mutex);
    for (const std::weak_ptr<ScopeState>& held : std::as_const(all.scopes)) {
        const ScopePtr scope = held.lock();
        if (!scope || scope->works == 0)
            continue;
        for (const QObject* at = scope->owner; at; at = at->parent()) {
            if (at == owner)
                return true;
        }
    }
    return false;
}

// The scopes at and beneath the owner: they end with it.
std::vector<ScopePtr> scopesBeneath(const QObject* owner) {
    std::vector<ScopePtr> found;
    Registry& all = registry();
    QMutexLocker lock(&all.mutex);
    for (const std::weak_ptr<ScopeState>& held : std::as_const(all.scopes)) {
        ScopePtr scope = held.lock();
        if (!scope)
            continue;
        for (const QObject* at = scope->owner; at; at = at->parent()) {
            if (at == owner) {
                found.push_back(std::move(scope));
                break;
            }
        }
    }
    return found;
}

// The deferred deletions held for works that have all returned now go ahead.
void releaseHeldDeletions() {
    std::vector<ScopePtr> held;
    {
        Registry& all = registry();
        QMutexLocker lock(&all.mutex);
        for (const std::weak_ptr<ScopeState>& entry : std::as_const(all.scopes)) {
            if (ScopePtr scope = entry.lock(); scope && scope->deletionHeld)
                held.push_back(std::move(scope));
        }
    }
    for (const ScopePtr& scope : held) {
        if (!holdsWorkBeneath(scope->owner)) {
            scope->deletionHeld = false;
            // Not deleteLater() again: Qt drops a second deferred deletion of an object
            // once it has posted one. A turn of the event loop later, as that would have.
            QTimer::singleShot(
                0, QCoreApplication::instance(),
                [owner = QPointer<QObject>(const_cast<QObject*>(scope->owner))] { delete owner.data(); });
        }
    }
}

} // namespace

void ScopeState::workEnded() {
    if (works > 0)
        --works;
    releaseHeldDeletions();
}

QCoro::Task<void> driveWork(QFuture<void> ended, QFuture<void> held, std::shared_ptr<WorkSlot> slot) {
    co_await ended;
    if (!held.isFinished() && !slot->wait->stopped) {
        QFuture<void> unheld = slot->unheld->future();
        co_await unheld;
    }
    slot->done = true;
    const WaitPtr wait = slot->wait;
    if (!wait->outer || wait->abandoned)
        co_return;
    // The frame goes on (and unwinds, when the work was stopped) before the count of
    // running works drops, so a deletion held for it comes after.
    const ScopePtr scope = slot->scope;
    resumeOnce(wait, false);
    if (scope)
        scope->workEnded();
}

bool WorkAwaiter::await_suspend(std::coroutine_handle<> outer) {
    slot_ = std::make_shared<WorkSlot>();
    slot_->wait = std::make_shared<Wait>();
    QFuture<void> held = heldAwait();
    if (!held.isFinished()) {
        slot_->unheld = std::make_shared<QPromise<void>>();
        slot_->unheld->start();
        // Watched, not continued: the hold's future is finished on another turn.
        slot_->holdWatcher = std::make_unique<QFutureWatcher<void>>();
        QObject::connect(slot_->holdWatcher.get(), &QFutureWatcherBase::finished,
                         [slot = std::weak_ptr<WorkSlot>(slot_)] {
                             if (const std::shared_ptr<WorkSlot> held = slot.lock())
                                 held->release();
                         });
        slot_->holdWatcher->setFuture(held);
    }
    auto driving = driveWork(work_.ended, held, slot_);
    Q_UNUSED(driving);
    if (slot_->done)
        return false;
    const WaitPtr& wait = slot_->wait;
    wait->outer = outer;
    wait->stopWork = [stop = std::move(work_.stop), slot = std::weak_ptr<WorkSlot>(slot_)] {
        if (stop)
            stop();
        if (const std::shared_ptr<WorkSlot> held = slot.lock())
            held->release();
    };
    if (ScopeState* scope = awaiting_->scope()) {
        scope->add(wait);
        slot_->scope = awaiting_->sharedScope();
        ++scope->works;
        // A scope already cancelled asks the work to stop at once.
        if (scope->cancelled) {
            wait->stopped = true;
            const std::function<void()> stop = std::move(wait->stopWork);
            wait->stopWork = nullptr;
            stop();
        }
    }
    suspended_ = true;
    awaiting_->leave();
    return true;
}

QFuture<void> heldAwait() {
    Hold& current = hold();
    if (!current.set || current.until.isFinished())
        return QFuture<void>();
    ++current.held;
    return current.until;
}

ScopePtr scopeOf(const QObject* object) {
    Registry& all = registry();
    QMutexLocker lock(&all.mutex);
    if (all.scopes.isEmpty())
        return {};
    for (const QObject* at = object; at; at = at->parent()) {
        const auto found = all.scopes.constFind(at);
        if (found != all.scopes.constEnd())
            return found->lock();
    }
    return {};
}

bool resumeOnce(const WaitPtr& wait, bool cancelled) {
    if (!wait || wait->resumed)
        return false;
    wait->resumed = true;
    wait->cancelled = cancelled;
    if (ScopeState* scope = std::exchange(wait->scope, nullptr))
        scope->remove(wait.get());
    wait->outer.resume();
    return true;
}

void PromiseBase::inherit() {
    if (const PromiseBase* starting = runningPromise) {
        scope_ = starting->scope_;
        guard_ = starting->guard_;
        guarded_ = starting->guarded_;
    }
}

void PromiseBase::bindOwner(const QObject* owner) {
    guard_ = owner;
    guarded_ = true;
    scope_ = scopeOf(owner);
    // An owner outside every declared scope still works for the window that started it.
    if (!scope_) {
        if (const PromiseBase* starting = runningPromise)
            scope_ = starting->scope_;
    }
}

const PromiseBase* PromiseBase::running() noexcept {
    return runningPromise;
}

void PromiseBase::enter() noexcept {
    previous_ = runningPromise;
    runningPromise = this;
}

void PromiseBase::leave() noexcept {
    runningPromise = previous_;
    previous_ = nullptr;
}

void PromiseBase::finish() noexcept {
    leave();
    if (WaitPtr continuation = std::move(continuation_))
        resumeOnce(continuation, false);
}

} // namespace task_detail

namespace task_detail {
namespace {

// Holds a deleteLater() of the owner while works of its scopes run: the owner's
// scopes are cancelled at once, and the deletion happens once those works have
// returned (releaseHeldDeletions).
class DeletionHold final : public QObject {
public:
    explicit DeletionHold(ScopeState* state) : state_(state) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::DeferredDelete || watched != state_->owner)
            return false;
        // Going: what would be cancelled as it is destroyed is cancelled now.
        for (const ScopePtr& scope : scopesBeneath(watched))
            scope->cancel();
        if (!holdsWorkBeneath(watched))
            return false;
        state_->deletionHeld = true;
        return true;
    }

private:
    ScopeState* state_;
};

} // namespace
} // namespace task_detail

TaskScope::TaskScope(const QObject* owner) : state_(std::make_shared<task_detail::ScopeState>()) {
    state_->owner = owner;
    {
        auto& all = task_detail::registry();
        QMutexLocker lock(&all.mutex);
        all.scopes.insert(owner, state_);
    }
    if (owner) {
        deletionHold_ = std::make_unique<task_detail::DeletionHold>(state_.get());
        const_cast<QObject*>(owner)->installEventFilter(deletionHold_.get());
    }
}

TaskScope::~TaskScope() {
    cancel();
    deletionHold_.reset();
    // Works still running hold frames whose owner is going now: those frames are given
    // up, so that nothing frees what the works still use.
    for (const task_detail::WaitPtr& wait : state_->waits) {
        wait->abandoned = true;
        wait->scope = nullptr;
    }
    state_->waits.clear();
    state_->works = 0;
    state_->deletionHeld = false;
    auto& all = task_detail::registry();
    QMutexLocker lock(&all.mutex);
    const auto found = all.scopes.constFind(state_->owner);
    if (found != all.scopes.constEnd() && found->lock() == state_)
        all.scopes.erase(found);
}

void TaskScope::cancel() {
    state_->cancel();
}

bool TaskScope::isCancelled() const {
    return state_->cancelled;
}

void TaskScope::holdAwaitsForTests(QFuture<void> until) {
    task_detail::Hold& current = task_detail::hold();
    current.until = std::move(until);
    current.set = !current.until.isFinished();
    current.held = 0;
}

int TaskScope::heldAwaitCount() {
    return task_detail::hold().held;
}

bool TaskScope::isStopping() {
    const task_detail::PromiseBase* running = task_detail::PromiseBase::running();
    return running && running->mustStop();
}

int TaskScope::suspendedCount() const {
    return int(state_->waits.size());
}

} // namespace qb
