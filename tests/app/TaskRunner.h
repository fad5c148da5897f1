#pragma once

#include "app/services/OperationHost.h"

#include <QCoreApplication>
#include "app/viewmodels/Task.h"

#include <exception>
#include <optional>

namespace qb::test {

namespace detail {
template <typename T>
qb::Task<void> storeResult(qb::Task<T> task, std::optional<T>* result, std::exception_ptr* error, bool* done) {
    try {
        *result = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
} // namespace detail

// Runs a task to its end on the calling (UI) thread, also when it never suspends, and
// returns its result or rethrows its error.
template <typename T>
T runTask(qb::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::storeResult(std::move(task), &result, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

// The same for a task without a result.
inline void runTask(qb::Task<void> task) {
    std::exception_ptr error;
    bool done = false;
    auto runner = [](qb::Task<void> inner, std::exception_ptr* failure, bool* finished) -> qb::Task<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            *failure = std::current_exception();
        }
        *finished = true;
    }(std::move(task), &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (error)
        std::rethrow_exception(error);
}

// Runs the event loop until every task the owner handed to the operation host has
// ended (the commands of a window keep their tasks there).
inline void waitForKeptTasks(const OperationHost& host, const QObject* owner) {
    while (host.keptCount(owner) > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace qb::test
