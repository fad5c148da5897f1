#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <type_traits>
#include <utility>

namespace qb {

// Runs one blocking engine call on the global thread pool and hands back a future the
// UI thread can co_await (QCoro resumes it on the UI thread). An exception of the
// call travels inside the future and is raised again where it is awaited.
class WorkerTask {
public:
    template <typename Function>
    static auto run(Function function) -> QFuture<std::invoke_result_t<Function>> {
        using Result = std::invoke_result_t<Function>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        QThreadPool::globalInstance()->start([promise, function = std::move(function)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    function();
                } else {
                    promise->addResult(function());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }
};

} // namespace qb
