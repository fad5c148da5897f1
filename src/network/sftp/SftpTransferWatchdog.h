#pragma once

#include "core/CancellationToken.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qb {

// Guards one long SFTP operation against a stalled data flow: the operation fails
// when no data has moved for the whole time-out, however long it runs in total. While
// it watches, the SSH client's own per-request time-out is switched off and restored
// afterwards. A helper thread checks every quarter of the time-out (20..500 ms), so
// a stall is noticed at most one period late; marking progress is one atomic store.
class SftpTransferWatchdog {
public:
    using Clock = std::chrono::steady_clock;
    using SetOperationTimeout = std::function<void(std::chrono::milliseconds)>;
    // The special value that switches the client's own time-out off.
    static constexpr std::chrono::milliseconds infinite{-1};

    // A time-out of zero or less switches the watchdog off. An empty setter is an
    // argument error naming "setOperationTimeout".
    SftpTransferWatchdog(std::chrono::milliseconds timeout, std::chrono::milliseconds restoreTimeout,
                         SetOperationTimeout setOperationTimeout, const CancellationToken& token);
    ~SftpTransferWatchdog();
    SftpTransferWatchdog(const SftpTransferWatchdog&) = delete;
    SftpTransferWatchdog& operator=(const SftpTransferWatchdog&) = delete;

    // Fires when the caller cancels or when the watchdog detects a stall.
    CancellationToken token() const { return linked_.token(); }
    void markProgress() noexcept;
    bool timedOut() const noexcept { return timedOut_.load(std::memory_order_acquire); }
    // Throws the client's time-out error when a stall was detected.
    void throwIfTimedOut() const;
    std::chrono::milliseconds period() const { return period_; }

    // "Operation has timed out: no data for 3 s." (seconds written as "0.#").
    static QString timeoutMessage(std::chrono::milliseconds timeout);

private:
    void watch();
    void stop();

    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds restoreTimeout_;
    SetOperationTimeout setOperationTimeout_;
    CancellationSource linked_;
    std::atomic<Clock::rep> lastProgress_;
    std::atomic<bool> timedOut_{false};
    std::chrono::milliseconds period_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
    bool stopped_ = false;
};

} // namespace qb
