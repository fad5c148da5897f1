/*
 * Thins out byte counts and hands them to a preparation model through a relay. A report first has
 * to pass the time gate, then a closure with copies of the texts and counts is posted, and that
 * closure updates the model if it still exists.
 */
#include "app/viewmodels/BytesProgressReporter.h"

#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <chrono>

namespace qb {

BytesProgressReporter::BytesProgressReporter(std::shared_ptr<TransferPreparationViewModel> preparation,
                                             QString message, QString detailKey, Clock clock)
    : message_(std::move(message)), detailKey_(std::move(detailKey)), clock_(std::move(clock)) {
    if (!preparation)
        throw ArgumentNullException(QStringLiteral("preparation"));
    // Held weakly, so a running transfer does not keep the model alive after its window lets go of
    // it.
    preparation_ = preparation;
    // The first report always passes.
    lastReport_.store(now() - intervalNs, std::memory_order_relaxed);
}

// The fallback is a steady clock, so changes to the system time cannot block or hurry reports.
qint64 BytesProgressReporter::now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BytesProgressReporter::report(const BytesProgress& progress) {
    const qint64 current = now();
    // A total of zero or less never counts as finished, so such reports stay subject to the
    // interval.
    const bool last = progress.total > 0 && progress.transferred >= progress.total;
    if (!last) {
        qint64 previous = lastReport_.load(std::memory_order_acquire);
        if (current - previous < intervalNs)
            return;
        // Of several threads reporting at once, one wins.
        if (!lastReport_.compare_exchange_strong(previous, current, std::memory_order_acq_rel))
            return;
    }
    std::weak_ptr<TransferPreparationViewModel> weak = preparation_;
    QString message = message_;
    QString detailKey = detailKey_;
    // Captures copies and not this, so the posted work stays valid even if the reporter is gone by
    // then.
    relay_.post([weak, message, detailKey, progress] {
        const auto model = weak.lock();
        if (!model)
            return;
        // After a cancel request the "cancelling" text stays; the bar still moves.
        if (!model->isCancelRequested()) {
            model->setMessage(message);
            model->setDetails(Loc::tr(detailKey, {{QStringLiteral("transferred"), progress.transferred},
                                                  {QStringLiteral("total"), progress.total}}));
        }
        model->setProgress(progress.transferred, progress.total);
    });
}

// Needs a reporter already owned by a shared_ptr; otherwise shared_from_this throws.
ProgressSink<BytesProgress> BytesProgressReporter::sink() {
    return [self = shared_from_this()](const BytesProgress& progress) { self->report(progress); };
}

} // namespace qb
