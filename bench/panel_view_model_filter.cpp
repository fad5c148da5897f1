// Type-to-filter over a large selection: a panel of 100,000 entries, all selected
// with "+", then one letter typed into the name filter and the filter cleared with
// Escape. Both must keep the window responsive (goal: under 50 ms each). The peer is
// grep -i doing the same substring match over the same 100,000 names.
//
// A folder of 1,000,000 entries: the first filter letter and Ctrl+R (a refresh that
// lists the folder again) may take longer than a frame, but must never hold the UI
// thread for more than 50 ms at a time. The figure is the longest the UI thread is
// held: the call itself or any one turn of the event loop until the rows are shown.
// Peers over the same million names in a file: grep -c -i for the letter, and sort -f
// (what a refresh does with the names) for Ctrl+R.
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/NullDelayScheduler.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace qb;

namespace {

constexpr int entryCount = 100000;
constexpr int hugeCount = 1000000;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_panel_view_model_filter";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

QList<FileEntry> makeEntries(int count) {
    static const char* const stems[] = {"IMG_", "report-", "notes ", "Photo_", "data."};
    static const char* const suffixes[] = {".txt", ".jpg", ".md", ".tar.gz"};
    QList<FileEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        FileEntry e;
        e.name = QString::fromLatin1(stems[i % 5]) + QString::number(qint64(i) * 7919 % 1000003) +
                 QString::fromLatin1(suffixes[i % 4]);
        e.path = QStringLiteral("/big/") + e.name;
        e.size = qint64(i) * 4099;
        // In UTC: a million local times would each ask the C library for the zone.
        e.modified = QDateTime::fromSecsSinceEpoch(1700000000 - qint64(i) * 60, Qt::UTC);
        e.fileType = i % 20 == 0 ? FileType::Directory : FileType::File;
        e.permissions = QStringLiteral("rw-r--r--");
        entries.append(e);
    }
    return entries;
}

struct Panel {
    Panel()
        : viewModel(
              PanelSide::Left, std::make_shared<LocalFileSystem>(), [] {},
              std::make_shared<NullDelayScheduler>(), QStringLiteral("/")) {
        application();
        viewModel.applyListing(QStringLiteral("/big"), makeEntries(entryCount), std::nullopt, std::nullopt);
        viewModel.setCursor(5, true);
        viewModel.selectAllEntries();
    }
    FilePanelViewModel viewModel;
};

// The deleted row objects go with the next turn of the event loop: that is part of
// what a keystroke costs.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<double> typeSamples;
std::vector<double> clearSamples;
std::vector<double> hugeTypeSamples;
std::vector<double> hugeRefreshSamples;

// The longest the UI thread is held from call until done() holds: the call itself or
// any one turn of the event loop after it (deleted row objects included).
double longestHold(const std::function<void()>& call, const std::function<bool()>& done) {
    QElapsedTimer turn;
    turn.start();
    call();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    double longest = turn.nsecsElapsed() / 1e6;
    QElapsedTimer total;
    total.start();
    while (!done() && total.elapsed() < 300000) {
        QThread::usleep(200);
        turn.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        longest = std::max(longest, turn.nsecsElapsed() / 1e6);
    }
    return done() ? longest : -1;
}

// A local folder whose every listing gives a million fresh entries, as a disk would:
// the refresh is measured, not the disk.
class MillionEntryFolder : public LocalFileSystem {
public:
    using LocalFileSystem::list;
    StrictListing listStrict(const QString&, bool, const ProgressSink<qint64>&,
                             const CancellationToken&) override {
        return StrictListing{makeEntries(hugeCount), {}};
    }
};

void FilterLetterMillionEntries(benchmark::State& state) {
    FilePanelViewModel panel(
        PanelSide::Left, std::make_shared<LocalFileSystem>(), [] {}, std::make_shared<NullDelayScheduler>(),
        QStringLiteral("/"));
    panel.applyListing(QStringLiteral("/big"), makeEntries(hugeCount), std::nullopt, std::nullopt);
    panel.setCursor(5, true);
    bool shown = false;
    QObject::connect(&panel, &FilePanelViewModel::filterHasMatchesChanged, [&] { shown = true; });
    for (auto _ : state) {
        shown = false;
        const double ms =
            longestHold([&] { panel.appendToFilter(QStringLiteral("p")); }, [&] { return shown; });
        state.SetIterationTime(std::max(ms, 0.0) / 1000);
        hugeTypeSamples.push_back(ms);
        panel.clearFilter();
        settle();
    }
    state.counters["rows"] = double(panel.rows().size());
}

template <typename T> void startTask(qb::Task<T> task, std::shared_ptr<bool> done) {
    [](qb::Task<T> inner, std::shared_ptr<bool> flag) -> qb::Task<void> {
        co_await std::move(inner);
        *flag = true;
    }(std::move(task), std::move(done));
}

void RefreshMillionEntries(benchmark::State& state) {
    QTemporaryDir folder;
    FilePanelViewModel panel(
        PanelSide::Left, std::make_shared<MillionEntryFolder>(), [] {},
        std::make_shared<NullDelayScheduler>(), QStringLiteral("/"));
    auto opened = std::make_shared<bool>(false);
    startTask(panel.navigateToAsync(folder.path()), opened);
    if (longestHold([] {}, [&] { return *opened; }) < 0 || panel.rows().size() != hugeCount + 1) {
        state.SkipWithError("the folder did not open");
        return;
    }
    panel.setCursor(hugeCount / 2, true);
    for (auto _ : state) {
        auto done = std::make_shared<bool>(false);
        const double ms =
            longestHold([&] { startTask(panel.refreshKeepingCursorAsync(), done); }, [&] { return *done; });
        state.SetIterationTime(std::max(ms, 0.0) / 1000);
        hugeRefreshSamples.push_back(ms);
    }
    state.counters["rows"] = double(panel.rows().size());
}

void TypeFilterLetterAllSelected(benchmark::State& state) {
    Panel panel;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        panel.viewModel.appendToFilter(QStringLiteral("p"));
        settle();
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        typeSamples.push_back(ms);
        panel.viewModel.clearFilter();
        settle();
    }
    state.counters["selected"] = double(panel.viewModel.selectedRows().size());
}

void ClearFilterAllSelected(benchmark::State& state) {
    Panel panel;
    for (auto _ : state) {
        panel.viewModel.appendToFilter(QStringLiteral("p"));
        settle();
        QElapsedTimer timer;
        timer.start();
        panel.viewModel.clearFilter();
        settle();
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        clearSamples.push_back(ms);
    }
    state.counters["selected"] = double(panel.viewModel.selectedRows().size());
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A peer over count of the same names in a file, best of five runs, in milliseconds
// (process start included), its output written to a file.
double peer(int count, const QString& program, const QStringList& arguments) {
    QTemporaryDir dir;
    const QString names = dir.filePath(QStringLiteral("names"));
    QFile file(names);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    for (const FileEntry& entry : makeEntries(count))
        file.write(entry.name.toUtf8() + '\n');
    file.close();
    double best = -1;
    for (int run = 0; run < 5; ++run) {
        QProcess process;
        // Not the null device: GNU grep stops at the first match when its output goes there.
        process.setStandardOutputFile(dir.filePath(QStringLiteral("out")));
        QElapsedTimer timer;
        timer.start();
        process.start(program, QStringList(arguments) << names);
        if (!process.waitForFinished(60000))
            return -1;
        const double ms = timer.nsecsElapsed() / 1e6;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

void printLine(const char* hotPath, double ours, double peer, double goal) {
    if (ours <= 0) // not run (filtered out): no figure to report
        return;
    const bool met = ours < goal;
    if (peer > 0)
        std::printf("BENCH|%s|%.1f ms|%.1f ms|%.2fx|under %.0f ms|%s\n", hotPath, ours, peer, ours / peer,
                    goal, met ? "yes" : "no");
    else
        std::printf("BENCH|%s|%.1f ms|-|-|under %.0f ms|%s\n", hotPath, ours, goal, met ? "yes" : "no");
}

} // namespace

BENCHMARK(TypeFilterLetterAllSelected)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(ClearFilterAllSelected)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(FilterLetterMillionEntries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(RefreshMillionEntries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    application();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double grep = peer(entryCount, QStringLiteral("grep"), {QStringLiteral("-i"), QStringLiteral("p")});
    std::printf("peer: grep -i p over %d names: %.1f ms (best of 5, process start included)\n", entryCount,
                grep);
    printLine("panel filter keystroke, 100,000 entries all selected", median(typeSamples), grep, 50);
    printLine("panel filter clear, 100,000 entries all selected", median(clearSamples), grep, 50);
    if (!hugeTypeSamples.empty()) {
        const double hugeGrep = peer(hugeCount, QStringLiteral("grep"),
                                     {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("p")});
        std::printf("peer: grep -c -i p over %d names: %.1f ms\n", hugeCount, hugeGrep);
        printLine("panel filter letter, 1,000,000 entries: longest UI-thread hold", median(hugeTypeSamples),
                  hugeGrep, 50);
    }
    if (!hugeRefreshSamples.empty()) {
        const double sort = peer(hugeCount, QStringLiteral("sort"), {QStringLiteral("-f")});
        std::printf("peer: sort -f over %d names: %.1f ms\n", hugeCount, sort);
        std::printf("Ctrl+R holds:");
        for (const double ms : hugeRefreshSamples)
            std::printf(" %.1f ms", ms);
        std::printf("\n");
        printLine("panel Ctrl+R, 1,000,000 entries: longest UI-thread hold", median(hugeRefreshSamples), sort,
                  50);
    }
    return 0;
}
