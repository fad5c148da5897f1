// The file-search window's model against the bare search engine on the same tree. Run
// through app_search_window.sh, which makes the tree and times find in the same run;
// the modes below search every entry below ROOT (the window's defaults: mask "*",
// files and folders, hidden ones too, subfolders) and print the number found:
//   bench_app_search_window engine ROOT   the walk and matcher alone, counting hits, listing
//                                          only what the criteria need (as bench_search_walk)
//   bench_app_search_window model ROOT    SearchViewModel under the offscreen platform,
//                                          until its done status with every row in its
//                                          list model; also prints the peak resident
//                                          memory in KiB (VmHWM) on a second line
// Run without arguments it benchmarks the size texts of the rows, with no goal.
#include "app/viewmodels/SearchFormats.h"
#include "app/viewmodels/SearchViewModel.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/search/SearchMatcher.h"
#include "core/search/SearchWalker.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace qb;

int engine(const QString& root) {
    auto fs = std::make_shared<LocalFileSystem>();
    const SearchMatcher matcher{SearchCriteria{}};
    int matched = 0;
    SearchWalker::run(
        fs, root, true, {},
        [&](const SearchHit& hit) {
            if (matcher.matches(hit.entry, *fs, {}))
                ++matched;
            return true;
        },
        {}, matcher.neededDetail());
    return matched;
}

long peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int model(int argc, char** argv, const QString& root) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    SearchViewModel search;
    QEventLoop loop;
    QObject::connect(&search, &SearchViewModel::searchFinished, &loop, &QEventLoop::quit);
    bool prepared = false;
    // Named, so that its captures outlive the suspended coroutine.
    auto prepareBody = [&]() -> qb::Task<void> {
        co_await search.prepareSearchAsync(std::make_shared<LocalFileSystem>(), root);
        prepared = true;
        loop.quit();
    };
    auto preparing = prepareBody();
    if (!prepared)
        loop.exec();
    search.setUseQbignore(false);
    search.searchOrCancel();
    loop.exec();
    std::printf("%d\n%ld\n", search.rows()->count(), peakResidentKiB());
    return 0;
}

void SizeTexts(benchmark::State& state) {
    qint64 size = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SearchFormats::formatSize(size));
        size = size * 3 + 7;
        if (size > (qint64(1) << 42))
            size = 1;
    }
}
BENCHMARK(SizeTexts);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "engine") == 0) {
        std::printf("%d\n", engine(QString::fromLocal8Bit(argv[2])));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "model") == 0)
        return model(argc, argv, QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
