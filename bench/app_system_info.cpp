// The 2-second refresh of the system-information window: what it reads and what it
// costs the UI thread. Goals: LinuxSystemInfoReader::readUsage (three /proc files and
// one statvfs) has a median under 1 ms, and one refresh's UI work (composing the
// sections and updating the rows in place) a median under 2 ms. For scale, `free -b`
// and `df -B1 /` run as processes in the same run; their medians (process start
// included, which is what a tool-based reader would pay) are the peer figures.
// QB_BENCH_FULL=1 takes 2,000 samples of each instead of 300 (30 of the processes
// instead of 10).
#include "app/services/LinuxSystemInfoReader.h"
#include "app/viewmodels/SystemInfoViewModel.h"
#include "core/loc/Loc.h"

#include "BenchLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace qb;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Gives the view model what the real reader gave, with the changing values moving.
class ReplaySource final : public ISystemInfoSource {
public:
    ReplaySource(SystemDescription description, SystemUsage usage)
        : description_(std::move(description)), usage_(std::move(usage)) {}
    SystemDescription describe() override { return description_; }
    SystemUsage readUsage() override { return usage_; }
    void tick() {
        usage_.processMemory = usage_.processMemory.value_or(0) + 4096;
        if (usage_.uptime)
            *usage_.uptime += std::chrono::minutes(1);
        if (usage_.availableMemory)
            *usage_.availableMemory -= 1 << 20;
    }

private:
    SystemDescription description_;
    SystemUsage usage_;
};

class NoTimers final : public IDelayScheduler {
public:
    DelayHandle schedule(std::chrono::milliseconds, std::function<void()>) override { return nullptr; }
    DelayHandle schedulePeriodic(std::chrono::milliseconds, std::function<void()>) override {
        return nullptr;
    }
};

double processMedianMs(const QString& program, const QStringList& arguments, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(10000);
        process.readAllStandardOutput();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Loc::instance().setLanguage(QStringLiteral("en"));
    const bool full = qEnvironmentVariableIntValue("QB_BENCH_FULL") == 1;
    const int samples = full ? 2000 : 300;
    const int processRuns = full ? 30 : 10;

    LinuxSystemInfoReader reader;
    const SystemDescription description = reader.describe();
    std::vector<double> reads;
    SystemUsage last;
    for (int i = 0; i < samples; ++i) {
        QElapsedTimer clock;
        clock.start();
        last = reader.readUsage();
        reads.push_back(clock.nsecsElapsed() / 1e6);
    }

    auto source = std::make_shared<ReplaySource>(description, last);
    SystemInfoViewModel model(source, std::make_shared<NoTimers>());
    {
        auto loading = model.loadAsync();
        while (!model.description())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    model.setDisplays(
        {{QStringLiteral("DP-1"), 2560, 1440, 1.5, true}, {std::nullopt, 1920, 1080, 1.0, false}});
    int rebuilds = 0;
    QObject::connect(&model, &SystemInfoViewModel::sectionsChanged, [&rebuilds] { ++rebuilds; });
    std::vector<double> refreshes;
    for (int i = 0; i < samples; ++i) {
        source->tick();
        QElapsedTimer clock;
        clock.start();
        // What RefreshAsync does on the UI thread once the worker's read is back.
        const SystemUsage usage = source->readUsage();
        Q_UNUSED(usage);
        model.update();
        refreshes.push_back(clock.nsecsElapsed() / 1e6);
    }
    const bool inPlace = rebuilds == 0 && !model.sections().isEmpty();

    const double freeMs = processMedianMs(QStringLiteral("free"), {QStringLiteral("-b")}, processRuns);
    const double dfMs =
        processMedianMs(QStringLiteral("df"), {QStringLiteral("-B1"), QStringLiteral("/")}, processRuns);
    const double readMs = median(reads);
    const double refreshMs = median(refreshes);
    std::printf(
        "readUsage median %.3f ms over %d; refresh UI work median %.3f ms over %d (rows in place: %s)\n",
        readMs, samples, refreshMs, samples, inPlace ? "yes" : "no");
    std::printf("free -b median %.2f ms, df -B1 / median %.2f ms over %d runs each\n", freeMs, dfMs,
                processRuns);
    bench::printLine("system info: LinuxSystemInfoReader::readUsage", bench::milliseconds(readMs),
                     bench::milliseconds(freeMs + dfMs) + " (free -b + df -B1 /)",
                     bench::number(readMs / (freeMs + dfMs), 3), "median under 1 ms", readMs < 1.0);
    bench::printLine("system info: one refresh's UI work (compose + update in place)",
                     bench::milliseconds(refreshMs), bench::milliseconds(freeMs) + " (free -b)",
                     bench::number(refreshMs / freeMs, 3), "median under 2 ms", refreshMs < 2.0);
    return 0;
}
