// The program side of bench/app_edit_window.sh: the program's main window at 1280 x 800,
// offscreen, both panels on one folder, F4 pressed on the panel, and the edit window it
// opens driven with keys (through the path real keys take: the window's key handling,
// then the focused control).
//
//   edit_window_driver typing FOLDER SYNTAXFOLDER SOURCE MAXCHARS KEYS
//       SOURCE cut at a line end to at most MAXCHARS characters and under the
//       tokenizer's token limit, written to FOLDER/typing.c and opened with F4; once the
//       highlighter has coloured it, KEYS keystrokes 20 ms apart in the middle of the
//       text while highlighting passes run, wrap off and then on (View > Word wrap): the
//       key event and its repaint on the UI thread ("window_off_ms", "window_on_ms",
//       medians). Before that, the same keys in the bare text editor control with the
//       highlighter on the same text ("control_off_ms", "control_on_ms"), for what the
//       window adds.
//   edit_window_driver save FOLDER NAME insert|overwrite RUNS
//       per run: F4 on NAME (a binary file: the hex pane), one byte inserted (Insert,
//       then two hex digits) or three bytes overwritten, then Ctrl+S until the status
//       line reads "Saved file: NAME" ("SAVE <ms>"), then Escape until the window is gone.

#include "DrivenWindow.h"
#include "app/WindowController.h"
#include "app/viewmodels/EditViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/documents/HexDocumentView.h"
#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/preview/EditWindow.h"
#include "app/views/syntax/SyntaxHighlighter.h"
#include "core/configuration/SettingsStore.h"
#include "core/syntax/SyntaxDefinition.h"
#include "network/credentials/CredentialStores.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <vector>

using namespace qb;

namespace {

constexpr int Width = 1280;
constexpr int Height = 800;

double ms(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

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

// Runs the event loop until done holds; false after the time-out. The thread sleeps
// between events as the program's own loop does: processEvents with a time limit drops
// WaitForMoreEvents and would spin a core, which the measured work then lacks on a
// loaded machine. The timer wakes the wait every millisecond to check done.
bool until(const std::function<bool()>& done, int milliseconds = 60000) {
    QElapsedTimer waited;
    waited.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!done()) {
        if (waited.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void spinFor(int milliseconds) {
    until([] { return false; }, milliseconds);
}

EditWindow* shownEditor() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* editor = qobject_cast<EditWindow*>(window); editor && editor->isVisible())
            return editor;
    return nullptr;
}

// F4 on name; the edit window once it is shown.
EditWindow* openEditor(MainWindow* window, const QString& name) {
    MainWindowViewModel* vm = window->viewModel();
    FilePanelViewModel* panel = vm->leftPanel();
    if (!until([panel] { return !panel->isLoading(); }) || !bench::putCursor(window, name)) {
        std::fprintf(stderr, "no %s in the panel\n", qPrintable(name));
        return nullptr;
    }
    QWidget* list = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(list, Qt::Key_F4);
    if (!until([] { return shownEditor() != nullptr; })) {
        std::fprintf(stderr, "F4 opened no editor\n");
        return nullptr;
    }
    return shownEditor();
}

bool closeEditor() {
    EditWindow* editor = shownEditor();
    if (!editor)
        return true;
    QTest::keyClick(editor->focusWidget() ? editor->focusWidget() : editor, Qt::Key_Escape);
    return until([] { return shownEditor() == nullptr; }, 10000);
}

// One keystroke and the repaint it causes, as a frame of the UI thread.
double typeOne(TextArea& area, int i) {
    const QString text(QChar(u'a' + i % 26));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, text);
    QElapsedTimer timer;
    timer.start();
    QApplication::sendEvent(&area, &press);
    QApplication::sendEvent(&area, &release);
    area.viewport()->repaint();
    return ms(timer);
}

void caretToMiddle(TextEditor& editor) {
    TextDocument& document = *editor.document();
    editor.textArea()->setCaretOffset(document.lineByNumber(std::max(1, document.lineCount() / 2)).offset);
    editor.textArea()->scrollToCaret();
}

bool coloured(SyntaxHighlighter& highlighter) {
    return highlighter.colorizer().hasTokens() && !highlighter.isRunning();
}

// Keystrokes 20 ms apart, so that highlighting passes run between them.
std::vector<double> typeKeys(TextEditor& editor, SyntaxHighlighter& highlighter, int keys) {
    TextArea& area = *editor.textArea();
    area.setFocus();
    caretToMiddle(editor);
    area.viewport()->repaint();
    std::vector<double> typed;
    for (int i = 0; i < keys; ++i) {
        typed.push_back(typeOne(area, i));
        spinFor(20);
    }
    until([&] { return !highlighter.isRunning(); }, 30000);
    return typed;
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

// The C text for the typing mode, written to folder/typing.c; empty on failure.
QString prepareTyping(const QString& folder, const QString& syntax, const QString& source, qsizetype maxChars) {
    const auto definition =
        SyntaxDefinition::parse(QString::fromUtf8(readAll(syntax + QStringLiteral("/c-cpp.json"))));
    qsizetype tokens = 0;
    const QString text = underTokenLimit(*definition, QString::fromUtf8(readAll(source)), maxChars, &tokens);
    if (text.isEmpty()) {
        std::fprintf(stderr, "no C text under the token limit\n");
        return {};
    }
    QFile file(folder + QStringLiteral("/typing.c"));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return {};
    std::printf("bytes %lld\ntokens %lld\n", (long long)text.toUtf8().size(), (long long)tokens);
    return text;
}

int typing(MainWindow* window, const QString& text, const QString& syntax, int keys) {
    // The bare control first, while no edit window (and its key handling) exists.
    QTemporaryDir user;
    for (const bool wrap : {false, true}) {
        TextEditor control;
        control.resize(Width, Height);
        control.setWordWrap(wrap);
        control.setText(text);
        SyntaxHighlighter highlighter(&control);
        auto loading = highlighter.loadAsync(QStringLiteral("typing.c"), syntax, user.path());
        control.show();
        if (!until([&] { return coloured(highlighter); }) || highlighter.limited()) {
            std::fprintf(stderr, "the bare control did not colour the text\n");
            return 1;
        }
        const std::vector<double> typed = typeKeys(control, highlighter, keys);
        std::printf("control_%s_ms %.3f\n", wrap ? "on" : "off", median(typed));
        highlighter.dispose();
    }

    EditWindow* editor = openEditor(window, QStringLiteral("typing.c"));
    if (!editor)
        return 1;
    editor->resize(Width, Height);
    EditViewModel* model = editor->viewModel();
    if (!model->isTextVisible() || !until([editor] { return coloured(*editor->highlighter()); }) ||
        editor->highlighter()->limited()) {
        std::fprintf(stderr, "the editor did not colour the text (text mode: %d)\n", int(model->isTextVisible()));
        return 1;
    }
    for (const bool wrap : {false, true}) {
        model->setWordWrap(wrap);
        spinFor(100);
        const std::vector<double> typed = typeKeys(*editor->textEditor(), *editor->highlighter(), keys);
        std::printf("window_%s_ms %.3f\n", wrap ? "on" : "off", median(typed));
    }
    if (!model->isModified() || model->text().size() != text.size() + 2 * keys) {
        std::fprintf(stderr, "the typed keys did not reach the model\n");
        return 1;
    }
    return 0;
}

int save(MainWindow* window, const QString& name, bool insert, int runs) {
    MainWindowViewModel* vm = window->viewModel();
    const QString saved = QStringLiteral("Saved file: ") + name;
    for (int run = 0; run < runs; ++run) {
        vm->clearStatus();
        EditWindow* editor = openEditor(window, name);
        if (!editor)
            return 1;
        EditViewModel* model = editor->viewModel();
        HexDocumentView* hex = editor->hexDocumentView();
        if (!until([model, hex] { return model->isHexVisible() && hex->isVisible(); })) {
            std::fprintf(stderr, "the hex pane was not shown\n");
            return 1;
        }
        // A page into the file.
        QTest::keyClick(hex, Qt::Key_PageDown);
        if (insert) {
            QTest::keyClick(hex, Qt::Key_Insert);
            QTest::keyClicks(hex, QStringLiteral("41"));
        } else {
            QTest::keyClicks(hex, QStringLiteral("414243"));
        }
        if (!model->isModified()) {
            std::fprintf(stderr, "the keys changed nothing\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(hex, Qt::Key_S, Qt::ControlModifier);
        if (!until([vm, &saved] { return vm->statusText() == saved; }, 600000)) {
            std::fprintf(stderr, "no '%s' on the status line\n", qPrintable(saved));
            return 1;
        }
        std::printf("SAVE %.3f\n", ms(timer));
        std::fflush(stdout);
        if (!closeEditor()) {
            std::fprintf(stderr, "the editor did not close\n");
            return 1;
        }
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: edit_window_driver typing FOLDER SYNTAXFOLDER SOURCE MAXCHARS KEYS |\n"
                         "       save FOLDER NAME insert|overwrite RUNS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    if (!((mode == QLatin1String("typing") && args.size() == 7) ||
          (mode == QLatin1String("save") && args.size() == 6)))
        return usage();
    const QString folder = QDir(args[2]).absolutePath();
    QApplication::setQuitOnLastWindowClosed(false);

    QTemporaryDir config;
    if (!bench::writeStartSettings(config, folder))
        return 1;
    // The window's highlighter looks for definitions beside the program and in the
    // configuration folder: the shipped ones go to the latter.
    if (mode == QLatin1String("typing")) {
        QDir().mkpath(config.filePath(QStringLiteral("syntax")));
        QFile::copy(args[3] + QStringLiteral("/c-cpp.json"), config.filePath(QStringLiteral("syntax/c-cpp.json")));
    }
    QString text;
    if (mode == QLatin1String("typing")) {
        text = prepareTyping(folder, args[3], args[4], args[5].toLongLong());
        if (text.isEmpty())
            return 1;
    }
    SettingsStore store(config.path());
    WindowController controller(&store, CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    window->resize(Width, Height);
    window->show();
    MainWindowViewModel* vm = window->viewModel();
    if (!until([vm] { return !vm->leftPanel()->isLoading() && vm->leftPanel()->rows().size() > 1; })) {
        std::fprintf(stderr, "the panel did not list %s\n", qPrintable(folder));
        return 1;
    }
    int code = 0;
    if (mode == QLatin1String("typing"))
        code = typing(window, text, args[3], std::max(2, args[6].toInt()));
    else
        code = save(window, args[3], args[4] == QLatin1String("insert"), std::max(1, args[5].toInt()));
    std::fflush(stdout);
    // Whatever is open (an unsaved editor included) goes with the process.
    std::_Exit(code);
}
