#pragma once

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/scheduling/BlockingWorkPool.h"

#include "app/viewmodels/Task.h"
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace qb {

// The one way UI code runs a blocking engine call: on the blocking-work pool (never Qt's
// global pool, which painting shares), awaited as a coroutine that resumes on the
// awaiting (UI) thread.
//
// - A token already cancelled ends the await with OperationCanceled before any work
//   starts; the work itself observes the token it captured.
// - The guard is the object the awaiting code goes on to use (its window, view model
//   or controller). When it has been destroyed while the work ran, the await ends with
//   OperationCanceled instead of a result. The task belongs to the guard (see Task.h),
//   so a window that closes meanwhile also ends the await at once, while it lives.
// - An exception of the call is raised again at the await, whatever its type.
//
// Callers hold the task in a named local and await that (g++ 12 miscompiles awaits of
// temporaries):
//     auto work = WorkerTask::run(this, token, [=] { return fs->list(path, hidden, token); });
//     const QList<FileEntry> entries = co_await std::move(work);
class WorkerTask {
public:
    template <typename Function>
    static auto run(const QObject* guard, CancellationToken token, Function function)
        -> Task<std::invoke_result_t<Function>> {
        return run(BlockingWorkPool::instance(), guard, std::move(token), std::move(function));
    }

    // The same on a pool of the caller's; one of a single thread runs its work in order.
    template <typename Function>
    static auto run(QThreadPool* pool, const QObject* guard, CancellationToken token, Function function)
        -> Task<std::invoke_result_t<Function>> {
        using Result = std::invoke_result_t<Function>;
        const bool guarded = guard != nullptr;
        const QPointer<const QObject> watched(guard);
        token.throwIfCancelled();
        auto outcome = std::make_shared<Outcome<Result>>();
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> done = promise->future();
        promise->start();
        pool->start([outcome, promise, function = std::move(function)]() mutable {
            invokeInto(*outcome, function);
            promise->finish();
        });
        co_await done;
        if (guarded && !watched)
            throw OperationCanceled();
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*outcome->value);
    }

    // The same, except that a cancelled token also ends the await at once while the call
    // still runs: a call stuck on a dead mount that does not hear its token can be left
    // by the user. Its late result (or error) is dropped when it comes. The function
    // may thus outlive the awaiting frame: it must hold copies, never references into it.
    template <typename Function>
    static auto runLeavable(const QObject* guard, CancellationToken token, Function function)
        -> Task<std::invoke_result_t<Function>> {
        using Result = std::invoke_result_t<Function>;
        const bool guarded = guard != nullptr;
        const QPointer<const QObject> watched(guard);
        token.throwIfCancelled();
        auto outcome = std::make_shared<Outcome<Result>>();
        auto ending = std::make_shared<Ending>();
        QFuture<void> done = ending->future();
        BlockingWorkPool::instance()->start([outcome, ending, function = std::move(function)]() mutable {
            invokeInto(*outcome, function);
            ending->end(true);
        });
        const CancellationRegistration leaving = token.onCancel([ending] { ending->end(false); });
        co_await done;
        if (guarded && !watched)
            throw OperationCanceled();
        if (!ending->completed())
            throw OperationCanceled();
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*outcome->value);
    }

    // A future awaited until it finishes or the token is cancelled, whichever is first:
    // leaving stops the wait, not the work behind the future. Its failure, if any, is
    // raised again at the await.
    //
    // The future's end is heard through a watcher on this thread, never through a Qt
    // continuation (QFuture::then): Qt 6.4 keeps a continuation after running it, so one
    // attached while a loading thread is finishing the future runs at once here and then
    // again, moved from, on that thread, which crashes in the continuation's own promise.
    static Task<void> awaitLeavable(QFuture<void> future, CancellationToken token) {
        token.throwIfCancelled();
        auto ending = std::make_shared<Ending>();
        QFuture<void> done = ending->future();
        const auto watcher = std::make_unique<QFutureWatcher<void>>();
        QObject::connect(watcher.get(), &QFutureWatcherBase::finished, [ending] { ending->end(true); });
        watcher->setFuture(future);
        const CancellationRegistration leaving = token.onCancel([ending] { ending->end(false); });
        co_await done;
        if (!ending->completed())
            throw OperationCanceled();
        co_await future;
    }

    // Destroys the value on the blocking-work pool. Freeing a copy of settings with thousands of
    // saved connections, or a sync plan of as many changes, holds the UI thread for tens
    // of milliseconds; the pool takes that over. Only for values that hold no QObject.
    // Data the value shares with copies kept elsewhere is freed by the last holder.
    template <typename Value> static void release(Value&& value) {
        static_assert(!std::is_lvalue_reference_v<Value>, "release takes the value over: std::move it");
        auto held = std::make_shared<std::decay_t<Value>>(std::move(value));
        BlockingWorkPool::instance()->start([held = std::move(held)]() mutable { held.reset(); });
    }

private:
    template <typename Result> struct Outcome;

    // Runs the work on its pool thread and keeps its value or its exception for the await.
    template <typename Result, typename Function>
    static void invokeInto(Outcome<Result>& outcome, Function& function) {
        try {
            if constexpr (std::is_void_v<Result>)
                function();
            else
                outcome.value.emplace(function());
        } catch (...) {
            outcome.error = std::current_exception();
        }
    }

    // Ends a leavable await once: by the work's end or by the token, whichever comes first.
    class Ending {
    public:
        Ending() { promise_.start(); }
        QFuture<void> future() { return promise_.future(); }
        void end(bool byWork) {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            ended_ = true;
            completed_ = byWork;
            promise_.finish();
        }
        bool completed() {
            std::lock_guard lock(mutex_);
            return completed_;
        }

    private:
        std::mutex mutex_;
        QPromise<void> promise_;
        bool ended_ = false;
        bool completed_ = false;
    };

    template <typename Result> struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
};

template <> struct WorkerTask::Outcome<void> { std::exception_ptr error; };

} // namespace qb
