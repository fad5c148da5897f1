// Scans, statistics and packing report progress once per entry from their worker
// threads, and nearly every report is dropped by the throttle in front of the UI
// thread: the drop path runs millions of times per operation. Goal: under 100 ns per
// dropped report with one and with four reporting threads, and no allocation on it.
// There is no peer program for an in-process throttle, so the peer column shows "-".

#include "BenchLine.h"

#include "app/viewmodels/ThrottledProgress.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {

// Counted per thread, so the framework's own threads do not count against a reporter.
thread_local long long allocations = 0;

} // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

struct Report {
    qint64 count;
    qint64 bytes;
};

// An interval no run reaches, so every report after the first is dropped.
qb::ThrottledProgress<Report>& throttle() {
    static qb::ThrottledProgress<Report> progress([](const Report&) {}, std::chrono::hours(1),
                                                  [](const Report& r) { return r.bytes < 0; });
    return progress;
}

std::atomic<long long> allocationsInLoop{0};

void BM_DroppedReport(benchmark::State& state) {
    auto& progress = throttle();
    progress.report({0, 0});
    const long long before = allocations;
    qint64 i = 0;
    for (auto _ : state) {
        progress.report({i, i});
        ++i;
    }
    allocationsInLoop.fetch_add(allocations - before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DroppedReport)->Threads(1)->Threads(4);

class NanosecondReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            // CPU time of one report on a reporting thread.
            const double ns =
                run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            results.push_back({run.threads, ns});
        }
    }
    struct Result {
        long long threads;
        double ns;
    };
    std::vector<Result> results;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    NanosecondReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const long long allocated = allocationsInLoop.load();
    for (const auto& result : reporter.results) {
        const std::string hotPath = "throttled progress drop (" + std::to_string(result.threads) + " thread" +
                                    (result.threads == 1 ? ")" : "s)") + ", allocations " +
                                    std::to_string(allocated);
        qb::bench::printLine(hotPath, qb::bench::number(result.ns, 1) + " ns", "-", "-",
                             "< 100 ns per dropped report, no allocation", result.ns < 100 && allocated == 0);
    }
    if (reporter.results.empty())
        qb::bench::printLine("throttled progress drop", "failed", "-", "-",
                             "< 100 ns per dropped report, no allocation", false);
    benchmark::Shutdown();
    return 0;
}
