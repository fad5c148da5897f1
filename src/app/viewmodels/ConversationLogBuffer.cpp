#include "app/viewmodels/ConversationLogBuffer.h"

#include "app/viewmodels/UiThreadRelay.h"
#include "core/Exception.h"
#include "core/scheduling/DispatcherDelayScheduler.h"

namespace qb {

ConversationLogBuffer::ConversationLogBuffer(const UiThreadRelay* relay,
                                             std::function<void(const QString&)> publish,
                                             IDelayScheduler* scheduler)
    : relay_(relay), publish_(std::move(publish)), alive_(std::make_shared<bool>(true)) {
    if (!relay)
        throw ArgumentNullException(QStringLiteral("relay"));
    // Quiet periods need the UI thread's loop; without one every post runs inline.
    if (relay->hasContext()) {
        if (!scheduler) {
            ownScheduler_ = std::make_unique<DispatcherDelayScheduler>();
            scheduler = ownScheduler_.get();
        }
        scheduler_ = scheduler;
    }
}

ConversationLogBuffer::~ConversationLogBuffer() {
    *alive_ = false;
    if (quietPeriodEnd_)
        quietPeriodEnd_->dispose();
}

void ConversationLogBuffer::append(const QString& line) {
    const bool onUiThread = relay_->isOnCapturedThread();
    QStringList taken;
    {
        std::lock_guard lock(mutex_);
        pending_.append(line);
        if (pending_.size() > maximumLines)
            pending_.remove(0, pending_.size() - maximumLines);
        // Workers share the one scheduled flush; a line written on the UI thread is shown
        // at once, even while a flush for worker lines waits.
        if (onUiThread) {
            taken.swap(pending_);
        } else {
            if (flushScheduled_)
                return;
            flushScheduled_ = true;
        }
    }
    if (onUiThread) {
        publish(std::move(taken));
        return;
    }
    // The relay dies with the buffer's owner, taking pending posts along; the flag
    // covers an owner that drops the buffer before the relay.
    std::weak_ptr<bool> alive = alive_;
    relay_->post([this, alive] {
        const auto flag = alive.lock();
        if (flag && *flag)
            flushWorkerLines();
    });
}

void ConversationLogBuffer::flushWorkerLines() {
    QStringList taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(pending_);
        // Decided under the lock of the take, so a worker line that comes next is either
        // taken here or finds the way to post a flush of its own open; after a publish
        // the quiet period keeps it closed.
        if (taken.isEmpty() || !scheduler_)
            flushScheduled_ = false;
    }
    // The publish may end the buffer's owner.
    std::weak_ptr<bool> alive = alive_;
    if (!publish(std::move(taken)) || alive.expired() || !scheduler_)
        return;
    quietPeriodEnd_ = scheduler_->schedule(quietPeriod, [this, alive] {
        const auto flag = alive.lock();
        if (flag && *flag)
            flushWorkerLines();
    });
}

bool ConversationLogBuffer::publish(QStringList taken) {
    // A UI-thread line may have taken the lines a scheduled flush was meant for.
    if (taken.isEmpty())
        return false;
    lines_.append(std::move(taken));
    if (lines_.size() > maximumLines)
        lines_.remove(0, lines_.size() - maximumLines);
    if (publish_)
        publish_(lines_.join(QLatin1Char('\n')));
    return true;
}

} // namespace qb
