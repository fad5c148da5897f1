// Tasks that belong to an owner: an await never resumes into an owner that has gone,
// and cancelling the owner's scope unwinds every suspended await at once, innermost
// first, while the owner still lives.

#include "app/viewmodels/Task.h"

#include "core/Exception.h"
#include "core/ExceptionText.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <functional>
#include <memory>

using namespace qb;

namespace {

void settle() {
    test::ensureShellTestApplication();
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A future the test finishes by hand: what the flow awaits is held until then.
struct Gate {
    std::shared_ptr<QPromise<int>> promise = std::make_shared<QPromise<int>>();
    Gate() {
        test::ensureShellTestApplication();
        promise->start();
    }
    QFuture<int> future() const { return promise->future(); }
    void open(int value = 7) {
        promise->addResult(value);
        promise->finish();
    }
    // A future left unfinished would be cancelled without a value, which QCoro's await
    // of a QFuture<int> cannot take: every gate opens before it goes.
    ~Gate() {
        if (!promise->future().isFinished())
            open(0);
        settle();
    }
};


class Emitter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired(int value);
};

// What a flow saw, kept outside the owner so it can be read after the owner has gone.
struct Trace {
    QStringList steps;
    bool ownerAliveInHelper = false;
    bool canceled = false;
};

class Owner : public QObject {
public:
    explicit Owner(Trace* trace, QObject* parent = nullptr) : QObject(parent), trace_(trace) {}

    // A flow with a helper in its frame that looks at the owner when the frame unwinds.
    // Everything it uses after an await is copied out of the owner first: a destroyed
    // owner is not there to be read.
    Task<void> flowAsync(std::function<Task<int>()> awaitSomething) {
        Trace* trace = trace_;
        struct Helper {
            std::shared_ptr<bool> alive;
            Trace* trace;
            ~Helper() { trace->ownerAliveInHelper = *alive; }
        } helper{alive_, trace};
        try {
            auto waiting = awaitSomething();
            const int value = co_await std::move(waiting);
            trace->steps << QStringLiteral("after %1").arg(value);
            touch();
        } catch (const OperationCanceled&) {
            trace->canceled = true;
            throw;
        }
    }

    Task<int> innerAsync(QFuture<int> future) {
        trace_->steps << QStringLiteral("inner waits");
        struct Leaving {
            Trace* trace;
            ~Leaving() { trace->steps << QStringLiteral("inner unwinds"); }
        } leaving{trace_};
        const int value = co_await future;
        co_return value;
    }

    Task<int> outerAsync(QFuture<int> future) {
        struct Leaving {
            Trace* trace;
            ~Leaving() { trace->steps << QStringLiteral("outer unwinds"); }
        } leaving{trace_};
        auto inner = innerAsync(future);
        const int value = co_await std::move(inner);
        touch();
        co_return value + 1;
    }

    ~Owner() override { *alive_ = false; }

    void touch() { trace_->steps << QStringLiteral("touched %1").arg(*alive_ ? "live" : "dead"); }

private:
    Trace* trace_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Keeps a started task alive to its end, as the operation host does.
Task<void> keepRunning(Unowned, Task<void> task, bool* ended, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *ended = true;
}

} // namespace

// Whatever the flow awaits, an owner destroyed meanwhile ends the await with
// OperationCanceled: nothing after it runs, and nothing resumes the frame twice.
TEST(TaskScopeTest, AnOwnerDestroyedDuringAnyKindOfAwaitEndsItAsCanceled) {
    struct Kind {
        const char* name;
        std::function<std::function<Task<int>()>(Gate&, Emitter&)> awaiting;
    };
    const Kind kinds[] = {
        {"future",
         [](Gate& gate, Emitter&) {
             return [future = gate.future()]() -> Task<int> {
                 const int value = co_await future;
                 co_return value;
             };
         }},
        {"signal",
         [](Gate&, Emitter& emitter) {
             return [&emitter]() -> Task<int> {
                 auto firing = qCoro(&emitter, &Emitter::fired);
                 const int value = co_await std::move(firing);
                 co_return value;
             };
         }},
        {"QCoro task",
         [](Gate& gate, Emitter&) {
             return [future = gate.future()]() -> Task<int> {
                 auto inner = [](QFuture<int> awaited) -> QCoro::Task<int> { co_return co_await awaited; }(future);
                 const int value = co_await std::move(inner);
                 co_return value;
             };
         }},
        {"task of no owner",
         [](Gate& gate, Emitter&) {
             return [future = gate.future()]() -> Task<int> {
                 auto inner = [](Unowned, QFuture<int> awaited) -> Task<int> {
                     co_return co_await awaited;
                 }(Unowned{}, future);
                 const int value = co_await std::move(inner);
                 co_return value;
             };
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Trace trace;
        Gate gate;
        Emitter emitter;
        bool ended = false;
        std::exception_ptr error;
        auto* owner = new Owner(&trace);
        auto kept = keepRunning(Unowned{}, owner->flowAsync(kind.awaiting(gate, emitter)), &ended, &error);
        settle();
        ASSERT_FALSE(ended);
        delete owner;
        gate.open();
        Q_EMIT emitter.fired(7);
        settle();
        EXPECT_TRUE(ended);
        EXPECT_TRUE(isCancellation(error));
        EXPECT_TRUE(trace.canceled);
        EXPECT_TRUE(trace.steps.isEmpty()) << trace.steps.join(QLatin1Char(';')).toStdString();
    }
}

TEST(TaskScopeTest, AnOwnerThatLivesGetsTheValueAndErrorsPassThrough) {
    Trace trace;
    Gate gate;
    Owner owner(&trace);
    auto flow = owner.outerAsync(gate.future());
    gate.open(41);
    EXPECT_EQ(test::runTask(std::move(flow)), 42);

    auto failing = [](Owner*) -> Task<int> {
        auto timeout = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await std::move(timeout);
        throw InvalidOperationException(QStringLiteral("broken"));
    }(&owner);
    EXPECT_THROW(test::runTask(std::move(failing)), InvalidOperationException);
}

// Closing a window cancels its scope: every suspended await of the window and of the
// objects beneath it unwinds now, innermost first, while the window still lives.
TEST(TaskScopeTest, CancellingTheScopeUnwindsEveryAwaitNowWhileTheOwnerLives) {
    Trace trace;
    Gate gate;
    auto window = std::make_unique<QObject>();
    TaskScope scope(window.get());
    auto* part = new Owner(&trace, window.get());
    bool ended = false;
    std::exception_ptr error;
    auto flow = [part](QFuture<int> future) -> Task<void> {
        auto outer = part->outerAsync(future);
        co_await std::move(outer);
    };
    auto kept = keepRunning(Unowned{}, flow(gate.future()), &ended, &error);
    settle();
    ASSERT_FALSE(ended);
    EXPECT_GT(scope.suspendedCount(), 0);

    auto helperFlow = part->flowAsync([future = gate.future()]() -> Task<int> { co_return co_await future; });
    bool helperEnded = false;
    std::exception_ptr helperError;
    auto keptHelper = keepRunning(Unowned{}, std::move(helperFlow), &helperEnded, &helperError);

    scope.cancel();
    // At once, without a turn of the event loop.
    EXPECT_TRUE(ended);
    EXPECT_TRUE(isCancellation(error));
    EXPECT_EQ(trace.steps, (QStringList{QStringLiteral("inner waits"), QStringLiteral("inner unwinds"),
                                        QStringLiteral("outer unwinds")}));
    EXPECT_TRUE(helperEnded);
    EXPECT_TRUE(isCancellation(helperError));
    EXPECT_TRUE(trace.ownerAliveInHelper);
    EXPECT_EQ(scope.suspendedCount(), 0);

    // What was awaited finishing later resumes nothing, and a flow started in the
    // cancelled scope does not run at all.
    gate.open();
    settle();
    trace.steps.clear();
    auto late = part->outerAsync(gate.future());
    EXPECT_THROW(test::runTask(std::move(late)), OperationCanceled);
    EXPECT_TRUE(trace.steps.isEmpty()) << trace.steps.join(QLatin1Char(';')).toStdString();
    window.reset();
    settle();
}

// A task started from a flow belongs to the flow's owner; a task given Unowned
// belongs to nobody and runs on after the owner has gone.
TEST(TaskScopeTest, StartedTasksInheritTheOwnerUnlessTheyAreUnowned) {
    Gate gate;
    Trace trace;
    auto* owner = new Owner(&trace);
    bool lambdaResumed = false;
    bool unownedResumed = false;
    std::optional<Task<void>> inherited;
    std::optional<Task<void>> unowned;
    // Captureless: a lambda coroutine's captures die with its closure, its arguments do not.
    auto starter = [](Owner*, QFuture<int> future, bool* lambdaSeen, bool* unownedSeen,
                      std::optional<Task<void>>* inheritedTask,
                      std::optional<Task<void>>* unownedTask) -> Task<void> {
        inheritedTask->emplace([](QFuture<int> awaited, bool* seen) -> Task<void> {
            co_await awaited;
            *seen = true;
        }(future, lambdaSeen));
        unownedTask->emplace([](Unowned, QFuture<int> awaited, bool* seen) -> Task<void> {
            co_await awaited;
            *seen = true;
        }(Unowned{}, future, unownedSeen));
        co_return;
    }(owner, gate.future(), &lambdaResumed, &unownedResumed, &inherited, &unowned);
    EXPECT_TRUE(starter.isReady());
    delete owner;
    gate.open();
    settle();
    EXPECT_FALSE(lambdaResumed);
    EXPECT_TRUE(unownedResumed);
    EXPECT_TRUE(inherited->isReady());
}

// A flow awaiting a task that belongs elsewhere (the host's, another window's) is let
// go when its own scope is cancelled; the other task runs on to its end.
TEST(TaskScopeTest, AnAwaitOfAnotherScopesTaskIsLetGoAndThatTaskRunsOn) {
    Gate gate;
    Trace trace;
    auto window = std::make_unique<QObject>();
    auto other = std::make_unique<QObject>();
    TaskScope scope(window.get());
    TaskScope otherScope(other.get());
    auto* part = new Owner(&trace, other.get());
    bool otherEnded = false;
    std::exception_ptr otherError;
    auto running = keepRunning(Unowned{}, [part](QFuture<int> future) -> Task<void> {
        auto outer = part->outerAsync(future);
        co_await std::move(outer);
    }(gate.future()), &otherEnded, &otherError);
    // The window's flow awaits a task of the other scope.
    std::optional<Task<void>> shared;
    bool windowEnded = false;
    std::exception_ptr windowError;
    auto windowFlow = [&](QObject*) -> Task<void> {
        auto outer = part->outerAsync(gate.future());
        co_await std::move(outer);
    };
    auto keptWindow = keepRunning(Unowned{}, windowFlow(window.get()), &windowEnded, &windowError);
    scope.cancel();
    EXPECT_TRUE(windowEnded);
    EXPECT_TRUE(isCancellation(windowError));
    EXPECT_FALSE(otherEnded);
    gate.open(1);
    settle();
    EXPECT_TRUE(otherEnded);
    EXPECT_FALSE(otherError);
}


// A handler that catches OperationCanceled to tell the user tells whether the owner
// is still there to be told.
TEST(TaskScopeTest, AHandlerKnowsWhetherItsOwnerIsStopping) {
    Gate gate;
    Trace trace;
    auto window = std::make_unique<QObject>();
    TaskScope scope(window.get());
    std::optional<bool> stoppingInHandler;
    auto flow = [](QObject*, QFuture<int> future, std::optional<bool>* seen) -> Task<void> {
        try {
            co_await future;
        } catch (const OperationCanceled&) {
            *seen = TaskScope::isStopping();
        }
    };
    auto running = flow(window.get(), gate.future(), &stoppingInHandler);
    EXPECT_FALSE(TaskScope::isStopping());
    scope.cancel();
    EXPECT_EQ(stoppingInHandler, std::optional<bool>(true));
    EXPECT_TRUE(running.isReady());

    // A cancellation of the flow's own (the user pressed Cancel) is no stop.
    auto window2 = std::make_unique<QObject>();
    TaskScope scope2(window2.get());
    stoppingInHandler.reset();
    auto userCancel = [](QObject*, std::optional<bool>* seen) -> Task<void> {
        try {
            auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(1));
            co_await std::move(sleeping);
            throw OperationCanceled();
        } catch (const OperationCanceled&) {
            *seen = TaskScope::isStopping();
        }
    }(window2.get(), &stoppingInHandler);
    test::runTask(std::move(userCancel));
    EXPECT_EQ(stoppingInHandler, std::optional<bool>(false));
}

// A future whose promise went unfinished is cancelled without a value: the await ends
// as cancelled instead of reading a value that is not there.
TEST(TaskScopeTest, AFutureCancelledWithoutAValueEndsTheAwaitAsCanceled) {
    test::ensureShellTestApplication();
    auto promise = std::make_unique<QPromise<int>>();
    promise->start();
    auto awaiting = [](QFuture<int> future) -> Task<int> { co_return co_await future; }(promise->future());
    promise.reset();
    EXPECT_THROW(test::runTask(std::move(awaiting)), OperationCanceled);
}

#include "TaskScopeTest.moc"
