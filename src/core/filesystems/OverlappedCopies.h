#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {

// Runs the copies of small files on a few threads of its own while the walk that hands
// them out goes on. A small file costs a handful of calls that each wait on the kernel
// (open, create, copy, link, close) and almost no bytes, so one thread spends its time
// between calls; with several at it, the files of different folders are made at once.
// Files of one folder go to one thread in the order they were started (a lane), so that
// they are created in the folder's order and the threads do not queue on the folder's
// lock; a new lane goes to the thread with the least work. The walk awaits the copies in
// the order it started them, so it sees each copy's end or failure in its own order and
// reports from its own thread. A copy no thread has taken yet when the walk awaits it
// runs on the walk's thread instead. Destruction runs every copy started to its end
// before the threads go, so nothing of a copy is left half done or running after its
// owner; the copies see their own token, which is how a cancelled walk ends them early.
// The threads start with the first copy.
class OverlappedCopies {
public:
    // Started and not yet awaited copies a walk keeps at most: enough to keep every
    // thread in folders of a few hundred files, few enough that reports lag only a
    // little and memory stays small. Past it the walk awaits the oldest copies down to
    // half of it at once, so that it sleeps once for many copies, not once for each.
    static constexpr int window = 512;
    // How many started copies a walk that has started so many keeps.
    static constexpr size_t keep(size_t started) {
        return started > size_t(window) ? size_t(window) / 2 : started;
    }
    // Files up to this size are overlapped; a larger one is copied on the walk's own
    // thread, where its byte reports arrive while it is copied.
    static constexpr qint64 smallFileLimit = 1024 * 1024;
    // Files of one folder that go to one thread before the next of them go to another:
    // a folder of thousands of files still spreads over the threads.
    static constexpr int laneLength = 128;

    class Copy;
    using Ticket = std::shared_ptr<Copy>;

    OverlappedCopies();
    ~OverlappedCopies();
    OverlappedCopies(const OverlappedCopies&) = delete;
    OverlappedCopies& operator=(const OverlappedCopies&) = delete;

    // Hands work to the thread of its lane (the folder the file is made in). The work
    // may throw; await rethrows what it threw.
    Ticket start(std::function<void()> work, const QString& lane);
    // Returns once the copy has ended, running it here when no thread has taken it.
    // Called by the walk alone.
    void await(const Ticket& ticket);

    // Threads for copies: one fewer than the processors this process may run on (the
    // walk is busy too), at least two, at most three, past which the kernel's journal
    // takes the gain.
    static int threadCount();

private:
    struct Worker;
    void work(Worker& worker);
    static void run(Copy& copy);
    // Runs a copy on the walk's thread.
    static void runHere(Copy& copy);
    // Runs the last waiting copy of the busiest thread here; false when none waits.
    bool runYoungest();
    Worker& workerFor(const QString& lane);

    std::vector<std::unique_ptr<Worker>> workers_;
    Worker* laneWorker_ = nullptr;
    QString lane_;
    int laneRun_ = 0;
};

} // namespace qb
