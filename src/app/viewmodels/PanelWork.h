#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace qb {

// Runs one blocking engine call of a panel on the global thread pool; awaiting the
// task resumes on the awaiting (UI) thread. The call's exception is raised again at
// the co_await, whatever its type, so callers catch FileSystemException and
// OperationCanceled as they would around a direct call.
//
// g++ 12 may destroy temporaries of a co_await operand twice (a shared_ptr captured by a
// lambda written inside the co_await, for one), so callers name the task first:
//     auto work = PanelWork::run(...);
//     auto result = co_await std::move(work);
class PanelWork {
public:
    template <typename Function>
    static auto run(Function function) -> QCoro::Task<std::invoke_result_t<Function>> {
        using Result = std::invoke_result_t<Function>;
        struct Outcome {
            std::optional<Result> value;
            std::exception_ptr error;
        };
        QFuture<Outcome> future = QtConcurrent::run([function = std::move(function)]() mutable {
            Outcome outcome;
            try {
                outcome.value.emplace(function());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
};

} // namespace qb
