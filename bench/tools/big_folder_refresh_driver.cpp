// The program side of bench/app_big_folder_refresh.sh: the program's main window at
// 1280 x 800 with FOLDER (a folder of many entries) in its left panel and an empty
// folder in the right one, and a timer that ticks every 5 ms on the UI thread: the
// longest gap between two ticks is the longest the window did not answer (a stall).
//
//   big_folder_refresh_driver FOLDER EMPTY REFRESHES
//       START_ROWS / START_SETTLED <ms>: from creating the window to the first paint of
//           the folder's rows, and to the moment every entry has its size and date;
//           START_STALL <ms>: the longest stall in that time.
//       RSS_FIRST <kB>: resident memory 2 s after the first listing has settled.
//       per refresh (Ctrl+R through the key path a real key takes, the cursor moved into
//       the list and a few entries marked first): REFRESH_ROWS <ms> from the key to the
//       first paint of the new listing with the sizes and dates of the rows on screen,
//       REFRESH_SETTLED <ms> to every entry described, REFRESH_STALL <ms>, RSS <kB>
//       2 s after it, and KEPT yes|no (cursor and marks on the same entries).
//       PEAK <kB>: the most resident memory the process ever had.
//       FILTER_ROWS <ms>: from typing one letter to the paint of the rows the filter
//       leaves; FILTER_STALL <ms>; FILTER_COUNT <rows>.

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
#include <QTimer>
#include <cstdio>
#include <functional>

using namespace qb;
using bench::until;

namespace {

// A million entries list for minutes on a loaded machine.
constexpr int kListingWait = 600000;

// kB of a line of /proc/self/status ("VmRSS", "VmHWM").
long long statusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The longest gap between ticks of a 5 ms timer since the last reset.
class Ping : public QObject {
public:
    Ping() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = double(clock_.nsecsElapsed()) / 1e6;
            worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        reset();
        timer_.start();
    }
    void reset() {
        last_ = double(clock_.nsecsElapsed()) / 1e6;
        worst_ = 0;
    }
    // The longest gap, counting the one still open.
    double worst() const { return std::max(worst_, double(clock_.nsecsElapsed()) / 1e6 - last_); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double worst_ = 0;
};

// Notes the first paint that shows rows of a listing newer than a given generation,
// and the first that shows them with the details of the rows on screen.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(FilePanelViewModel* panel) : panel_(panel) {}
    void start(quint64 after, std::function<bool()> wanted) {
        after_ = after;
        wanted_ = std::move(wanted);
        rows_ = details_ = -1;
        timer_.start();
    }
    double rows() const { return rows_; }
    double details() const { return details_; }
    double elapsed() const { return double(timer_.nsecsElapsed()) / 1e6; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint || !timer_.isValid() || panel_->listing().generation() <= after_ ||
            panel_->listing().rowCount() < 2 || (wanted_ && !wanted_()))
            return false;
        const double now = elapsed();
        if (rows_ < 0)
            rows_ = now;
        if (details_ < 0 && !panel_->isLoading() && detailsShown())
            details_ = now;
        return false;
    }

private:
    bool detailsShown() const {
        const PanelListing& listing = panel_->listing();
        const qsizetype cursor = std::max(panel_->cursorRow(), 0);
        const qsizetype first = std::max<qsizetype>(1, cursor - panel_->pageRows());
        const qsizetype last = std::min<qsizetype>(listing.rowCount(), cursor + panel_->pageRows() + 1);
        for (qsizetype row = first; row < last; ++row)
            if (listing.detailsPending(listing.idOfRow(row)) || listing.row(row).modified.isEmpty())
                return false;
        return true;
    }

    FilePanelViewModel* panel_;
    quint64 after_ = 0;
    std::function<bool()> wanted_;
    QElapsedTimer timer_;
    double rows_ = -1;
    double details_ = -1;
};

bool everyEntryDescribed(const FilePanelViewModel* panel) {
    const PanelListing& listing = panel->listing();
    if (panel->isLoading())
        return false;
    for (qsizetype id = 0; id < listing.entryCount(); ++id)
        if (listing.detailsPending(id))
            return false;
    return true;
}

// Runs the loop until the panel settles: every entry described, checked every 20 ms.
bool settle(FilePanelViewModel* panel) {
    QElapsedTimer last;
    last.start();
    return until(
        [&] {
            if (last.elapsed() < 20)
                return false;
            last.restart();
            return everyEntryDescribed(panel);
        },
        kListingWait);
}

QStringList markedNames(FilePanelViewModel* panel) {
    QStringList names;
    for (const FileEntry& entry : panel->selectedEntries())
        names.append(entry.name);
    names.sort();
    return names;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: big_folder_refresh_driver FOLDER EMPTY REFRESHES\n");
        return 2;
    }
    const QString folder = QDir(args[1]).absolutePath();
    const QString empty = QDir(args[2]).absolutePath();
    const int refreshes = args[3].toInt();
    QApplication::setQuitOnLastWindowClosed(false);

    QTemporaryDir config;
    QFile settings(config.filePath(QStringLiteral("settings.toml")));
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write(QStringLiteral("[general]\nlanguage = \"en\"\n"
                                  "[window]\nwidth = 1280\nheight = 800\nx = 0\ny = 0\n"
                                  "[panels]\nleft_path = \"%1\"\nright_path = \"%2\"\n")
                       .arg(folder, empty)
                       .toUtf8());
    settings.close();
    qputenv("QUILLBARROW_CONFIG_DIR", config.path().toUtf8());

    Ping ping;
    ping.start();
    QElapsedTimer clock;
    clock.start();
    SettingsStore store(config.path());
    WindowController controller(&store, CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    window->resize(1280, 800);
    window->show();
    MainWindowViewModel* vm = window->viewModel();
    FilePanelViewModel* panel = vm->leftPanel();
    QWidget* list = window->leftPanelView()->visibleList();
    auto* area = qobject_cast<QAbstractScrollArea*>(list);
    QWidget* surface = area ? area->viewport() : list;
    PaintWatch watch(panel);
    surface->installEventFilter(&watch);
    watch.start(0, [&] { return panel->path() == folder; });
    if (!until([&] { return watch.details() >= 0; }, kListingWait) || !settle(panel)) {
        std::fprintf(stderr, "the panel did not list %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("ENTRIES %lld\n", static_cast<long long>(panel->listing().entryCount()));
    std::printf("START_ROWS %.3f\nSTART_DETAILS %.3f\nSTART_SETTLED %.3f\nSTART_STALL %.3f\n", watch.rows(),
                watch.details(), double(clock.nsecsElapsed()) / 1e6, ping.worst());
    // What the pool frees after the last rows came is let go before memory is read.
    until([] { return false; }, 2000);
    std::printf("RSS_FIRST %lld\n", statusKb("VmRSS"));
    std::fflush(stdout);

    vm->setActive(panel);
    list->setFocus();
    // The cursor a few pages down, and marks on three entries about it.
    const int cursor =
        std::min<int>(int(panel->listing().rowCount()) - 1, 5 * std::max(panel->pageRows(), 1));
    for (int row = cursor - 2; row <= cursor; ++row) {
        panel->toggleRowSelection(row);
    }
    panel->setCursor(cursor);
    const QString cursorName = panel->entryUnderCursor() ? panel->entryUnderCursor()->name : QString();
    const QStringList marked = markedNames(panel);

    for (int refresh = 0; refresh < refreshes; ++refresh) {
        until([] { return false; }, 300);
        const quint64 before = panel->listing().generation();
        ping.reset();
        watch.start(before, {});
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : list;
        QTest::keyClick(target, Qt::Key_R, Qt::ControlModifier);
        if (!until([&] { return watch.details() >= 0; }, kListingWait) || !settle(panel)) {
            std::fprintf(stderr, "the refresh did not show its rows (rows %.1f, details %.1f)\n",
                         watch.rows(), watch.details());
            return 1;
        }
        const double settled = watch.elapsed();
        const double stall = ping.worst();
        until([] { return false; }, 2000);
        const bool kept = panel->entryUnderCursor() && panel->entryUnderCursor()->name == cursorName &&
                          markedNames(panel) == marked;
        std::printf("REFRESH_ROWS %.3f\nREFRESH_DETAILS %.3f\nREFRESH_SETTLED %.3f\nREFRESH_STALL %.3f\nRSS "
                    "%lld\nKEPT %s\n",
                    watch.rows(), watch.details(), settled, stall, statusKb("VmRSS"), kept ? "yes" : "no");
        std::fflush(stdout);
    }
    std::printf("PEAK %lld\n", statusKb("VmHWM"));

    // One letter of a name filter, typed into the list.
    until([] { return false; }, 300);
    ping.reset();
    const quint64 generation = panel->listing().generation();
    const qsizetype rowsBefore = panel->listing().rowCount();
    watch.start(generation - 1,
                [&] { return panel->filterText() == QLatin1String("r") && !panel->isFilterRunning(); });
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : list;
    QTest::keyClick(target, Qt::Key_R);
    if (!until([&] { return watch.rows() >= 0; }, kListingWait)) {
        std::fprintf(stderr, "the filter did not show its rows (filter \"%s\")\n",
                     qPrintable(panel->filterText()));
        return 1;
    }
    std::printf("FILTER_ROWS %.3f\nFILTER_STALL %.3f\nFILTER_COUNT %lld of %lld\n", watch.rows(),
                ping.worst(), static_cast<long long>(panel->listing().rowCount()),
                static_cast<long long>(rowsBefore));
    std::fflush(stdout);
    window->close();
    return 0;
}
