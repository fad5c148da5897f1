/*
 * Limits how long the end of the process waits for running work. Pools handed over through adopt
 * and the shared deadline sit in one mutex-guarded object; the waits draw on that deadline, and
 * finish chooses between a normal return and an immediate exit.
 */
#include "core/scheduling/ProcessEnd.h"

#include "core/filesystems/AbandonedTemporaries.h"
#include "core/scheduling/BlockingWorkPool.h"

#include <QDeadlineTimer>
#include <QThreadPool>

#include <cstdio>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace qb {

namespace {

struct Adopted {
    std::mutex mutex;
    std::vector<std::unique_ptr<QThreadPool>> pools;
    std::optional<QDeadlineTimer> end;
};

Adopted& adopted() {
    // Never destroyed: its pools may still run when the process ends without waiting.
    static Adopted* const shared = new Adopted();
    return *shared;
}

int remainingOf(const QDeadlineTimer& deadline) {
    // waitForDone takes a negative time as no limit, hence the floor of zero.
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

QDeadlineTimer deadline() {
    std::lock_guard lock(adopted().mutex);
    return adopted().end.value_or(QDeadlineTimer(ProcessEnd::grace));
}

} // namespace

void ProcessEnd::begin() {
    std::lock_guard lock(adopted().mutex);
    // A repeated call keeps the first deadline, so finish does not lengthen a grace already
    // started.
    if (!adopted().end)
        adopted().end = QDeadlineTimer(grace);
}

void ProcessEnd::adopt(std::unique_ptr<QThreadPool> pool) {
    if (!pool)
        return;
    std::lock_guard lock(adopted().mutex);
    adopted().pools.push_back(std::move(pool));
}

bool ProcessEnd::waitForData() {
    const QDeadlineTimer until = deadline();
    // The pools are moved out so that the mutex is not held during the waits and adopt stays
    // usable meanwhile.
    std::vector<std::unique_ptr<QThreadPool>> pools;
    {
        std::lock_guard lock(adopted().mutex);
        pools.swap(adopted().pools);
    }
    bool idle = true;
    std::vector<std::unique_ptr<QThreadPool>> busy;
    for (std::unique_ptr<QThreadPool>& pool : pools) {
        if (pool->waitForDone(remainingOf(until)))
            pool.reset();
        else
            busy.push_back(std::move(pool));
    }
    if (!busy.empty()) {
        idle = false;
        std::lock_guard lock(adopted().mutex);
        // Busy pools go back to the list: destroying one here would wait for its work without
        // limit, and a later wait must still find it.
        for (std::unique_ptr<QThreadPool>& pool : busy)
            adopted().pools.push_back(std::move(pool));
    }
    return idle;
}

bool ProcessEnd::waitForWork() {
    // Taken before waitForData, so the second wait gets only the rest: after 2000 ms of 3000,
    // about 1000.
    const QDeadlineTimer until = deadline();
    const bool data = waitForData();
    return BlockingWorkPool::instance()->waitForDone(remainingOf(until)) && data;
}

int ProcessEnd::finish(int code) {
    begin();
    const QDeadlineTimer until = deadline();
    bool idle = waitForData();
    // The wait stands left of &&, so it takes place even when an earlier one failed.
    idle = BlockingWorkPool::instance()->waitForDone(remainingOf(until)) && idle;
    idle = QThreadPool::globalInstance()->waitForDone(remainingOf(until)) && idle;
    if (idle)
        return code;
    AbandonedTemporaries::recordOpen();
    // _exit does not flush the standard streams, so this must come first.
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace qb
