// The transfer engine against the programs people compare it with, in one run:
//  - TransferExecutor copying a tree of QB_BENCH_FILES files (default 10,000; sizes
//    spread log-uniformly from 1 KiB to 1 MiB) plus one QB_BENCH_BIG_MIB file
//    (default 1024), against "cp -a" of the same tree;
//  - TransferScanner over a tree of QB_BENCH_ENTRIES entries (default 100,000),
//    against "find <dir> | wc -l" (and, for reference, against find printing each
//    entry's size, which like the scan must stat every entry).
// Each benchmark reports our time as its manual time, and the peer's time and the
// ratio (ours / peer) as counters. The trees live in a mktemp directory under
// QB_BENCH_TMP (default /tmp) that is removed at exit.
#include "core/filesystems/LocalFileSystem.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferScanner.h"

#include "BenchLine.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <cmath>
#include <cstdlib>

using namespace qb;

namespace {

int envInt(const char* name, int fallback) {
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const int parsed = value.toInt(&ok);
    return ok && parsed >= 0 ? parsed : fallback;
}

class Workspace {
public:
    Workspace() {
        QByteArray pattern = qgetenv("QB_BENCH_TMP");
        if (pattern.isEmpty())
            pattern = "/tmp";
        pattern += "/qb-transfer-bench-XXXXXX";
        char* made = ::mkdtemp(pattern.data());
        if (!made) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root_ = QString::fromLocal8Bit(made);
    }
    ~Workspace() { QDir(root_).removeRecursively(); }
    QString path(const QString& name) const { return root_ + QLatin1Char('/') + name; }

private:
    QString root_;
};

Workspace& workspace() {
    static Workspace instance;
    return instance;
}

double runPeer(const QString& program, const QStringList& arguments) {
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        std::exit(1);
    }
    return seconds;
}

void writeFile(const QString& path, qint64 size, QRandomGenerator& random) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::exit(1);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (char& c : chunk)
        c = char(random.bounded(256));
    for (qint64 left = size; left > 0;) {
        const qint64 part = std::min<qint64>(left, chunk.size());
        file.write(chunk.constData(), part);
        left -= part;
    }
}

QString copySource() {
    static const QString root = [] {
        const QString dir = workspace().path(QStringLiteral("copy-src"));
        const int files = envInt("QB_BENCH_FILES", 10000);
        const int bigMiB = envInt("QB_BENCH_BIG_MIB", 1024);
        QRandomGenerator random(7);
        qint64 total = 0;
        for (int i = 0; i < files; ++i) {
            const QString sub = dir + QStringLiteral("/d%1/e%2").arg(i / 1000).arg((i / 100) % 10);
            QDir().mkpath(sub);
            const qint64 size = qint64(1024.0 * std::pow(1024.0, random.generateDouble()));
            writeFile(sub + QStringLiteral("/f%1.bin").arg(i), size, random);
            total += size;
        }
        if (bigMiB > 0) {
            writeFile(dir + QStringLiteral("/big.bin"), qint64(bigMiB) << 20, random);
            total += qint64(bigMiB) << 20;
        }
        std::fprintf(stderr, "copy tree: %d files + %d MiB file, %.1f MiB in all\n", files, bigMiB,
                     total / 1048576.0);
        return dir;
    }();
    return root;
}

void CopyTreeAgainstCpA(benchmark::State& state) {
    const QString source = copySource();
    auto local = std::make_shared<LocalFileSystem>();
    TransferOptions options;
    options.strategy = CopyConflictStrategy::OverwriteAll;
    options.preserveModifiedTime = true;
    const FileEntry entry = local->stat(source, {});
    double peerTotal = 0;
    double oursTotal = 0;
    int round = 0;
    for (auto _ : state) {
        const QString ours = workspace().path(QStringLiteral("ours-%1").arg(round));
        const QString peer = workspace().path(QStringLiteral("peer-%1").arg(round));
        ++round;
        QElapsedTimer timer;
        timer.start();
        const CopyExecutionResult result =
            TransferExecutor::execute(TransferOperation::Copy, local, {TransferItem{entry, ours}}, local, options, {}, {});
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        oursTotal += seconds;
        if (!result.failedFiles.isEmpty())
            state.SkipWithError("copy failed");
        peerTotal += runPeer(QStringLiteral("cp"), {QStringLiteral("-a"), source, peer});
        state.PauseTiming();
        QDir(ours).removeRecursively();
        QDir(peer).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["cp_a_s"] = peerTotal / round;
    state.counters["ours_s"] = oursTotal / round;
    state.counters["ratio"] = oursTotal / peerTotal;
    const double ratio = oursTotal / peerTotal;
    qb::bench::printLine(
        "copy a tree of " + std::to_string(envInt("QB_BENCH_FILES", 10000)) + " files and a big one",
        qb::bench::number(oursTotal / round, 2) + " s", qb::bench::number(peerTotal / round, 2) + " s cp -a",
        qb::bench::number(ratio, 2), "<= 1.3 x cp -a", ratio <= 1.3);
}

QString scanSource() {
    static const QString root = [] {
        const QString dir = workspace().path(QStringLiteral("scan-src"));
        const int entries = envInt("QB_BENCH_ENTRIES", 100000);
        int made = 0;
        for (int d = 0; made < entries; ++d) {
            const QString sub = dir + QStringLiteral("/dir%1").arg(d);
            QDir().mkpath(sub);
            ++made;
            for (int f = 0; f < 99 && made < entries; ++f, ++made) {
                QFile file(sub + QStringLiteral("/file%1.txt").arg(f));
                if (!file.open(QIODevice::WriteOnly))
                    std::exit(1);
            }
        }
        return dir;
    }();
    return root;
}

void ScanTreeAgainstFind(benchmark::State& state) {
    const QString source = scanSource();
    auto local = std::make_shared<LocalFileSystem>();
    const FileEntry entry = local->stat(source, {});
    const QString destination = workspace().path(QStringLiteral("scan-dst"));
    double peerTotal = 0;
    double sizedTotal = 0;
    double oursTotal = 0;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const TransferScan scan =
            TransferScanner::scan(local, {TransferItem{entry, destination}}, local, {}, {}, {}, {});
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        oursTotal += seconds;
        benchmark::DoNotOptimize(scan.scannedItems);
        // The directory travels as a positional parameter, never inside the script text.
        peerTotal += runPeer(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("find \"$1\" | wc -l"),
                                                    QStringLiteral("sh"), source});
        // find that reads each entry's size, as the scan must for its byte totals.
        sizedTotal += runPeer(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                     QStringLiteral("find \"$1\" -printf '%s\\n' | wc -l"),
                                                     QStringLiteral("sh"), source});
        ++rounds;
        state.counters["entries"] = scan.scannedItems;
    }
    state.counters["find_sized_s"] = sizedTotal / rounds;
    state.counters["ratio_sized"] = oursTotal / sizedTotal;
    state.counters["find_wc_s"] = peerTotal / rounds;
    state.counters["ours_s"] = oursTotal / rounds;
    state.counters["ratio"] = oursTotal / peerTotal;
    const std::string scanned = "scan " + std::to_string(envInt("QB_BENCH_ENTRIES", 100000)) + " entries";
    const double sized = oursTotal / sizedTotal;
    qb::bench::printLine(scanned, qb::bench::number(oursTotal / rounds, 3) + " s",
                         qb::bench::number(sizedTotal / rounds, 3) + " s find -printf '%s'",
                         qb::bench::number(sized, 2), "<= 1.5 x find -printf '%s'", sized <= 1.5);
}

} // namespace

BENCHMARK(CopyTreeAgainstCpA)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanTreeAgainstFind)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
