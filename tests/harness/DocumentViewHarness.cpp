// Shows a file in the drawn document views inside a scroll host, for the window checks
// under Xvfb and the reference screenshots in docs/screenshots. Not part of the program.
//
//   qb_document_view_harness FILE [--hex | --text [--wrap] [--find WORD]] [--read-only] [--dark]
//                            [--size WIDTHxHEIGHT] [--screenshot FILE.png] [--trace] [--slow-disk MS]
//
// --text shows the file as UTF-8 text in the text document view over a document pane,
// with the find bar above it (Ctrl+F opens it, Escape closes it) and the line count
// counted in the background; --find opens the bar with that query. In --text --trace the
// frame line has one "number|text" item per row, and "SCROLLS n" follows every frame
// with the number of scrollToOffset calls thumb drags made, "COUNT text" every change of
// the find bar's counter and "SELECTED start end" every change of the selection.
//
// --slow-disk makes every read of the file wait MS milliseconds first, as a slow disk or
// a network volume would, so the screenshot shows rows whose pages have not arrived.
// Ctrl+Q closes the window.
// --trace prints, after every repaint, one line "FRAME <ms> <row> | <row> ..." with the
// rows the view drew, and "VBAR x y w h" with the vertical bar's screen rectangle, so a
// script driving the window with xdotool can tell what is shown. Errors the model raises
// are shown under the view and printed as "ERROR <text>".

#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/HexEditorModel.h"
#include "app/viewmodels/TextSearchViewModel.h"
#include "app/views/documents/DocumentScrollHost.h"
#include "app/views/documents/HexDocumentView.h"
#include "app/views/documents/TextDocumentView.h"
#include "app/views/documents/TextSearchBar.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/FileDocumentSession.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x20, 0x20, 0x20);
    const QColor text(0xF0, 0xF0, 0xF0);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x2D, 0x2D, 0x2D));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x4C, 0xC2, 0xFF));
    return palette;
}

QPalette lightPalette() {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xD4));
    return palette;
}

// Prints the rows of the frame just painted, once per batch of paints.
class FrameTracer : public QObject {
public:
    FrameTracer(QWidget* view, std::function<QStringList()> rows, std::function<QString()> after = {})
        : view_(view), rows_(std::move(rows)), after_(std::move(after)) {
        clock_.start();
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                std::printf("FRAME %lld %s\n", static_cast<long long>(clock_.elapsed()),
                            qPrintable(rows_().join(QStringLiteral(" | "))));
                if (after_)
                    std::printf("%s\n", qPrintable(after_()));
                std::fflush(stdout);
            });
        }
        return false;
    }

private:
    QWidget* view_;
    std::function<QStringList()> rows_;
    std::function<QString()> after_;
    QElapsedTimer clock_;
    bool pending_ = false;
};

// Reads of a file that each wait a while first.
class SlowByteSource : public qb::IByteSource {
public:
    SlowByteSource(std::shared_ptr<qb::IByteSource> inner, int delayMs)
        : inner_(std::move(inner)), delay_(delayMs) {}
    qint64 length() const override { return inner_->length(); }
    qint32 read(qint64 offset, std::span<char> destination) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
        return inner_->read(offset, destination);
    }
    void dispose() override { inner_->dispose(); }

private:
    std::shared_ptr<qb::IByteSource> inner_;
    int delay_;
};

void printLine(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The text view over a document pane with the find bar, for --text.
int runText(const QString& path, bool readOnly, bool wrap, bool trace, const QString& find, const QSize& size,
            const QString& screenshot) {
    std::shared_ptr<qb::FileDocumentSession> session;
    try {
        session = qb::FileDocumentSession::openLocalFile(std::make_shared<qb::LocalFileSystem>(), path,
                                                         qb::TextCodec::forName(QStringLiteral("utf-8")));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), error.what());
        return 1;
    }
    auto pane = std::make_unique<qb::DocumentPaneViewModel>(session, readOnly, true, true);
    auto search = std::make_unique<qb::TextSearchViewModel>();

    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("qb_document_view_harness"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new qb::TextSearchBar;
    auto* view = new qb::TextDocumentView;
    auto* host = new qb::DocumentScrollHost(view);
    auto* status = new QLabel;
    layout->addWidget(bar);
    layout->addWidget(host, 1);
    layout->addWidget(status);
    bar->hide();
    bar->setViewModel(search.get());
    bar->attachDocument(pane.get());
    view->setModel(pane->textModel());
    view->setWordWrap(wrap);
    qb::DocumentPaneViewModel* paneModel = pane.get();
    view->setLineCountSource([paneModel] { return paneModel->lineCount(); });
    // The index reports from its own thread; the view repaints on the UI thread.
    QObject::connect(
        pane.get(), &qb::DocumentPaneViewModel::linesChanged, view, [view] { view->update(); },
        Qt::QueuedConnection);
    QObject::connect(pane.get(), &qb::DocumentPaneViewModel::errorRaised, status,
                     [status](QObject*, const QString& message) {
                         status->setText(message);
                         printLine(QStringLiteral("ERROR ") + message);
                     });
    QObject::connect(pane.get(), &qb::DocumentPaneViewModel::statusChanged, status,
                     [status, paneModel] { status->setText(paneModel->positionText()); });
    QObject::connect(bar, &qb::TextSearchBar::closeRequested, window.get(), [bar, view, &search] {
        search->setQuery(QString());
        bar->hide();
        view->setFocus();
    });
    auto* open = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), window.get());
    QObject::connect(open, &QShortcut::activated, window.get(), [bar] {
        bar->show();
        bar->focusSearchInput();
    });
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), bar);
    close->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(close, &QShortcut::activated, bar, &qb::TextSearchBar::closeRequested);
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), window.get());
    QObject::connect(quit, &QShortcut::activated, window.get(), &QWidget::close);

    std::unique_ptr<FrameTracer> tracer;
    if (trace) {
        tracer = std::make_unique<FrameTracer>(
            view, [view] { return view->drawnRows(); },
            [view] { return QStringLiteral("SCROLLS %1").arg(view->scrollToOffsetCount()); });
        QObject::connect(search.get(), &qb::TextSearchViewModel::countTextChanged, window.get(),
                         [&search] { printLine(QStringLiteral("COUNT ") + search->countText()); });
        QObject::connect(paneModel->textModel(), &qb::TextDocumentModel::changed, window.get(), [paneModel] {
            static QString last;
            const QString line = QStringLiteral("SELECTED %1 %2")
                                     .arg(paneModel->textModel()->selectionStart())
                                     .arg(paneModel->textModel()->selectionEnd());
            if (line != last)
                printLine(last = line);
        });
    }
    window->resize(size);
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    view->setFocus();
    (void)session->startLineIndex({});
    if (trace) {
        QTimer::singleShot(200, view, [host] {
            const QScrollBar* vertical = host->verticalBar();
            const QPoint origin = vertical->mapToGlobal(QPoint(0, 0));
            printLine(QStringLiteral("VBAR %1 %2 %3 %4")
                          .arg(origin.x())
                          .arg(origin.y())
                          .arg(vertical->width())
                          .arg(vertical->height()));
        });
    }
    if (!find.isEmpty()) {
        bar->show();
        search->setQuery(find);
    }
    if (!screenshot.isEmpty()) {
        // The view with a selection, the caret and the find bar's final count.
        QTimer::singleShot(400, view, [&, view, bar] {
            view->setFocus();
            if (qb::TextDocumentModel* text = paneModel->textModel()) {
                if (find.isEmpty())
                    text->select(text->textStart() + 2, 9);
            }
            QTimer::singleShot(1200, view, [&, bar] {
                bar->show();
                const QImage image = window->grab().toImage();
                QApplication::exit(image.save(screenshot, "PNG") ? 0 : 1);
            });
        });
    }
    const int code = QApplication::exec();
    // The view and the bar let go of the models before the pane and the session go.
    view->setModel(nullptr);
    search->setQuery(QString());
    window.reset();
    search.reset();
    pane->dispose();
    pane.reset();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("File to show"));
    const QCommandLineOption hex(QStringLiteral("hex"));
    const QCommandLineOption text(QStringLiteral("text"));
    const QCommandLineOption wrap(QStringLiteral("wrap"));
    const QCommandLineOption find(QStringLiteral("find"), {}, QStringLiteral("word"));
    const QCommandLineOption readOnly(QStringLiteral("read-only"));
    const QCommandLineOption dark(QStringLiteral("dark"));
    const QCommandLineOption trace(QStringLiteral("trace"));
    const QCommandLineOption size(QStringLiteral("size"), {}, QStringLiteral("WIDTHxHEIGHT"),
                                  QStringLiteral("760x420"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), {}, QStringLiteral("file"));
    const QCommandLineOption slowDisk(QStringLiteral("slow-disk"), {}, QStringLiteral("ms"));
    parser.addOptions({hex, text, wrap, find, readOnly, dark, trace, size, screenshot, slowDisk});
    parser.process(app);
    if (parser.positionalArguments().isEmpty())
        parser.showHelp(2);
    QApplication::setPalette(parser.isSet(dark) ? darkPalette() : lightPalette());
    qb::Loc::instance().setLanguage(QStringLiteral("en"));

    const QString path = parser.positionalArguments().first();
    if (parser.isSet(text)) {
        const QStringList dimensions = parser.value(size).split(QLatin1Char('x'));
        return runText(path, parser.isSet(readOnly), parser.isSet(wrap), parser.isSet(trace),
                       parser.value(find), QSize(dimensions.value(0).toInt(), dimensions.value(1).toInt()),
                       parser.value(screenshot));
    }
    std::unique_ptr<qb::FileDocumentSession> session;
    std::unique_ptr<qb::ByteDocument> slowDocument;
    try {
        if (parser.isSet(slowDisk))
            slowDocument = std::make_unique<qb::ByteDocument>(
                std::make_shared<SlowByteSource>(std::make_shared<qb::FileByteSource>(path),
                                                 parser.value(slowDisk).toInt()),
                qb::FileDocumentSession::CachePages);
        else
            session = qb::FileDocumentSession::openLocalFile(std::make_shared<qb::LocalFileSystem>(), path,
                                                             nullptr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), error.what());
        return 1;
    }
    qb::ByteDocument* document = session ? session->document() : slowDocument.get();
    auto model = std::make_unique<qb::HexEditorModel>(document, parser.isSet(readOnly), nullptr);

    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("qb_document_view_harness"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* view = new qb::HexDocumentView;
    auto* host = new qb::DocumentScrollHost(view);
    auto* status = new QLabel;
    layout->addWidget(host, 1);
    layout->addWidget(status);
    view->setModel(model.get());
    QObject::connect(model.get(), &qb::HexEditorModel::errorRaised, status,
                     [status](QObject*, const QString& message) {
                         status->setText(message);
                         std::printf("ERROR %s\n", qPrintable(message));
                         std::fflush(stdout);
                     });
    const QStringList dimensions = parser.value(size).split(QLatin1Char('x'));
    window->resize(dimensions.value(0).toInt(), dimensions.value(1).toInt());
    std::unique_ptr<FrameTracer> tracer;
    if (parser.isSet(trace))
        tracer = std::make_unique<FrameTracer>(view, [view] { return view->drawnRows(); });
    // Ctrl+Q closes the window the ordinary way, also while pages are still loading.
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), window.get());
    QObject::connect(quit, &QShortcut::activated, window.get(), &QWidget::close);
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    view->setFocus();

    if (parser.isSet(trace)) {
        QTimer::singleShot(200, view, [host] {
            const QScrollBar* bar = host->verticalBar();
            const QPoint origin = bar->mapToGlobal(QPoint(0, 0));
            std::printf("VBAR %d %d %d %d\n", origin.x(), origin.y(), bar->width(), bar->height());
            std::fflush(stdout);
        });
    }

    const QString target = parser.value(screenshot);
    if (!target.isEmpty()) {
        // A warm frame with a selection in both panes, an edited byte and the caret, over a
        // cold one far into the file, grabbed before its pages can arrive (placeholders).
        QTimer::singleShot(300, view, [&, view] {
            view->setFocus();
            const qint64 far = (model->length() / 2) & ~qint64(0xF);
            model->select(far + 0x24, 11);
            const QImage cold = view->grab().toImage();
            model->place(0x33, false);
            if (!model->isReadOnly()) {
                model->typeHexDigit(QLatin1Char('A'));
                model->typeHexDigit(QLatin1Char('5'));
            }
            model->select(0x44, 11);
            model->setTopRow(0);
            QTimer::singleShot(1500, view, [&, view, cold] {
                const QImage warm = view->grab().toImage();
                QImage both(warm.width(), warm.height() + cold.height(), QImage::Format_RGB32);
                QPainter painter(&both);
                painter.drawImage(0, 0, warm);
                painter.drawImage(0, warm.height(), cold);
                painter.end();
                QApplication::exit(both.save(target, "PNG") ? 0 : 1);
            });
        });
    }

    const int code = QApplication::exec();
    // The view lets go of the model before the model and the document go.
    view->setModel(nullptr);
    window.reset();
    model.reset();
    if (session)
        session->dispose();
    else
        slowDocument->dispose();
    return code;
}
