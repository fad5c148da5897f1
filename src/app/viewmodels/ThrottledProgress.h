#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <functional>

namespace qb {

// A progress receiver that may be called from any thread and hands at most one value
// per interval to a handler on the application's (UI) thread. Values in between are
// dropped, never delivered late; reporting takes no lock (one atomic read and one
// compare-and-swap). The handler may run after its receiver is gone, so it guards its
// receiver itself (a QPointer).
template <typename T> class ThrottledProgress {
public:
    using Clock = std::chrono::steady_clock;

    explicit ThrottledProgress(std::function<void(const T&)> handler,
                               std::chrono::nanoseconds interval = std::chrono::milliseconds(100))
        : handler_(std::move(handler)), interval_(interval.count()),
          // The first report always passes.
          last_(now() - interval_) {}

    void report(const T& value) {
        const qint64 current = now();
        qint64 last = last_.load(std::memory_order_acquire);
        if (current - last < interval_)
            return;
        if (!last_.compare_exchange_strong(last, current, std::memory_order_acq_rel))
            return;
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application, [handler = handler_, value] { handler(value); }, Qt::QueuedConnection);
    }

private:
    static qint64 now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }

    std::function<void(const T&)> handler_;
    qint64 interval_;
    std::atomic<qint64> last_;
};

} // namespace qb
