/*
 * A small pool of worker threads moves directories from waiting_ to started_ and lists them, while
 * take() hands a finished listing to the walk or tells it to list the directory itself. One mutex
 * guards the queue, both tables and the stop flag, but the listing itself runs outside it. Workers
 * and take() wait on the same condition variable for different conditions, so changes that can
 * release a waiter are broadcast.
 */
#include "core/search/SearchListingPrefetch.h"

#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"

namespace qb {

SearchListingPrefetch::SearchListingPrefetch(FileSystemPtr fileSystem, const CancellationToken& token,
                                             EntryDetail detail)
    : fileSystem_(std::move(fileSystem)), detail_(detail), stop_(CancellationSource::createLinked({token})),
      token_(stop_.token()) {
    threads_.reserve(threadCount);
    // Started in the body, once every member the threads use has been constructed.
    for (int i = 0; i < threadCount; ++i)
        threads_.emplace_back([this] { work(); });
}

SearchListingPrefetch::~SearchListingPrefetch() {
    {
        // Set under the lock so that a worker about to wait cannot miss it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.cancel();
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void SearchListingPrefetch::announce(const QStringList& directories) {
    if (directories.isEmpty())
        return;
    {
        std::lock_guard lock(mutex_);
        // Walked backwards because each push goes to the front: announcing a, b while x waits
        // gives a, b, x.
        for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
            waiting_.push_front(*it);
            ++announced_[*it];
        }
    }
    changed_.notify_all();
}

std::optional<QList<FileEntry>> SearchListingPrefetch::take(const QString& directory) {
    std::unique_lock lock(mutex_);
    const auto started = started_.find(directory);
    if (started == started_.end()) {
        // Not begun: the walk lists it now, and no thread will.
        const auto waiting = announced_.find(directory);
        // Only the count drops here. The name stays in waiting_, and the worker that pops it later
        // skips it when no count is left.
        if (waiting != announced_.end() && --waiting.value() == 0)
            announced_.erase(waiting);
        return std::nullopt;
    }
    // The wait releases the lock and other threads may change started_ meanwhile, so the slot is
    // held by its own pointer and later removed by key.
    const std::shared_ptr<Slot> slot = started.value();
    changed_.wait(lock, [&] { return slot->done; });
    started_.remove(directory);
    lock.unlock();
    changed_.notify_all(); // room in the window
    if (slot->failure)
        std::rethrow_exception(slot->failure);
    return std::move(slot->entries);
}

void SearchListingPrefetch::work() {
    for (;;) {
        QString directory;
        std::shared_ptr<Slot> slot;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stopping_ || (!waiting_.empty() && started_.size() < qsizetype(window));
            });
            if (stopping_)
                return;
            directory = waiting_.front();
            waiting_.pop_front();
            const auto waiting = announced_.find(directory);
            // Taken by the walk meanwhile, or already running on another thread.
            if (waiting == announced_.end() || started_.contains(directory))
                continue;
            if (--waiting.value() == 0)
                announced_.erase(waiting);
            slot = std::make_shared<Slot>();
            started_.insert(directory, slot);
        }
        try {
            if (auto* local = dynamic_cast<LocalFileSystem*>(fileSystem_.get()))
                slot->entries = local->listWithDetail(directory, detail_, token_);
            else
                slot->entries = fileSystem_->list(directory, true, token_);
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is kept for
            // take() to rethrow.
            slot->failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            // Set under the lock after entries or failure is written, so whoever sees done also
            // sees the outcome.
            slot->done = true;
        }
        changed_.notify_all();
    }
}

} // namespace qb
