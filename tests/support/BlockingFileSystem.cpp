/*
 * Makes chosen local file operations wait at a gate that the test opens. Each override first
 * compares its path with the hang prefix, then passes the call on to the local file system;
 * deletions and copies can also be held by their own flags. Worker threads wait in the gate while
 * the test thread watches its counters and then releases it or cancels the token.
 */
#include "support/BlockingFileSystem.h"

#include "core/Exception.h"

#include <chrono>

namespace qb::test {

// The flag changes under the mutex so that a waiter cannot check it, miss the notification and
// then go to sleep. Nothing closes the gate again, so a new hang needs a new gate.
void FileSystemGate::release() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    released_.notify_all();
}

// Arrivals are counted before the lock is taken, and also when the gate is already open. An open
// gate wins over a cancelled token: the loop is then skipped and the call goes on without throwing
// here.
void FileSystemGate::hold(const CancellationToken& token) {
    ++entered_;
    std::unique_lock lock(mutex_);
    while (!open_) {
        if (!deaf.load() && token.isCancellationRequested()) {
            ++cancelled_;
            throw OperationCanceled();
        }
        // Cancelling a token does not signal this condition variable, so the wait wakes every 5 ms
        // to look at the token again.
        released_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

BlockingFileSystem::BlockingFileSystem(std::shared_ptr<FileSystemGate> gate) : gate_(std::move(gate)) {}

// The added slash keeps siblings out: with the prefix "/mnt/a", the paths "/mnt/a" and "/mnt/a/x"
// hang but "/mnt/ab" does not. Give the prefix without a trailing slash, or paths below it will
// not match. An empty prefix turns the check off.
void BlockingFileSystem::hangIfBelow(const QString& path, const CancellationToken& token) {
    if (!hangPrefix.isEmpty() && (path == hangPrefix || path.startsWith(hangPrefix + QLatin1Char('/'))))
        gate_->hold(token);
}

QList<FileEntry> BlockingFileSystem::list(const QString& path, bool showHidden,
                                          const CancellationToken& token) {
    hangIfBelow(path, token);
    return LocalFileSystem::list(path, showHidden, token);
}

QList<FileEntry> BlockingFileSystem::list(const QString& path, bool showHidden,
                                          const ProgressSink<qint64>& counted,
                                          const CancellationToken& token) {
    hangIfBelow(path, token);
    return LocalFileSystem::list(path, showHidden, counted, token);
}

StrictListing BlockingFileSystem::listStrict(const QString& path, bool showHidden,
                                             const ProgressSink<qint64>& counted,
                                             const CancellationToken& token) {
    hangIfBelow(path, token);
    return LocalFileSystem::listStrict(path, showHidden, counted, token);
}

std::optional<StrictListing> BlockingFileSystem::listNames(const QString& path, bool showHidden,
                                                           const CancellationToken& token) {
    hangIfBelow(path, token);
    return LocalFileSystem::listNames(path, showHidden, token);
}

FileEntry BlockingFileSystem::stat(const QString& path, const CancellationToken& token) {
    hangIfBelow(path, token);
    return LocalFileSystem::stat(path, token);
}

std::optional<FileEntry> BlockingFileSystem::tryStat(const QString& path, const CancellationToken& token) {
    hangIfBelow(path, token);
    return LocalFileSystem::tryStat(path, token);
}

bool BlockingFileSystem::exists(const QString& path, const CancellationToken& token) {
    hangIfBelow(path, token);
    return LocalFileSystem::exists(path, token);
}

bool BlockingFileSystem::isDirectory(const QString& path, const CancellationToken& token) {
    hangIfBelow(path, token);
    return LocalFileSystem::isDirectory(path, token);
}

QByteArray BlockingFileSystem::readFileRange(const QString& path, qint64 offset, qint32 count,
                                             const CancellationToken& token) {
    hangIfBelow(path, token);
    return LocalFileSystem::readFileRange(path, offset, count, token);
}

void BlockingFileSystem::deletePath(const QString& path, const CancellationToken& token) {
    hangIfBelow(path, token);
    // A deletion below the prefix with this flag set passes the gate twice and so adds two to
    // entered().
    if (blockDeletes)
        gate_->hold(token);
    LocalFileSystem::deletePath(path, token);
}

void BlockingFileSystem::copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                              const CancellationToken& token) {
    // Only the source is compared with the prefix; a destination below it does not hang the copy.
    hangIfBelow(sourcePath, token);
    // Read once as the copy starts, so changing the flag later does not affect a copy already
    // under way.
    if (!blockCopies) {
        LocalFileSystem::copy(sourcePath, destination, destinationPath, progress, token);
        return;
    }
    // The first report comes once a block is in the target's temporary sibling.
    bool held = false;
    const std::shared_ptr<FileSystemGate> gate = gate_;
    LocalFileSystem::copy(
        sourcePath, destination, destinationPath,
        [&](const BytesProgress& done) {
            // Only the first report waits, and the caller's sink gets it after the release. This
            // wrapper is passed even when the caller gave no sink, hence the check before
            // forwarding.
            if (!held) {
                held = true;
                gate->hold(token);
            }
            if (progress)
                progress(done);
        },
        token);
}

} // namespace qb::test
