#pragma once

// The result lines that bench/run-all gathers into its closing table, one per goal:
//   BENCH|<hot path>|<our figure>|<peer figure or ->|<ratio or ->|<goal>|<met: yes/no>
// and a console reporter that prints such a line for Google Benchmark runs with a time
// goal, so a benchmark needs no code of its own for them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qb::bench {

inline std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline std::string milliseconds(double ms) {
    return number(ms, ms < 10 ? 2 : 1) + " ms";
}

inline void printLine(const std::string& hotPath, const std::string& ours, const std::string& peer,
                      const std::string& ratio, const std::string& goal, bool met) {
    std::printf("BENCH|%s|%s|%s|%s|%s|%s\n", hotPath.c_str(), ours.c_str(), peer.c_str(), ratio.c_str(),
                goal.c_str(), met ? "yes" : "no");
    std::fflush(stdout);
}

// A goal on one run, named as Google Benchmark names it ("SetEntries/100000"; with
// repetitions the median is taken): its real time per iteration must stay under
// limitMs. A peer run, when named, is shown beside it with the ratio ours / peer.
struct TimeGoal {
    std::string run;
    std::string hotPath;
    double limitMs = 0;
    std::string peerRun = {};
    std::string peerName = {};
};

class GoalReporter : public benchmark::ConsoleReporter {
public:
    explicit GoalReporter(std::vector<TimeGoal> goals) : goals_(std::move(goals)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const double ms =
                run.GetAdjustedRealTime() * 1000.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    medians_[name] = ms;
            } else if (!times_.count(name)) {
                times_[name] = ms;
            }
        }
    }

    // One line per goal; a goal whose run failed or did not run shows as failed.
    void printLines() const {
        for (const TimeGoal& goal : goals_) {
            const std::string limit = "< " + number(goal.limitMs, 0) + " ms";
            const double* ours = timeOf(goal.run);
            if (!ours) {
                printLine(goal.hotPath, "failed", "-", "-", limit, false);
                continue;
            }
            std::string peer = "-";
            std::string ratio = "-";
            if (const double* other = goal.peerRun.empty() ? nullptr : timeOf(goal.peerRun)) {
                peer = milliseconds(*other) + (goal.peerName.empty() ? "" : " " + goal.peerName);
                ratio = number(*ours / *other, 2);
            }
            printLine(goal.hotPath, milliseconds(*ours), peer, ratio, limit, *ours < goal.limitMs);
        }
    }

private:
    const double* timeOf(const std::string& run) const {
        if (auto it = medians_.find(run); it != medians_.end())
            return &it->second;
        if (auto it = times_.find(run); it != times_.end())
            return &it->second;
        return nullptr;
    }

    std::vector<TimeGoal> goals_;
    std::map<std::string, double> times_;
    std::map<std::string, double> medians_;
};

// In place of BENCHMARK_MAIN: runs the benchmarks, then prints the goal lines.
inline int runWithGoals(int argc, char** argv, std::vector<TimeGoal> goals) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    GoalReporter reporter(std::move(goals));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printLines();
    benchmark::Shutdown();
    return 0;
}

} // namespace qb::bench
