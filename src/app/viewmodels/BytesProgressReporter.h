#pragma once

#include "app/viewmodels/UiThreadRelay.h"
#include "core/Progress.h"
#include "core/filesystems/FileSystemValues.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace qb {

class TransferPreparationViewModel;

// Byte counts from worker threads into a working window: at most one report per 50 ms
// passes (one atomic read and one compare-and-swap, no lock), plus the last one, and
// is applied to the model on the thread that made the reporter. Reports in between
// are dropped, never queued, so a byte-by-byte loop cannot flood the UI thread.
class BytesProgressReporter final : public std::enable_shared_from_this<BytesProgressReporter> {
public:
    static constexpr qint64 intervalNs = 50'000'000;
    // Monotonic nanoseconds; tests pass their own clock.
    using Clock = std::function<qint64()>;

    // Made on the UI thread. A missing model is an argument error naming "preparation".
    BytesProgressReporter(std::shared_ptr<TransferPreparationViewModel> preparation, QString message,
                          QString detailKey, Clock clock = {});

    // Any thread.
    void report(const BytesProgress& progress);
    // A sink for the engine that keeps the reporter alive while the engine holds it.
    ProgressSink<BytesProgress> sink();

private:
    qint64 now() const;

    std::weak_ptr<TransferPreparationViewModel> preparation_;
    QString message_;
    QString detailKey_;
    Clock clock_;
    std::atomic<qint64> lastReport_;
    UiThreadRelay relay_;
};

} // namespace qb
