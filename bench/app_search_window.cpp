// The file-search window and its model against the bare search engine on the same tree.
// Run through app_search_window.sh, which makes the trees and times find and grep in the
// same run. Each mode prints the number found, then the seconds its search took inside
// the process (the platform's and the catalog's start-up, which a user waits for once
// per program and not per search, are app_startup.sh's):
//   bench_app_search_window engine ROOT   the engine alone (SearchScan with the window's
//                                          default criteria: mask "*", files and folders,
//                                          hidden ones too, subfolders), counting finds
//   bench_app_search_window engine-thread ROOT   the same on a thread of its own, started
//                                          and joined within the time, as the window runs
//                                          its walk off the UI thread
//   bench_app_search_window model ROOT    SearchViewModel with those defaults, from its
//                                          search command to its done status with every row
//                                          in its list model; a third line gives the peak
//                                          resident memory in KiB (VmHWM)
//   bench_app_search_window engine ROOT TEXT   the engine with the content criterion too
//                                          (TEXT, contained, case ignored as by default)
//   bench_app_search_window window ROOT TEXT   the file-search window itself over ROOT, shown
//                                          as the search controller shows it, TEXT typed into
//                                          the content box with its criterion ticked (every
//                                          other one at its default), then Search clicked:
//                                          from the click to the done status with every row
//                                          in the list and the window's pending layout and
//                                          paints done
// Run without arguments it benchmarks the size texts of the rows, with no goal.
#include "app/viewmodels/SearchFormats.h"
#include "app/viewmodels/SearchViewModel.h"
#include "app/views/SearchWindow.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/search/SearchMatcher.h"
#include "core/search/SearchScan.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace qb;

SearchCriteria defaults(const char* text) {
    SearchCriteria criteria;
    if (text) {
        criteria.contentEnabled = true;
        criteria.contentPattern = QString::fromLocal8Bit(text);
    }
    return criteria;
}

double secondsSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

// Prints the number found, then (when timed) the seconds.
int engine(const QString& root, const char* text, bool timed = true) {
    auto fs = std::make_shared<LocalFileSystem>();
    QElapsedTimer clock;
    clock.start();
    const SearchMatcher matcher{defaults(text)};
    int matched = 0;
    SearchScan::run(fs, root, matcher, {}, [&](const SearchHit&) { ++matched; }, {});
    const double seconds = secondsSince(clock);
    std::printf("%d\n", matched);
    if (timed)
        std::printf("%.6f\n", seconds);
    return 0;
}

long peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Runs the model's preparation for root as the search controller does before it shows
// the window.
void prepare(SearchViewModel& search, const QString& root) {
    QEventLoop loop;
    bool prepared = false;
    // Named, so that its captures outlive the suspended coroutine.
    auto prepareBody = [&]() -> qb::Task<void> {
        co_await search.prepareSearchAsync(std::make_shared<LocalFileSystem>(), root);
        prepared = true;
        loop.quit();
    };
    auto preparing = prepareBody();
    if (!prepared)
        loop.exec();
}

int model(int argc, char** argv, const QString& root) {
    QCoreApplication application(argc, argv);
    SearchViewModel search;
    prepare(search, root);
    search.setUseQbignore(false);
    QEventLoop loop;
    QObject::connect(&search, &SearchViewModel::searchFinished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    search.searchOrCancel();
    loop.exec();
    const double seconds = secondsSince(clock);
    std::printf("%d\n%.6f\n%ld\n", search.rows()->count(), seconds, peakResidentKiB());
    return 0;
}

int window(int argc, char** argv, const QString& root, const QString& text) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QWidget owner;
    owner.resize(1200, 800);
    owner.show();
    SearchViewModel search;
    prepare(search, root);
    SearchWindow* window = SearchWindow::create(&owner, &search);
    window->showOrActivate(&owner);
    while (!window->windowHandle() || !window->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::sendPostedEvents();
    window->findChild<QCheckBox*>(QStringLiteral("ContentCheck"))->setChecked(true);
    window->findChild<QLineEdit*>(QStringLiteral("ContentBox"))->setText(text);
    auto* start = window->findChild<QPushButton*>(QStringLiteral("SearchButton"));
    QEventLoop loop;
    QObject::connect(&search, &SearchViewModel::searchFinished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    start->click();
    loop.exec();
    // What the last rows and the done status left for the window to lay out and paint.
    QCoreApplication::sendPostedEvents();
    const double seconds = secondsSince(clock);
    std::printf("%d\n%.6f\n", search.rows()->count(), seconds);
    window->closeWithOwner();
    delete window;
    return 0;
}

void SizeTexts(benchmark::State& state) {
    qint64 size = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SearchFormats::formatSize(size));
        size = size * 3 + 7;
        if (size > (qint64(1) << 42))
            size = 1;
    }
}
BENCHMARK(SizeTexts);

} // namespace

int main(int argc, char** argv) {
    const auto is = [&](const char* mode, int count) {
        return argc == count && std::strcmp(argv[1], mode) == 0;
    };
    if (is("engine", 3) || is("engine", 4))
        return engine(QString::fromLocal8Bit(argv[2]), argc == 4 ? argv[3] : nullptr);
    if (is("engine-thread", 3)) {
        // On a thread, as the model's walk: what the model adds is then its own work, not
        // where the system puts a fresh thread.
        QElapsedTimer clock;
        clock.start();
        int status = 0;
        std::thread walk([&] { status = engine(QString::fromLocal8Bit(argv[2]), nullptr, false); });
        walk.join();
        std::printf("%.6f\n", secondsSince(clock));
        return status;
    }
    if (is("model", 3))
        return model(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (is("window", 4))
        return window(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
