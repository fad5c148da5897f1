/*
 * Counts every report, then forwards one only if the interval has passed and this thread claims
 * the slot.
 */
#include "app/controllers/ScanProgressThrottle.h"

#include <chrono>

namespace qb {

ScanProgressThrottle::ScanProgressThrottle(Forward forward, Clock clock)
    : forward_(std::move(forward)), clock_(clock ? std::move(clock) : Clock(steadyNanoseconds)) {
    // Starting one interval back lets the first report through at once.
    lastForwarded_.store(clock_() - intervalNanoseconds);
}

qint64 ScanProgressThrottle::steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ScanProgressThrottle::report(const TransferScanProgress& progress) {
    const qint32 count = count_.fetch_add(1) + 1;
    if (!forward_)
        return;
    const qint64 now = clock_();
    qint64 last = lastForwarded_.load();
    if (now - last < intervalNanoseconds)
        return;
    // Among threads that read the same time, one exchange succeeds; the others drop their reports.
    if (!lastForwarded_.compare_exchange_strong(last, now))
        return;
    forward_(progress.sourcePath, progress.destinationPath, count);
}

} // namespace qb
