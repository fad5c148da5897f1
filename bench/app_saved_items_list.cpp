// The saved-connections list of a panel: a rebuild of 10,000 saved connections in 200
// categories sorted by address, plus the first paint of the list at 1280 x 800, and a
// cursor move in the list model (marks, scroll request, information line). The same rebuild over 100
// connections is shown beside it: only the sort and the row objects should grow with the list.
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/views/panels/PanelItemListControl.h"
#include "app/views/panels/PanelTableLayout.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/NullDelayScheduler.h"

#include "BenchLine.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

using namespace qb;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_app_saved_items_list";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return app;
}

struct SavedList {
    QStringList categories;
    QList<PanelItem> items;
};

// count connections, one in five without a category, the rest spread over 200.
SavedList makeList(int count) {
    SavedList list;
    for (int c = 0; c < 200; ++c)
        list.categories.append(QStringLiteral("Category %1").arg(c, 3, 10, QLatin1Char('0')));
    for (int i = 0; i < count; ++i) {
        PanelItem item;
        item.name = QStringLiteral("server-%1").arg(i * 7919 % 100003);
        item.protocol = i % 3 == 0 ? QStringLiteral("SFTP") : QStringLiteral("FTP");
        item.address =
            QStringLiteral("host%1.example.org:%2").arg(i * 104729 % 99991).arg(i % 3 == 0 ? 22 : 21);
        item.user = QStringLiteral("user%1").arg(i % 17);
        item.kind = PanelItemKind::Item;
        item.source = i;
        item.category = i % 5 == 0 ? QString() : list.categories[i % 200];
        list.items.append(item);
    }
    return list;
}

// The application comes before any member that needs it.
struct ApplicationFirst {
    ApplicationFirst() { application(); }
};

struct Fixture : ApplicationFirst {
    explicit Fixture(int count) : saved(makeList(count)) {
        layout.setFont(QStringLiteral("DejaVu Sans"), 13, 2);
        panel.setContent(PanelContent::Connections);
        panel.items()->applySort(int(PanelColumn::Modified), false);
        control.setTableLayout(&layout);
        control.setPanel(&panel);
        control.setContentMinWidth(layout.totalWidth());
        control.resize(1280, 800);
        control.show();
        frame = QImage(control.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }
    SavedList saved;
    FilePanelViewModel panel{PanelSide::Left, std::make_shared<LocalFileSystem>(), [] {},
                             std::make_shared<NullDelayScheduler>(), QStringLiteral("/")};
    PanelTableLayout layout;
    PanelItemListControl control;
    QImage frame;
};

// The top level holds the 200 categories and the loose fifth of the items.
void rebuildAndPaint(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    PanelItemsViewModel* items = fixture.panel.items();
    for (auto _ : state) {
        items->showList(fixture.saved.categories, fixture.saved.items, QStringLiteral("empty"), 0);
        fixture.control.viewport()->render(&fixture.frame);
        benchmark::DoNotOptimize(fixture.frame.constBits());
    }
    state.counters["rows"] = double(items->rows().size());
}

void moveCursor(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    PanelItemsViewModel* items = fixture.panel.items();
    items->showList(fixture.saved.categories, fixture.saved.items, QStringLiteral("empty"), 0);
    bool down = true;
    for (auto _ : state) {
        if (items->cursorRow() >= int(items->rows().size()) - 1)
            down = false;
        else if (items->cursorRow() == 0)
            down = true;
        benchmark::DoNotOptimize(items->moveCursor(down ? PanelNavigationKey::Down : PanelNavigationKey::Up));
    }
}

} // namespace

BENCHMARK(rebuildAndPaint)->Arg(10000)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(moveCursor)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return qb::bench::runWithGoals(
        argc, argv,
        {{"rebuildAndPaint/10000", "saved-items list rebuild and first paint, 10,000 connections", 20,
          "rebuildAndPaint/100", "100 connections"},
         {"moveCursor/10000", "saved-items list cursor move, 10,000 connections", 1}});
}
