/*
 * Runs a walk on a pool thread and brings its finds to the UI thread through drain, which the
 * timer, a full batch and the worker's end each trigger. Both sides hold Shared by shared pointer,
 * so the worker can outlast the run object; owner, read and cleared under the mutex, tells it
 * whether there is still a run to wake. Cancelling only sets the token: the run is over once a
 * drain has seen workerEnded.
 */
#include "app/viewmodels/SearchRun.h"

#include "app/viewmodels/WorkerTask.h"
#include "core/qbignore/IgnorePredicate.h"
#include "core/qbignore/QbignoreStore.h"
#include "core/scheduling/BlockingWorkPool.h"

#include <QPointer>
#include <QThreadPool>

namespace qb {

SearchRun::SearchRun(std::shared_ptr<Shared> shared, std::function<void()> finished, QObject* parent)
    : QObject(parent), shared_(std::move(shared)), finished_(std::move(finished)) {
    shared_->owner = this;
}

void SearchRun::start(Work work, Push push) {
    std::shared_ptr<Shared> shared = shared_;
    const CancellationToken token = shared->cancellation.token();
    BlockingWorkPool::instance()->start([shared, token, work = std::move(work), push = std::move(push)] {
        try {
            work(push, token);
        } catch (...) {
            // Cancelled or failed: either way the run ends with what it found.
        }
        // Taken only after work has returned, because push locks this same mutex. Once workerEnded
        // reads true under it, the last find is already in the batch, so that hand-over is the
        // final one.
        std::lock_guard lock(shared->mutex);
        shared->workerEnded = true;
        shared->ended.notify_all();
        // The last batch and the end go out now rather than at the next tick.
        if (SearchRun* owner = shared->owner)
            QMetaObject::invokeMethod(owner, &SearchRun::drain, Qt::QueuedConnection);
    });
    timer_.setInterval(flushIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &SearchRun::drain);
    timer_.start();
}

void SearchRun::countAdded(Shared& shared) {
    // Testing for equality posts one drain per hand-over: find 4096 posts it, 4097 and later post
    // none until handPending sets the counter back to 0.
    if (++shared.sinceHandOver == handOverCount && shared.owner)
        QMetaObject::invokeMethod(shared.owner, &SearchRun::drain, Qt::QueuedConnection);
}

SearchRun::~SearchRun() {
    {
        std::lock_guard lock(shared_->mutex);
        // After this the worker has either posted its drain already, which Qt drops with the
        // object, or finds null and posts nothing.
        shared_->owner = nullptr;
    }
    shared_->cancellation.cancel();
}

void SearchRun::cancel() {
    shared_->cancellation.cancel();
}

bool SearchRun::isCancelled() const {
    return shared_->cancellation.isCancellationRequested();
}

bool SearchRun::waitForWorker() {
    std::unique_lock lock(shared_->mutex);
    if (leftBehind_)
        return shared_->workerEnded;
    // wait_for releases the mutex while it sleeps, so the worker can still set workerEnded.
    leftBehind_ = !shared_->ended.wait_for(lock, closeWait, [this] { return shared_->workerEnded; });
    return !leftBehind_;
}

void SearchRun::drain() {
    if (done_)
        return;
    // Handing the results over runs the owner's callbacks, which may delete this run.
    QPointer<SearchRun> self(this);
    const bool ended = handPending();
    if (!self || !ended)
        return;
    done_ = true;
    timer_.stop();
    if (finished_)
        finished_();
}

Task<bool> SearchRun::rulesOnByDefaultAsync(QObject* context, FileSystemPtr fileSystem, QString rootPath) {
    DirectoryCopyRules rules;
    try {
        auto loading = WorkerTask::run(context, CancellationToken::none(), [fileSystem, rootPath] {
            return QbignoreStore::loadDirectoryCopyRules(fileSystem.get(), rootPath,
                                                         CancellationToken::none());
        });
        rules = co_await std::move(loading);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // Rules that cannot be read count as none.
    }
    co_return rules.available&& rules.defaultEnabled;
}

// Looks only at whether rules are available; whether to apply them is the caller's choice.
SearchWalker::SkipTest SearchRun::ignoreSkip(const FileSystemPtr& fileSystem, const QString& root,
                                             const CancellationToken& token) {
    const DirectoryCopyRules rules = QbignoreStore::loadDirectoryCopyRules(fileSystem.get(), root, token);
    if (!rules.available)
        return {};
    PathPredicate predicate = IgnorePredicate::build(fileSystem.get(), root, rules.patterns);
    if (!predicate)
        return {};
    return [predicate](const QString& path) { return (*predicate)(path); };
}

} // namespace qb
