// The transfer engine against the programs people compare it with, in one run:
//  - TransferScanner over a tree of QB_BENCH_ENTRIES entries (default 100,000) against
//    "find <dir> -printf '%s\n'", which like the scan reads every entry's size (and,
//    for reference, against "find <dir>", which reads no sizes at all);
//  - TransferExecutor copying a tree of QB_BENCH_SMALL_FILES small files (default
//    10,000, 200 bytes to 8 KiB) against "cp -r", the way the window copies between
//    two local folders (no times kept, every file overwritten);
//  - TransferExecutor copying a tree of QB_BENCH_FILES files (default 2,000; sizes
//    spread log-uniformly from 1 KiB to 1 MiB) plus one QB_BENCH_BIG_MIB file
//    (default 256) with modification times kept, against "cp -a".
// Ours and the peer run alternately QB_BENCH_RUNS times (default 7) so that load on
// the machine falls on both alike; each figure is the median. The page cache is warm
// for both (one untimed pass first). Each goal ends in one BENCH| line. The trees live
// in a mktemp directory under QB_BENCH_TMP (default /tmp), removed at exit.
#include "core/filesystems/LocalFileSystem.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferScanner.h"

#include "BenchLine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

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

double seconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

// The peer as a user runs it: a process of its own, its start included.
void runPeer(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        std::exit(1);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Race {
    double ours = 0;
    double peer = 0;
    double ratio() const { return ours / peer; }
};

// Alternates ours and the peer, each after its own untimed preparation.
Race race(int runs, const std::function<void()>& prepare, const std::function<void()>& ours,
          const std::function<void()>& peer) {
    std::vector<double> oursTimes;
    std::vector<double> peerTimes;
    for (int i = 0; i < runs; ++i) {
        prepare();
        oursTimes.push_back(seconds(ours));
        prepare();
        peerTimes.push_back(seconds(peer));
    }
    return Race{median(oursTimes), median(peerTimes)};
}

void benchLine(const char* name, const Race& race, const char* peerName, double goal, const char* goalText) {
    std::printf("%s: ours %.1f ms, %s %.1f ms, ratio %.2f (goal: %s)\n", name, race.ours * 1e3, peerName,
                race.peer * 1e3, race.ratio(), goalText);
    qb::bench::printLine(name, qb::bench::milliseconds(race.ours * 1e3),
                         qb::bench::milliseconds(race.peer * 1e3) + " " + peerName,
                         qb::bench::number(race.ratio(), 2), goalText, race.ratio() <= goal);
}

void writeFile(const QString& path, qint64 size, QRandomGenerator& random) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::exit(1);
    QByteArray chunk(int(std::min<qint64>(size, 1 << 20)), Qt::Uninitialized);
    for (char& c : chunk)
        c = char(random.bounded(256));
    for (qint64 left = size; left > 0;) {
        const qint64 part = std::min<qint64>(left, chunk.size());
        file.write(chunk.constData(), part);
        left -= part;
    }
}

QString makeScanTree(const Workspace& workspace, int entries) {
    const QString dir = workspace.path(QStringLiteral("scan-src"));
    int made = 0;
    for (int d = 0; made < entries; ++d) {
        const QString sub = dir + QStringLiteral("/dir%1").arg(d);
        QDir().mkpath(sub);
        ++made;
        for (int f = 0; f < 99 && made < entries; ++f, ++made) {
            QFile file(sub + QStringLiteral("/file%1.txt").arg(f));
            if (!file.open(QIODevice::WriteOnly))
                std::exit(1);
            file.write(QByteArray(f * 7, 'x'));
        }
    }
    return dir;
}

QString makeSmallTree(const Workspace& workspace, int files) {
    const QString dir = workspace.path(QStringLiteral("small-src"));
    QRandomGenerator random(11);
    for (int i = 0; i < files; ++i) {
        const QString sub = dir + QStringLiteral("/d%1").arg(i / 100, 3, 10, QLatin1Char('0'));
        QDir().mkpath(sub);
        writeFile(sub + QStringLiteral("/f%1.txt").arg(i, 5, 10, QLatin1Char('0')), 200 + (i * 37) % 8000,
                  random);
    }
    return dir;
}

QString makeMixedTree(const Workspace& workspace, int files, int bigMiB) {
    const QString dir = workspace.path(QStringLiteral("mixed-src"));
    QRandomGenerator random(7);
    for (int i = 0; i < files; ++i) {
        const QString sub = dir + QStringLiteral("/d%1/e%2").arg(i / 1000).arg((i / 100) % 10);
        QDir().mkpath(sub);
        writeFile(sub + QStringLiteral("/f%1.bin").arg(i),
                  qint64(1024.0 * std::pow(1024.0, random.generateDouble())), random);
    }
    if (bigMiB > 0)
        writeFile(dir + QStringLiteral("/big.bin"), qint64(bigMiB) << 20, random);
    return dir;
}

} // namespace

// QB_BENCH_PARTS picks some of "scan", "small" and "mixed" (default: all three).
bool wanted(const char* part) {
    const char* parts = std::getenv("QB_BENCH_PARTS");
    return !parts || QString::fromLatin1(parts).split(QLatin1Char(',')).contains(QLatin1String(part));
}

int main() {
    const int runs = std::max(1, envInt("QB_BENCH_RUNS", 7));
    const Workspace workspace;
    auto local = std::make_shared<LocalFileSystem>();
    const CancellationToken none;

    if (wanted("scan")) {
        const int entries = envInt("QB_BENCH_ENTRIES", 100000);
        const QString source = makeScanTree(workspace, entries);
        const FileEntry entry = local->stat(source, none);
        const QString destination = workspace.path(QStringLiteral("scan-dst"));
        qint32 scanned = 0;
        const auto scan = [&] {
            scanned =
                TransferScanner::scan(local, {TransferItem{entry, destination}}, local, {}, {}, {}, none)
                    .scannedItems;
        };
        const auto findSizes = [&] {
            runPeer(QStringLiteral("find"), {source, QStringLiteral("-printf"), QStringLiteral("%s\\n")});
        };
        scan();
        findSizes();
        const Race sized = race(
            runs, [] {}, scan, findSizes);
        const Race names = race(
            runs, [] {}, scan, [&] { runPeer(QStringLiteral("find"), {source}); });
        std::printf("scan of %d entries; find without sizes: %.1f ms (ours %.2fx)\n", scanned,
                    names.peer * 1e3, names.ratio());
        benchLine("transfer scan of 100,000 entries", sized, "find -printf '%s\\n'", 1.5,
                  "at most 1.5x find -printf '%s\\n'");
    }

    if (wanted("small")) {
        const int files = envInt("QB_BENCH_SMALL_FILES", 10000);
        const QString source = makeSmallTree(workspace, files);
        const FileEntry entry = local->stat(source, none);
        const QString ours = workspace.path(QStringLiteral("small-ours"));
        const QString peer = workspace.path(QStringLiteral("small-peer"));
        TransferOptions options;
        options.strategy = CopyConflictStrategy::OverwriteAll;
        options.preserveModifiedTime = false;
        int failures = 0;
        const auto copy = [&] {
            const CopyExecutionResult result = TransferExecutor::execute(
                TransferOperation::Copy, local, {TransferItem{entry, ours}}, local, options,
                [](const TransferProgress&) {}, none);
            failures += int(result.failedFiles.size());
        };
        const auto clear = [&] {
            QDir(ours).removeRecursively();
            QDir(peer).removeRecursively();
        };
        clear();
        copy();
        clear();
        const Race copied = race(runs, clear, copy, [&] {
            runPeer(QStringLiteral("cp"), {QStringLiteral("-r"), source, peer});
        });
        clear();
        if (failures)
            std::printf("small-file copy: %d failures\n", failures);
        benchLine("copy of 10,000 small files", copied, "cp -r", 1.0, "at most 1.0x cp -r");
    }

    if (wanted("mixed")) {
        const QString source =
            makeMixedTree(workspace, envInt("QB_BENCH_FILES", 2000), envInt("QB_BENCH_BIG_MIB", 256));
        const FileEntry entry = local->stat(source, none);
        const QString ours = workspace.path(QStringLiteral("mixed-ours"));
        const QString peer = workspace.path(QStringLiteral("mixed-peer"));
        TransferOptions options;
        options.strategy = CopyConflictStrategy::OverwriteAll;
        options.preserveModifiedTime = true;
        const auto clear = [&] {
            QDir(ours).removeRecursively();
            QDir(peer).removeRecursively();
        };
        const Race copied = race(
            std::min(runs, 3), clear,
            [&] {
                TransferExecutor::execute(TransferOperation::Copy, local, {TransferItem{entry, ours}}, local,
                                          options, {}, none);
            },
            [&] {
                runPeer(QStringLiteral("cp"), {QStringLiteral("-a"), source, peer});
            });
        clear();
        benchLine("copy of a mixed tree with times kept", copied, "cp -a", 1.0, "at most 1.0x cp -a");
    }
    return 0;
}
