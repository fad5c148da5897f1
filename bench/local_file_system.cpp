// LocalFileSystem against the tools users compare it with. Run through
// local_file_system.sh, which builds the data and times ls -lU, cp and cp -r in the
// same run; the modes below print our best time in seconds for one operation, the work
// alone (the start of the process and of the Qt libraries not counted). Run without
// arguments it benchmarks a small listing of its own.
#include "core/CancellationToken.h"
#include "core/filesystems/LocalDataCopy.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

double bestOf(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void BM_ListThousandEntries(benchmark::State& state) {
    QTemporaryDir directory;
    qb::LocalFileSystem fs;
    for (int i = 0; i < 1000; ++i)
        fs.writeFile(directory.filePath(QStringLiteral("f%1.txt").arg(i)), "x", {},
                     qb::CancellationToken::none());
    for (auto _ : state)
        benchmark::DoNotOptimize(fs.list(directory.path(), true, qb::CancellationToken::none()));
}
BENCHMARK(BM_ListThousandEntries)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const qb::CancellationToken none;
    qb::LocalFileSystem fs;
    const auto remove = [&](const QString& path) {
        if (fs.tryStat(path, none))
            fs.deletePath(path, none);
    };
    if (argc == 4 && std::strcmp(argv[1], "--list") == 0) {
        const QString directory = QString::fromLocal8Bit(argv[2]);
        qsizetype count = 0;
        const double seconds = bestOf(
            std::atoi(argv[3]), [] {}, [&] { count = fs.list(directory, true, none).size(); });
        std::printf("%.6f %lld\n", seconds, static_cast<long long>(count));
        return 0;
    }
    if (argc == 5 && (std::strcmp(argv[1], "--copy") == 0)) {
        const QString source = QString::fromLocal8Bit(argv[2]);
        const QString target = QString::fromLocal8Bit(argv[3]);
        auto destination = std::make_shared<qb::LocalFileSystem>();
        const double seconds = bestOf(
            std::atoi(argv[4]), [&] { remove(target); },
            [&] { fs.copy(source, destination, target, {}, none); });
        std::printf("%.6f\n", seconds);
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--copy-kernel") == 0) {
        // The same file through the kernel's copy alone (copy_file_range in its timed
        // steps) into a new file beside the target: what the read-ahead has to beat to
        // be worth its second thread.
        const QString source = QString::fromLocal8Bit(argv[2]);
        const QString target = QString::fromLocal8Bit(argv[3]);
        qb::LocalDataCopy::Calls kernelOnly;
        kernelOnly.readAheadPays = [](int) { return false; };
        const double seconds = bestOf(
            std::atoi(argv[4]), [&] { remove(target); },
            [&] {
                qint64 length = 0;
                qb::LocalFileIo::Descriptor in = qb::LocalFileIo::openRegularForReading(source, &length);
                qb::LocalFileIo::Descriptor out(::open(qb::LocalPath::encode(target).constData(),
                                                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
                if (out.get() < 0) {
                    std::perror("open");
                    std::exit(1);
                }
                qb::LocalDataCopy::copy(in.get(), out.get(), length,
                                        qb::LocalFileSystem::localWriteBufferSize, source, target, {}, none,
                                        kernelOnly);
                out.close(target);
            });
        std::printf("%.6f\n", seconds);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
