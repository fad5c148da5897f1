// The paged byte document on very large files.
//  - Without arguments (Google Benchmark): 100,000 bytes typed one at a time at
//    consecutive offsets in the middle of an 8 GiB document (goal: median replace at
//    most 5 us, memory growth at most 16 MiB), and 10,000 edits at random offsets of it
//    (goal: 99th percentile of replace at most 1 ms). The document is a sparse file
//    made in a temporary folder under QB_BENCH_TMP (default /tmp), which costs no disk.
//  - --open-last-page FILE: opens FILE as a document and reads its last 64 KiB page
//    through the cache, as the hex view does on End; prints the seconds it took.
//  - --read-direct FILE: reads the whole document in Direct mode with 4 MiB copies;
//    prints the seconds it took and a checksum.
// byte_document.sh times the last two against less, tail and dd on the same files.
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <unistd.h>

using namespace qb;

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 DocumentSize = qint64(8) << 30;

qint64 residentBytes() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

// An 8 GiB sparse file, made once and removed at exit.
class SparseFile {
public:
    SparseFile() {
        QByteArray pattern = qgetenv("QB_BENCH_TMP");
        if (pattern.isEmpty())
            pattern = "/tmp";
        pattern += "/qb-document-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        directory_ = QString::fromLocal8Bit(pattern);
        path_ = directory_ + QStringLiteral("/sparse.bin");
        const int fd = ::open(QFile::encodeName(path_).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, DocumentSize) != 0) {
            std::perror("sparse file");
            std::exit(1);
        }
        ::close(fd);
    }
    ~SparseFile() { QDir(directory_).removeRecursively(); }
    const QString& path() const { return path_; }

private:
    QString directory_;
    QString path_;
};

SparseFile& sparseFile() {
    static SparseFile file;
    return file;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[index];
}

struct Figures {
    std::optional<double> typingMedianUs;
    std::optional<double> typingGrowthMiB;
    std::optional<double> randomP99Us;
};
Figures figures;

void BM_TypingInTheMiddle(benchmark::State& state) {
    ByteDocument document(std::make_shared<FileByteSource>(sparseFile().path()), 512);
    const qint64 start = DocumentSize / 2;
    std::vector<double> micros;
    micros.reserve(size_t(state.max_iterations));
    const qint64 residentBefore = residentBytes();
    qint64 at = start;
    for (auto _ : state) {
        const char byte = char('a' + at % 26);
        const auto begin = Clock::now();
        document.replace(at, 0, QByteArrayView(&byte, 1), EditGroup::Typing);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        ++at;
    }
    const double growth = double(residentBytes() - residentBefore) / (1 << 20);
    figures.typingMedianUs = percentile(micros, 0.5);
    figures.typingGrowthMiB = growth;
    state.counters["median_us"] = *figures.typingMedianUs;
    state.counters["growth_MiB"] = growth;
    state.counters["pieces"] = double(document.snapshot()->pieces().size());
}
BENCHMARK(BM_TypingInTheMiddle)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_RandomEdits(benchmark::State& state) {
    ByteDocument document(std::make_shared<FileByteSource>(sparseFile().path()), 512);
    std::mt19937_64 random(42);
    std::vector<double> micros;
    micros.reserve(size_t(state.max_iterations));
    char bytes[64];
    std::memset(bytes, 'x', sizeof bytes);
    for (auto _ : state) {
        const qint64 offset = std::uniform_int_distribution<qint64>(0, document.snapshot()->length())(random);
        const qint64 removed = std::uniform_int_distribution<qint64>(0, 16)(random);
        const qint64 inserted = std::uniform_int_distribution<qint64>(0, 64)(random);
        const EditGroup group = EditGroup(std::uniform_int_distribution<int>(0, 2)(random));
        const auto begin = Clock::now();
        document.replace(offset, removed, QByteArrayView(bytes, inserted), group);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    figures.randomP99Us = percentile(micros, 0.99);
    state.counters["p99_us"] = *figures.randomP99Us;
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["pieces"] = double(document.snapshot()->pieces().size());
}
BENCHMARK(BM_RandomEdits)->Iterations(10000)->Unit(benchmark::kMicrosecond);

int openLastPage(const char* file) {
    const auto begin = Clock::now();
    ByteDocument document(std::make_shared<FileByteSource>(QString::fromLocal8Bit(file)), 512);
    const auto snapshot = document.snapshot();
    const qint64 page = std::min<qint64>(snapshot->length(), PageCache::PageSize);
    QByteArray bytes(page, '\0');
    const qint32 copied =
        snapshot->copy(snapshot->length() - page, std::span<char>(bytes.data(), size_t(page)),
                       SnapshotReadMode::ThroughCache);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (copied != page)
        return 1;
    std::printf("%.6f %d\n", seconds, int(qChecksum(bytes)));
    return 0;
}

int readDirect(const char* file) {
    const auto begin = Clock::now();
    ByteDocument document(std::make_shared<FileByteSource>(QString::fromLocal8Bit(file)), 512);
    const auto snapshot = document.snapshot();
    QByteArray buffer(4 << 20, '\0');
    quint64 sum = 0;
    for (qint64 at = 0; at < snapshot->length();) {
        const qint32 copied = snapshot->copy(at, std::span<char>(buffer.data(), size_t(buffer.size())),
                                             SnapshotReadMode::Direct);
        if (copied <= 0)
            return 1;
        sum += quint8(buffer[copied - 1]);
        at += copied;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("%.6f %llu\n", seconds, static_cast<unsigned long long>(sum));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--open-last-page") == 0)
        return openLastPage(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--read-direct") == 0)
        return readDirect(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto line = [](const char* name, const std::optional<double>& figure, const char* unit, double goal,
                         const char* goalText) {
        if (figure)
            std::printf("BENCH|%s|%.2f %s|-|-|%s|%s\n", name, *figure, unit, goalText,
                        *figure <= goal ? "yes" : "no");
        else
            std::printf("BENCH|%s|-|-|-|%s|no\n", name, goalText);
    };
    line("document replace, 100,000 bytes typed one by one in the middle of 8 GiB (median)",
         figures.typingMedianUs, "us", 5, "median <= 5 us");
    line("document memory growth after 100,000 typed bytes", figures.typingGrowthMiB, "MiB", 16, "<= 16 MiB");
    line("document replace, 10,000 edits at random offsets of 8 GiB (99th percentile)", figures.randomP99Us,
         "us", 1000, "p99 <= 1 ms");
    return 0;
}
