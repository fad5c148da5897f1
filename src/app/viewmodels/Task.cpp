#include "app/viewmodels/Task.h"

#include <QHash>
#include <QMutex>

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
    // scope that is awaited ends by itself once its own waits have been resumed.
    for (;;) {
        WaitPtr next;
        for (const WaitPtr& wait : waits) {
            if (!wait->resumed && wait->awaitedScope != this) {
                next = wait;
                break;
            }
        }
        if (!next)
            break;
        resumeOnce(next, true);
    }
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

TaskScope::TaskScope(const QObject* owner) : state_(std::make_shared<task_detail::ScopeState>()) {
    state_->owner = owner;
    auto& all = task_detail::registry();
    QMutexLocker lock(&all.mutex);
    all.scopes.insert(owner, state_);
}

TaskScope::~TaskScope() {
    cancel();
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
