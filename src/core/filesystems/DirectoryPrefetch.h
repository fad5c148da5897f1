#pragma once

#include "core/CancellationToken.h"

#include <QHash>
#include <QList>
#include <QString>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qb {

// Lists the directories a walk will enter next ahead of it, on a few threads of its
// own, while the walk keeps its order: the status calls of several directories then
// wait on the disk at once. The walk announces directories in the order it will enter
// them (each with a note its listing needs, such as the destination a transfer joins
// the children to) and takes each listing when it gets there, waiting only when a
// thread is still at it; one no thread has started yet is listed on the walk's own
// thread. At most window listings are held ahead, so memory stays bounded. A listing's
// failure reaches the walk when it takes that listing, as if it had listed itself.
// Stopping (destruction, or the caller's token) cancels the listings in flight. It
// pays off where every listing waits on the disk and nothing is locked between calls:
// local file systems only. The threads start with the first announcement.
template <typename Listing> class DirectoryPrefetch {
public:
    static constexpr int threadCount = 3;

    // Lists one directory, given the note it was announced with.
    using Lister =
        std::function<Listing(const QString& directory, const QString& note, const CancellationToken& token)>;

    DirectoryPrefetch(Lister lister, const CancellationToken& token, int window)
        : lister_(std::move(lister)), window_(window), stop_(CancellationSource::createLinked({token})),
          token_(stop_.token()) {}
    ~DirectoryPrefetch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Listings nobody will take end at their next entry.
        stop_.cancel();
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    DirectoryPrefetch(const DirectoryPrefetch&) = delete;
    DirectoryPrefetch& operator=(const DirectoryPrefetch&) = delete;

    // The directories (and their notes) the walk enters next, first one first, ahead
    // of everything announced before.
    void announce(const QList<std::pair<QString, QString>>& directories) {
        if (directories.isEmpty())
            return;
        {
            std::lock_guard lock(mutex_);
            for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
                waiting_.push_front(*it);
                ++announced_[it->first];
            }
            if (threads_.empty()) {
                threads_.reserve(threadCount);
                for (int i = 0; i < threadCount; ++i)
                    threads_.emplace_back([this] { work(); });
            }
        }
        changed_.notify_all();
    }

    // The listing of an announced directory: made ahead (waiting for a thread still at
    // it), or now when no thread has started it. Nothing for a directory that was not
    // announced or was taken as often as announced. Rethrows the listing's failure.
    std::optional<Listing> take(const QString& directory) {
        std::unique_lock lock(mutex_);
        const auto started = started_.find(directory);
        if (started == started_.end()) {
            const auto waiting = announced_.find(directory);
            if (waiting == announced_.end())
                return std::nullopt;
            // Not begun: the walk lists it itself rather than wait, and no thread will.
            if (--waiting.value() == 0)
                announced_.erase(waiting);
            QString note;
            for (const auto& [path, pathNote] : waiting_) {
                if (path == directory) {
                    note = pathNote;
                    break;
                }
            }
            lock.unlock();
            return lister_(directory, note, token_);
        }
        const std::shared_ptr<Slot> slot = started.value();
        changed_.wait(lock, [&] { return slot->done; });
        started_.erase(started);
        lock.unlock();
        // A slot freed: a thread may start the next listing.
        changed_.notify_all();
        if (slot->failure)
            std::rethrow_exception(slot->failure);
        return std::move(slot->listing);
    }

private:
    struct Slot {
        bool done = false;
        Listing listing;
        std::exception_ptr failure;
    };

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stopping_ || (!waiting_.empty() && started_.size() < qsizetype(window_));
            });
            if (stopping_)
                return;
            const auto [directory, note] = waiting_.front();
            waiting_.pop_front();
            const auto waiting = announced_.find(directory);
            // Taken by the walk meanwhile, or already running on another thread.
            if (waiting == announced_.end() || started_.contains(directory))
                continue;
            if (--waiting.value() == 0)
                announced_.erase(waiting);
            auto slot = std::make_shared<Slot>();
            started_.insert(directory, slot);
            lock.unlock();
            Listing listing;
            std::exception_ptr failure;
            try {
                listing = lister_(directory, note, token_);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            slot->listing = std::move(listing);
            slot->failure = failure;
            slot->done = true;
            changed_.notify_all();
        }
    }

    const Lister lister_;
    const int window_;
    CancellationSource stop_;
    CancellationToken token_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<QString, QString>> waiting_;
    QHash<QString, int> announced_; // waiting, not started: how many times
    QHash<QString, std::shared_ptr<Slot>> started_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace qb
