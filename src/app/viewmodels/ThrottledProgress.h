#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <functional>

namespace qb {

// A progress receiver that may be called from any thread and hands at most one value
// per interval to a handler on the application's (UI) thread. Values in between are
// dropped, never delivered late; reporting takes no lock (one clock reading, one atomic
// read and at most one compare-and-swap on the drop path, no allocation). A report the
// optional report-at-once test accepts (a final 100 %, say) passes at once and starts
// the interval anew. The handler may run after its receiver is gone, so it guards its
// receiver itself (a QPointer or a weak pointer).
template <typename T> class ThrottledProgress {
public:
    using Clock = std::chrono::steady_clock;
    // Monotonic nanoseconds; tests pass a clock of their own.
    using ClockFunction = std::function<qint64()>;
    using Predicate = std::function<bool(const T&)>;

    explicit ThrottledProgress(std::function<void(const T&)> handler,
                               std::chrono::nanoseconds interval = std::chrono::milliseconds(100),
                               Predicate reportAtOnce = {}, ClockFunction clock = {})
        : handler_(std::move(handler)), reportAtOnce_(std::move(reportAtOnce)), clock_(std::move(clock)),
          interval_(interval.count()),
          // The first report always passes.
          last_(now() - interval_) {}

    void report(const T& value) {
        const qint64 current = now();
        if (reportAtOnce_ && reportAtOnce_(value)) {
            last_.exchange(current, std::memory_order_acq_rel);
            forward(value);
            return;
        }
        qint64 last = last_.load(std::memory_order_acquire);
        if (current - last < interval_)
            return;
        if (!last_.compare_exchange_strong(last, current, std::memory_order_acq_rel))
            return;
        forward(value);
    }

    static qint64 steadyNanoseconds() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }

private:
    qint64 now() const { return clock_ ? clock_() : steadyNanoseconds(); }

    void forward(const T& value) {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application, [handler = handler_, value] { handler(value); }, Qt::QueuedConnection);
    }

    std::function<void(const T&)> handler_;
    Predicate reportAtOnce_;
    ClockFunction clock_;
    qint64 interval_;
    std::atomic<qint64> last_;
};

} // namespace qb
