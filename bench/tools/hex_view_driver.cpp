// The program side of bench/app_hex_view.sh: the hex view at 1280 x 800, offscreen,
// over a file opened the way the viewer opens it (a page cache of 512 pages).
//
//   hex_view_driver frames FILE [--cold]   500 x Page Down, then 500 wheel steps; prints
//                                          "FRAMES <kind> <median ms> <p99 ms> <count>
//                                          <median cpu ms> <p99 cpu ms>", the last two the
//                                          UI thread's own processor time per frame, which
//                                          a loaded machine does not stretch"
//   hex_view_driver rss FILE               pages through the whole file (a jump every
//                                          1/2000 of it, each waited for and paged down
//                                          twice); prints "RSS <max resident MiB>"
//
// --cold drops the file from the system's page cache (posix_fadvise DONTNEED) first.
// A frame is the key or wheel event and the synchronous repaint it causes.

#include "app/viewmodels/HexEditorModel.h"
#include "app/views/documents/HexDocumentView.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/FileDocumentSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace qb;

namespace {

void dropFromPageCache(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

struct Frame {
    double ms = 0;
    double cpuMs = 0;
};

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::pair<double, double> medianAndP99(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))]};
}

void report(const char* kind, const std::vector<Frame>& frames) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Frame& f : frames) {
        wall.push_back(f.ms);
        cpu.push_back(f.cpuMs);
    }
    const auto [median, p99] = medianAndP99(wall);
    const auto [cpuMedian, cpuP99] = medianAndP99(cpu);
    std::printf("FRAMES %s %.3f %.3f %zu %.3f %.3f\n", kind, median, p99, frames.size(), cpuMedian, cpuP99);
    std::fflush(stdout);
}

Frame frame(HexDocumentView& view, QEvent& event) {
    QElapsedTimer timer;
    const double cpuStart = threadCpuMs();
    timer.start();
    QApplication::sendEvent(&view, &event);
    view.repaint();
    const Frame result{double(timer.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart};
    // Page arrivals and their one repaint land between frames, as between key presses.
    QCoreApplication::processEvents();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: hex_view_driver frames|rss FILE [--cold]\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const char* path = argv[2];
    if (argc > 3 && QByteArray(argv[3]) == "--cold")
        dropFromPageCache(path);

    ByteDocument document(std::make_shared<FileByteSource>(QString::fromLocal8Bit(path)),
                          FileDocumentSession::CachePages);
    HexEditorModel model(&document, true, nullptr);
    HexDocumentView view;
    view.resize(1280, 800);
    view.setModel(&model);
    view.show();
    QCoreApplication::processEvents();
    view.setFocus();

    if (mode == QStringLiteral("frames")) {
        std::vector<Frame> times;
        for (int i = 0; i < 500; ++i) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            times.push_back(frame(view, key));
        }
        report("pagedown", times);
        times.clear();
        for (int i = 0; i < 500; ++i) {
            QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            times.push_back(frame(view, wheel));
        }
        report("wheel", times);
    } else {
        const qint64 rows = model.maxTopRow();
        std::array<char, 16 * 64> buffer{};
        for (int jump = 0; jump <= 2000; ++jump) {
            model.setTopRow(rows / 2000 * jump);
            qint64 count = 0;
            QElapsedTimer waited;
            waited.start();
            while (!model.tryReadRows(model.topRow(), buffer, &count) && waited.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            for (int i = 0; i < 2; ++i) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
                frame(view, key);
            }
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("RSS %.1f\n", double(usage.ru_maxrss) / 1024.0);
    }
    view.setModel(nullptr);
    document.dispose();
    return 0;
}
