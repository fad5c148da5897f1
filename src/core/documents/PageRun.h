#pragma once

#include "core/CancellationToken.h"

#include <QFuture>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qb {

// The background load of one run of pages, which any number of prefetches wait for.
// QFuture allows one continuation per future, so the waiters are kept here instead.
class PageRun {
public:
    bool isFinished() const;
    // Ends the run, failed when failure is set; later calls change nothing.
    void finish(std::exception_ptr failure = nullptr);
    // Calls done once the run has finished, with its failure or null: on the thread that
    // finishes it, or at once on this thread when it already has.
    void whenFinished(std::function<void(std::exception_ptr)> done);

    // A future that finishes when every run has: ready at once for no runs, failed with
    // the first failure of a run, and failed with OperationCanceled as soon as the token
    // is cancelled (the runs go on and store their pages).
    static QFuture<void> whenAll(const std::vector<std::shared_ptr<PageRun>>& runs,
                                 const CancellationToken& token);

private:
    mutable std::mutex mutex_;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::vector<std::function<void(std::exception_ptr)>> waiters_;
};

} // namespace qb
