// The program side of bench/app_big_folder.sh: the program's main window at 1280 x 800,
// the left panel on PARENT with its cursor on NAME, a folder of many entries, and Enter
// pressed on the panel (through the key path a real key takes: shortcut handling, then
// the focused list).
//
//   big_folder_driver PARENT NAME RUNS
//       per run: Enter on NAME until the list has painted the folder's rows ("ROWS <ms>":
//       from the key to the first paint of the list with that folder's rows in it), then
//       until it has painted them with their sizes and dates ("DETAILS <ms>"), then back
//       to PARENT. Prints "ENTRIES <n>" once: how many rows the folder gave.

#include "DrivenWindow.h"
#include "app/WindowController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>

using namespace qb;
using bench::until;

namespace {

// Notes the first paint of the list that shows the folder's rows, and the first that
// shows them with their details.
class PaintWatch : public QObject {
public:
    PaintWatch(FilePanelViewModel* panel, QString folder) : panel_(panel), folder_(std::move(folder)) {}
    void start() {
        rows_ = details_ = -1;
        timer_.start();
    }
    double rows() const { return rows_; }
    double details() const { return details_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint || !timer_.isValid() || panel_->path() != folder_ ||
            panel_->listing().rowCount() < 2)
            return false;
        const double now = double(timer_.nsecsElapsed()) / 1e6;
        if (rows_ < 0)
            rows_ = now;
        if (details_ < 0 && !panel_->isLoading() && detailsShown())
            details_ = now;
        return false;
    }

private:
    // Every row on screen has its details.
    bool detailsShown() const {
        const PanelListing& listing = panel_->listing();
        const qsizetype last = std::min<qsizetype>(listing.rowCount(), panel_->pageRows() + 1);
        for (qsizetype row = 1; row < last; ++row)
            if (listing.detailsPending(listing.idOfRow(row)) || listing.row(row).modified.isEmpty())
                return false;
        return true;
    }

    FilePanelViewModel* panel_;
    QString folder_;
    QElapsedTimer timer_;
    double rows_ = -1;
    double details_ = -1;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: big_folder_driver PARENT NAME RUNS\n");
        return 2;
    }
    const QString parent = QDir(args[1]).absolutePath();
    const QString name = args[2];
    const QString folder = parent + QLatin1Char('/') + name;
    const int runs = args[3].toInt();
    QApplication::setQuitOnLastWindowClosed(false);

    QTemporaryDir config;
    if (!bench::writeStartSettings(config, parent))
        return 1;
    SettingsStore store(config.path());
    WindowController controller(&store, CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    window->resize(1280, 800);
    window->show();
    MainWindowViewModel* vm = window->viewModel();
    FilePanelViewModel* panel = vm->leftPanel();
    const auto listed = [panel](const QString& path) {
        return !panel->isLoading() && panel->path() == path && panel->rows().size() > 1;
    };
    if (!until([&] { return listed(parent); })) {
        std::fprintf(stderr, "the panel did not list %s\n", qPrintable(parent));
        return 1;
    }
    QWidget* list = window->leftPanelView()->visibleList();
    auto* area = qobject_cast<QAbstractScrollArea*>(list);
    QWidget* surface = area ? area->viewport() : list;
    PaintWatch watch(panel, folder);
    surface->installEventFilter(&watch);

    for (int run = 0; run < runs; ++run) {
        if (!bench::putCursor(window, name)) {
            std::fprintf(stderr, "no %s in the panel\n", qPrintable(name));
            return 1;
        }
        // Whatever the last run left to paint is painted before the key.
        until([] { return false; }, 300);
        watch.start();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : list, Qt::Key_Return);
        if (!until([&] { return watch.rows() >= 0 && watch.details() >= 0; })) {
            std::fprintf(stderr, "the folder's rows were not painted (rows %.1f, details %.1f)\n",
                         watch.rows(), watch.details());
            return 1;
        }
        if (run == 0)
            std::printf("ENTRIES %lld\n", static_cast<long long>(panel->listing().entryCount()));
        std::printf("ROWS %.3f\nDETAILS %.3f\n", watch.rows(), watch.details());
        std::fflush(stdout);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : list, Qt::Key_Backspace);
        if (!until([&] { return listed(parent); })) {
            std::fprintf(stderr, "the panel did not go back to %s\n", qPrintable(parent));
            return 1;
        }
    }
    window->close();
    return 0;
}
