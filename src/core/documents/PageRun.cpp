#include "core/documents/PageRun.h"

#include "core/Exception.h"

#include <QPromise>

namespace qb {

bool PageRun::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void PageRun::finish(std::exception_ptr failure) {
    std::vector<std::function<void(std::exception_ptr)>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        failure_ = failure;
        waiters.swap(waiters_);
    }
    for (auto& waiter : waiters)
        waiter(failure);
}

void PageRun::whenFinished(std::function<void(std::exception_ptr)> done) {
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            waiters_.push_back(std::move(done));
            return;
        }
        failure = failure_;
    }
    done(failure);
}

namespace {

// The state of one wait: settled once, by the last run, a failure or the token.
struct Join {
    std::mutex mutex;
    QPromise<void> promise;
    size_t remaining = 0;
    bool settled = false;
    // Behind a pointer: a registration can be built in place but neither moved nor
    // assigned outside its own source file.
    std::unique_ptr<CancellationRegistration> cancellation;
};

void settle(const std::shared_ptr<Join>& join, std::exception_ptr failure) {
    std::unique_ptr<CancellationRegistration> registration;
    {
        std::lock_guard lock(join->mutex);
        if (join->settled)
            return;
        join->settled = true;
        registration = std::move(join->cancellation);
        if (failure)
            join->promise.setException(failure);
        join->promise.finish();
    }
    // Dropped outside the lock: dropping waits for a cancellation callback running on
    // another thread, and that callback takes the lock.
}

} // namespace

QFuture<void> PageRun::whenAll(const std::vector<std::shared_ptr<PageRun>>& runs,
                               const CancellationToken& token) {
    if (runs.empty())
        return QtFuture::makeReadyFuture();
    auto join = std::make_shared<Join>();
    join->remaining = runs.size();
    join->promise.start();
    QFuture<void> future = join->promise.future();
    if (token.canBeCancelled()) {
        // Runs at once when the token is already cancelled.
        std::unique_ptr<CancellationRegistration> registration(
            new CancellationRegistration(token.onCancel([weak = std::weak_ptr<Join>(join)] {
                if (auto alive = weak.lock())
                    settle(alive, std::make_exception_ptr(OperationCanceled()));
            })));
        std::lock_guard lock(join->mutex);
        if (!join->settled)
            join->cancellation = std::move(registration);
    }
    for (const auto& run : runs) {
        run->whenFinished([join](std::exception_ptr failure) {
            if (failure) {
                settle(join, failure);
                return;
            }
            bool last = false;
            {
                std::lock_guard lock(join->mutex);
                last = --join->remaining == 0;
            }
            if (last)
                settle(join, nullptr);
        });
    }
    return future;
}

} // namespace qb
