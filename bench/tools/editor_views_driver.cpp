// The program side of bench/app_editor_views.sh: the text editor control at 1280 x 800,
// offscreen, with the formatted markdown view or the syntax highlighter on it. Each mode
// prints its figures as "name value" lines for the script, which runs cmark beside it.
//
//   editor_views_driver firstpaint FILE ROUNDS SYNTAXFOLDER
//       read FILE, decode it, set it into a new editor with formatted markdown on, show
//       it and paint the first screen; prints "ms" (best round) and "median_ms"
//   editor_views_driver typing FILE KEYS SYNTAXFOLDER
//       formatted markdown, caret in the middle of FILE: KEYS characters typed, then KEYS
//       caret moves between lines (ten down, ten up, and so on), each with its repaint; prints
//       "typing_ms" and "caret_ms" (medians)
//   editor_views_driver highlight SYNTAXFOLDER SOURCE MAXCHARS ROUNDS KEYS
//       SOURCE cut at a line end to at most MAXCHARS characters and under the
//       tokenizer's token limit, with the highlighter on it; ROUNDS times one keystroke in the middle and the
//       wait until its pass has handed over the tokens and the colours are painted ("latency_ms", median, and
//       "latency_max_ms"); then KEYS keystrokes 20 ms apart while passes run, wrap off and on
//       ("typing_off_ms", "typing_on_ms", medians of the key event and its repaint on the UI thread)
//
// A frame is the key event and the synchronous repaint it causes.

#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/markdown/MarkdownCodeColors.h"
#include "app/views/markdown/MarkdownView.h"
#include "app/views/syntax/SyntaxHighlighter.h"
#include "core/syntax/SyntaxDefinition.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace qb;

namespace {

constexpr int Width = 1280;
constexpr int Height = 800;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

double elapsedMs(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

double frame(TextArea& area, QKeyEvent& press) {
    QElapsedTimer timer;
    timer.start();
    QApplication::sendEvent(&area, &press);
    QKeyEvent release(QEvent::KeyRelease, press.key(), press.modifiers(), press.text());
    QApplication::sendEvent(&area, &release);
    area.viewport()->repaint();
    return elapsedMs(timer);
}

double typeOne(TextArea& area, int i) {
    const QString text(QChar(u'a' + i % 26));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text);
    return frame(area, press);
}

// Runs the event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void spinFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, ms);
}

// The caret on the middle line, scrolled into view.
void caretToMiddle(TextEditor& editor) {
    TextDocument& document = *editor.document();
    editor.textArea()->setCaretOffset(document.lineByNumber(std::max(1, document.lineCount() / 2)).offset);
    editor.textArea()->scrollToCaret();
}

int firstPaint(const QString& path, int rounds, const QString& shipped) {
    QTemporaryDir user;
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QString text = QString::fromUtf8(readAll(path));
        TextEditor editor;
        editor.resize(Width, Height);
        MarkdownView markdown(&editor);
        markdown.setImageDirectory(QFileInfo(path).absolutePath());
        markdown.codeColors().setDirectories(shipped, user.path());
        editor.setText(text);
        markdown.setEnabled(true);
        editor.show();
        editor.textArea()->viewport()->repaint();
        times.push_back(elapsedMs(timer));
        markdown.dispose();
        // Code colours and pictures of this round finish before the next one starts.
        spinFor(200);
    }
    std::printf("ms %.3f\nmedian_ms %.3f\n", *std::min_element(times.begin(), times.end()), median(times));
    return 0;
}

int typing(const QString& path, int keys, const QString& shipped) {
    QTemporaryDir user;
    TextEditor editor;
    editor.resize(Width, Height);
    MarkdownView markdown(&editor);
    markdown.setImageDirectory(QFileInfo(path).absolutePath());
    markdown.codeColors().setDirectories(shipped, user.path());
    editor.setText(QString::fromUtf8(readAll(path)));
    markdown.setEnabled(true);
    editor.show();
    TextArea& area = *editor.textArea();
    area.setFocus();
    caretToMiddle(editor);
    area.viewport()->repaint();
    QCoreApplication::processEvents();

    std::vector<double> typed;
    for (int i = 0; i < keys; ++i) {
        typed.push_back(typeOne(area, i));
        QCoreApplication::processEvents();
    }
    std::vector<double> moved;
    for (int i = 0; i < keys; ++i) {
        QKeyEvent press(QEvent::KeyPress, i / 10 % 2 == 0 ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        moved.push_back(frame(area, press));
        QCoreApplication::processEvents();
    }
    std::printf("chars %lld\nlines %d\ntyping_ms %.3f\ncaret_ms %.3f\n",
                (long long)editor.document()->textLength(), editor.document()->lineCount(), median(typed),
                median(moved));
    markdown.dispose();
    return 0;
}

// The longest run of whole lines of the text, at most maxChars long, that tokenizes
// within the token limit with room for the keystrokes typed into it.
QString underTokenLimit(const SyntaxDefinition& definition, const QString& text, qsizetype maxChars,
                        qsizetype* tokens) {
    const qsizetype budget = SyntaxDefinition::maxTokens - 1000;
    QList<qsizetype> ends;
    for (qsizetype at = text.indexOf(u'\n'); at >= 0 && at < maxChars; at = text.indexOf(u'\n', at + 1))
        ends.append(at + 1);
    qsizetype low = 0, high = ends.size();
    *tokens = 0;
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        qsizetype count = -1;
        try {
            count = definition.tokenize(text.left(ends[middle - 1]), {}).size();
        } catch (const std::exception&) {
        }
        if (count >= 0 && count <= budget) {
            low = middle;
            *tokens = count;
        } else {
            high = middle - 1;
        }
    }
    return low == 0 ? QString() : text.left(ends[low - 1]);
}

int highlight(const QString& folder, const QString& path, qsizetype maxChars, int rounds, int keys) {
    const auto definition =
        SyntaxDefinition::parse(QString::fromUtf8(readAll(folder + QStringLiteral("/c-cpp.json"))));
    qsizetype tokens = 0;
    const QString text = underTokenLimit(*definition, QString::fromUtf8(readAll(path)), maxChars, &tokens);
    if (text.isEmpty()) {
        std::fprintf(stderr, "no C text under the token limit\n");
        return 1;
    }
    std::printf("chars %lld\nbytes %lld\ntokens %lld\n", (long long)text.size(),
                (long long)text.toUtf8().size(), (long long)tokens);
    QTemporaryDir user;
    for (const bool wrap : {false, true}) {
        TextEditor editor;
        editor.resize(Width, Height);
        editor.setWordWrap(wrap);
        editor.setText(text);
        SyntaxHighlighter highlighter(&editor);
        int passes = 0;
        QObject::connect(&highlighter, &SyntaxHighlighter::statusChanged, [&passes] { ++passes; });
        auto loading = highlighter.loadAsync(QStringLiteral("bench.c"), folder, user.path());
        editor.show();
        TextArea& area = *editor.textArea();
        area.setFocus();
        caretToMiddle(editor);
        area.viewport()->repaint();
        if (!spinUntil([&] { return highlighter.colorizer().hasTokens() && !highlighter.isRunning(); },
                       30000) ||
            highlighter.limited()) {
            std::fprintf(stderr, "the first pass did not colour the text (limited: %d)\n",
                         int(highlighter.limited()));
            return 1;
        }
        if (!wrap) {
            std::vector<double> latencies;
            for (int round = 0; round < rounds; ++round) {
                const int before = passes;
                QElapsedTimer timer;
                timer.start();
                typeOne(area, round);
                if (!spinUntil([&] { return passes > before && !highlighter.isRunning(); }, 30000)) {
                    std::fprintf(stderr, "no pass after a keystroke\n");
                    return 1;
                }
                area.viewport()->repaint();
                latencies.push_back(elapsedMs(timer));
            }
            std::printf("latency_ms %.3f\nlatency_max_ms %.3f\n", median(latencies),
                        *std::max_element(latencies.begin(), latencies.end()));
        }
        std::vector<double> typed;
        const int before = passes;
        for (int i = 0; i < keys; ++i) {
            typed.push_back(typeOne(area, i));
            spinFor(20);
        }
        spinUntil([&] { return !highlighter.isRunning(); }, 30000);
        std::printf("%s %.3f\npasses_while_typing_%s %d\n", wrap ? "typing_on_ms" : "typing_off_ms",
                    median(typed), wrap ? "on" : "off", passes - before);
        highlighter.dispose();
    }
    return 0;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: editor_views_driver firstpaint FILE ROUNDS SYNTAXFOLDER |\n"
        "       typing FILE KEYS SYNTAXFOLDER | highlight SYNTAXFOLDER SOURCE MAXCHARS ROUNDS KEYS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 5)
        return usage();
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode == QLatin1String("firstpaint") && argc == 5)
        return firstPaint(QString::fromLocal8Bit(argv[2]), std::max(1, std::atoi(argv[3])),
                          QString::fromLocal8Bit(argv[4]));
    if (mode == QLatin1String("typing") && argc == 5)
        return typing(QString::fromLocal8Bit(argv[2]), std::max(2, std::atoi(argv[3])),
                      QString::fromLocal8Bit(argv[4]));
    if (mode == QLatin1String("highlight") && argc == 7)
        return highlight(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                         std::atoll(argv[4]), std::max(1, std::atoi(argv[5])),
                         std::max(1, std::atoi(argv[6])));
    return usage();
}
