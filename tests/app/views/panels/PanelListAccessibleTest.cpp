/*
 * Reads the panel list as a screen reader would, through Qt's accessibility interfaces, and
 * compares the answers with what the list widget shows. The shared show() ties layout, view model
 * and widget together and waits for the keyboard focus, since the focused state of a row depends
 * on it. One suite lists a real folder with fixed sizes, permissions and times, so that
 * descriptions can be compared word for word. The other uses thousands of rows to check that row
 * objects exist only for the rows on screen.
 */
#include "app/views/panels/PanelListAccessible.h"
#include "PanelFixture.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/panels/PanelTableLayout.h"
#include "core/filesystems/LocalFileSystem.h"
#include "support/LanguageScope.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <sys/time.h>

namespace qb {
namespace {

// The list's row objects as a screen reader walks them: its ListItem children in order.
QList<QAccessibleInterface*> rowItems(QAccessibleInterface* list) {
    QList<QAccessibleInterface*> items;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* child = list->child(i);
        // Null children and children of another role are passed over, so the result can be shorter
        // than childCount and its indexes count rows only.
        if (child && child->role() == QAccessible::ListItem) {
            items.append(child);
        }
    }
    return items;
}

QStringList namesOf(const QList<QAccessibleInterface*>& items) {
    QStringList names;
    for (QAccessibleInterface* item : items) {
        names.append(item->text(QAccessible::Name));
    }
    return names;
}

class PanelListAccessibleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensurePanelTestApplication(); }

    // Expects a view model that already has its listing. The layout is set before the view model
    // and the widget is shown last, so the first paint has both.
    void show(FilePanelViewModel* viewModel) {
        list.resize(800, 400);
        list.setTableLayout(&layout);
        list.setViewModel(viewModel);
        list.show();
        // The window has to be active before setFocus can give the list the keyboard focus, and
        // the focus arrives through events, hence the wait.
        QApplication::setActiveWindow(&list);
        list.setFocus();
        ASSERT_TRUE(test::pumpUntil([&] { return list.hasFocus(); }, 2000));
    }
    QAccessibleInterface* accessible() { return QAccessible::queryAccessibleInterface(&list); }
    // The cast is needed for rowObjects, which the general interface does not have; it gives null
    // for an interface of another class.
    PanelListAccessible* listObject() { return dynamic_cast<PanelListAccessible*>(accessible()); }
    int shownRows() const {
        const auto [first, end] = list.shownRange();
        return end - first;
    }

    test::LanguageScope english_{"en"};
    PanelTableLayout layout;
    // Declared after layout and so destroyed before it, because the list keeps using the layout
    // through the pointer given in show().
    PanelListControl list;
    // Another window to take the focus away.
    QLineEdit other;
};

// A real folder with a folder and a file of a known size, both of a known time.
class PanelListAccessibleFolderTest : public PanelListAccessibleTest {
protected:
    // The folder is finished, times included, before it is listed, and it is listed before the
    // widget is shown. The tests therefore start with three rows: the way up, docs and notes.txt.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        const QDir dir(folder.path());
        ASSERT_TRUE(dir.mkdir(QStringLiteral("docs")));
        QFile file(dir.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(12345, 'x')), 12345);
        file.close();
        const QFileDevice::Permissions read =
            QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ReadUser;
        // Permissions are set outright so that the umask of the machine cannot change the
        // descriptions. This gives rw-r--r-- for the file, and the execute bits added below give
        // rwxr-xr-x for the folder.
        ASSERT_TRUE(file.setPermissions(read | QFileDevice::WriteOwner | QFileDevice::WriteUser));
        ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("docs")),
                                          read | QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                              QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                              QFileDevice::ExeGroup | QFileDevice::ExeOther));
        // Done after the file is written and closed, since writing would replace its modification
        // time. The dates are in local time.
        setTime(dir.filePath(QStringLiteral("notes.txt")), QDateTime(QDate(2026, 12, 1), QTime(10, 30)));
        setTime(dir.filePath(QStringLiteral("docs")), QDateTime(QDate(2025, 3, 9), QTime(8, 5)));
        viewModel = std::make_unique<FilePanelViewModel>(
            PanelSide::Left, std::make_shared<LocalFileSystem>(), [] {},
            std::make_shared<NullDelayScheduler>(), folder.path());
        navigate(folder.path());
        show(viewModel.get());
    }
    // Sets the access and the modification time to the same whole second. utimes wants seconds
    // since the epoch and the name as bytes, hence the two conversions.
    static void setTime(const QString& path, const QDateTime& time) {
        const timeval times[2] = {{time_t(time.toSecsSinceEpoch()), 0}, {time_t(time.toSecsSinceEpoch()), 0}};
        ASSERT_EQ(utimes(QFile::encodeName(path).constData(), times), 0);
    }
    // Runs events until the listing task is ready, so a caller can read the new rows as soon as
    // this returns.
    void navigate(const QString& path) {
        auto task = viewModel->navigateToAsync(path);
        ASSERT_TRUE(test::pumpUntil([&] { return task.isReady(); }));
    }

    // Removes the directory from disk when destroyed. Members go in reverse order, so the view
    // model is gone by then.
    QTemporaryDir folder;
    std::unique_ptr<FilePanelViewModel> viewModel;
};

TEST_F(PanelListAccessibleFolderTest, RowsAreNamedByTheirEntriesAndDescribedByTheirOtherCells) {
    QAccessibleInterface* iface = accessible();
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::List);
    EXPECT_TRUE(iface->state().multiSelectable);
    // The program has no text naming a panel: the widget's own (empty) name stays.
    EXPECT_EQ(iface->text(QAccessible::Name), list.accessibleName());

    struct RowCase {
        const char* what;
        QString name;
        QString description;
        bool selectable;
    };
    // The cases stand in row order, because the loop uses one index for the case and for the row.
    // The way up cannot be selected, and its text gives the totals: the one file's 12345 bytes, to
    // which the folder adds nothing.
    const RowCase cases[] = {
        {"the way up, with the folder's totals", QStringLiteral(".."),
         QStringLiteral("12345 B  \u00B7  1 file, 1 folder"), false},
        {"a folder", QStringLiteral("docs"), QStringLiteral("<DIR>, 2025-03-09 08:05, rwxr-xr-x"), true},
        {"a file of a known size", QStringLiteral("notes.txt"),
         QStringLiteral("12345 B, 2026-12-01 10:30, rw-r--r--"), true},
    };
    const QList<QAccessibleInterface*> items = rowItems(iface);
    // The loop reads cases by row number, so a different count has to end the test here; the names
    // found are printed to show which rows came.
    ASSERT_EQ(items.size(), std::size(cases)) << namesOf(items).join(u'|').toStdString();
    for (int i = 0; i < items.size(); ++i) {
        const RowCase& c = cases[i];
        QAccessibleInterface* item = items[i];
        EXPECT_EQ(item->text(QAccessible::Name), c.name) << c.what;
        EXPECT_EQ(item->text(QAccessible::Description), c.description) << c.what;
        EXPECT_TRUE(item->isValid()) << c.what;
        EXPECT_EQ(item->state().selectable, c.selectable) << c.what;
        EXPECT_TRUE(item->state().focusable) << c.what;
        EXPECT_EQ(item->parent(), iface) << c.what;
        EXPECT_EQ(iface->indexOfChild(item), i) << c.what;
        // On the screen where the row is drawn, and the row is what a click at its centre hits.
        const QRect expected(list.viewport()->mapToGlobal(list.rowRect(i).topLeft().toPoint()),
                             list.rowRect(i).size().toSize());
        // Row rectangles have fractional coordinates that are rounded to whole pixels, so a
        // difference of one is accepted.
        EXPECT_LE((item->rect().topLeft() - expected.topLeft()).manhattanLength(), 1) << c.what;
        EXPECT_LE(std::abs(item->rect().height() - expected.height()), 1) << c.what;
        // Pointers are compared, so childAt has to return the same object that child gave for this
        // row and not a fresh one.
        EXPECT_EQ(iface->childAt(item->rect().center().x(), item->rect().center().y()), item) << c.what;
        const QPoint centre = list.viewport()->mapFromGlobal(item->rect().center());
        EXPECT_EQ(list.rowIndexAt(centre.x(), centre.y()), i) << c.what;
    }
}

TEST_F(PanelListAccessibleFolderTest, SelectedAndFocusedStatesFollowTheCursorAndTheMarks) {
    // The cases build on each other: each act starts from the focus and marks left by the one
    // before, so their order matters and none can be taken out alone.
    struct StateCase {
        const char* what;
        std::function<void()> act;
        // Row names.
        QString focused;
        QStringList selected;
    };
    const StateCase cases[] = {
        {"the cursor on the way up after the listing", [] {}, QStringLiteral(".."), {}},
        {"Down moves the focus to the folder",
         [this] { QTest::keyClick(&list, Qt::Key_Down); },
         QStringLiteral("docs"),
         {}},
        {"Insert marks the folder and moves on to the file",
         [this] { QTest::keyClick(&list, Qt::Key_Insert); },
         QStringLiteral("notes.txt"),
         {QStringLiteral("docs")}},
        {"Ctrl+Space marks the file under the cursor",
         [this] { QTest::keyClick(&list, Qt::Key_Space, Qt::ControlModifier); },
         QStringLiteral("notes.txt"),
         {QStringLiteral("docs"), QStringLiteral("notes.txt")}},
        {"without the keyboard focus no row is focused, the marks stay",
         [this] {
             other.show();
             QApplication::setActiveWindow(&other);
             other.setFocus();
             // Losing the focus also takes events, and reading the states too early would still
             // find the cursor row focused.
             ASSERT_TRUE(test::pumpUntil([&] { return !list.hasFocus(); }, 2000));
         },
         QString(),
         {QStringLiteral("docs"), QStringLiteral("notes.txt")}},
        {"back in the list the cursor row is focused again",
         [this] {
             QApplication::setActiveWindow(&list);
             list.setFocus();
             ASSERT_TRUE(test::pumpUntil([&] { return list.hasFocus(); }, 2000));
         },
         QStringLiteral("notes.txt"),
         {QStringLiteral("docs"), QStringLiteral("notes.txt")}},
        {"- clears the marks",
         [this] { QTest::keyClicks(&list, QStringLiteral("-")); },
         QStringLiteral("notes.txt"),
         {}},
    };
    for (const StateCase& c : cases) {
        c.act();
        // Updates queued by the act have to reach the list before its states are read.
        QCoreApplication::processEvents();
        QString focused;
        QStringList selected;
        QAccessibleInterface* iface = accessible();
        for (QAccessibleInterface* item : rowItems(iface)) {
            if (item->state().focused) {
                // The name is still empty at the first focused row, so a second one is reported
                // here.
                EXPECT_TRUE(focused.isEmpty()) << c.what << ": two focused rows";
                focused = item->text(QAccessible::Name);
            }
            if (item->state().selected) {
                selected.append(item->text(QAccessible::Name));
            }
        }
        EXPECT_EQ(focused, c.focused) << c.what;
        EXPECT_EQ(selected, c.selected) << c.what;
        QAccessibleInterface* focusChild = iface->focusChild();
        // With the focus elsewhere the list may give no focus child or one that is not a row, but
        // it must not name a row.
        if (c.focused.isEmpty()) {
            EXPECT_TRUE(focusChild == nullptr || focusChild->role() != QAccessible::ListItem) << c.what;
        } else {
            ASSERT_NE(focusChild, nullptr) << c.what;
            EXPECT_EQ(focusChild->text(QAccessible::Name), c.focused) << c.what;
        }
    }
}

TEST_F(PanelListAccessibleFolderTest, ANewListingReplacesTheRowObjects) {
    QAccessibleInterface* iface = accessible();
    ASSERT_EQ(rowItems(iface).size(), 3);
    QAccessibleInterface* file = rowItems(iface).last();
    // The id is noted now because the object is deleted when the rows are read again below. After
    // that the pointer must not be used, while a lookup by id can still show that the object is
    // gone.
    const QAccessible::Id old = QAccessible::uniqueId(file);
    navigate(QDir(folder.path()).filePath(QStringLiteral("docs")));
    // An old row object never reads a row of the new listing, and it is gone once the
    // list is read again; the new ones read the new listing.
    EXPECT_FALSE(file->isValid());
    EXPECT_TRUE(file->text(QAccessible::Name).isEmpty());
    const QList<QAccessibleInterface*> items = rowItems(iface);
    EXPECT_EQ(QAccessible::accessibleInterface(old), nullptr);
    ASSERT_EQ(namesOf(items), QStringList{QStringLiteral("..")});
    // The folder docs is empty, so the way up is the only row and its totals are all zero.
    EXPECT_EQ(items[0]->text(QAccessible::Description), QStringLiteral("0 B  \u00B7  0 files, 0 folders"));
}

TEST_F(PanelListAccessibleFolderTest, TheIconViewNamesEachTileByItsCaption) {
    // The same list widget switches to tiles, so the rows and their order stay the same and only
    // geometry and descriptions change.
    list.setIconMode(true, PanelIconMetrics::forIconSize(PanelIconSize::Medium, false));
    QCoreApplication::processEvents();
    const QList<QAccessibleInterface*> items = rowItems(accessible());
    ASSERT_EQ(namesOf(items),
              (QStringList{QStringLiteral(".."), QStringLiteral("docs"), QStringLiteral("notes.txt")}));
    for (int i = 0; i < items.size(); ++i) {
        // A tile shows no size, time or permissions, so there is nothing beyond the caption to
        // describe.
        EXPECT_TRUE(items[i]->text(QAccessible::Description).isEmpty()) << i;
        const QRectF tile = list.rowRect(i);
        // The centre is rounded on each axis, so one unit each way is allowed, which makes 2 as a
        // Manhattan length.
        EXPECT_LE((items[i]->rect().center() - list.viewport()->mapToGlobal(tile.center().toPoint()))
                      .manhattanLength(),
                  2)
            << i;
        EXPECT_EQ(accessible()->childAt(items[i]->rect().center().x(), items[i]->rect().center().y()),
                  items[i]);
    }
}

// Only the rows on screen have objects, wherever the list is scrolled to.
class PanelListAccessibleLargeTest : public PanelListAccessibleTest {
protected:
    void SetUp() override { show(fixture.viewModel.get()); }
    // With false the 4000 entries go straight to the view model and no files are added to the
    // in-memory file system. The constructor leaves the panel listed, so SetUp can show it at
    // once.
    test::PanelFixture fixture{4000, false};
};

TEST_F(PanelListAccessibleLargeTest, ChildrenAreTheRowsOnScreenAndNoMore) {
    // The 4000 files and the way up make 4001 rows, with indexes from 0 to 4000.
    ASSERT_EQ(list.rowCount(), 4001);
    // The most rows the viewport can touch, counting one cut at each edge: a height of 390 with
    // rows of 20 gives ceil(19.5) + 1 = 21.
    const int screenful = static_cast<int>(std::ceil(list.viewport()->height() / layout.rowHeight())) + 1;
    struct ScrollCase {
        const char* what;
        int cursor;
    };
    // Far jumps come first and replace the whole screen; the last case moves by a single row,
    // where nearly all rows stay the same.
    const ScrollCase cases[] = {
        {"the top", 0},           {"the middle", 2000},   {"the end", 4000},
        {"back near the top", 7}, {"one row further", 8},
    };
    for (const ScrollCase& c : cases) {
        fixture.viewModel->setCursor(c.cursor, true);
        // The cursor row has to be on screen, otherwise it has no object and the focus check at
        // the end of the loop would find nothing.
        list.scrollToRow(c.cursor);
        QCoreApplication::processEvents();
        const auto [first, end] = list.shownRange();
        const QList<QAccessibleInterface*> items = rowItems(accessible());
        ASSERT_EQ(items.size(), end - first) << c.what;
        EXPECT_LE(items.size(), screenful) << c.what;
        // Rounding up and the extra row can each count one row that is not there, so two fewer are
        // accepted.
        EXPECT_GE(items.size(), screenful - 2) << c.what;
        // The way up has no entry to take a name from, so it is expected as ".." when row 0 is the
        // first on screen.
        EXPECT_EQ(items.first()->text(QAccessible::Name),
                  list.rowState(first).entry ? list.rowState(first).entry->name : QStringLiteral(".."))
            << c.what;
        bool cursorShown = false;
        for (QAccessibleInterface* item : items) {
            // Item rectangles are in screen coordinates and are mapped back first. Touching the
            // viewport is enough, as the rows at the edges may be cut.
            EXPECT_TRUE(list.viewport()->rect().intersects(
                QRect(list.viewport()->mapFromGlobal(item->rect().topLeft()), item->rect().size())))
                << c.what;
            cursorShown = cursorShown || item->state().focused;
        }
        EXPECT_TRUE(cursorShown) << c.what;
        // The objects of rows that scrolled away are gone.
        EXPECT_LE(listObject()->rowObjects(), end - first) << c.what;
    }
    // The end of the range is exclusive, so the last row shown is one before it. That row is a
    // file here, as the way up is row 0, so its entry can be read.
    EXPECT_EQ(rowItems(accessible()).last()->text(QAccessible::Name),
              list.rowState(list.shownRange().second - 1).entry->name);
}

TEST_F(PanelListAccessibleLargeTest, TheIconViewCountsOnlyTilesInsideTheViewport) {
    list.setIconMode(true, PanelIconMetrics::forIconSize(PanelIconSize::Medium, false));
    // Row 1500 is far from both ends, so there are tiles above and below the screen that could be
    // counted by mistake.
    fixture.viewModel->setCursor(1500, true);
    list.scrollToRow(1500);
    QCoreApplication::processEvents();
    const auto [first, end] = list.shownRange();
    const auto [realized, realizedEnd] = list.visibleRange();
    // visibleRange also takes in tiles realised outside the viewport, so it has to be longer than
    // shownRange, which gives the rows that get objects.
    EXPECT_LT(end - first, realizedEnd - realized);
    const QList<QAccessibleInterface*> items = rowItems(accessible());
    ASSERT_EQ(items.size(), end - first);
    // The bound is in whole rows of tiles, with two more for rows cut at the edges: a height of
    // 380 gives 3 + 2 = 5 rows.
    EXPECT_LE(items.size(), list.iconLayout().columns() * (list.viewport()->height() / 100 + 2));
    for (QAccessibleInterface* item : items) {
        EXPECT_FALSE(item->rect().isEmpty());
    }
}

} // namespace
} // namespace qb
