#include "app/viewmodels/ConversationLogBuffer.h"

#include "app/viewmodels/UiThreadRelay.h"
#include "core/Exception.h"

namespace qb {

ConversationLogBuffer::ConversationLogBuffer(const UiThreadRelay* relay,
                                             std::function<void(const QString&)> publish)
    : relay_(relay), publish_(std::move(publish)), alive_(std::make_shared<bool>(true)) {
    if (!relay)
        throw ArgumentNullException(QStringLiteral("relay"));
}

ConversationLogBuffer::~ConversationLogBuffer() {
    *alive_ = false;
}

void ConversationLogBuffer::append(const QString& line) {
    {
        std::lock_guard lock(mutex_);
        pending_.append(line);
        if (pending_.size() > maximumLines)
            pending_.remove(0, pending_.size() - maximumLines);
        // Workers share the one queued flush; a line written on the UI thread is shown
        // at once, even while a flush for worker lines waits in the queue.
        if (drainPosted_ && !relay_->isOnCapturedThread())
            return;
        drainPosted_ = true;
    }
    // The relay dies with the buffer's owner, taking pending posts along; the flag
    // covers an owner that drops the buffer before the relay.
    std::weak_ptr<bool> alive = alive_;
    relay_->post([this, alive] {
        const auto flag = alive.lock();
        if (flag && *flag)
            drain();
    });
}

void ConversationLogBuffer::drain() {
    QStringList taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(pending_);
        drainPosted_ = false;
    }
    // A UI-thread line may have taken the lines this queued flush was meant for.
    if (taken.isEmpty())
        return;
    lines_.append(taken);
    if (lines_.size() > maximumLines)
        lines_.remove(0, lines_.size() - maximumLines);
    if (publish_)
        publish_(lines_.join(QLatin1Char('\n')));
}

} // namespace qb
