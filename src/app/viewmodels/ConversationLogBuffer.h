#pragma once

#include "core/scheduling/IDelayScheduler.h"

#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace qb {

class UiThreadRelay;

// The last lines of a server conversation for a progress window. Lines may arrive on
// any thread and far faster than a window repaints, so they are queued under a lock
// and one relayed step drains the queue. The first worker line after a quiet spell is
// published by the next turn of the UI thread's loop; each such publish opens a quiet
// period in which further worker lines only gather, published together when it ends,
// so a flood costs the UI thread (and the text box that re-lays its 500 lines) one
// publish per period instead of one per turn. A line appended on the UI thread is
// published at once, together with whatever was waiting. The text is published on the
// UI thread, rebuilt from at most 500 lines. Without an event loop (a relay that runs
// everything inline) every line is published at once.
class ConversationLogBuffer {
public:
    static constexpr int maximumLines = 500;
    static constexpr std::chrono::milliseconds quietPeriod{50};

    // The relay (and a given scheduler) must outlive the buffer; a null relay is an
    // argument error naming "relay". Without a scheduler the buffer times its quiet
    // periods on the UI thread's own timers.
    ConversationLogBuffer(const UiThreadRelay* relay, std::function<void(const QString&)> publish,
                          IDelayScheduler* scheduler = nullptr);
    ~ConversationLogBuffer();

    void append(const QString& line);

private:
    void flushWorkerLines();
    // Publishes the kept lines with the taken ones; false when nothing was taken.
    bool publish(QStringList taken);

    const UiThreadRelay* relay_;
    std::function<void(const QString&)> publish_;
    std::unique_ptr<IDelayScheduler> ownScheduler_;
    IDelayScheduler* scheduler_ = nullptr;
    DelayHandle quietPeriodEnd_;
    std::mutex mutex_;
    QStringList pending_;
    // A relayed flush or a quiet period is under way: workers add lines and post nothing.
    bool flushScheduled_ = false;
    QStringList lines_;
    std::shared_ptr<bool> alive_;
};

} // namespace qb
