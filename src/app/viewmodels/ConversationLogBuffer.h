#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

namespace qb {

class UiThreadRelay;

// The last lines of a server conversation for a progress window. Lines may arrive on
// any thread and far faster than a window repaints, so they are queued under a lock
// and one relayed step drains the queue: a burst of worker lines costs one queued
// flush, and a second one is queued only once the first has started. A line appended
// on the UI thread is published at once. The text is published on the UI thread, at
// most once per drain, rebuilt from at most 500 lines.
class ConversationLogBuffer {
public:
    static constexpr int maximumLines = 500;

    // The relay must outlive the buffer; a null relay is an argument error naming "relay".
    ConversationLogBuffer(const UiThreadRelay* relay, std::function<void(const QString&)> publish);
    ~ConversationLogBuffer();

    void append(const QString& line);

private:
    void drain();

    const UiThreadRelay* relay_;
    std::function<void(const QString&)> publish_;
    std::mutex mutex_;
    QStringList pending_;
    bool drainPosted_ = false;
    QStringList lines_;
    std::shared_ptr<bool> alive_;
};

} // namespace qb
