// The conversation buffer of the connection and transfer windows under load: 8 worker
// threads append 1,000,000 lines in all while the UI thread runs its event loop and
// publishes the last 500 lines per flush. Goals: the appends finish in under 1 s, and
// the flushes take under 100 ms of the UI thread in all: the wall time of the turns of
// its loop that ran a flush. On a loaded machine that also holds the spells in which
// the scheduler gave the UI thread's core to other threads just before a flush (a
// timer falls due meanwhile), so the thread's own processor time in those turns is
// printed beside it. A plain mutex-guarded list that every thread appends to (without
// publishing) runs in the same process as the peer figure, so the cost of the
// flushing is seen beside the cost of the lock.
// QB_BENCH_FULL=1 runs 5 rounds instead of 3; the sizes are the goal's own either way.
#include "app/viewmodels/ConversationLogBuffer.h"
#include "app/viewmodels/UiThreadRelay.h"

#include "BenchLine.h"
#include "ThreadClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace qb;

namespace {

constexpr int threads = 8;
constexpr int totalLines = 1000000;

struct Round {
    double appendMs = 0;
    double flushMs = 0;    // wall time of the turns that ran a flush
    double flushCpuMs = 0; // the UI thread's processor time in them
    int flushes = 0;
};

Round runBuffer() {
    UiThreadRelay relay;
    int flushes = 0;
    QString last;
    ConversationLogBuffer buffer(&relay, [&](const QString& text) {
        last = text;
        ++flushes;
    });
    // Lines as a server conversation has them; made before the clock starts.
    std::vector<QString> lines;
    lines.reserve(totalLines / threads);
    for (int i = 0; i < totalLines / threads; ++i)
        lines.push_back(QStringLiteral("< 226 Transfer complete, line %1 of the reply").arg(i));

    std::atomic<int> running{threads};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (const QString& line : lines)
                buffer.append(line);
            --running;
        });
    }
    // The UI thread runs its loop meanwhile; a turn of the loop that ran a flush counts
    // whole (the drain, the join of 500 lines and the publish).
    qint64 drainNs = 0;
    qint64 drainCpuNs = 0;
    const auto turn = [&] {
        const int before = flushes;
        QElapsedTimer wall;
        wall.start();
        const qint64 cpu = bench::threadCpuNanoseconds();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (flushes != before) {
            drainCpuNs += bench::threadCpuNanoseconds() - cpu;
            drainNs += wall.nsecsElapsed();
        }
    };
    while (running > 0)
        turn();
    const double appendMs = clock.nsecsElapsed() / 1e6;
    for (auto& worker : workers)
        worker.join();
    // The last lines may wait for the end of a quiet period: the loop runs on past it.
    QElapsedTimer tail;
    tail.start();
    while (tail.nsecsElapsed() < 3 * std::chrono::nanoseconds(ConversationLogBuffer::quietPeriod).count())
        turn();
    if (last.count(QLatin1Char('\n')) != 499 || !last.endsWith(lines.back()))
        std::fprintf(stderr, "unexpected published text of %lld lines\n",
                     (long long)last.count(QLatin1Char('\n')) + 1);
    return Round{appendMs, drainNs / 1e6, drainCpuNs / 1e6, flushes};
}

double runPeer() {
    std::mutex mutex;
    QStringList list;
    std::vector<QString> lines;
    for (int i = 0; i < totalLines / threads; ++i)
        lines.push_back(QStringLiteral("< 226 Transfer complete, line %1 of the reply").arg(i));
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (const QString& line : lines) {
                std::lock_guard lock(mutex);
                list.append(line);
                if (list.size() > 500)
                    list.removeFirst();
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    return clock.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int rounds = qEnvironmentVariableIntValue("QB_BENCH_FULL") == 1 ? 5 : 3;
    std::vector<double> appends;
    std::vector<double> flushes;
    std::vector<double> peers;
    for (int round = 0; round < rounds; ++round) {
        const Round ours = runBuffer();
        appends.push_back(ours.appendMs);
        flushes.push_back(ours.flushMs);
        peers.push_back(runPeer());
        std::printf(
            "round %d: appends %.1f ms, UI thread in flushes %.1f ms (%.1f ms processor, %d flushes), "
            "locked list %.1f ms\n",
            round + 1, ours.appendMs, ours.flushMs, ours.flushCpuMs, ours.flushes, peers.back());
    }
    const double append = median(appends);
    const double flush = median(flushes);
    const double peer = median(peers);
    bench::printLine("conversation log: 8 threads x 125,000 lines", bench::milliseconds(append),
                     bench::milliseconds(peer) + " locked list", bench::number(append / peer, 2), "< 1000 ms",
                     append < 1000);
    bench::printLine("conversation log: UI thread in flushes", bench::milliseconds(flush), "-", "-",
                     "< 100 ms", flush < 100);
    return 0;
}
