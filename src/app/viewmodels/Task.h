#pragma once

#include "core/Exception.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace qb {

template <typename T = void> class Task;

// The first argument of a task that belongs to no owner and runs in no scope: the
// host's own bookkeeping around the tasks it keeps.
struct Unowned {};

namespace task_detail {

struct ScopeState;
using ScopePtr = std::shared_ptr<ScopeState>;

// One suspended await of a task: resumed exactly once, by what it awaits or by the
// cancellation of its scope, whichever comes first.
struct Wait {
    std::coroutine_handle<> outer;
    ScopeState* scope = nullptr;
    // The scope of the awaited task when it is one of ours. A task of the same scope
    // ends by itself when the scope is cancelled; its awaiter is left to that.
    const ScopeState* awaitedScope = nullptr;
    bool resumed = false;
    bool cancelled = false;
    // Set on the await of work on a pool (WorkerTask::run), which may use what the
    // frame holds: cancelling the scope calls it to ask the work to stop, and the wait
    // goes on until the work has returned.
    std::function<void()> stopWork;
    bool stopped = false;
    // The scope's owner was destroyed outright while the work ran: the frame is given
    // up, never resumed, so what the work uses of it stays where it is.
    bool abandoned = false;
};
using WaitPtr = std::shared_ptr<Wait>;

struct ScopeState {
    const QObject* owner = nullptr;
    bool cancelled = false;
    std::vector<WaitPtr> waits;
    // Awaits of pool work in the scope that have not ended yet.
    int works = 0;
    // The owner's deferred deletion waits for those works (see TaskScope).
    bool deletionHeld = false;

    void add(const WaitPtr& wait);
    void remove(const Wait* wait);
    void cancel();
    // An await of pool work has ended and its frame has gone on.
    void workEnded();
};

// The nearest object up the parent chain (the object itself first) that declares a
// scope; null when none does.
ScopePtr scopeOf(const QObject* object);

// Resumes a wait that has not been resumed yet; false when it had been.
bool resumeOnce(const WaitPtr& wait, bool cancelled);

// What tests hold every await of another kind on first (see holdAwaitsForTests).
QFuture<void> heldAwait();

class PromiseBase {
public:
    // The task of a member function of a QObject, or of a function (a lambda among
    // them) whose first argument is a QObject, belongs to that object: its awaits end
    // with OperationCanceled once the object has gone, and it runs in the object's
    // scope. Any other task runs in the scope and for the owner of the task that
    // started it.
    template <typename... Arguments> void bindTo(Arguments&... arguments) {
        if (!(bindFirstOwner(arguments) || ...))
            inherit();
    }
    template <typename Argument> static constexpr int ownerKind() {
        using Plain = std::remove_cvref_t<Argument>;
        if constexpr (std::is_same_v<Plain, Unowned>)
            return 3;
        else if constexpr (std::is_class_v<Plain> && std::is_convertible_v<Plain*, const QObject*>)
            return 1;
        else if constexpr (std::is_pointer_v<Plain> && std::is_convertible_v<Plain, const QObject*>)
            return 2;
        else
            return 0;
    }
    template <typename Argument> bool bindFirstOwner(Argument& argument) {
        constexpr int kind = ownerKind<Argument>();
        if constexpr (kind == 3) {
            return true;
        } else if constexpr (kind == 1) {
            bindOwner(static_cast<const QObject*>(&argument));
            return true;
        } else if constexpr (kind == 2) {
            if (!argument)
                return false;
            bindOwner(static_cast<const QObject*>(argument));
            return true;
        } else {
            return false;
        }
    }
    void inherit();

    // Entering and leaving the frame keep track of the task that is running, so a task
    // it starts knows whose it is.
    void enter() noexcept;
    void leave() noexcept;
    static const PromiseBase* running() noexcept;

    // An await must not go on: the scope was cancelled or the owner has gone.
    bool mustStop() const noexcept { return (scope_ && scope_->cancelled) || (guarded_ && !guard_); }
    void throwIfStopped() const {
        if (mustStop())
            throw OperationCanceled();
    }
    ScopeState* scope() const noexcept { return scope_.get(); }
    const ScopePtr& sharedScope() const noexcept { return scope_; }

    void setContinuation(WaitPtr wait) { continuation_ = std::move(wait); }
    void finish() noexcept;
    bool takeDestroyTurn() noexcept { return destroyed_.exchange(true, std::memory_order_acq_rel); }

    std::exception_ptr error;

private:
    void bindOwner(const QObject* owner);

    ScopePtr scope_;
    QPointer<const QObject> guard_;
    bool guarded_ = false;
    PromiseBase* previous_ = nullptr;
    WaitPtr continuation_;
    std::atomic<bool> destroyed_{false};
};

template <typename Value> struct ForeignSlot {
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    WaitPtr wait;
};
template <> struct ForeignSlot<void> {
    std::exception_ptr error;
    bool done = false;
    WaitPtr wait;
};

// An awaitable that cannot be copied (a QTimer) is awaited where it stands; its owner
// keeps it alive for the await.
template <typename Target> struct Borrowed {
    Target* target;
};
template <typename Awaitable> struct Awaited {
    using type = Awaitable;
    static Awaitable& get(Awaitable& awaitable) { return awaitable; }
};
template <typename Target> struct Awaited<Borrowed<Target>> {
    using type = Target;
    static Target& get(Borrowed<Target>& borrowed) { return *borrowed.target; }
};

// What co_await of an awaitable of another kind (a future, a signal, a QCoro task)
// gives, as QCoro's own tasks see it.
template <typename Awaitable> struct ForeignResult {
    using Transformed = decltype(std::declval<QCoro::detail::TaskPromiseBase&>().await_transform(
        std::declval<typename Awaited<Awaitable>::type&>()));
    using type = typename QCoro::detail::awaitable_return_type<std::remove_cvref_t<Transformed>>::type;
};

template <typename T> struct IsValueFuture : std::false_type {};
template <typename T> struct IsValueFuture<QFuture<T>> : std::bool_constant<!std::is_void_v<T>> {};

// Awaits the awaitable in a frame of its own, so that the task that waits for it can
// be let go (its scope cancelled) while the awaitable still runs to its end.
template <typename Awaitable, typename Value>
QCoro::Task<void> driveForeign(Awaitable inner, std::shared_ptr<ForeignSlot<Value>> slot) {
    try {
        if (QFuture<void> held = heldAwait(); !held.isFinished())
            co_await held;
        auto& target = Awaited<Awaitable>::get(inner);
        if constexpr (IsValueFuture<std::remove_cvref_t<decltype(target)>>::value) {
            // QCoro reads the result of a future that was cancelled without one (its
            // promise went unfinished); such a future ends the await as cancelled.
            QFuture<void> finished(target);
            co_await finished;
            if (target.resultCount() == 0)
                throw OperationCanceled();
            slot->value.emplace(target.result());
        } else if constexpr (std::is_void_v<Value>) {
            co_await target;
        } else {
            slot->value.emplace(co_await target);
        }
    } catch (...) {
        slot->error = std::current_exception();
    }
    slot->done = true;
    if (slot->wait)
        resumeOnce(slot->wait, false);
}

template <typename Awaitable> class ForeignAwaiter {
public:
    using Value = typename ForeignResult<Awaitable>::type;

    ForeignAwaiter(PromiseBase* awaiting, Awaitable&& inner) : awaiting_(awaiting), inner_(std::move(inner)) {}

    bool await_ready() const noexcept { return awaiting_->mustStop(); }
    bool await_suspend(std::coroutine_handle<> outer) {
        slot_ = std::make_shared<ForeignSlot<Value>>();
        auto driving = driveForeign<Awaitable, Value>(std::move(inner_), slot_);
        Q_UNUSED(driving);
        if (slot_->done)
            return false;
        auto wait = std::make_shared<Wait>();
        wait->outer = outer;
        slot_->wait = wait;
        if (ScopeState* scope = awaiting_->scope())
            scope->add(wait);
        suspended_ = true;
        awaiting_->leave();
        return true;
    }
    Value await_resume() {
        if (suspended_)
            awaiting_->enter();
        if (slot_ && slot_->wait && slot_->wait->cancelled)
            throw OperationCanceled();
        awaiting_->throwIfStopped();
        if (slot_->error)
            std::rethrow_exception(slot_->error);
        if constexpr (!std::is_void_v<Value>)
            return std::move(*slot_->value);
    }

private:
    PromiseBase* awaiting_;
    Awaitable inner_;
    std::shared_ptr<ForeignSlot<Value>> slot_;
    bool suspended_ = false;
};

// The end of a piece of work on a pool and the way to ask it to stop, as WorkerTask
// hands them over. Awaiting it ends only once the work has returned: the scope's
// cancel asks the work to stop and the await then ends as cancelled.
struct WorkAwait {
    QFuture<void> ended;
    std::function<void()> stop;
};

struct WorkSlot {
    WaitPtr wait;
    // Keeps the scope's state for the count of works once the frame has gone on.
    ScopePtr scope;
    // Finished once a hold of the tests (holdAwaitsForTests) ends or the work is
    // asked to stop: a stopped work's await waits for the work alone.
    std::shared_ptr<QPromise<void>> unheld;
    std::unique_ptr<QFutureWatcher<void>> holdWatcher;
    bool done = false;
    void release() {
        if (unheld && !unheld->future().isFinished())
            unheld->finish();
    }
};

// Waits for the work's end (and a hold of the tests) in a frame of its own, then
// resumes the awaiting frame.
QCoro::Task<void> driveWork(QFuture<void> ended, QFuture<void> held, std::shared_ptr<WorkSlot> slot);

class WorkAwaiter {
public:
    WorkAwaiter(PromiseBase* awaiting, WorkAwait&& work) : awaiting_(awaiting), work_(std::move(work)) {}

    // Never short of the work's end, whatever happened to the scope meanwhile.
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> outer);
    void await_resume() {
        if (suspended_)
            awaiting_->enter();
        if (slot_ && slot_->wait->stopped)
            throw OperationCanceled();
        awaiting_->throwIfStopped();
    }

private:
    PromiseBase* awaiting_;
    WorkAwait work_;
    std::shared_ptr<WorkSlot> slot_;
    bool suspended_ = false;
};

template <typename T> struct IsTask : std::false_type {};
template <typename T> struct IsTask<Task<T>> : std::true_type {};

// A task started for an owner that has gone, or in a scope already cancelled (a flow
// started while its window closes), ends as cancelled before its first line runs.
struct Initial {
    PromiseBase* promise;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const {
        promise->enter();
        promise->throwIfStopped();
    }
};

struct Final {
    bool await_ready() const noexcept { return false; }
    template <typename Promise> void await_suspend(std::coroutine_handle<Promise> finished) noexcept {
        Promise& promise = finished.promise();
        promise.finish();
        if (promise.takeDestroyTurn())
            finished.destroy();
    }
    void await_resume() const noexcept {}
};

template <typename T> class TaskPromise;

template <typename T> class ChildAwaiter;

template <typename T> class PromiseCommon : public PromiseBase {
public:
    PromiseCommon() { inherit(); }
    // The object (of a member function or a lambda) and the first argument: the first
    // of them that is a QObject owns the task.
    template <typename First> explicit PromiseCommon(First& first) { bindTo(first); }
    template <typename First, typename Second, typename... Rest>
    PromiseCommon(First& first, Second& second, Rest&...) {
        bindTo(first, second);
    }

    Initial initial_suspend() noexcept { return Initial{this}; }
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    template <typename U> ChildAwaiter<U> await_transform(Task<U>&& task) { return ChildAwaiter<U>(this, task); }
    template <typename U> ChildAwaiter<U> await_transform(Task<U>& task) { return ChildAwaiter<U>(this, task); }
    WorkAwaiter await_transform(WorkAwait&& work) { return WorkAwaiter(this, std::move(work)); }
    template <typename Awaitable>
        requires(!IsTask<std::remove_cvref_t<Awaitable>>::value &&
                 !std::is_same_v<std::remove_cvref_t<Awaitable>, WorkAwait>)
    auto await_transform(Awaitable&& awaitable) {
        using Plain = std::remove_cvref_t<Awaitable>;
        if constexpr (std::is_lvalue_reference_v<Awaitable> && !std::is_copy_constructible_v<Plain>) {
            return ForeignAwaiter<Borrowed<Plain>>(this, Borrowed<Plain>{&awaitable});
        } else {
            return ForeignAwaiter<Plain>(this, Plain(std::forward<Awaitable>(awaitable)));
        }
    }
};

template <typename T> class TaskPromise final : public PromiseCommon<T> {
public:
    using PromiseCommon<T>::PromiseCommon;
    Task<T> get_return_object() noexcept;

    void return_value(const T& value) { value_.emplace(value); }
    void return_value(T&& value) { value_.emplace(std::move(value)); }
    template <typename U>
        requires(std::constructible_from<T, U> && !std::same_as<std::remove_cvref_t<U>, T>)
    void return_value(U&& value) {
        value_.emplace(std::forward<U>(value));
    }
    T takeResult() {
        if (this->error)
            std::rethrow_exception(this->error);
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <> class TaskPromise<void> final : public PromiseCommon<void> {
public:
    using PromiseCommon<void>::PromiseCommon;
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void takeResult() {
        if (error)
            std::rethrow_exception(error);
    }
};

// A task of ours awaited from a task of ours.
template <typename T> class ChildAwaiter {
public:
    ChildAwaiter(PromiseBase* awaiting, const Task<T>& task) : awaiting_(awaiting), awaited_(task.handle_) {}

    bool await_ready() const noexcept { return awaiting_->mustStop() || !awaited_ || awaited_.done(); }
    void await_suspend(std::coroutine_handle<> outer) {
        wait_ = std::make_shared<Wait>();
        wait_->outer = outer;
        wait_->awaitedScope = awaited_.promise().scope();
        awaited_.promise().setContinuation(wait_);
        if (ScopeState* scope = awaiting_->scope())
            scope->add(wait_);
        suspended_ = true;
        awaiting_->leave();
    }
    T await_resume() {
        if (suspended_)
            awaiting_->enter();
        if (wait_ && wait_->cancelled)
            throw OperationCanceled();
        awaiting_->throwIfStopped();
        if (!awaited_)
            throw std::logic_error("awaited an empty task");
        return awaited_.promise().takeResult();
    }

private:
    PromiseBase* awaiting_;
    std::coroutine_handle<TaskPromise<T>> awaited_;
    WaitPtr wait_;
    bool suspended_ = false;
};

} // namespace task_detail

// The coroutine type of the application's asynchronous flows. It starts at once, as
// QCoro's tasks do, and adds what a window needs of its work:
//
// - A task belongs to an owner: the QObject whose member function it is (or whose
//   pointer is its first argument), else the owner of the task that started it. When
//   the owner has been destroyed, the task's next await ends with OperationCanceled
//   instead of resuming into it.
// - A task runs in its owner's scope (TaskScope). Cancelling the scope (a window
//   closes) resumes every await suspended in it at once with OperationCanceled, while
//   the owner still lives: frames unwind innermost first, and RAII helpers in them
//   see a live owner. An await of work on a pool (WorkerTask::run) is the exception:
//   the work may use what the frame holds, so the cancel asks the work to stop and
//   the await ends as cancelled once the work has returned; the owner's deletion
//   waits for that (TaskScope).
// - A task started in a cancelled scope, or for an owner that has gone, does not run:
//   it ends with OperationCanceled at once.
// - Every co_await goes through this: tasks, futures, signals, timers, dialogs.
//
// Destroying a task that has not ended lets it run on; its result is dropped.
template <typename T> class Task {
public:
    using promise_type = task_detail::TaskPromise<T>;
    using value_type = T;

    Task() noexcept = default;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() { release(); }

    bool isReady() const noexcept { return !handle_ || handle_.done(); }

    // Awaited from a coroutine of another kind (a test's QCoro task, QCoro::waitFor).
    auto operator co_await() const noexcept {
        struct Awaiter {
            std::coroutine_handle<promise_type> awaited;
            bool await_ready() const noexcept { return !awaited || awaited.done(); }
            void await_suspend(std::coroutine_handle<> outer) {
                auto wait = std::make_shared<task_detail::Wait>();
                wait->outer = outer;
                awaited.promise().setContinuation(std::move(wait));
            }
            T await_resume() {
                if (!awaited)
                    throw std::logic_error("awaited an empty task");
                return awaited.promise().takeResult();
            }
        };
        return Awaiter{handle_};
    }

private:
    template <typename U> friend class task_detail::ChildAwaiter;

    void release() noexcept {
        if (handle_ && handle_.promise().takeDestroyTurn())
            handle_.destroy();
        handle_ = {};
    }

    std::coroutine_handle<promise_type> handle_;
};

namespace task_detail {
template <typename T> Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
} // namespace task_detail

// The scope of an owner's work: every task that belongs to the owner, or to an object
// beneath it in the parent chain, runs in it. An owner declares one as its last
// member, so the scope ends first when the owner is destroyed, and cancels it
// earlier where it goes away earlier (a window that closes).
//
// Work on a pool that an await of the scope waits for may use that frame's locals and
// the owner, so the owner stays until such work has returned: a deleteLater() of the
// owner (a window's close) cancels the scope and the scopes beneath it and is held
// until every such work of them has returned and its frame has unwound, then done.
// An owner destroyed outright meanwhile cannot wait: those frames are given up (never
// resumed nor freed), so the work still finds what it borrowed of them, and the
// memory stays taken. The price is a hidden window that lives on while a call that
// does not hear its token hangs: such calls are awaited leavably
// (WorkerTask::runLeavable), whose work holds only what it owns.
//
// UI thread only.
class TaskScope {
public:
    explicit TaskScope(const QObject* owner);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Resumes every await suspended in the scope with OperationCanceled, now, and asks
    // the works that awaits wait for to stop (those awaits end once their works have
    // returned); every later await in it ends so at once.
    void cancel();
    bool isCancelled() const;
    // Whether the running task must not go on: its owner has gone or its scope was
    // cancelled. A flow's handler that catches OperationCanceled to say "cancelled"
    // rethrows when this holds, since then nobody is there to be told.
    static bool isStopping();
    // Awaits suspended in the scope (tests).
    int suspendedCount() const;

    // Tests: while the future is unfinished, every await of a future, a signal, a
    // timer or a QCoro task first waits for it, so a test can stop each flow at its
    // first await and close its window there. A finished (default) future holds
    // nothing. Each await that was held counts once in heldAwaitCount().
    static void holdAwaitsForTests(QFuture<void> until);
    static int heldAwaitCount();

private:
    task_detail::ScopePtr state_;
    // Holds the owner's deferred deletion while works of the scope run.
    std::unique_ptr<QObject> deletionHold_;
};

} // namespace qb
