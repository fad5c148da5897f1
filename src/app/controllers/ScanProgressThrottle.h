#pragma once

#include "core/transfers/TransferScan.h"

#include <QString>
#include <atomic>
#include <functional>

namespace qb {

// Cuts the scan's per-entry reports down to one every 50 ms before they cross to the
// UI thread. Lock-free: the count and the time of the last forwarded report change
// only by atomic operations, so scanning threads never wait on each other here. The
// count shown is the number of entries reported so far, dropped reports included.
class ScanProgressThrottle {
public:
    static constexpr qint64 intervalNanoseconds = 50'000'000;
    // Monotonic nanoseconds.
    using Clock = std::function<qint64()>;
    using Forward = std::function<void(const QString& source, const QString& destination, qint32 count)>;

    // An empty forward counts but shows nothing (no preparation window).
    explicit ScanProgressThrottle(Forward forward, Clock clock = {});

    void report(const TransferScanProgress& progress);
    qint32 count() const { return count_.load(); }

    static qint64 steadyNanoseconds();

private:
    Forward forward_;
    Clock clock_;
    std::atomic<qint32> count_{0};
    std::atomic<qint64> lastForwarded_;
};

} // namespace qb
