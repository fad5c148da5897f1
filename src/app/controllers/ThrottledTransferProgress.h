#pragma once

#include "core/transfers/TransferRecords.h"

#include <QString>
#include <functional>
#include <mutex>

namespace qb {

// Cuts the executor's per-chunk reports down before they cross to the UI thread: a
// report passes when the file changed, when it completes the file, or 50 ms after the
// last passing one. Every file's first report and (with a known size) its last one
// therefore reach the window.
class ThrottledTransferProgress {
public:
    static constexpr qint64 intervalNanoseconds = 50'000'000;
    using Clock = std::function<qint64()>;
    using Forward = std::function<void(const TransferProgress&)>;

    explicit ThrottledTransferProgress(Forward forward, Clock clock = {});

    // Safe from any thread; forwards outside the lock.
    void report(const TransferProgress& progress);

private:
    Forward forward_;
    Clock clock_;
    std::mutex mutex_;
    QString lastPath_;
    qint64 lastForwarded_;
};

} // namespace qb
