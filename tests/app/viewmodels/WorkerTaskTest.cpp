// Awaits of blocking work and of futures that other threads finish. Work on the blocking
// pool may use what its awaiting frame holds: the await ends only once the work has
// returned, also when the frame's scope is cancelled or its owner is going, and nothing
// the work uses is freed before.

#include "app/viewmodels/WorkerTask.h"

#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/ExceptionText.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QSemaphore>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

using namespace qb;

namespace {

bool endedCancelled(const std::exception_ptr& error) {
    return error && isCancellation(error);
}

void settle() {
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// A value of the awaiting frame; its destructor says that it has gone. The work reads
// the flag, which outlives the value, before it touches the value itself.
struct Sentinel {
    std::shared_ptr<std::atomic<bool>> dead = std::make_shared<std::atomic<bool>>(false);
    int touches = 0;
    ~Sentinel() { dead->store(true); }
};

// What the work and the frame saw, kept outside both.
struct Seen {
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> sentinelAlive{false};
    std::atomic<bool> tokenCancelled{false};
    bool frameUnwound = false;
    bool workReturnedBeforeUnwind = false;
    bool ownerAliveInHelper = false;
    bool ended = false;
    std::exception_ptr error;
};

// The work of a test: waits until the test lets it go, then looks at the frame's value
// through the reference it was given.
void borrowingWork(Sentinel& sentinel, const std::shared_ptr<std::atomic<bool>>& dead, QSemaphore& gate,
                   Seen& seen, const CancellationToken& token) {
    seen.entered = true;
    // Generous: a failing run has the test let it go well before.
    gate.tryAcquire(1, 20000);
    seen.tokenCancelled = token.isCancellationRequested();
    const bool alive = !dead->load();
    seen.sentinelAlive = alive;
    if (alive)
        ++sentinel.touches;
    seen.returned = true;
}

class Part : public QObject {
public:
    using QObject::QObject;

    // A flow whose work takes a frame-local by reference; the helper in the frame looks
    // at the window when the frame unwinds.
    Task<void> borrowAsync(QSemaphore* gate, Seen* seen, QPointer<QObject> window, bool takesToken) {
        struct Helper {
            Seen* seen;
            QPointer<QObject> window;
            ~Helper() {
                seen->frameUnwound = true;
                seen->workReturnedBeforeUnwind = seen->returned;
                seen->ownerAliveInHelper = !window.isNull();
            }
        } helper{seen, window};
        Sentinel sentinel;
        const std::shared_ptr<std::atomic<bool>> dead = sentinel.dead;
        if (takesToken) {
            auto work = WorkerTask::run(this, CancellationToken(), [&](const CancellationToken& token) {
                borrowingWork(sentinel, dead, *gate, *seen, token);
            });
            co_await std::move(work);
        } else {
            auto work = WorkerTask::run(this, CancellationToken(), [&sentinel, dead, gate, seen] {
                borrowingWork(sentinel, dead, *gate, *seen, CancellationToken());
            });
            co_await std::move(work);
        }
    }
};

// Holds a started task to its end, as the operation host does.
Task<void> keepRunning(Unowned, Task<void> task, Seen* seen) {
    try {
        co_await std::move(task);
    } catch (...) {
        seen->error = std::current_exception();
    }
    seen->ended = true;
}

// A window: its scope is its last member.
class Window : public QObject {
public:
    Part* part = new Part(this);
    TaskScope tasks{this};
};

// Lets the work go however the test ends, and waits for it to have returned.
struct Gate {
    explicit Gate(Seen* seen) : seen(seen) {}
    ~Gate() {
        semaphore.release();
        const bool returned = QTest::qWaitFor([this] { return seen->returned.load(); }, 20000);
        Q_UNUSED(returned);
    }
    QSemaphore semaphore;
    Seen* seen;
};

} // namespace

// Closing a window cancels its scope while a work uses a value of the awaiting frame:
// the work is asked to stop (its token, when it takes one) and the frame waits for it;
// only once the work has returned does the await end, as cancelled, with the value
// still there for the work and the window alive for the frame's helpers.
TEST(WorkerTaskTest, ACancelledScopeWaitsForTheWorkBeforeTheFrameUnwinds) {
    test::ensureShellTestApplication();
    for (const bool takesToken : {true, false}) {
        SCOPED_TRACE(takesToken ? "the work takes the token" : "the work takes no token");
        auto window = std::make_unique<Window>();
        Seen seen;
        Gate gate(&seen);
        auto kept = keepRunning(
            Unowned{}, window->part->borrowAsync(&gate.semaphore, &seen, window.get(), takesToken), &seen);
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.entered.load(); }, 10000));

        window->tasks.cancel();
        settle();
        EXPECT_FALSE(seen.ended) << "the await ended while its work still ran";
        EXPECT_FALSE(seen.frameUnwound);

        gate.semaphore.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.ended; }, 10000));
        EXPECT_TRUE(seen.sentinelAlive) << "the work found the frame's value freed";
        EXPECT_EQ(seen.tokenCancelled.load(), takesToken);
        EXPECT_TRUE(seen.workReturnedBeforeUnwind);
        EXPECT_TRUE(seen.ownerAliveInHelper);
        EXPECT_TRUE(endedCancelled(seen.error));
    }
}

// A window's close ends in deleteLater(): the deletion cancels the window's scope and
// waits until the work that the window's flow awaits has returned and the frame has
// unwound with the window alive; then the window goes.
TEST(WorkerTaskTest, AnOwnerDeletedLaterStaysUntilItsWorkHasReturned) {
    test::ensureShellTestApplication();
    auto* window = new Window;
    QPointer<QObject> watched(window);
    Seen seen;
    Gate gate(&seen);
    auto kept =
        keepRunning(Unowned{}, window->part->borrowAsync(&gate.semaphore, &seen, window, true), &seen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.entered.load(); }, 10000));

    window->deleteLater();
    settle();
    EXPECT_TRUE(watched) << "the window went while its work ran";
    EXPECT_TRUE(watched && static_cast<Window*>(watched.data())->tasks.isCancelled());
    EXPECT_FALSE(seen.ended);

    gate.semaphore.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.ended; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 10000)) << "the window stayed";
    EXPECT_TRUE(seen.sentinelAlive);
    EXPECT_TRUE(seen.tokenCancelled);
    EXPECT_TRUE(seen.ownerAliveInHelper);
    EXPECT_TRUE(endedCancelled(seen.error));
}

// An owner destroyed outright cannot wait: the frame is given up, never resumed, so
// what the work uses of it stays there; the work ends unseen.
TEST(WorkerTaskTest, AnOwnerDestroyedOutrightGivesUpTheFrameToItsWork) {
    test::ensureShellTestApplication();
    auto window = std::make_unique<Window>();
    Seen seen;
    Gate gate(&seen);
    auto kept =
        keepRunning(Unowned{}, window->part->borrowAsync(&gate.semaphore, &seen, window.get(), true), &seen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.entered.load(); }, 10000));

    window.reset();
    gate.semaphore.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.returned.load(); }, 10000));
    settle();
    EXPECT_TRUE(seen.sentinelAlive) << "the work found the frame's value freed";
    EXPECT_TRUE(seen.tokenCancelled);
    EXPECT_FALSE(seen.frameUnwound);
    EXPECT_FALSE(seen.ended);
}

// The task of run() belongs to the task that calls it, not to the guard: the caller's
// scope stops the work and ends the await; the guard's scope does neither, and the
// guard's destruction drops the result once the work has returned.
TEST(WorkerTaskTest, TheAwaitFollowsTheCallersScopeAndTheGuardOnlyDropsTheResult) {
    test::ensureShellTestApplication();
    struct Case {
        const char* name;
        bool cancelCaller;
        bool cancelGuard;
        bool deleteGuard;
        bool expectCancelled;
        bool expectTokenCancelled;
    };
    const Case cases[] = {
        {"caller's scope cancelled", true, false, false, true, true},
        {"guard's scope cancelled", false, true, false, false, false},
        {"guard destroyed", false, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto caller = std::make_unique<Window>();
        auto guardWindow = std::make_unique<Window>();
        QPointer<Part> guard = guardWindow->part;
        QSemaphore gate;
        std::atomic<bool> entered{false};
        std::atomic<bool> tokenCancelled{false};
        std::optional<int> value;
        bool ended = false;
        std::exception_ptr error;
        auto flow = [](Part*, const QObject* workGuard, QSemaphore* semaphore, std::atomic<bool>* started,
                       std::atomic<bool>* heard, std::optional<int>* result, bool* done,
                       std::exception_ptr* failure) -> Task<void> {
            try {
                auto work = WorkerTask::run(workGuard, CancellationToken(),
                                            [semaphore, started, heard](const CancellationToken& token) {
                                                *started = true;
                                                semaphore->tryAcquire(1, 20000);
                                                *heard = token.isCancellationRequested();
                                                return 5;
                                            });
                const int got = co_await std::move(work);
                *result = got;
            } catch (...) {
                *failure = std::current_exception();
            }
            *done = true;
        };
        auto running =
            flow(caller->part, guard.data(), &gate, &entered, &tokenCancelled, &value, &ended, &error);
        ASSERT_TRUE(QTest::qWaitFor([&] { return entered.load(); }, 10000));
        if (c.cancelCaller)
            caller->tasks.cancel();
        if (c.cancelGuard)
            guardWindow->tasks.cancel();
        if (c.deleteGuard)
            delete guard.data();
        settle();
        EXPECT_FALSE(ended);
        gate.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
        EXPECT_EQ(endedCancelled(error), c.expectCancelled);
        EXPECT_EQ(value.has_value(), !c.expectCancelled);
        EXPECT_EQ(tokenCancelled.load(), c.expectTokenCancelled);
    }
}

// A token cancelled before the call starts no work; a failure of the work reaches the
// await.
TEST(WorkerTaskTest, ACancelledTokenStartsNothingAndFailuresReachTheAwait) {
    test::ensureShellTestApplication();
    CancellationSource source;
    source.cancel();
    std::atomic<bool> ran{false};
    auto refused = WorkerTask::run(nullptr, source.token(), [&ran] { ran = true; });
    EXPECT_THROW(test::runTask(std::move(refused)), OperationCanceled);
    auto failing = WorkerTask::run(nullptr, CancellationToken(), []() -> int {
        throw InvalidOperationException(QStringLiteral("broken"));
    });
    EXPECT_THROW(test::runTask(std::move(failing)), InvalidOperationException);
    EXPECT_FALSE(ran);
}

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
