#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

namespace qb {

class UiThreadRelay;

// The last lines of a server conversation for a progress window. Lines may arrive on
// any thread and far faster than a window repaints, so they are queued under a lock
// and one relayed step drains the queue; the text is published on the UI thread,
// at most once per drain. Keeps the last 500 lines.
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
