// The search engine (SearchScan: the walk and the matcher) against find and grep. Run
// through search_walk.sh, which generates the tree and times find -name and grep -rl -F
// in the same run; the modes below walk a tree and print how many entries matched:
//   bench_search_walk name ROOT MASK       name mask, case-sensitive
//   bench_search_walk content ROOT NEEDLE  content Contains, case-sensitive
// Run without arguments it benchmarks masks on names, with no goal of its own.
#include "core/filesystems/LocalFileSystem.h"
#include "core/search/SearchMatcher.h"
#include "core/search/SearchScan.h"
#include "core/search/WildcardPattern.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace qb;

int walk(const QString& root, const SearchCriteria& criteria) {
    auto fs = std::make_shared<LocalFileSystem>();
    const SearchMatcher matcher(criteria);
    int matched = 0;
    SearchScan::run(fs, root, matcher, {}, [&](const SearchHit&) { ++matched; }, {});
    return matched;
}

void MaskOnNames(benchmark::State& state) {
    const WildcardMask mask = WildcardPattern::compile(QStringLiteral("*.c"));
    QList<QString> names;
    for (int i = 0; i < 1000; ++i)
        names.append(
            QStringLiteral("file-%1.%2").arg(i).arg(i % 3 ? QStringLiteral("h") : QStringLiteral("c")));
    for (auto _ : state) {
        int matched = 0;
        for (const QString& name : names)
            matched += mask.matches(name) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(MaskOnNames);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && (std::strcmp(argv[1], "name") == 0 || std::strcmp(argv[1], "content") == 0)) {
        SearchCriteria criteria;
        criteria.caseSensitive = true;
        if (std::strcmp(argv[1], "name") == 0) {
            criteria.namePattern = QString::fromLocal8Bit(argv[3]);
        } else {
            criteria.contentEnabled = true;
            criteria.contentPattern = QString::fromLocal8Bit(argv[3]);
        }
        std::printf("%d\n", walk(QString::fromLocal8Bit(argv[2]), criteria));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
