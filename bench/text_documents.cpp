// Text over paged documents: the line index, row layout, search and decoding.
//  - Without arguments (Google Benchmark): on an indexed 1 GiB text of ordinary lines,
//    findLineStart of a random line (goal: at most 20 ms) and lineNumberAt of a random
//    offset (goal: at most 1 ms); rowContaining at 10,000 random offsets (goal: median
//    at most 50 us), and in a 256 MiB line without a line feed (goal: at most 20 ms).
//    The files are made in a temporary folder under QB_BENCH_TMP (default /tmp);
//    QB_BENCH_TEXT_MIB (default 1024) makes the text smaller.
//  - --build-index FILE ENCODING: builds the line index; prints seconds and lines.
//  - --count-line-feeds FILE ENCODING: the index's work split in two: reads the file in
//    the build's 4 MiB blocks into a page-aligned buffer and counts each block's line
//    feeds per 64 KiB segment with the codec right after its read, as the build does;
//    prints the seconds of the counting alone (the bare count), the line feeds, and the
//    seconds of the reads alone.
//  - --find-bytes FILE PATTERN, --find-text FILE ENCODING QUERY: searches the whole file
//    (text ignoring case); prints seconds and the count.
//  - --decode FILE: names the encoding of the whole file and decodes it; prints the
//    seconds of the first decode and the median of five more in the same process, then
//    the seconds it takes to write as many bytes as the result holds into 4 KiB pages
//    the process never touched before: what a first decode would pay for its fresh
//    pages without the huge pages the decoder asks for (on some virtual machines each
//    fault costs far more than the decoding of its bytes).
// text_documents.sh times the modes against wc -l, grep and iconv on the same files.
#include "core/documents/ByteDocument.h"
#include "core/documents/DocumentSearch.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/LineIndex.h"
#include "core/documents/TextDecoding.h"
#include "core/documents/TextRowLayout.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

using namespace qb;

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

double micros(Clock::time_point begin) {
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

// The files of the Google Benchmark part, made once and removed at exit.
class Files {
public:
    Files() {
        QByteArray pattern = qgetenv("QB_BENCH_TMP");
        if (pattern.isEmpty())
            pattern = "/tmp";
        pattern += "/qb-text-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        directory_ = QString::fromLocal8Bit(pattern);
        const qint64 mib = qEnvironmentVariableIsSet("QB_BENCH_TEXT_MIB")
                               ? qEnvironmentVariableIntValue("QB_BENCH_TEXT_MIB")
                               : 1024;
        text_ = directory_ + QStringLiteral("/lines.txt");
        longLine_ = directory_ + QStringLiteral("/long-line.txt");
        std::mt19937 random(17);
        write(text_, mib << 20, [&](QByteArray& block) {
            while (block.size() < (4 << 20)) {
                const int words = int(random() % 16);
                for (int w = 0; w < words; ++w) {
                    const int length = 2 + int(random() % 9);
                    for (int i = 0; i < length; ++i)
                        block += char('a' + random() % 26);
                    block += ' ';
                }
                block += '\n';
            }
        });
        write(longLine_, 256 << 20, [&](QByteArray& block) {
            while (block.size() < (4 << 20))
                block += char('a' + random() % 26);
        });
    }
    ~Files() { QDir(directory_).removeRecursively(); }
    const QString& text() const { return text_; }
    const QString& longLine() const { return longLine_; }

private:
    template <typename Fill> static void write(const QString& path, qint64 size, Fill fill) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::perror("bench file");
            std::exit(1);
        }
        QByteArray block;
        for (qint64 written = 0; written < size;) {
            block.clear();
            fill(block);
            block.truncate(std::min<qint64>(block.size(), size - written));
            file.write(block);
            written += block.size();
        }
    }

    QString directory_;
    QString text_;
    QString longLine_;
};

Files& files() {
    static Files made;
    return made;
}

// The indexed text document, made once.
struct Indexed {
    Indexed()
        : document(std::make_shared<FileByteSource>(files().text()), 512),
          codec(TextCodec::forName(QStringLiteral("utf-8"))), index(codec) {
        index.build(document.source(), {}, CancellationToken());
    }
    ByteDocument document;
    std::shared_ptr<const TextCodec> codec;
    LineIndex index;
};

Indexed& indexed() {
    static Indexed made;
    return made;
}

struct Figures {
    std::optional<double> findLineStartMs, lineNumberAtMs, rowContainingUs, longLineMs;
    double longLineP99Ms = 0, longLineMaxMs = 0, lineNumberAtMaxMs = 0, findLineStartMaxMs = 0;
};
Figures figures;

void BM_FindLineStart(benchmark::State& state) {
    Indexed& doc = indexed();
    const auto snapshot = doc.document.snapshot();
    const qint64 lines = *doc.index.lineCount(*snapshot);
    std::mt19937_64 random(1);
    std::vector<double> times;
    for (auto _ : state) {
        const qint64 line = 1 + qint64(random() % quint64(lines));
        const auto begin = Clock::now();
        QFuture<std::optional<qint64>> future =
            doc.index.findLineStart(snapshot, line, 0, CancellationToken());
        future.waitForFinished();
        times.push_back(micros(begin) / 1000);
        benchmark::DoNotOptimize(future.result());
    }
    figures.findLineStartMs = percentile(times, 0.5);
    figures.findLineStartMaxMs = percentile(times, 1.0);
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = percentile(times, 1.0);
}
BENCHMARK(BM_FindLineStart)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_LineNumberAt(benchmark::State& state) {
    Indexed& doc = indexed();
    const auto snapshot = doc.document.snapshot();
    std::mt19937_64 random(2);
    std::vector<double> times;
    for (auto _ : state) {
        const qint64 offset = qint64(random() % quint64(snapshot->length()));
        const auto begin = Clock::now();
        benchmark::DoNotOptimize(doc.index.lineNumberAt(*snapshot, offset));
        times.push_back(micros(begin) / 1000);
    }
    figures.lineNumberAtMs = percentile(times, 0.5);
    figures.lineNumberAtMaxMs = percentile(times, 1.0);
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = percentile(times, 1.0);
}
BENCHMARK(BM_LineNumberAt)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_RowContaining(benchmark::State& state) {
    Indexed& doc = indexed();
    const auto snapshot = doc.document.snapshot();
    TextRowLayout layout(doc.codec, 16384, 1 << 20);
    std::mt19937_64 random(3);
    std::vector<double> times;
    for (auto _ : state) {
        const qint64 offset = qint64(random() % quint64(snapshot->length()));
        const auto begin = Clock::now();
        benchmark::DoNotOptimize(layout.rowContaining(*snapshot, offset));
        times.push_back(micros(begin));
    }
    figures.rowContainingUs = percentile(times, 0.5);
    state.counters["median_us"] = percentile(times, 0.5);
    state.counters["p99_us"] = percentile(times, 0.99);
}
BENCHMARK(BM_RowContaining)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_RowContainingInALongLine(benchmark::State& state) {
    ByteDocument document(std::make_shared<FileByteSource>(files().longLine()), 512);
    const auto snapshot = document.snapshot();
    const auto codec = TextCodec::forName(QStringLiteral("utf-8"));
    std::mt19937_64 random(4);
    std::vector<double> times;
    for (auto _ : state) {
        // A new layout each time: nothing is known of the line's forced breaks yet.
        TextRowLayout layout(codec, 16384, 1 << 20);
        const qint64 offset = qint64(random() % quint64(snapshot->length()));
        const auto begin = Clock::now();
        benchmark::DoNotOptimize(layout.rowContaining(*snapshot, offset));
        times.push_back(micros(begin) / 1000);
    }
    figures.longLineMs = percentile(times, 0.5);
    figures.longLineP99Ms = percentile(times, 0.99);
    figures.longLineMaxMs = percentile(times, 1.0);
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["max_ms"] = percentile(times, 1.0);
}
BENCHMARK(BM_RowContainingInALongLine)->Iterations(200)->Unit(benchmark::kMillisecond);

double secondsSince(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

int buildIndex(const char* file, const char* encoding) {
    const auto begin = Clock::now();
    ByteDocument document(std::make_shared<FileByteSource>(QString::fromLocal8Bit(file)), 512);
    LineIndex index(TextCodec::forName(QString::fromLatin1(encoding)));
    index.build(document.source(), {}, CancellationToken());
    const double seconds = secondsSince(begin);
    std::printf("%.6f %lld\n", seconds, static_cast<long long>(*index.lineCount(*document.snapshot())));
    return 0;
}

int countLineFeeds(const char* file, const char* encoding) {
    FileByteSource source(QString::fromLocal8Bit(file));
    const auto codec = TextCodec::forName(QString::fromLatin1(encoding));
    const size_t blockSize = size_t(LineIndex::BuildBlockSize);
    std::unique_ptr<char, decltype(&std::free)> block(static_cast<char*>(std::aligned_alloc(4096, blockSize)),
                                                      &std::free);
    if (!block)
        return 1;
    Clock::duration reading{}, counting{};
    qint64 lineFeeds = 0;
    for (qint64 done = 0; done < source.length();) {
        auto begin = Clock::now();
        const qint32 got = source.read(done, std::span<char>(block.get(), blockSize));
        reading += Clock::now() - begin;
        if (got < 1)
            break;
        begin = Clock::now();
        for (qint64 at = 0; at < got; at += LineIndex::SegmentSize)
            lineFeeds += codec->countLineFeeds(
                QByteArrayView(block.get() + at, std::min<qint64>(LineIndex::SegmentSize, got - at)));
        counting += Clock::now() - begin;
        done += got;
    }
    std::printf("%.6f %lld %.6f\n", std::chrono::duration<double>(counting).count(),
                static_cast<long long>(lineFeeds), std::chrono::duration<double>(reading).count());
    return 0;
}

int find(const char* file, const char* encoding, const char* query) {
    ByteDocument document(std::make_shared<FileByteSource>(QString::fromLocal8Bit(file)), 512);
    const auto begin = Clock::now();
    qint32 count = 0;
    if (encoding) {
        const auto codec = TextCodec::forName(QString::fromLatin1(encoding));
        count = DocumentSearch::findText(*document.snapshot(), *codec, QString::fromUtf8(query), INT32_MAX,
                                         {}, CancellationToken());
    } else {
        count = DocumentSearch::findBytes(*document.snapshot(), QByteArray(query), INT32_MAX, {},
                                          CancellationToken());
    }
    std::printf("%.6f %d\n", secondsSince(begin), count);
    return 0;
}

int decode(const char* file) {
    QFile input(QString::fromLocal8Bit(file));
    if (!input.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray data = input.readAll();
    // The first decode in a fresh process pays for the first touch of its result's pages;
    // the later ones reuse memory the allocator keeps, as a long-running program does.
    std::vector<double> seconds;
    DecodedText text;
    for (int i = 0; i < 6; ++i) {
        text = {};
        const auto begin = Clock::now();
        text = TextDecoding::decode(data);
        seconds.push_back(secondsSince(begin));
    }
    const double first = seconds.front();
    seconds.erase(seconds.begin());
    // Mapped directly: the allocator could hand back the pages the decodes used.
    const size_t bytes = size_t(text.text.size()) * sizeof(char16_t);
    double touch = 0;
    if (void* fresh = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        fresh != MAP_FAILED) {
        const auto begin = Clock::now();
        std::memset(fresh, 1, bytes);
        benchmark::DoNotOptimize(fresh);
        touch = secondsSince(begin);
        ::munmap(fresh, bytes);
    }
    std::printf("%.6f %.6f %s %lld %.6f\n", first, percentile(seconds, 0.5), qPrintable(text.encoding),
                static_cast<long long>(text.text.size()), touch);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--build-index") == 0)
        return buildIndex(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--count-line-feeds") == 0)
        return countLineFeeds(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--find-bytes") == 0)
        return find(argv[2], nullptr, argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--find-text") == 0)
        return find(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0)
        return decode(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto line = [](const char* name, const std::optional<double>& figure, const char* unit, double goal,
                         const char* goalText) {
        if (figure)
            std::printf("BENCH|%s|%.3f %s|-|-|%s|%s\n", name, *figure, unit, goalText,
                        *figure <= goal ? "yes" : "no");
        else
            std::printf("BENCH|%s|-|-|-|%s|no\n", name, goalText);
    };
    line("line index findLineStart of a random line, indexed 1 GiB text (median)", figures.findLineStartMs,
         "ms", 20, "<= 20 ms");
    line("line index lineNumberAt of a random offset, indexed 1 GiB text (median)", figures.lineNumberAtMs,
         "ms", 1, "<= 1 ms");
    line("row layout rowContaining at 10,000 random offsets of 1 GiB text (median)", figures.rowContainingUs,
         "us", 50, "median <= 50 us");
    line("row layout rowContaining in a 256 MiB line without a line feed, new layout each time (median of "
         "200)",
         figures.longLineMs, "ms", 20, "<= 20 ms");
    std::printf(
        "slowest of 200 in the long line: %.3f ms (99th percentile %.3f ms); slowest findLineStart %.3f ms, "
        "slowest lineNumberAt %.3f ms (pauses of a shared machine included)\n",
        figures.longLineMaxMs, figures.longLineP99Ms, figures.findLineStartMaxMs, figures.lineNumberAtMaxMs);
    return 0;
}
