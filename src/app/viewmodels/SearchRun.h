#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchHit.h"
#include "core/search/SearchWalker.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>

#include <functional>
#include <memory>
#include <mutex>

#include "app/viewmodels/Task.h"

namespace qb {

// One background walk of a search window: the work runs on the thread pool and hands
// each hit to a locked batch, where it takes the form the window lists (SearchRunOf
// names it); a short UI timer takes the batch out whole, so a list of 200,000 results
// costs a few hundred inserts instead of one per row, and the UI thread no work per hit.
// After the work ended (completed, cancelled or failed: the window does not tell them
// apart) the last batch is handed on, then finished. The worker touches only the shared
// batch, never the window's models.
class SearchRun : public QObject {
    Q_OBJECT

public:
    static constexpr int flushIntervalMs = 40;
    // A walk that finds this many before the next tick hands them over at once, so that
    // a fast walk leaves little for the UI thread to take over after its end.
    static constexpr int handOverCount = 4096;
    // How long a closing window waits for the worker to hear its token. A walk stuck in
    // a call on a mount that does not answer is left behind: it holds only the shared
    // batch and copies, never the window's models.
    static constexpr std::chrono::milliseconds closeWait{500};
    using Push = std::function<void(const SearchHit& hit)>;
    using Work = std::function<void(const Push& push, const CancellationToken& token)>;

    ~SearchRun() override;

    void cancel();
    bool isCancelled() const;
    // Blocks until the worker has returned (it checks the token at every entry), at most
    // closeWait once; false when it still runs.
    bool waitForWorker();

    // Whether the root's .qbignore rules exist and are on by default; rules that cannot
    // be read count as none. Read off the UI thread.
    static Task<bool> rulesOnByDefaultAsync(QObject* context, FileSystemPtr fileSystem, QString rootPath);
    // The walk's skip test for the root's .qbignore rules, or none without rules. Runs on
    // the worker.
    static SearchWalker::SkipTest ignoreSkip(const FileSystemPtr& fileSystem, const QString& root,
                                             const CancellationToken& token);

protected:
    // What the worker and the UI thread share; the batch lives in the subclass's part.
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        bool workerEnded = false;
        CancellationSource cancellation;
        // The run to wake when the worker ends; cleared under the mutex when it goes.
        SearchRun* owner = nullptr;
        // Finds added since the last hand-over.
        int sinceHandOver = 0;
    };

    // On the worker, under the shared mutex, after each find: asks for a hand-over once
    // handOverCount finds wait.
    static void countAdded(Shared& shared);

    SearchRun(std::shared_ptr<Shared> shared, std::function<void()> finished, QObject* parent);
    // Starts the worker; push adds a hit to the shared batch, taking the mutex itself.
    void start(Work work, Push push);
    // On the UI thread: takes the batch out and hands it on when it holds anything.
    // Answers whether the worker had ended when the batch was taken.
    virtual bool handPending() = 0;

private:
    void drain();

    std::shared_ptr<Shared> shared_;
    std::function<void()> finished_;
    QTimer timer_;
    bool done_ = false;
    // A wait that ran out: the window's later shutdown steps do not wait again.
    bool leftBehind_ = false;
};

// A run whose hits gather in a Batch (anything with isEmpty(), filled by add on the
// worker): a list of the hits themselves, or rows already in the window's form.
template <typename Batch> class SearchRunOf final : public SearchRun {
public:
    using Add = std::function<void(Batch& batch, const SearchHit& hit)>;
    using Hand = std::function<void(Batch batch)>;

    // empty is the batch each hand-over leaves behind for the worker to fill.
    SearchRunOf(Work work, Batch empty, Add add, Hand hand, std::function<void()> finished,
                QObject* parent = nullptr)
        : SearchRunOf(std::make_shared<Pending>(), std::move(work), std::move(empty), std::move(add),
                      std::move(hand), std::move(finished), parent) {}

private:
    struct Pending : Shared {
        Batch batch;
    };

    SearchRunOf(std::shared_ptr<Pending> pending, Work work, Batch empty, Add add, Hand hand,
                std::function<void()> finished, QObject* parent)
        : SearchRun(pending, std::move(finished), parent), pending_(std::move(pending)),
          empty_(std::move(empty)), hand_(std::move(hand)) {
        pending_->batch = empty_;
        start(std::move(work), [pending = pending_, add = std::move(add)](const SearchHit& hit) {
            std::lock_guard lock(pending->mutex);
            add(pending->batch, hit);
            countAdded(*pending);
        });
    }

    bool handPending() override {
        Batch taken = empty_;
        bool ended = false;
        {
            std::lock_guard lock(pending_->mutex);
            std::swap(taken, pending_->batch);
            pending_->sinceHandOver = 0;
            ended = pending_->workerEnded;
        }
        if (!taken.isEmpty() && hand_)
            hand_(std::move(taken));
        return ended;
    }

    std::shared_ptr<Pending> pending_;
    Batch empty_;
    Hand hand_;
};

} // namespace qb
