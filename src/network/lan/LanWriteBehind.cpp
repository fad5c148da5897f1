/*
 * Writes chunks to a file descriptor on its own thread, in the order they were queued, while the
 * producer carries on. One mutex guards the queue, the flags and the failure, and one condition
 * variable wakes both sides. Call finish before destruction, because the destructor drops chunks
 * that are still waiting.
 */
#include "network/lan/LanWriteBehind.h"

#include "core/filesystems/LocalFileIo.h"

namespace qb {

// The thread starts here and uses the other members at once, so thread_ must be declared after
// them.
LanWriteBehind::LanWriteBehind(int fd, QString path)
    : fd_(fd), path_(std::move(path)), thread_([this] { run(); }) {}

LanWriteBehind::~LanWriteBehind() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void LanWriteBehind::write(QByteArray chunk, qsizetype offset) {
    std::unique_lock lock(mutex_);
    // A failure also ends the wait, since the thread has then stopped and would never make room.
    changed_.wait(lock, [this] { return failure_ || waiting_.size() < std::size_t(maxWaiting); });
    throwIfFailed();
    waiting_.push_back(Chunk{std::move(chunk), offset});
    lock.unlock();
    changed_.notify_all();
}

void LanWriteBehind::finish() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last chunk leaves it before its bytes are written, and
    // writing_ covers that gap.
    changed_.wait(lock, [this] { return failure_ || (waiting_.empty() && !writing_); });
    throwIfFailed();
}

void LanWriteBehind::throwIfFailed() {
    if (failure_)
        std::rethrow_exception(failure_);
}

void LanWriteBehind::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        const Chunk chunk = std::move(waiting_.front());
        waiting_.pop_front();
        writing_ = true;
        // The lock is released during the write, so the producer can queue more meanwhile.
        lock.unlock();
        changed_.notify_all();
        std::exception_ptr failed;
        try {
            LocalFileIo::writeAll(fd_, chunk.bytes.constData() + chunk.offset,
                                  chunk.bytes.size() - chunk.offset, path_);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        // The failure is never cleared, so later calls to write and finish throw it again.
        if (failed) {
            failure_ = failed;
            waiting_.clear();
        }
        changed_.notify_all();
        if (failed)
            return;
    }
}

} // namespace qb
