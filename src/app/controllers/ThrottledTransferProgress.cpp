/*
 * Thins out transfer reports by deciding under a mutex whether each one is due and calling the
 * receiver only after the lock is released.
 */
#include "app/controllers/ThrottledTransferProgress.h"

#include "app/controllers/ScanProgressThrottle.h"

namespace qb {

ThrottledTransferProgress::ThrottledTransferProgress(Forward forward, Clock clock)
    : forward_(std::move(forward)),
      clock_(clock ? std::move(clock) : Clock(ScanProgressThrottle::steadyNanoseconds)) {
    // Dated one interval back, so the first report passes even if its path is empty and equals the
    // initial lastPath_.
    lastForwarded_ = clock_() - intervalNanoseconds;
}

void ThrottledTransferProgress::report(const TransferProgress& progress) {
    const qint64 now = clock_();
    bool passes = false;
    {
        std::lock_guard lock(mutex_);
        passes = progress.sourcePath != lastPath_ || now - lastForwarded_ >= intervalNanoseconds ||
                 (progress.total > 0 && progress.transferred >= progress.total);
        if (passes) {
            lastPath_ = progress.sourcePath;
            lastForwarded_ = now;
        }
    }
    if (passes && forward_)
        forward_(progress);
}

} // namespace qb
