/*
 * Turns a lack of progress marks into a cancelled token. The constructor starts a thread running
 * watch(), which compares the last mark with the clock; on a stall it sets the timed-out flag,
 * cancels the linked source and ends. stop(), run by the destructor, joins the thread and then
 * gives the client its own time-out back.
 */
#include "network/sftp/SftpTransferWatchdog.h"

#include "network/sftp/SshExceptions.h"

#include <algorithm>
#include <cmath>

namespace qb {

SftpTransferWatchdog::SftpTransferWatchdog(std::chrono::milliseconds timeout,
                                           std::chrono::milliseconds restoreTimeout,
                                           SetOperationTimeout setOperationTimeout,
                                           const CancellationToken& token)
    : timeout_(timeout), restoreTimeout_(restoreTimeout),
      setOperationTimeout_(std::move(setOperationTimeout)),
      linked_(CancellationSource::createLinked({token})),
      lastProgress_(Clock::now().time_since_epoch().count()) {
    if (!setOperationTimeout_)
        throw ArgumentNullException(QStringLiteral("setOperationTimeout"));
    if (timeout_.count() <= 0)
        return;
    setOperationTimeout_(infinite);
    // A 1 s time-out is checked every 250 ms; 3 s would give 750 ms and is held at 500.
    period_ = std::clamp(std::chrono::milliseconds(std::llround(timeout_.count() * 0.25)),
                         std::chrono::milliseconds(20), std::chrono::milliseconds(500));
    thread_ = std::thread([this] { watch(); });
}

SftpTransferWatchdog::~SftpTransferWatchdog() {
    stop();
}

void SftpTransferWatchdog::markProgress() noexcept {
    lastProgress_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

void SftpTransferWatchdog::throwIfTimedOut() const {
    if (timedOut())
        throw SshOperationTimeoutException(timeoutMessage(timeout_));
}

QString SftpTransferWatchdog::timeoutMessage(std::chrono::milliseconds timeout) {
    // Rounds to tenths: 1250 ms becomes 12.5, then 13, then 1.3 s.
    const double seconds = std::round(timeout.count() / 100.0) / 10.0;
    return QStringLiteral("Operation has timed out: no data for ") + QString::number(seconds, 'g', 15) +
           QStringLiteral(" s.");
}

void SftpTransferWatchdog::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, period_, [this] { return stopping_; });
        if (stopping_ || linked_.isCancellationRequested())
            return;
        const Clock::time_point last{Clock::duration(lastProgress_.load(std::memory_order_acquire))};
        if (Clock::now() - last < timeout_)
            continue;
        // The flag is set before cancel(), so code woken by the cancellation already sees
        // timedOut(); the lock is dropped so that cancel() does not run under it.
        timedOut_.store(true, std::memory_order_release);
        lock.unlock();
        linked_.cancel();
        return;
    }
}

void SftpTransferWatchdog::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    {
        // Set under the mutex, or the thread could miss the wake-up between its check and its
        // wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (timeout_.count() > 0)
        setOperationTimeout_(restoreTimeout_);
}

} // namespace qb
