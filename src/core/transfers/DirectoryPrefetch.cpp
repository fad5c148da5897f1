/*
 * Runs listings on worker threads and hands each one to the walk when it asks. A directory moves
 * from waiting_ to started_ when a thread picks it up, and leaves started_ when take() collects
 * it. Both containers, the stop flag and the slots are guarded by mutex_, while the listings
 * themselves run unlocked. The one condition variable serves workers waiting for work and a walk
 * waiting for a slot, so changes are announced to all waiters.
 */
#include "core/transfers/DirectoryPrefetch.h"

#include "core/Exception.h"

namespace qb {

DirectoryPrefetch::DirectoryPrefetch(FileSystemPtr source, FileSystemPtr target, CancellationToken token)
    : source_(std::move(source)), target_(std::move(target)),
      stop_(CancellationSource::createLinked({token})), token_(stop_.token()) {}

DirectoryPrefetch::~DirectoryPrefetch() {
    {
        // Set under the lock, so a worker cannot check the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Listings nobody will take end at their next entry.
    stop_.cancel();
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void DirectoryPrefetch::announce(const QList<std::pair<QString, QString>>& directories) {
    if (directories.isEmpty())
        return;
    {
        std::lock_guard lock(mutex_);
        // Going backwards while pushing to the front keeps the given order: announcing a, b before
        // a waiting x gives a, b, x.
        for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
            if (!started_.contains(it->first))
                waiting_.push_front(*it);
        }
        if (threads_.empty()) {
            threads_.reserve(threadCount);
            for (int i = 0; i < threadCount; ++i)
                threads_.emplace_back([this] { work(); });
        }
    }
    changed_.notify_all();
}

std::optional<CopyChildren> DirectoryPrefetch::take(const QString& directory) {
    std::unique_lock lock(mutex_);
    const auto found = started_.find(directory);
    if (found == started_.end()) {
        // Not taken up yet: the walk lists it itself rather than wait, and no thread will.
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (it->first == directory) {
                const QString destination = it->second;
                waiting_.erase(it);
                // The listing runs unlocked, so the workers can go on meanwhile.
                lock.unlock();
                return TransferScanner::copyChildrenOf(source_->listForTransfer(directory, token_), *target_,
                                                       destination, {}, {});
            }
        }
        return std::nullopt;
    }
    const std::shared_ptr<Slot> slot = found.value();
    changed_.wait(lock, [&] { return slot->done; });
    started_.remove(directory);
    lock.unlock();
    // A slot freed: a thread may start the next listing.
    changed_.notify_all();
    // No lock is needed from here on: the worker does not touch a slot again once done is set.
    if (slot->failure)
        std::rethrow_exception(slot->failure);
    return std::move(slot->children);
}

void DirectoryPrefetch::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // started_ also counts finished listings not yet taken, so at most 48 are under way or
        // held in memory.
        changed_.wait(lock, [&] { return stopping_ || (!waiting_.empty() && started_.size() < window); });
        if (stopping_)
            return;
        const auto [directory, destination] = waiting_.front();
        waiting_.pop_front();
        auto slot = std::make_shared<Slot>();
        started_.insert(directory, slot);
        lock.unlock();
        CopyChildren children;
        std::exception_ptr failure;
        try {
            children = TransferScanner::copyChildrenOf(source_->listForTransfer(directory, token_), *target_,
                                                       destination, {}, {});
        } catch (...) {
            // An exception leaving the thread function would end the program, so it is kept for
            // take() to rethrow.
            failure = std::current_exception();
        }
        lock.lock();
        slot->children = std::move(children);
        slot->failure = failure;
        slot->done = true;
        changed_.notify_all();
    }
}

} // namespace qb
