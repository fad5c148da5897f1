#pragma once

#include "core/Exception.h"

#include <QPointer>
#include <QThread>
#include "app/viewmodels/Task.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace qb {

class CancellationToken;

// Carries work from worker threads back to the thread that made the relay (the UI
// thread). A relay made on a thread without an event loop runs everything inline, so
// the same code works in window-less tests. Pending posts die with the relay.
class UiThreadRelay {
public:
    UiThreadRelay();
    ~UiThreadRelay();
    UiThreadRelay(const UiThreadRelay&) = delete;
    UiThreadRelay& operator=(const UiThreadRelay&) = delete;

    bool hasContext() const { return context_ != nullptr; }
    bool isOnCapturedThread() const { return QThread::currentThread() == thread_; }

    // Posts to the captured thread (no waiting), or runs at once when called there or
    // when no event loop was captured. A null action is an argument error naming "action".
    void post(std::function<void()> action) const;

    // Awaited on the captured thread, completes once every action posted before it has
    // run, so the end of a run is handled after the reports the run posted. At once
    // without an event loop, where posts run inline anyway.
    Task<void> flushAsync() const;

    // Runs the asynchronous operation on the captured thread. Called there (or without
    // an event loop) the operation is started directly, so a synchronous throw reaches
    // the caller; from another thread its failure ends up in the future.
    template <typename T> std::future<T> runAsync(std::function<Task<T>()> operation) const {
        if (!operation)
            throw ArgumentNullException(QStringLiteral("operation"));
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> future = promise->get_future();
        if (!context_ || isOnCapturedThread()) {
            complete(operation(), promise);
            return future;
        }
        post([operation = std::move(operation), promise] {
            try {
                complete(operation(), promise);
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future;
    }

    // Waits on a worker thread for a future of runAsync; cancellation of the token
    // ends the wait with OperationCanceled (the posted work itself goes on).
    template <typename T> static T wait(std::future<T>& future, const CancellationToken& token) {
        while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            throwIfCancelled(token);
        return future.get();
    }

private:
    template <typename T>
    static Task<> complete(Task<T> task, std::shared_ptr<std::promise<T>> promise) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                promise->set_value();
            } else {
                T value = co_await std::move(task);
                promise->set_value(std::move(value));
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }
    static void throwIfCancelled(const CancellationToken& token);

    QThread* thread_;
    QObject* context_ = nullptr;
};

} // namespace qb
