// Awaits of blocking work and of futures that other threads finish.

#include "app/viewmodels/WorkerTask.h"

#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"

#include <gtest/gtest.h>

#include <QFutureWatcher>
#include <QPromise>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

using namespace qb;

namespace {

// Finishes, on a thread of its own, each promise the test hands it, and says when it is
// about to, so that the test thread's next step can meet a future being finished.
class Finisher {
public:
    Finisher() : thread_([this] { run(); }) {}
    ~Finisher() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void start(QPromise<void>* promise) {
        {
            std::lock_guard lock(mutex_);
            next_ = promise;
            finished_ = false;
            starting_.store(false, std::memory_order_relaxed);
        }
        wake_.notify_all();
    }
    // Until the thread is about to finish the promise, at most a millisecond: on a busy
    // machine the round goes on without meeting it.
    void awaitStarting() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (!starting_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    void awaitFinished() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return finished_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || next_; });
            if (stop_)
                return;
            QPromise<void>* promise = std::exchange(next_, nullptr);
            lock.unlock();
            starting_.store(true, std::memory_order_release);
            promise->finish();
            lock.lock();
            finished_ = true;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    QPromise<void>* next_ = nullptr;
    bool finished_ = false;
    bool stop_ = false;
    std::atomic<bool> starting_{false};
    std::thread thread_;
};

// The preview waits for the first and last pages of a large file this way while loading
// threads store them. A wait that began while a loading thread was finishing the future
// ran its end twice, the second time on the loading thread from what the first had taken
// (Qt keeps a continuation after running it), and crashed the program there. Watchers of
// the same future elsewhere (other awaits of it) make that moment last long enough for the
// rounds below, which start the wait a few steps later each time, to meet it.
TEST(WorkerTaskTest, AWaitThatCanBeLeftForAFutureFinishingAtThatMomentEndsOnceWithItsWork) {
    test::ensureShellTestApplication();
    Finisher finisher;
    constexpr int rounds = 10000;
    int completed = 0;
    for (int round = 0; round < rounds; ++round) {
        QPromise<void> promise;
        promise.start();
        const QFuture<void> future = promise.future();
        std::array<QFutureWatcher<void>, 16> elsewhere;
        for (QFutureWatcher<void>& watcher : elsewhere)
            watcher.setFuture(future);
        finisher.start(&promise);
        finisher.awaitStarting();
        volatile int steps = 0;
        for (int step = 0; step < round % 256; ++step)
            steps = step;
        (void)steps;
        auto waiting = WorkerTask::awaitLeavable(future, CancellationSource().token());
        test::runTask(std::move(waiting));
        ++completed;
        finisher.awaitFinished();
    }
    EXPECT_EQ(completed, rounds);
}

// Leaving ends the wait at once while the work behind the future goes on; the work's
// failure reaches a wait that was not left.
TEST(WorkerTaskTest, AWaitThatCanBeLeftEndsByTheTokenOrWithTheFuturesFailure) {
    test::ensureShellTestApplication();
    {
        QPromise<void> promise;
        promise.start();
        CancellationSource leave;
        bool canceled = false;
        auto waiting = [](QFuture<void> future, CancellationToken token, bool* seen) -> Task<void> {
            try {
                auto inner = WorkerTask::awaitLeavable(future, token);
                co_await std::move(inner);
            } catch (const OperationCanceled&) {
                *seen = true;
            }
        }(promise.future(), leave.token(), &canceled);
        leave.cancel();
        test::runTask(std::move(waiting));
        EXPECT_TRUE(canceled);
        EXPECT_FALSE(promise.future().isFinished());
        promise.finish();
    }
    {
        QPromise<void> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(InvalidOperationException(QStringLiteral("no pages"))));
        promise.finish();
        auto waiting = WorkerTask::awaitLeavable(promise.future(), CancellationSource().token());
        EXPECT_THROW(test::runTask(std::move(waiting)), InvalidOperationException);
    }
}

} // namespace
