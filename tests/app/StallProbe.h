#pragma once

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace qb::test {

// A timer on the UI thread that ticks every few milliseconds and keeps the longest gap
// between two ticks: anything that blocks the UI thread shows as a long gap.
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
    }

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

private:
    QTimer timer_;
    QElapsedTimer clock_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
    qint64 longestAt_ = 0;
    int ticks_ = 0;
};

} // namespace qb::test
