// The program side of bench/app_preview.sh: the program's main window at 1280 x 800,
// offscreen, both panels on one folder, and F3 pressed on the panel (through the key
// path a real key takes: shortcut handling, then the focused list).
//
//   preview_driver text FOLDER NAME LAST RUNS
//       per run: F3 on NAME until the preview has painted its first page of text
//       ("OPEN <ms>"), then Ctrl+End until it has painted a page that holds LAST
//       ("END <ms>"), then Escape until the window is gone. At the end "RSS <MiB>": the
//       process's maximum resident size.
//   preview_driver picture FOLDER NAME RUNS
//       per run: F3 on NAME until the preview has drawn the picture fitted to its area
//       ("PICTURE <ms> <width>x<height>"), then Escape.
//
// Each run is a fresh preview; the file's pages stay in the system's page cache between
// runs, as they do when a user opens the same file again.

#include "DrivenWindow.h"
#include "app/WindowController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/documents/TextDocumentView.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/preview/PreviewWindow.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <sys/resource.h>

using namespace qb;
using bench::until;

namespace {

PreviewWindow* shownPreview() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* preview = qobject_cast<PreviewWindow*>(window); preview && preview->isVisible())
            return preview;
    return nullptr;
}

bool rowsHold(const QStringList& rows, const QString& text) {
    for (const QString& row : rows)
        if (row.contains(text))
            return true;
    return false;
}

bool closePreview() {
    PreviewWindow* preview = shownPreview();
    if (!preview)
        return true;
    // Offscreen, the preview need not be the active window: the key goes to its own focus.
    QTest::keyClick(preview->focusWidget() ? preview->focusWidget() : preview, Qt::Key_Escape);
    return until([] { return shownPreview() == nullptr; }, 10000);
}

double ms(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    if ((mode != QLatin1String("text") || args.size() != 6) &&
        (mode != QLatin1String("picture") || args.size() != 5)) {
        std::fprintf(stderr, "usage: preview_driver text FOLDER NAME LAST RUNS | picture FOLDER NAME RUNS\n");
        return 2;
    }
    const QString folder = QDir(args[2]).absolutePath();
    const QString name = args[3];
    const int runs = args.last().toInt();
    QApplication::setQuitOnLastWindowClosed(false);

    QTemporaryDir config;
    if (!bench::writeStartSettings(config, folder))
        return 1;
    SettingsStore store(config.path());
    WindowController controller(&store, CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    window->resize(1280, 800);
    window->show();
    MainWindowViewModel* vm = window->viewModel();
    if (!until([vm] { return !vm->leftPanel()->isLoading() && vm->leftPanel()->rows().size() > 1; })) {
        std::fprintf(stderr, "the panel did not list %s\n", qPrintable(folder));
        return 1;
    }

    for (int run = 0; run < runs; ++run) {
        if (!bench::putCursor(window, name)) {
            std::fprintf(stderr, "no %s in the panel\n", qPrintable(name));
            return 1;
        }
        QWidget* list = QApplication::focusWidget() ? QApplication::focusWidget() : window.data();
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(list, Qt::Key_F3);
        if (mode == QLatin1String("text")) {
            const QString last = args[4];
            const bool painted = until([] {
                PreviewWindow* preview = shownPreview();
                return preview && preview->textDocumentView()->isVisible() &&
                       !preview->textDocumentView()->drawnRows().isEmpty() &&
                       preview->textDocumentView()->drawnRows().first().size() > 2;
            });
            const double open = ms(timer);
            if (!painted) {
                std::fprintf(stderr, "no page of text was painted\n");
                return 1;
            }
            std::printf("OPEN %.3f\n", open);
            PreviewWindow* preview = shownPreview();
            TextDocumentView* view = preview->textDocumentView();
            timer.restart();
            QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
            if (!until([view, last] { return rowsHold(view->drawnRows(), last); })) {
                std::fprintf(stderr, "the last page was not painted\n");
                return 1;
            }
            std::printf("END %.3f\n", ms(timer));
        } else {
            QSize drawn;
            const bool shown = until([&drawn] {
                PreviewWindow* preview = shownPreview();
                auto* image = preview ? preview->findChild<QLabel*>(QStringLiteral("ImageView")) : nullptr;
                auto* scroll =
                    preview ? preview->findChild<QScrollArea*>(QStringLiteral("ImageScroll")) : nullptr;
                if (!image || !scroll || !image->isVisible() || image->pixmap().isNull())
                    return false;
                // Fitted to the area the window finally has, not to its size before showing.
                const QSize area = scroll->viewport()->size();
                drawn = image->pixmap().size();
                const bool fitted =
                    drawn.width() <= area.width() && drawn.height() <= area.height() &&
                    (area.width() - drawn.width() <= 1 || area.height() - drawn.height() <= 1);
                if (!fitted)
                    return false;
                // The frame that shows it.
                image->repaint();
                return true;
            });
            const double open = ms(timer);
            if (!shown) {
                std::fprintf(stderr, "no picture was drawn\n");
                return 1;
            }
            std::printf("PICTURE %.3f %dx%d\n", open, drawn.width(), drawn.height());
        }
        std::fflush(stdout);
        if (!closePreview()) {
            std::fprintf(stderr, "the preview did not close\n");
            return 1;
        }
        until([] { return false; }, 200);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("RSS %.1f\n", double(usage.ru_maxrss) / 1024.0);
    window->close();
    return 0;
}
