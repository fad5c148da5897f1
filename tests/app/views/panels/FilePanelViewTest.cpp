#include "app/views/panels/FilePanelView.h"
#include "PanelFixture.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/panels/PanelHeaderControl.h"
#include "app/views/panels/PanelItemListControl.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/panels/PanelTableLayout.h"
#include "core/Exception.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace qb {
namespace {

class FilePanelViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensurePanelTestApplication(); }

    static QColor pixel(const QImage& image, double x, double y) {
        return image.pixelColor(static_cast<int>(x), static_cast<int>(y));
    }
};

TEST_F(FilePanelViewTest, RefusesANullViewModel) {
    EXPECT_THROW(FilePanelView(nullptr), ArgumentNullException);
}

// A 100,000-row listing drawn offscreen: the cursor row and the selection marks in the
// layout's colours at the layout's geometry, wherever the cursor is.
TEST_F(FilePanelViewTest, CursorAndSelectionMarksOfAHugeListing) {
    test::PanelFixture fixture(100000, false);
    FilePanelView view(fixture.viewModel.get());
    view.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    view.resize(1280, 800);
    view.show();
    PanelTableLayout& layout = *view.tableLayout();
    FilePanelViewModel& vm = *fixture.viewModel;
    ASSERT_EQ(vm.rows().size(), 100001);

    for (const int cursor : {3, 99998}) {
        vm.clearSelection();
        vm.setCursor(cursor, true);
        vm.setRowSelected(cursor + 2, cursor + 2 < vm.rows().size());
        vm.setRowSelected(cursor - 1, true);
        QCoreApplication::processEvents();
        const QImage image = view.list()->viewport()->grab().toImage();
        const double h = layout.rowHeight();
        const double top = cursor * h - view.list()->verticalScrollBar()->value();
        ASSERT_GE(top, 0) << cursor;
        ASSERT_LE(top + h, image.height()) << cursor;
        // Cursor row: frame lines on top and bottom, a 2-unit bar on the left, fill.
        EXPECT_EQ(pixel(image, 600, top), layout.cursorFrameBrush()) << cursor;
        EXPECT_EQ(pixel(image, 600, top + h - 1), layout.cursorFrameBrush());
        EXPECT_EQ(pixel(image, 1, top + h / 2), layout.cursorFrameBrush());
        EXPECT_EQ(pixel(image, 2, top + h / 2), layout.cursorBrush());
        EXPECT_EQ(pixel(image, 1000, top + h / 2), layout.cursorBrush());
        // The selected row above: a 4-unit mark at the start of every column over the fill.
        const double selectedTop = top - h;
        for (double offset : layout.columnOffsets()) {
            EXPECT_EQ(pixel(image, offset + 3, selectedTop + h / 2), layout.selectionAccentBrush()) << offset;
            EXPECT_EQ(pixel(image, offset + 3, selectedTop), layout.selectionBrush()) << offset;
        }
        EXPECT_EQ(pixel(image, 1000, selectedTop + h / 2), layout.selectionBrush());
        // Only the rows on screen are ever measured.
        EXPECT_LE(view.list()->rowPainter().cachedRows(), 800 / h + 2);
    }
}

// A drag over the empty part of a panel, whose drop would go into the panel's own folder,
// draws the drop frame over the header and the list: a 2-unit accent border over an accent
// tint of opacity 0.08. A drop onto a row, or the end of the drag, shows none.
TEST_F(FilePanelViewTest, APanelDropTargetDrawsTheDropFrame) {
    test::PanelFixture fixture(3);
    FilePanelView view(fixture.viewModel.get());
    view.resize(800, 400);
    view.show();
    FilePanelViewModel& vm = *fixture.viewModel;
    const QColor accent = view.palette().color(QPalette::Highlight);
    const QColor base = view.palette().color(QPalette::Base);
    const auto blend = [&](int over, int under) {
        return qRound(over * FilePanelView::dropFrameOpacity + under * (1 - FilePanelView::dropFrameOpacity));
    };
    const QColor tinted(blend(accent.red(), base.red()), blend(accent.green(), base.green()),
                        blend(accent.blue(), base.blue()));
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    QWidget* viewport = view.list()->viewport();
    // Below the rows, where a drop goes into the panel's folder.
    const QPoint empty = viewport->mapTo(&view, QPoint(viewport->width() / 2, viewport->height() - 20));
    const QPoint listLeft = view.list()->mapTo(&view, QPoint(0, viewport->height() - 20));
    const QPoint headerTop = view.header()->mapTo(&view, QPoint(view.header()->width() / 2, 0));

    const struct {
        const char* name;
        PanelDropTarget target;
        bool framed;
    } cases[] = {
        {"into the panel's folder", {true, QStringLiteral("/data"), -1}, true},
        {"onto a row", {true, QStringLiteral("/data/sub"), 0}, false},
        {"refused", {}, false},
    };
    for (const auto& c : cases) {
        vm.setDropTarget(c.target, QStringLiteral("hint"));
        QCoreApplication::processEvents();
        const QImage image = view.grab().toImage();
        ASSERT_NE(view.dropFrame(), nullptr);
        EXPECT_EQ(view.dropFrame()->isVisible(), c.framed) << c.name;
        EXPECT_EQ(near(image.pixelColor(empty), tinted), c.framed) << c.name;
        EXPECT_EQ(near(image.pixelColor(empty), base), !c.framed) << c.name;
        if (c.framed) {
            EXPECT_EQ(image.pixelColor(listLeft), accent) << c.name;
            EXPECT_EQ(image.pixelColor(listLeft + QPoint(1, 0)), accent) << c.name;
            EXPECT_EQ(image.pixelColor(headerTop), accent) << c.name;
        }
    }
    vm.setDropTarget({true, QStringLiteral("/data"), -1}, QStringLiteral("hint"));
    ASSERT_TRUE(view.dropFrame()->isVisible());
    view.endDragFeedback();
    EXPECT_FALSE(view.dropFrame()->isVisible());
}

// At the window's panel font (its own font 4/3 point larger) and half a 1200-unit window,
// the default columns hold a 6 GiB size, 524,288,000 bytes and a time whole, even in the
// bold face of a selected row, and the time is not beyond the panel's edge; widths the
// user sets stay when the font changes.
TEST_F(FilePanelViewTest, DefaultColumnsHoldWholeSizesAndTimesAtThePanelFont) {
    test::PanelFixture fixture(3, false);
    FilePanelView view(fixture.viewModel.get());
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10 + 4.0 / 3.0);
    view.setFont(font);
    view.resize(590, 400);
    view.show();
    const PanelTableLayout& layout = *view.tableLayout();
    const QFontMetricsF bold(layout.boldFont());
    const int size = int(PanelColumn::Size);
    const int modified = int(PanelColumn::Modified);
    for (const char* text : {"6442450944 B", "524288000 B", "99999999999 B"})
        EXPECT_LE(bold.horizontalAdvance(QString::fromLatin1(text)), layout.columnWidths()[size] - 8) << text;
    EXPECT_LE(bold.horizontalAdvance(QStringLiteral("2026-12-18 14:05")),
              layout.columnWidths()[modified] - 8);
    EXPECT_LE(layout.columnOffsets()[modified] + layout.columnWidths()[modified],
              view.list()->viewport()->width());
    EXPECT_GE(layout.columnWidths()[0], 160);

    fixture.viewModel->setColumnWidth(size, 90, true);
    const QList<int> chosen = layout.columnWidths();
    font.setPointSizeF(16);
    view.setFont(font);
    view.resize(700, 400);
    EXPECT_EQ(layout.columnWidths(), chosen);
}

// The quick filter's box sits over the rows: with the horizontal scroll bar of a panel
// narrower than its columns, in English and in the longer German texts, no part of it
// lies under the scroll bar or outside the rows.
TEST_F(FilePanelViewTest, TheFilterBoxStaysAboveTheHorizontalScrollBar) {
    for (const char* language : {"en", "de"}) {
        test::LanguageScope scope(language);
        test::PanelFixture fixture(3, false);
        FilePanelView view(fixture.viewModel.get());
        view.resize(420, 300);
        view.show();
        fixture.viewModel->setFilter(QStringLiteral("zz"));
        QCoreApplication::processEvents();
        auto* box = view.findChild<QFrame*>(QStringLiteral("FilterBox"));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isVisible());
        ASSERT_TRUE(view.list()->horizontalScrollBar()->isVisible()) << language;
        const QRect rows = view.list()->viewport()->geometry();
        EXPECT_TRUE(rows.contains(box->geometry())) << language;
        for (QLabel* label : box->findChildren<QLabel*>())
            EXPECT_GE(label->height(), label->sizeHint().height()) << label->text().toStdString();
    }
}

// A saved-connections list at the default panel width, in English and German: a long
// host name with its port fits the Address column and that column stays in view; going
// back to the files shows the file columns' own widths again.
TEST_F(FilePanelViewTest, SavedConnectionsShowTheirWholeAddressInView) {
    for (const char* language : {"en", "de"}) {
        test::LanguageScope scope(language);
        test::PanelFixture fixture(3, false);
        FilePanelView view(fixture.viewModel.get());
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(10 + 4.0 / 3.0);
        view.setFont(font);
        view.resize(590, 400);
        view.show();
        QCoreApplication::processEvents();
        fixture.viewModel->setContent(PanelContent::Connections);
        PanelItem item;
        item.name = QStringLiteral("backup");
        item.protocol = QStringLiteral("SFTP");
        item.address = QStringLiteral("backup-storage.files.example.org:2222");
        item.user = QStringLiteral("deploy");
        item.source = 0;
        fixture.viewModel->items()->showList({}, {item}, QStringLiteral("empty"), 0);
        QCoreApplication::processEvents();
        const PanelTableLayout& layout = *view.tableLayout();
        const int address = 2;
        EXPECT_LE(QFontMetricsF(layout.boldFont()).horizontalAdvance(item.address),
                  layout.columnWidths()[address] - 8)
            << language;
        EXPECT_LE(layout.columnOffsets()[address] + layout.columnWidths()[address],
                  view.itemList()->viewport()->width())
            << language;
        fixture.viewModel->setContent(PanelContent::Files);
        QCoreApplication::processEvents();
        EXPECT_EQ(view.tableLayout()->columnWidths(), fixture.viewModel->columnWidths()) << language;
    }
}

TEST_F(FilePanelViewTest, HeaderDragClampsAtTheMinimumAndAClickSorts) {
    test::PanelFixture fixture(20, false);
    FilePanelView view(fixture.viewModel.get());
    view.resize(1000, 400);
    view.show();
    PanelHeaderControl* header = view.header();
    PanelTableLayout& layout = *view.tableLayout();
    const int y = header->height() / 2;
    const int edge = layout.columnWidths()[0];

    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(edge - 3, y));
    QTest::mouseMove(header, QPoint(edge - 100, y));
    EXPECT_EQ(layout.columnWidths()[0], edge - 97);
    QTest::mouseMove(header, QPoint(2, y));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(2, y));
    EXPECT_EQ(layout.columnWidths()[0], FilePanelViewModel::minimumColumnWidth);
    EXPECT_EQ(layout.columnOffsets()[1], FilePanelViewModel::minimumColumnWidth);
    EXPECT_EQ(fixture.viewModel->sortColumn(), PanelColumn::Name);

    // A press on a grip that does not move sorts instead of resizing.
    const int sizeEdge = static_cast<int>(layout.columnOffsets()[1] + layout.columnWidths()[1]);
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(sizeEdge - 2, y));
    EXPECT_EQ(fixture.viewModel->sortColumn(), PanelColumn::Size);
    const int modified = static_cast<int>(layout.columnOffsets()[2] + 30);
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(modified, y));
    EXPECT_EQ(fixture.viewModel->sortColumn(), PanelColumn::Modified);
    // Beyond the last column nothing happens.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(static_cast<int>(layout.totalWidth()) + 20, y));
    EXPECT_EQ(fixture.viewModel->sortColumn(), PanelColumn::Modified);
}

TEST_F(FilePanelViewTest, EnterInThePathBoxNavigates) {
    test::PanelFixture fixture(3);
    FilePanelView view(fixture.viewModel.get());
    view.resize(800, 400);
    view.show();
    QList<FilePanelView::NavigationTask> tasks;
    QObject::connect(&view, &FilePanelView::pathSubmitted,
                     [&](FilePanelView::NavigationTask task) { tasks.append(std::move(task)); });
    EXPECT_EQ(view.pathBox()->text(), fixture.viewModel->displayPath());
    view.pathBox()->setFocus();
    view.pathBox()->setText(QStringLiteral("/data/sub"));
    QTest::keyClick(view.pathBox(), Qt::Key_Return);
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_TRUE(test::pumpUntil([&] { return fixture.viewModel->path() == QStringLiteral("/data/sub"); }));
    EXPECT_TRUE(test::pumpUntil([&] { return tasks[0]->isReady(); }));
}

// After a navigation from the path box the arrow keys reach the list; a path that
// leads nowhere leaves the focus, and the text, in the box to be corrected.
TEST_F(FilePanelViewTest, EnterInThePathBoxHandsTheKeysToTheList) {
    test::PanelFixture fixture(3);
    FilePanelView view(fixture.viewModel.get());
    view.resize(800, 400);
    view.show();
    QApplication::setActiveWindow(&view);
    view.pathBox()->setFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return view.pathBox()->hasFocus(); }, 2000));
    view.pathBox()->setText(QStringLiteral("/data/sub"));
    QTest::keyClick(view.pathBox(), Qt::Key_Return);
    ASSERT_TRUE(test::pumpUntil([&] { return view.list()->hasFocus(); }));
    EXPECT_EQ(fixture.viewModel->path(), QStringLiteral("/data/sub"));
    ASSERT_EQ(fixture.viewModel->cursorRow(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(fixture.viewModel->cursorRow(), 1);
    EXPECT_EQ(fixture.viewModel->entryUnderCursor()->name, QStringLiteral("inner.txt"));
    EXPECT_EQ(view.pathBox()->text(), QStringLiteral("/data/sub"));

    QList<FilePanelView::NavigationTask> tasks;
    QObject::connect(&view, &FilePanelView::pathSubmitted,
                     [&](FilePanelView::NavigationTask task) { tasks.append(std::move(task)); });
    view.pathBox()->setFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return view.pathBox()->hasFocus(); }, 2000));
    view.pathBox()->setText(QStringLiteral("/data/missing"));
    QTest::keyClick(view.pathBox(), Qt::Key_Return);
    ASSERT_EQ(tasks.size(), 1);
    ASSERT_TRUE(test::pumpUntil([&] { return tasks[0]->isReady(); }));
    EXPECT_TRUE(view.pathBox()->hasFocus());
    EXPECT_EQ(view.pathBox()->text(), QStringLiteral("/data/missing"));
    EXPECT_EQ(fixture.viewModel->path(), QStringLiteral("/data/sub"));
}

// The path box names the folder the list shows: a typed folder that keeps the panel
// waiting gives the box back to the folder shown once the wait shows, and Escape (in the
// box or the list) leaves the wait for good; a typed path that fails keeps its text only
// while the box has the focus.
TEST_F(FilePanelViewTest, ThePathBoxNamesTheFolderTheListShows) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString hung = root.filePath(QStringLiteral("hung"));
    ASSERT_TRUE(QDir().mkpath(hung));
    auto fileSystem = std::make_shared<test::BlockingFileSystem>();
    fileSystem->gate()->deaf = true;
    fileSystem->hangPrefix = hung;
    auto scheduler = std::make_shared<test::ManualDelayScheduler>();
    FilePanelViewModel vm(
        PanelSide::Left, fileSystem, [] {}, scheduler, root.path());
    auto listing = vm.navigateToAsync(root.path());
    ASSERT_TRUE(test::pumpUntil([&] { return listing.isReady(); }));
    FilePanelView view(&vm);
    view.resize(800, 400);
    view.show();
    QApplication::setActiveWindow(&view);
    QList<FilePanelView::NavigationTask> tasks;
    QObject::connect(&view, &FilePanelView::pathSubmitted,
                     [&](FilePanelView::NavigationTask task) { tasks.append(std::move(task)); });

    view.pathBox()->setFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return view.pathBox()->hasFocus(); }, 2000));
    view.pathBox()->setText(hung);
    QTest::keyClick(view.pathBox(), Qt::Key_Return);
    ASSERT_TRUE(test::pumpUntil([&] { return fileSystem->gate()->entered() == 1; }));
    scheduler->advance(FilePanelViewModel::loadingIndicatorDelay);
    ASSERT_TRUE(vm.isLoading());
    EXPECT_EQ(view.pathBox()->text(), root.path());
    QTest::keyClick(view.pathBox(), Qt::Key_Escape);
    EXPECT_FALSE(vm.isLoading());
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_TRUE(test::pumpUntil([&] { return tasks[0]->isReady(); })) << "the wait ends at once";

    view.list()->setFocus();
    ASSERT_TRUE(vm.setCursor(vm.rowOf(hung)));
    QTest::keyClick(view.list(), Qt::Key_Return);
    scheduler->advance(FilePanelViewModel::loadingIndicatorDelay);
    ASSERT_TRUE(vm.isLoading());
    QTest::keyClick(view.list(), Qt::Key_Escape);
    EXPECT_FALSE(vm.isLoading());

    fileSystem->gate()->release();
    ASSERT_TRUE(test::pumpUntil([&] { return !vm.hasPendingReads(); }));
    EXPECT_EQ(fileSystem->gate()->entered(), 1) << "the second Enter waited for the first one's check";
    EXPECT_EQ(vm.path(), root.path()) << "the late answers open nothing";
    EXPECT_EQ(view.pathBox()->text(), root.path());

    view.pathBox()->setFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return view.pathBox()->hasFocus(); }, 2000));
    const QString missing = root.filePath(QStringLiteral("missing"));
    view.pathBox()->setText(missing);
    QTest::keyClick(view.pathBox(), Qt::Key_Return);
    ASSERT_EQ(tasks.size(), 2);
    ASSERT_TRUE(test::pumpUntil([&] { return tasks[1]->isReady(); }));
    EXPECT_EQ(view.pathBox()->text(), missing) << "kept to be corrected";
    view.list()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::pumpUntil([&] { return view.list()->hasFocus(); }, 2000));
    EXPECT_EQ(view.pathBox()->text(), root.path());
}

// Names and paths with control characters are shown whole (stand-ins for the control
// characters) in the path box and the rename editor, while what they submit is the
// real name: an untouched text changes nothing, an edited one keeps the characters
// it did not touch.
TEST_F(FilePanelViewTest, PathBoxAndRenameEditorShowControlCharactersAndKeepThem) {
    test::PanelFixture fixture(2);
    const QString odd = QStringLiteral("/data/new\nline");
    fixture.fs->addDirectory(odd);
    fixture.fs->addFile(odd + QStringLiteral("/bell\a.txt"), "x");
    FilePanelView view(fixture.viewModel.get());
    view.resize(800, 400);
    view.show();
    view.list()->setFocus(); // the box keeps what is typed into it while it has the focus
    auto entering = fixture.viewModel->navigateToAsync(odd);
    ASSERT_TRUE(test::pumpUntil([&] { return entering.isReady(); }));
    ASSERT_EQ(fixture.viewModel->path(), odd);
    EXPECT_EQ(view.pathBox()->text(), QString::fromUtf8("/data/new\u240Aline"));
    view.pathBox()->setFocus();
    QTest::keyClick(view.pathBox(), Qt::Key_Return);
    ASSERT_TRUE(test::pumpUntil([&] { return fixture.viewModel->pathHistory().size() == 1; }));
    EXPECT_EQ(fixture.viewModel->pathHistory().first(), odd) << "the real path is submitted";
    EXPECT_TRUE(test::pumpUntil([&] { return fixture.viewModel->path() == odd; }));

    QList<RenameRequest> renames;
    QObject::connect(fixture.viewModel.get(), &FilePanelViewModel::renameRequested,
                     [&](const RenameRequest& request) { renames.append(request); });
    ASSERT_TRUE(fixture.viewModel->setCursor(1, true));
    ASSERT_TRUE(fixture.viewModel->startInlineRename());
    QLineEdit* editor = view.renameEditor();
    EXPECT_EQ(editor->text(), QString::fromUtf8("bell\u2407.txt"));
    EXPECT_EQ(editor->selectedText(), QString::fromUtf8("bell\u2407"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(renames.isEmpty()) << "an untouched name is no rename";

    ASSERT_TRUE(fixture.viewModel->startInlineRename());
    editor->setText(QString::fromUtf8("bell\u2407s.txt"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_EQ(renames.size(), 1);
    EXPECT_EQ(renames[0].entry.name, QStringLiteral("bell\a.txt"));
    EXPECT_EQ(renames[0].newName, QStringLiteral("bell\as.txt"));
}

TEST_F(FilePanelViewTest, IconViewKeepsTheFocusHidesTheHeaderAndPagesByTiles) {
    test::PanelFixture fixture(200, false);
    FilePanelView view(fixture.viewModel.get());
    view.resize(800, 600);
    view.show();
    QApplication::setActiveWindow(&view);
    view.list()->setFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return view.list()->hasFocus(); }, 2000));
    fixture.viewModel->setCursor(150, true);
    fixture.viewModel->setViewMode(PanelViewMode::Icons);
    EXPECT_TRUE(view.list()->iconMode());
    EXPECT_TRUE(view.header()->isHidden());
    EXPECT_TRUE(view.list()->hasFocus());
    const PanelIconLayout& grid = view.list()->iconLayout();
    EXPECT_EQ(fixture.viewModel->iconColumns(), grid.columns());
    EXPECT_EQ(fixture.viewModel->pageRows(), grid.pageTiles());
    // The cursor's tile is brought into view.
    const QRectF tile = grid.tileRect(150);
    EXPECT_GE(tile.top(), 0);
    EXPECT_LE(tile.bottom(), view.list()->viewport()->height());

    fixture.viewModel->setViewMode(PanelViewMode::List);
    EXPECT_FALSE(view.header()->isHidden());
    const int page = view.list()->viewport()->height() / static_cast<int>(view.tableLayout()->rowHeight());
    EXPECT_EQ(fixture.viewModel->pageRows(), std::max(1, page));
}

TEST_F(FilePanelViewTest, RenameEditorCommitsOnEnterAndCancelsOnEscape) {
    test::PanelFixture fixture(5);
    FilePanelView view(fixture.viewModel.get());
    view.resize(800, 400);
    view.show();
    QList<RenameRequest> renames;
    QObject::connect(fixture.viewModel.get(), &FilePanelViewModel::renameRequested,
                     [&](const RenameRequest& request) { renames.append(request); });
    const int row = fixture.viewModel->rowOf(QStringLiteral("/data/file000001.txt"));
    fixture.viewModel->setCursor(row, true);

    ASSERT_TRUE(fixture.viewModel->startInlineRename());
    QLineEdit* editor = view.renameEditor();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->text(), QStringLiteral("file000001.txt"));
    EXPECT_EQ(editor->selectedText(), QStringLiteral("file000001"));
    const double h = view.tableLayout()->rowHeight();
    EXPECT_EQ(editor->geometry(), QRect(1, static_cast<int>(row * h + 1),
                                        view.tableLayout()->columnWidths()[0] - 2, static_cast<int>(h - 2)));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(fixture.viewModel->isRenaming());
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(renames.isEmpty());

    ASSERT_TRUE(fixture.viewModel->startInlineRename());
    editor->setText(QStringLiteral("renamed.txt"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(fixture.viewModel->isRenaming());
    ASSERT_EQ(renames.size(), 1);
    EXPECT_EQ(renames[0].newName, QStringLiteral("renamed.txt"));
}

TEST_F(FilePanelViewTest, ViewMenuActivatesAndSwitches) {
    test::PanelFixture fixture(5);
    FilePanelView view(fixture.viewModel.get());
    view.show();
    std::unique_ptr<QMenu> menu(view.createViewMenu());
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 4);
    EXPECT_TRUE(actions[0]->isChecked());
    const int before = fixture.activations;
    actions[0]->trigger(); // the checked one still activates
    EXPECT_GT(fixture.activations, before);
    actions[1]->trigger();
    EXPECT_EQ(fixture.viewModel->viewMode(), PanelViewMode::Icons);
    QMenu* sizes = menu->findChild<QMenu*>(QStringLiteral("IconSizeMenu"));
    ASSERT_TRUE(sizes);
    ASSERT_EQ(sizes->actions().size(), 5);
    sizes->actions()[4]->trigger();
    EXPECT_EQ(fixture.viewModel->iconSize(), PanelIconSize::VeryLarge);
}

} // namespace
} // namespace qb
