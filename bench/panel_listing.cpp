// Sets 100,000 entries into the panel listing model, sorts them and builds the
// row texts: the work a panel does when it opens a huge directory.
#include "core/loc/Loc.h"
#include "core/panels/PanelListing.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

using namespace qb;

namespace {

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

void SetEntriesAndBuildRows(benchmark::State& state) {
    Loc::instance().setLanguage(QStringLiteral("en"));
    const QList<FileEntry> entries = makeEntries(int(state.range(0)));
    for (auto _ : state) {
        PanelListing listing;
        listing.setEntries(entries, QStringLiteral("/big"), true);
        listing.setSummary(DirectorySummary::of(listing.entries()));
        benchmark::DoNotOptimize(listing.rows().size());
    }
}

void SortBySizeAndBuildRows(benchmark::State& state) {
    const QList<FileEntry> entries = makeEntries(int(state.range(0)));
    PanelListing listing;
    listing.setEntries(entries, QStringLiteral("/big"), true);
    bool descending = false;
    for (auto _ : state) {
        listing.sort(PanelColumn::Size, descending);
        descending = !descending;
        benchmark::DoNotOptimize(listing.rows().size());
    }
}

void SortByNameAndBuildRows(benchmark::State& state) {
    const QList<FileEntry> entries = makeEntries(int(state.range(0)));
    PanelListing listing;
    listing.setEntries(entries, QStringLiteral("/big"), true);
    bool descending = false;
    for (auto _ : state) {
        listing.sort(PanelColumn::Name, descending);
        descending = !descending;
        benchmark::DoNotOptimize(listing.rows().size());
    }
}

} // namespace

BENCHMARK(SetEntriesAndBuildRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SortBySizeAndBuildRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SortByNameAndBuildRows)->Arg(100000)->Unit(benchmark::kMillisecond);


namespace {
void SetEntriesOnly(benchmark::State& state) {
    const QList<FileEntry> entries = makeEntries(int(state.range(0)));
    for (auto _ : state) {
        PanelListing listing;
        listing.setEntries(entries, QStringLiteral("/big"), true);
        benchmark::DoNotOptimize(listing.entries().size());
    }
}
void BuildRowsOnly(benchmark::State& state) {
    const QList<FileEntry> entries = makeEntries(int(state.range(0)));
    PanelListing listing;
    listing.setEntries(entries, QStringLiteral("/big"), true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(listing.buildRows().size());
    }
}
} // namespace
BENCHMARK(SetEntriesOnly)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildRowsOnly)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
