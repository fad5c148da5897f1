// Type-to-filter over a large selection: a panel of 100,000 entries, all selected
// with "+", then one letter typed into the name filter and the filter cleared with
// Escape. Both must keep the window responsive (goal: under 50 ms each). The peer is
// grep -i doing the same substring match over the same 100,000 names.
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/NullDelayScheduler.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qb;

namespace {

constexpr int entryCount = 100000;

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
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000);
    for (int i = 0; i < count; ++i) {
        FileEntry e;
        e.name = QString::fromLatin1(stems[i % 5]) + QString::number(i * 7919 % 1000003) +
                 QString::fromLatin1(suffixes[i % 4]);
        e.path = QStringLiteral("/big/") + e.name;
        e.size = qint64(i) * 4099;
        e.modified = base.addSecs(-i * 60);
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

// grep -i over the same names, best of five runs, in milliseconds.
double peerGrep() {
    QTemporaryDir dir;
    const QString names = dir.filePath(QStringLiteral("names"));
    QFile file(names);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    for (const FileEntry& entry : makeEntries(entryCount))
        file.write(entry.name.toUtf8() + '\n');
    file.close();
    double best = -1;
    for (int run = 0; run < 5; ++run) {
        QProcess grep;
        grep.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        grep.start(QStringLiteral("grep"), {QStringLiteral("-i"), QStringLiteral("p"), names});
        if (!grep.waitForFinished(10000))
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

int main(int argc, char** argv) {
    application();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double grep = peerGrep();
    std::printf("peer: grep -i p over %d names: %.1f ms (best of 5, process start included)\n", entryCount,
                grep);
    printLine("panel filter keystroke, 100,000 entries all selected", median(typeSamples), grep, 50);
    printLine("panel filter clear, 100,000 entries all selected", median(clearSamples), grep, 50);
    return 0;
}
