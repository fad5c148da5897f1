#pragma once

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace qb::test {

// A timer on the UI thread that ticks every few milliseconds and keeps the longest gap
// between two ticks: anything that blocks the UI thread shows as a long gap. Beside it a
// thread of its own sleeps in the same steps and keeps its own longest gap: what the
// machine's load alone did meanwhile to a thread that waits for nothing, which a stall
// of the UI thread does not touch.
class StallProbe {
public:
    StallProbe() {
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = clock_.restart();
            if (gap > longest_) {
                longest_ = gap;
                longestAt_ = since_.elapsed();
            }
            ++ticks_;
        });
        clock_.start();
        since_.start();
        timer_.start();
        reference_ = std::thread([this] {
            auto last = std::chrono::steady_clock::now();
            while (!stopped_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const auto now = std::chrono::steady_clock::now();
                const qint64 gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
                if (gap > machineGap_.load())
                    machineGap_ = gap;
                last = now;
            }
        });
    }
    ~StallProbe() {
        stopped_ = true;
        reference_.join();
    }
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    // The longest gap an idle UI thread shows over the given time: the machine's own
    // noise, which a loaded machine (many builds at once) pushes past any fixed limit.
    static qint64 idleGapMs(int durationMs) {
        StallProbe idle;
        QTest::qWait(durationMs);
        return idle.longestGapMs();
    }
    // The limit a probe is held to: limitMs, or twice the idle noise when that is more.
    static qint64 limitMs(qint64 limitMs, int idleMs = 300) {
        return std::max(limitMs, 2 * idleGapMs(idleMs));
    }

    qint64 longestGapMs() const { return longest_; }
    // When the longest gap ended, in milliseconds since the probe started.
    qint64 longestGapEndMs() const { return longestAt_; }
    int ticks() const { return ticks_; }
    // The longest gap of the probe's own sleeping thread so far.
    qint64 machineGapMs() const { return machineGap_.load(); }
    // The limit, or twice what the load alone did to the sleeping thread meanwhile when
    // that is more: a load that held every thread up is no stall of the UI thread.
    qint64 heldTo(qint64 limitMs) const { return std::max(limitMs, 2 * machineGapMs()); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
    qint64 longestAt_ = 0;
    int ticks_ = 0;
    std::atomic<bool> stopped_{false};
    std::atomic<qint64> machineGap_{0};
    std::thread reference_;
};

} // namespace qb::test
