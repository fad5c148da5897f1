// The panel listing model with 100,000 entries: what a panel does when it opens a
// huge directory (set the entries, sort them, build the row texts it shows) and when
// the user sorts by name. Goal: under 100 ms each. The peer is sort(1) ordering the
// same 100,000 names, process start included.
#include "core/loc/Loc.h"
#include "core/panels/PanelListing.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qb;

namespace {

constexpr int entryCount = 100000;
// Rows a tall panel shows at once; the rest are built when scrolled to.
constexpr int visibleRows = 60;

QList<FileEntry> makeEntries(int count) {
    QList<FileEntry> entries;
    entries.reserve(count);
    QRandomGenerator random(42);
    const QDateTime base = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        FileEntry e;
        e.name = QStringLiteral("File_%1_%2.txt").arg(random.bounded(1000000)).arg(i);
        e.path = QStringLiteral("/big/") + e.name;
        e.size = random.bounded(1 << 30);
        e.modified = base.addSecs(-qint64(random.bounded(100000000)));
        e.fileType = i % 20 == 0 ? FileType::Directory : FileType::File;
        e.permissions = QStringLiteral("rw-r--r--");
        e.owner = QStringLiteral("user");
        e.group = QStringLiteral("group");
        entries.append(e);
    }
    return entries;
}

const QList<FileEntry>& entries() {
    static const QList<FileEntry> list = makeEntries(entryCount);
    return list;
}

void buildVisibleRows(const PanelListing& listing) {
    for (qsizetype row = 0; row < std::min<qsizetype>(visibleRows, listing.rowCount()); ++row)
        benchmark::DoNotOptimize(listing.row(row).name.size());
}

std::vector<double> setSamples;
std::vector<double> nameSortSamples;

// The list handed over is shared with the panel's listing cache, as in the panel.
void SetEntriesAndBuildVisibleRows(benchmark::State& state) {
    Loc::instance().setLanguage(QStringLiteral("en"));
    entries(); // made once, outside the timing
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        PanelListing listing;
        listing.setEntries(entries(), QStringLiteral("/big"), true);
        listing.sort(PanelColumn::Name, false);
        listing.setSummary(DirectorySummary::of(listing.entries()));
        buildVisibleRows(listing);
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        setSamples.push_back(ms);
    }
}

void SortByNameAndBuildVisibleRows(benchmark::State& state) {
    PanelListing listing;
    listing.setEntries(entries(), QStringLiteral("/big"), true);
    bool descending = true;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        listing.sort(PanelColumn::Name, descending);
        buildVisibleRows(listing);
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
        nameSortSamples.push_back(ms);
        descending = !descending;
    }
}

void SortBySizeAndBuildVisibleRows(benchmark::State& state) {
    PanelListing listing;
    listing.setEntries(entries(), QStringLiteral("/big"), true);
    bool descending = false;
    for (auto _ : state) {
        listing.sort(PanelColumn::Size, descending);
        buildVisibleRows(listing);
        descending = !descending;
    }
}

// Every row text, for a reader that walks them all (the whole-list form).
void BuildAllRows(benchmark::State& state) {
    PanelListing listing;
    listing.setEntries(entries(), QStringLiteral("/big"), true);
    for (auto _ : state) {
        listing.invalidateRows();
        benchmark::DoNotOptimize(listing.rows().size());
    }
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// sort -f over the same names, best of five runs, in milliseconds.
double peerSort() {
    QTemporaryDir dir;
    const QString names = dir.filePath(QStringLiteral("names"));
    QFile file(names);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    for (const FileEntry& entry : entries())
        file.write(entry.name.toUtf8() + '\n');
    file.close();
    double best = -1;
    for (int run = 0; run < 5; ++run) {
        QProcess sort;
        sort.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        sort.start(QStringLiteral("sort"), {QStringLiteral("-f"), names});
        if (!sort.waitForFinished(30000) || sort.exitCode() != 0)
            return -1;
        const double ms = timer.nsecsElapsed() / 1e6;
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

void printLine(const char* hotPath, double ours, double peer, double goal) {
    if (ours <= 0) // not run (filtered out): no figure to report
        return;
    const char* met = ours < goal ? "yes" : "no";
    if (peer > 0)
        std::printf("BENCH|%s|%.1f ms|%.1f ms|%.2fx|under %.0f ms|%s\n", hotPath, ours, peer, ours / peer,
                    goal, met);
    else
        std::printf("BENCH|%s|%.1f ms|-|-|under %.0f ms|%s\n", hotPath, ours, goal, met);
}

} // namespace

BENCHMARK(SetEntriesAndBuildVisibleRows)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(SortByNameAndBuildVisibleRows)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(SortBySizeAndBuildVisibleRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildAllRows)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double sort = peerSort();
    std::printf("peer: sort -f of %d names: %.1f ms (best of 5, process start included)\n", entryCount, sort);
    printLine("panel listing: set 100,000 entries, sort, build visible rows", median(setSamples), sort, 100);
    printLine("panel listing: sort 100,000 entries by name, build visible rows", median(nameSortSamples),
              sort, 100);
    return 0;
}
