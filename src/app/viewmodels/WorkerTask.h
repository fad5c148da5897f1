#pragma once

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/scheduling/BlockingWorkPool.h"

#include "app/viewmodels/Task.h"
#include <QByteArrayView>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringView>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qb {

// The one way UI code runs a blocking engine call: on the blocking-work pool (never Qt's
// global pool, which painting shares), awaited as a coroutine that resumes on the
// awaiting (UI) thread.
//
// - The await of run() ends only once the work has returned (its callable destroyed
//   too), whatever happens meanwhile: the work may use what the awaiting frame holds,
//   by reference or by pointer, and its owner, and none of that is freed before the
//   work is done with it. A callable that takes a CancellationToken gets one that is
//   cancelled by the given token and by the cancel of the awaiting task's scope (its
//   window closing); the await then ends with OperationCanceled once the work has
//   returned, and the owner's deletion waits for that (TaskScope). A call that may
//   never return (a dead mount that does not hear its token) is awaited with
//   runLeavable() instead, whose work owns everything it uses.
// - A token already cancelled ends the await with OperationCanceled before any work
//   starts.
// - The task runs in the scope of the task that calls run() and for that task's owner
//   (see Task.h), not for the guard: it is that frame whose data the work may use. The
//   guard is the object the awaiting code goes on to use (its window, view model or
//   controller): when it has been destroyed while the work ran, the await ends with
//   OperationCanceled instead of a result.
// - An exception of the call is raised again at the await, whatever its type.
//
// Callers hold the task in a named local and await that (g++ 12 miscompiles awaits of
// temporaries):
//     auto work = WorkerTask::run(this, token, [fs, path, hidden](const CancellationToken& token) {
//         return fs->list(path, hidden, token);
//     });
//     const QList<FileEntry> entries = co_await std::move(work);
class WorkerTask {
    // What the work is called with: the token of the await when it takes one.
    template <typename Function>
    static constexpr bool takesToken = std::is_invocable_v<Function&, const CancellationToken&>;
    template <typename Function> struct CallResult {
        using type = std::invoke_result_t<Function&>;
    };
    template <typename Function>
        requires takesToken<Function>
    struct CallResult<Function> {
        using type = std::invoke_result_t<Function&, const CancellationToken&>;
    };

public:
    template <typename Function> using Result = typename CallResult<Function>::type;

    template <typename Function>
    static Task<Result<Function>> run(const QObject* guard, CancellationToken token, Function function) {
        return start(std::move(token), std::move(function), BlockingWorkPool::instance(), guard);
    }

    // The same on a pool of the caller's; one of a single thread runs its work in order.
    template <typename Function>
    static Task<Result<Function>> run(QThreadPool* pool, const QObject* guard, CancellationToken token,
                                      Function function) {
        return start(std::move(token), std::move(function), pool, guard);
    }

    // The same, except that a cancelled token (or the cancel of the guard's scope) also
    // ends the await at once while the call still runs: a call stuck on a dead mount
    // that does not hear its token can be left by the user, and its window can go. Its
    // late result (or error) is dropped when it comes. The call thus outlives the
    // awaiting frame, so it may not borrow from it, and the form makes sure it does not:
    // the function captures nothing (a lambda without captures or a plain function),
    // and it is called with copies of the arguments, which the task owns:
    //     auto reading = WorkerTask::runLeavable(nullptr, token,
    //         [](const FileSystemPtr& fs, const QString& path) { return fs->readFile(path); },
    //         fileSystem, path);
    // Pointers, reference wrappers and views are refused as arguments; a callable
    // argument (a std::function, a progress sink) must own what it uses.
    template <typename Function, typename... Arguments>
    static auto runLeavable(const QObject* guard, CancellationToken token, Function function,
                            Arguments... arguments) -> Task<std::invoke_result_t<Function&, Arguments&...>> {
        static_assert(std::is_empty_v<Function> || (std::is_pointer_v<Function> &&
                                                    std::is_function_v<std::remove_pointer_t<Function>>),
                      "a leavable call outlives its frame: capture nothing, pass copies as arguments");
        static_assert((!Borrows<Arguments>::value && ...),
                      "a leavable call outlives its frame: pass values it owns, not pointers or views");
        using Value = std::invoke_result_t<Function&, Arguments&...>;
        const bool guarded = guard != nullptr;
        const QPointer<const QObject> watched(guard);
        token.throwIfCancelled();
        auto outcome = std::make_shared<Outcome<Value>>();
        auto ending = std::make_shared<Ending>();
        QFuture<void> done = ending->future();
        BlockingWorkPool::instance()->start(
            [outcome, ending, function, held = std::tuple<Arguments...>(std::move(arguments)...)]() mutable {
                invokeInto(*outcome, [&function, &held] { return std::apply(function, held); });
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
        if constexpr (!std::is_void_v<Value>)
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
    template <typename Value> struct Outcome;

    // A type that refers to data held elsewhere, which a call that outlives its frame
    // must not be given.
    template <typename Type>
    struct Borrows
        : std::bool_constant<std::is_pointer_v<Type> || std::is_member_pointer_v<Type> ||
                             std::is_same_v<Type, QStringView> || std::is_same_v<Type, QByteArrayView> ||
                             std::is_same_v<Type, QLatin1StringView> ||
                             std::is_same_v<Type, std::string_view>> {};
    template <typename Type> struct Borrows<std::reference_wrapper<Type>> : std::true_type {};
    template <typename Type, std::size_t Extent> struct Borrows<std::span<Type, Extent>> : std::true_type {};

    // Neither of the first two parameters is a QObject, so the task belongs to the task
    // that calls run() and runs in its scope (see Task.h).
    template <typename Function>
    static Task<Result<Function>> start(CancellationToken token, Function function, QThreadPool* pool,
                                        const QObject* guard) {
        using Value = Result<Function>;
        const bool guarded = guard != nullptr;
        const QPointer<const QObject> watched(guard);
        token.throwIfCancelled();
        // The work's own token: the caller's, and the scope's cancel through stop.
        CancellationSource stopping = CancellationSource::createLinked({token});
        auto outcome = std::make_shared<Outcome<Value>>();
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> ended = promise->future();
        promise->start();
        pool->start(
            [outcome, promise, function = std::move(function), workToken = stopping.token()]() mutable {
                {
                    // Gone before the await ends: its captures are the work's too.
                    Function call = std::move(function);
                    if constexpr (takesToken<Function>)
                        invokeInto(*outcome, [&call, &workToken] { return call(workToken); });
                    else
                        invokeInto(*outcome, call);
                }
                promise->finish();
            });
        task_detail::WorkAwait working{ended, [stopping]() mutable { stopping.cancel(); }};
        co_await std::move(working);
        if (guarded && !watched)
            throw OperationCanceled();
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<Value>)
            co_return std::move(*outcome->value);
    }

    // Runs the work on its pool thread and keeps its value or its exception for the await.
    template <typename Value, typename Function>
    static void invokeInto(Outcome<Value>& outcome, Function&& function) {
        try {
            if constexpr (std::is_void_v<Value>)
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

    template <typename Value> struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
};

template <> struct WorkerTask::Outcome<void> { std::exception_ptr error; };

} // namespace qb
