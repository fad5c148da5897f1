// The program side of bench/app_text_view.sh: the text view at 1280 x 800, offscreen,
// over a file opened the way the viewer opens it (a document session with its page cache
// and line index), read-only.
//
//   text_view_driver frames FILE [--cold] [--wrap]
//       500 x Page Down, then 500 wheel steps; prints "FRAMES <kind> <median ms> <p99 ms>
//       <count>". A frame is the key or wheel event and the synchronous repaint after it;
//       between frames the driver lets the queued operation and its prefetch finish, as
//       between key presses.
//   text_view_driver jumps FILE
//       Ctrl+End, then Ctrl+Home, each once the pages around the view are in; prints
//       "JUMP <end|home> <ms>": from the key until the frame drawn after the caret got there.
//   text_view_driver search FILE WORD
//       the find bar's search of WORD (its view model over a document pane) until the
//       final counter, then the bare DocumentSearch text search of the same query on the
//       same snapshot, timed on the pool thread the bar's search ran on; five rounds
//       alternating after one that is not counted, the faster run of each; prints
//       "SEARCH <bar ms> <bare ms> <bar matches> <bare matches>".
//
// --cold drops the file from the system's page cache (posix_fadvise DONTNEED) first.

#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/TextSearchViewModel.h"
#include "app/views/documents/TextDocumentView.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/DocumentSearch.h"
#include "core/documents/FileDocumentSession.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/BlockingWorkPool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThreadPool>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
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

void report(const char* kind, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p99 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    std::printf("FRAMES %s %.3f %.3f %zu\n", kind, median, p99, times.size());
    std::fflush(stdout);
}

void settle(TextDocumentView& view) {
    QElapsedTimer waited;
    waited.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (view.isBusy() && waited.elapsed() < 10000);
}

double frame(TextDocumentView& view, QEvent& event) {
    QElapsedTimer timer;
    timer.start();
    QApplication::sendEvent(&view, &event);
    view.repaint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    settle(view);
    return ms;
}

double jump(TextDocumentView& view, TextDocumentModel& model, int key, qint64 target) {
    // Warm: the pages around the view and the caret are in before the key.
    QFuture<void> loading = model.prefetchAsync();
    while (!loading.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QApplication::sendEvent(&view, &press);
    while (model.caret() != target && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    view.repaint();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: text_view_driver frames|jumps|search FILE [--cold] [--wrap] [WORD]\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const char* path = argv[2];
    bool wrap = false;
    for (int i = 3; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--cold")
            dropFromPageCache(path);
        if (QByteArray(argv[i]) == "--wrap")
            wrap = true;
    }

    std::shared_ptr<FileDocumentSession> session =
        FileDocumentSession::openLocalFile(std::make_shared<LocalFileSystem>(), QString::fromLocal8Bit(path),
                                           TextCodec::forName(QStringLiteral("utf-8")));
    DocumentPaneViewModel pane(session, true, true, false);
    TextDocumentModel& model = *pane.textModel();
    TextDocumentView view;
    view.resize(1280, 800);
    view.setWordWrap(wrap);
    view.setModel(&model);
    view.setLineCountSource([&pane] { return pane.lineCount(); });
    view.show();
    (void)session->startLineIndex({});
    settle(view);
    view.setFocus();

    if (mode == QStringLiteral("frames")) {
        std::vector<double> times;
        for (int i = 0; i < 500; ++i) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
            times.push_back(frame(view, key));
        }
        report(wrap ? "pagedown-wrap" : "pagedown", times);
        times.clear();
        for (int i = 0; i < 500; ++i) {
            QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            times.push_back(frame(view, wheel));
        }
        report(wrap ? "wheel-wrap" : "wheel", times);
    } else if (mode == QStringLiteral("jumps")) {
        std::printf("JUMP end %.3f\n", jump(view, model, Qt::Key_End, model.length()));
        std::printf("JUMP home %.3f\n", jump(view, model, Qt::Key_Home, model.textStart()));
    } else if (mode == QStringLiteral("search") && argc > 3) {
        const QString word = QString::fromLocal8Bit(argv[argc - 1]);
        // Five rounds each, alternating, and the faster of each side, so that neither
        // gains from going second. A round before them is not counted: the bar's search
        // in it started the pool thread and met the line index still being built, and
        // so had a round fewer than the bare search to show its speed.
        double bar = 0;
        double bareMs = 0;
        qsizetype barMatches = 0;
        qint32 bare = 0;
        for (int round = -1; round < 5; ++round) {
            TextSearchViewModel search;
            search.attachDocument(&pane);
            QElapsedTimer timer;
            timer.start();
            search.setQuery(word);
            // Sleeps between the search's events as the window's loop does: a loop that
            // polls takes a core from the search it waits for.
            while (search.isSearching())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            if (round >= 0)
                bar = round == 0 ? ms : std::min(bar, ms);
            barMatches = search.matches().size();
            // The bare search runs on the pool thread that the bar's search ran on and is
            // timed there: on a thread of its own it ran on another core, and two cores of
            // a shared or virtual machine differ by up to a quarter in speed for the same
            // code and bytes for the whole of a process.
            const auto snapshot = session->document()->snapshot();
            double bareRound = 0;
            std::atomic<bool> done{false};
            BlockingWorkPool::instance()->start([&] {
                QElapsedTimer searching;
                searching.start();
                bare = DocumentSearch::findText(
                    *snapshot, *session->codec(), word, DocumentPaneViewModel::MaximumMatches,
                    [](const SearchProgress&) {}, CancellationToken());
                bareRound = double(searching.nsecsElapsed()) / 1e6;
                done = true;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
            });
            while (!done)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (round >= 0)
                bareMs = round == 0 ? bareRound : std::min(bareMs, bareRound);
        }
        std::printf("SEARCH %.3f %.3f %lld %d\n", bar, bareMs, static_cast<long long>(barMatches), bare);
    }
    std::fflush(stdout);
    view.setModel(nullptr);
    pane.dispose();
    session->dispose();
    return 0;
}
