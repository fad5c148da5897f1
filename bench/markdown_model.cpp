// The markdown view asks the model about every line it shows and about the block of
// every code and table line, and re-asks after each keystroke. Two goals:
// - a full pass over a 10 MB markdown file (read, decode, every line, the block range of
//   every code and table line) within 2x the time cmark takes to render it to HTML;
//   markdown_model.sh times both, with --write-corpus and --full-pass of this executable;
// - one keystroke on that file (a character replaced on line 150,000, invalidate, the 60
//   lines around it asked again) within 1 ms: the Google Benchmark below, then a BENCH line.
// The file is the markdown of the installed system documentation and of the repository,
// concatenated (each file closing a fence it left open) and repeated to 10 MB.
#include "core/markdown/MarkdownBlocks.h"
#include "core/markdown/MarkdownDocument.h"
#include "core/markdown/MarkdownFiles.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace qb;

namespace {

constexpr qsizetype CorpusBytes = 10 * 1024 * 1024;
constexpr int KeystrokeLine = 150000;

// Lines end at CR, LF or CR LF, as in the editor.
QStringList splitLines(const QString& text);

// The line that ends the fenced block or front matter a file left open, or a null string.
// A file alone ends there; in the corpus the block would swallow every file after it.
QString closingLine(const MarkdownBlockState& state) {
    if (state.inFence())
        return QStringLiteral("> ").repeated(state.fenceQuote) + QString(state.fenceLength, state.fenceChar);
    if (state.frontMatter)
        return QStringLiteral("---");
    return QString();
}

// The files sorted within each root and the roots in a fixed order, so that the corpus
// does not depend on where the clone lies; the fuzzers' seeds are no documents.
QByteArray buildCorpus(const QString& sourceDir) {
    QStringList files;
    for (const QString& root : {QStringLiteral("/usr/share/doc"), sourceDir}) {
        if (root.isEmpty())
            continue;
        QStringList found;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size());
            if (MarkdownFiles::isMarkdown(path) && !relative.contains(QStringLiteral("/build")) &&
                !relative.startsWith(QStringLiteral("/fuzz/")))
                found.append(path);
        }
        found.sort();
        files += found;
    }
    QByteArray all;
    MarkdownBlockState state = MarkdownBlockState::initial();
    int lineIndex = 0;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        all += bytes + '\n';
        for (const QString& line : splitLines(QString::fromUtf8(bytes))) {
            state =
                MarkdownBlocks::advance(state, lineIndex, MarkdownBlocks::classify(state, lineIndex, line));
            ++lineIndex;
        }
        const QString close = closingLine(state);
        if (!close.isNull()) {
            all += close.toUtf8() + '\n';
            state =
                MarkdownBlocks::advance(state, lineIndex, MarkdownBlocks::classify(state, lineIndex, close));
            ++lineIndex;
        }
    }
    if (all.isEmpty())
        all = "# Nothing found\n\nSome *text*.\n";
    QByteArray corpus;
    while (corpus.size() < CorpusBytes)
        corpus += all;
    const qsizetype cut = corpus.lastIndexOf('\n', CorpusBytes - 1);
    corpus.truncate(cut > 0 ? cut + 1 : CorpusBytes);
    return corpus;
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r')
            continue;
        lines.append(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.sliced(start));
    return lines;
}

MarkdownDocument modelOf(const QStringList& lines) {
    return MarkdownDocument([&lines] { return int(lines.size()); }, [&lines](int i) { return lines.at(i); });
}

int fullPass(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QStringList lines = splitLines(QString::fromUtf8(file.readAll()));
    MarkdownDocument model = modelOf(lines);
    qint64 spans = 0;
    qint64 blocks = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const MarkdownLine line = model.getLine(i);
        spans += line.spans().size();
        if (line.isCode() || line.isTable()) {
            const auto [first, last] = model.getBlockRange(i);
            blocks += last - first;
        }
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::fprintf(stderr, "%lld lines, %lld spans, %lld block lines\n", qlonglong(lines.size()),
                 qlonglong(spans), qlonglong(blocks));
    std::printf("%.4f\n", seconds);
    return 0;
}

// The text and a model that has been asked about every line down to the edited one, as
// after the user scrolled there.
struct KeystrokeFixture {
    QStringList lines;
    std::unique_ptr<MarkdownDocument> model;
    int line = 0;
    int column = 0;

    KeystrokeFixture() {
        lines = splitLines(QString::fromUtf8(buildCorpus(QString::fromUtf8(QB_SOURCE_DIR))));
        line = std::min<int>(KeystrokeLine, int(lines.size()) - 31);
        while (line + 31 < lines.size() && lines[line].isEmpty())
            ++line;
        column = int(lines[line].size()) / 2;
        model = std::make_unique<MarkdownDocument>(modelOf(lines));
        for (int i = 0; i <= line + 30; ++i)
            model->getLine(i);
    }

    qint64 keystroke() {
        QString& text = lines[line];
        text[column] = text[column] == u'x' ? u'y' : u'x';
        model->invalidate(line);
        qint64 spans = 0;
        for (int i = line - 30; i < line + 30; ++i)
            spans += model->getLine(i).spans().size();
        return spans;
    }
};

KeystrokeFixture& fixture() {
    static KeystrokeFixture instance;
    return instance;
}

void BM_Keystroke(benchmark::State& state) {
    KeystrokeFixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.keystroke());
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMicrosecond);

void keystrokeGoal() {
    KeystrokeFixture& f = fixture();
    std::vector<qint64> times;
    QElapsedTimer timer;
    for (int round = 0; round < 2000; ++round) {
        timer.start();
        benchmark::DoNotOptimize(f.keystroke());
        times.push_back(timer.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    const double median = double(times[times.size() / 2]) / 1e6;
    const double p99 = double(times[times.size() * 99 / 100]) / 1e6;
    const double worst = double(times.back()) / 1e6;
    std::printf("keystroke on line %d of %lld: median %.3f ms, 99th percentile %.3f ms, worst %.3f ms\n",
                f.line, qlonglong(f.lines.size()), median, p99, worst);
    std::printf("BENCH|markdown keystroke (10 MB file, line 150,000, 60 lines re-asked)|%.3f ms (99th "
                "percentile)|-|-|at most 1 ms|%s\n",
                p99, p99 <= 1.0 ? "yes" : "no");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write-corpus") == 0) {
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (!out.open(QIODevice::WriteOnly))
            return 2;
        out.write(buildCorpus(QString::fromLocal8Bit(argv[3])));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--full-pass") == 0)
        return fullPass(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    keystrokeGoal();
    return 0;
}
