// Shows a file in the project's text editor control with the formatted markdown view and
// the syntax highlighter, for looking at them by eye and for the reference screenshots
// in docs/screenshots. Not part of the program.
//
//   qb_editor_harness FILE --editor [--formatted] [--read-only] [--dark]
//                     [--syntax-folder DIR] [--user-syntax-folder DIR]
//                     [--size WIDTHxHEIGHT] [--caret-line N] [--screenshot FILE.png]

#include "app/views/editor/TextArea.h"
#include "app/views/editor/TextDocument.h"
#include "app/views/editor/TextEditor.h"
#include "app/views/markdown/MarkdownCodeColors.h"
#include "app/views/markdown/MarkdownView.h"
#include "app/views/syntax/SyntaxHighlighter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Starts from a default palette and overrides the listed roles; roles not set here keep whatever
// the default palette gives them.
QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x20, 0x20, 0x20);
    const QColor text(0xF0, 0xF0, 0xF0);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x1B, 0x1B, 0x1B));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x2D, 0x2D, 0x2D));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x4C, 0xC2, 0xFF));
    // The dark highlight is a light blue, so selected text is drawn black on it rather than in the
    // near-white used for other text.
    palette.setColor(QPalette::HighlightedText, Qt::black);
    return palette;
}

// Takes its base from the current application style, so the style has to be set before this is
// called. Only the three roles below differ from that style's standard palette.
QPalette lightPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xD7));
    return palette;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("File to show"));
    const QCommandLineOption editorOption(QStringLiteral("editor"));
    const QCommandLineOption formatted(QStringLiteral("formatted"));
    const QCommandLineOption readOnly(QStringLiteral("read-only"));
    const QCommandLineOption dark(QStringLiteral("dark"));
    const QCommandLineOption syntaxFolder(QStringLiteral("syntax-folder"), {}, QStringLiteral("dir"));
    const QCommandLineOption userSyntaxFolder(QStringLiteral("user-syntax-folder"), {},
                                              QStringLiteral("dir"));
    const QCommandLineOption size(QStringLiteral("size"), {}, QStringLiteral("WIDTHxHEIGHT"),
                                  QStringLiteral("720x640"));
    const QCommandLineOption caretLine(QStringLiteral("caret-line"), {}, QStringLiteral("n"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), {}, QStringLiteral("file"));
    parser.addOptions({editorOption, formatted, readOnly, dark, syntaxFolder, userSyntaxFolder, size,
                       caretLine, screenshot});
    parser.process(app);
    // showHelp ends the process with exit code 2, so the code below can rely on a first positional
    // argument. The --editor switch is mandatory even though its value selects nothing later on.
    if (parser.positionalArguments().isEmpty() || !parser.isSet(editorOption))
        parser.showHelp(2);
    QApplication::setPalette(parser.isSet(dark) ? darkPalette() : lightPalette());

    const QString path = parser.positionalArguments().first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    // Reads the whole file into memory and decodes it as UTF-8; bytes that are not valid UTF-8
    // turn into replacement characters.
    const QString text = QString::fromUtf8(file.readAll());

    // Declared before the markdown view and the highlighter, which receive its address: locals are
    // destroyed in reverse order, so both are gone before the editor is.
    qb::TextEditor editor;
    const QStringList dimensions = parser.value(size).split(QLatin1Char('x'));
    // The default "720x640" splits into "720" and "640". A missing or non-numeric part converts to
    // 0.
    editor.resize(dimensions.value(0).toInt(), dimensions.value(1).toInt());
    editor.setText(text);
    editor.setReadOnly(parser.isSet(readOnly));
    editor.setWindowTitle(QFileInfo(path).fileName());

    // The user folder is seeded from the shipped one; without a given folder a private one.
    QTemporaryDir privateFolder;
    const QString shipped =
        parser.isSet(syntaxFolder) ? parser.value(syntaxFolder) : qb::SyntaxHighlighter::defaultDirectory();
    // The private folder is deleted when main returns, after the highlighter and the markdown
    // view, which are declared later, have been destroyed.
    const QString user =
        parser.isSet(userSyntaxFolder) ? parser.value(userSyntaxFolder) : privateFolder.path();

    qb::MarkdownView markdown(&editor);
    markdown.setImageDirectory(QFileInfo(path).absolutePath());
    markdown.codeColors().setDirectories(shipped, user);
    qb::SyntaxHighlighter highlighter(&editor);
    // Nothing in main waits for this load, so the window can be shown before it finishes. The
    // result is held until main returns.
    auto loading = highlighter.loadAsync(QFileInfo(path).fileName(), shipped, user);
    markdown.setEnabled(parser.isSet(formatted));
    if (parser.isSet(caretLine)) {
        const int line = parser.value(caretLine).toInt();
        // Line numbers start at 1. In a 10-line file 1 to 10 move the caret; 0, 11 or a value that
        // is not a number, which converts to 0, leave it alone.
        if (line >= 1 && line <= editor.document()->lineCount())
            editor.textArea()->setCaretOffset(editor.document()->lineByNumber(line).offset);
    }
    editor.show();
    editor.setFocus();

    const QString target = parser.value(screenshot);
    // Without --screenshot the window simply stays open for use by hand.
    if (!target.isEmpty()) {
        // Code colours and pictures arrive from worker threads; give them a moment.
        QTimer::singleShot(2000, &editor, [&] {
            // The locals captured by reference are still alive here, because main is inside exec()
            // while the timer runs. The image is written as PNG whatever the file name's
            // extension.
            const bool saved = editor.grab().save(target, "PNG");
            QApplication::exit(saved ? 0 : 1);
        });
    }
    // Returns the code given to exit() above: 0 for a saved screenshot, 1 for a failed save.
    return QApplication::exec();
}
