// Time to paint one frame of a panel list at 1280 x 800 while scrolling, for a
// listing of 100,000 entries and, for comparison, of 1,000: painting reads only the
// rows on screen, so the two figures should match.
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/panels/PanelTableLayout.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/NullDelayScheduler.h"

#include "BenchLine.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

using namespace qb;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_panel_view_paint";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return app;
}

QList<FileEntry> makeEntries(int count) {
    QList<FileEntry> entries;
    entries.reserve(count);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000);
    for (int i = 0; i < count; ++i) {
        FileEntry e;
        e.name = QStringLiteral("Photo_%1_holiday_%2.jpeg").arg(i).arg(i * 7919 % 100003);
        e.path = QStringLiteral("/big/") + e.name;
        e.size = qint64(i) * 4099;
        e.modified = base.addSecs(-i * 60);
        e.fileType = i % 20 == 0 ? FileType::Directory : FileType::File;
        e.permissions = QStringLiteral("rw-r--r--");
        entries.append(e);
    }
    return entries;
}

void paintWhileScrolling(benchmark::State& state) {
    application();
    const int count = static_cast<int>(state.range(0));
    FilePanelViewModel viewModel(
        PanelSide::Left, std::make_shared<LocalFileSystem>(), [] {}, std::make_shared<NullDelayScheduler>(),
        QStringLiteral("/"));
    viewModel.applyListing(QStringLiteral("/big"), makeEntries(count), std::nullopt, std::nullopt);
    for (int row = 1; row < count; row += 3) {
        viewModel.setRowSelected(row, true);
    }
    PanelTableLayout layout;
    layout.setFont(QStringLiteral("DejaVu Sans"), 13, 2);
    PanelListControl list;
    list.setTableLayout(&layout);
    list.setViewModel(&viewModel);
    list.setContentMinWidth(layout.totalWidth());
    list.resize(1280, 800);
    list.show();
    QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* vertical = list.verticalScrollBar();
    // Scroll by a few rows per frame, as a held arrow key or a wheel does.
    const int step = static_cast<int>(layout.rowHeight() * 3);
    int offset = 0;
    for (auto _ : state) {
        offset = (offset + step) % std::max(1, vertical->maximum());
        vertical->setValue(offset);
        viewModel.setCursor(offset / static_cast<int>(layout.rowHeight()) + 5, false);
        list.viewport()->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["rows"] = count;
}

} // namespace

BENCHMARK(paintWhileScrolling)->Arg(100000)->Arg(1000)->Unit(benchmark::kMillisecond);

// A frame within a 60 Hz display's 16 ms; the 1,000-row list is shown beside it, since
// painting should not depend on the listing's length.
int main(int argc, char** argv) {
    return qb::bench::runWithGoals(
        argc, argv,
        {{"paintWhileScrolling/100000", "panel paint while scrolling, 100,000 rows", 16,
          "paintWhileScrolling/1000", "1,000 rows"}});
}
