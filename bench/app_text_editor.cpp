// Typing into the editor control: one key event plus the repaint it causes, in the
// middle of a 4 MiB file of 50,000 lines (word wrap off and on) and in the middle of
// a single 3 MiB line, and loading the 4 MiB file (read, decode, set, first paint).
// Each run prints the median per keystroke and the load time against the goals:
// at most 5 ms per keystroke, under 100 ms for the load. No other program serves as
// a peer here.
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/editor/TextView.h"

#include "BenchLine.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace qb;

namespace {

// Keyed by figure name, filled by the benchmark functions and read by main after the run. A
// repeated run under the same name overwrites the earlier median.
std::map<std::string, double>& medians() {
    static std::map<std::string, double> values;
    return values;
}

// 50,000 lines of code-like text, 4 MiB in all.
QString manyLines() {
    // Built on the first call and kept, so later callers get the same text without generating it
    // again.
    static const QString text = [] {
        const QStringList words{QStringLiteral("return"), QStringLiteral("value"), QStringLiteral("index"),
                                QStringLiteral("if"),     QStringLiteral("(count"), QStringLiteral("+="),
                                QStringLiteral("buffer"), QStringLiteral(");"),    QStringLiteral("// note")};
        const qsizetype target = 4 * 1024 * 1024;
        const int lines = 50000;
        QString result;
        result.reserve(target + 200);
        quint32 seed = 7;
        for (int line = 0; line < lines; ++line) {
            const qsizetype lineTarget = (target - result.size()) / (lines - line) - 1;
            QString row = QString(4 * (line % 3), u' ');
            while (row.size() < lineTarget) {
                seed = seed * 1103515245u + 12345u;
                // The shift leaves at most 16 bits, so the int can't be negative and the index
                // stays in range. From seed 7 the first step gives 3429651764, shifted 52332, and
                // 52332 % 9 = 6 picks "buffer".
                row += words[int(seed >> 16) % words.size()] + u' ';
            }
            row.truncate(lineTarget);
            result += row + u'\n';
        }
        return result;
    }();
    return text;
}

// One line of 3 MiB of words.
QString oneLongLine() {
    QString text;
    text.reserve(3 * 1024 * 1024 + 32);
    while (text.size() < 3 * 1024 * 1024)
        text += QStringLiteral("lorem ipsum dolor sit amet ");
    // The 27-character phrase overshoots by at most 26, which fits the 32 spare characters
    // reserved above.
    text.truncate(3 * 1024 * 1024);
    return text;
}

void typeAndRepaint(TextArea& area, QChar c) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&area, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&area, &release);
    // repaint() paints before it returns; update() would only queue the paint, and it would fall
    // outside the caller's timer.
    area.viewport()->repaint();
}

void typing(benchmark::State& state, const QString& text, bool wrap, const std::string& name) {
    TextEditor editor;
    editor.resize(1000, 700);
    editor.setWordWrap(wrap);
    editor.setText(text);
    editor.show();
    editor.textArea()->setFocus();
    editor.textArea()->setCaretOffset(text.size() / 2 + 3);
    // Paints once before the loop, so the first paint isn't charged to the first keystroke.
    editor.textArea()->viewport()->repaint();
    std::vector<double> times;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Cycles through the alphabet: i = 25 types z, i = 26 types a again.
        typeAndRepaint(*editor.textArea(), QChar(u'a' + i++ % 26));
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    // Puts only the middle sample in its sorted place: of 200 it takes index 100, the 101st
    // smallest, without averaging. It needs at least one sample, which the fixed iteration counts
    // provide.
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    medians()[name] = times[times.size() / 2];
    state.counters["median_ms"] = times[times.size() / 2];
}

void TypingManyLinesWrapOff(benchmark::State& state) {
    typing(state, manyLines(), false, "typing, 4 MiB / 50,000 lines, wrap off");
}

void TypingManyLinesWrapOn(benchmark::State& state) {
    typing(state, manyLines(), true, "typing, 4 MiB / 50,000 lines, wrap on");
}

void TypingLongLineWrapOff(benchmark::State& state) {
    typing(state, oneLongLine(), false, "typing, one 3 MiB line, wrap off");
}

void TypingLongLineWrapOn(benchmark::State& state) {
    typing(state, oneLongLine(), true, "typing, one 3 MiB line, wrap on");
}

void LoadFourMegabytes(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    {
        // The inner block closes the file, so its buffered data is written out before the first
        // timed read.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(manyLines().toUtf8());
    }
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        // The time includes building the editor but not destroying it, which happens after the
        // sample is stored.
        timer.start();
        TextEditor editor;
        editor.resize(1000, 700);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        editor.setText(QString::fromUtf8(file.readAll()));
        editor.show();
        editor.textArea()->viewport()->repaint();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    medians()["load, 4 MiB / 50,000 lines"] = times[times.size() / 2];
    state.counters["median_ms"] = times[times.size() / 2];
}

} // namespace

// A fixed count stops the library from choosing its own, so the number of samples behind each
// median is known.
BENCHMARK(TypingManyLinesWrapOff)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(TypingManyLinesWrapOn)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(TypingLongLineWrapOff)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(TypingLongLineWrapOn)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(LoadFourMegabytes)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-45s %10s %10s\n", "figure (median)", "ours", "goal");
    for (const auto& [name, value] : medians()) {
        // The name's prefix selects the goal: a load of exactly 100 ms misses, a keystroke of
        // exactly 5 ms passes. A miss doesn't change the exit code.
        const bool load = name.rfind("load", 0) == 0;
        std::printf("%-45s %7.2f ms %s %4.0f ms\n", name.c_str(), value, load ? "   <" : "  <=", load ? 100.0 : 5.0);
        const double goal = load ? 100.0 : 5.0;
        qb::bench::printLine("text editor: " + name, qb::bench::milliseconds(value), "-", "-",
                             (load ? "< " : "<= ") + qb::bench::number(goal, 0) + " ms",
                             load ? value < goal : value <= goal);
    }
    return 0;
}
