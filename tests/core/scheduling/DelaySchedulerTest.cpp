/*
 * Checks three ways to run an action later: through the Qt event loop, not at all, and on a clock
 * the test moves by hand. The dispatcher tests process events with spinUntil(), because their
 * timers cannot fire while the thread is busy elsewhere. The manual scheduler needs no event loop
 * and runs due actions inside advance(). Disposing the handle that scheduling returns cancels the
 * action.
 */
#include "core/scheduling/DispatcherDelayScheduler.h"
#include "core/scheduling/NullDelayScheduler.h"
#include "support/ManualDelayScheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace qb {
namespace {

// Creates the application on the first call unless one exists already. The arguments are static
// because QCoreApplication keeps referring to them for its whole life. An application made here is
// not deleted and lasts until the process ends.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "qb_core_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    return *QCoreApplication::instance();
}

// Spins the event loop until condition holds or the time runs out.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 2000ms) {
    application();
    QDeadlineTimer deadline(limit);
    while (!condition() && !deadline.hasExpired()) {
        // Returns when no events are pending, so the loop polls the condition instead of sleeping
        // until a timer fires.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return condition();
}

TEST(DispatcherDelaySchedulerTest, OneShotRunsOnceAndDisposalAfterwardsIsHarmless) {
    application();
    DispatcherDelayScheduler scheduler;
    int runs = 0;
    DelayHandle handle = scheduler.schedule(5ms, [&] { ++runs; });
    ASSERT_TRUE(spinUntil([&] { return runs > 0; }));
    // A condition that stays false turns the helper into a 50 ms pause with events running, ten
    // times the delay, so a second run would show up.
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(runs, 1);
    handle->dispose();
    handle->dispose();
}

TEST(DispatcherDelaySchedulerTest, DisposedBeforeItFiresNeverRuns) {
    application();
    DispatcherDelayScheduler scheduler;
    bool ran = false;
    scheduler.schedule(10ms, [&] { ran = true; })->dispose();
    bool marker = false;
    // The marker is due 50 ms after the disposed action, so once it has run the other one has had
    // its chance.
    scheduler.schedule(60ms, [&] { marker = true; });
    ASSERT_TRUE(spinUntil([&] { return marker; }));
    EXPECT_FALSE(ran);
}

TEST(DispatcherDelaySchedulerTest, PeriodicRunsUntilDisposedFromItsOwnAction) {
    application();
    DispatcherDelayScheduler scheduler;
    int ticks = 0;
    DelayHandle handle;
    // The action captures the handle by reference, and it is assigned only when this call returns.
    // That works because the action first runs later, from the event loop.
    handle = scheduler.schedulePeriodic(5ms, [&] {
        if (++ticks == 3) {
            handle->dispose();
        }
    });
    ASSERT_TRUE(spinUntil([&] { return ticks >= 3; }));
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(ticks, 3);
}

TEST(DispatcherDelaySchedulerTest, EmptyCallbackIsRefused) {
    DispatcherDelayScheduler scheduler;
    EXPECT_THROW(scheduler.schedule(1ms, {}), std::invalid_argument);
    EXPECT_THROW(scheduler.schedulePeriodic(1ms, {}), std::invalid_argument);
}

TEST(NullDelaySchedulerTest, NeverRunsAndSharesOneHandle) {
    application();
    NullDelayScheduler scheduler;
    bool ran = false;
    // A delay of zero would be due at once, so the 30 ms of event processing below would reveal
    // any timer.
    DelayHandle first = scheduler.schedule(0ms, [&] { ran = true; });
    DelayHandle second = NullDelayScheduler::instance().schedulePeriodic(1ms, [&] { ran = true; });
    spinUntil([] { return false; }, 30ms);
    EXPECT_FALSE(ran);
    // The handles come from two different scheduler objects, so disposing one must not depend on
    // which call returned it.
    EXPECT_EQ(first, second);
    first->dispose();
}

TEST(ManualDelaySchedulerTest, RunsDueActionsInTimeOrderOnlyWhenTheClockMoves) {
    test::ManualDelayScheduler scheduler;
    std::vector<QString> log;
    scheduler.schedule(150ms, [&] { log.push_back(QStringLiteral("late")); });
    scheduler.schedule(20ms, [&] { log.push_back(QStringLiteral("early")); });
    DelayHandle periodic = scheduler.schedulePeriodic(
        100ms, [&] { log.push_back(QStringLiteral("tick@%1").arg(scheduler.now().count())); });
    DelayHandle cancelled = scheduler.schedule(10ms, [&] { log.push_back(QStringLiteral("cancelled")); });
    cancelled->dispose();

    // Stops 1 ms before the late action. The tick logs 100 rather than 149, so during an action
    // the clock shows the time at which it was due.
    scheduler.advance(149ms);
    EXPECT_EQ(log, (std::vector<QString>{"early", "tick@100"}));
    scheduler.advance(1ms);
    // The clock goes from 149 to 150, which runs the late action, and then to 210, which runs the
    // tick due at 200.
    scheduler.advance(60ms);
    periodic->dispose();
    // The next tick would be due at 300, but its timer was disposed at 210, so nothing runs and
    // nothing stays pending.
    scheduler.advance(1000ms);
    EXPECT_EQ(log, (std::vector<QString>{"early", "tick@100", "late", "tick@200"}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

} // namespace
} // namespace qb
