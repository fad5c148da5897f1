/*
 * Runs real searches over a temporary folder and then works the two search windows with the mouse
 * and keyboard. Most tests fill the model first, create a window on it and send clicks to the
 * list's viewport, either on a row or in the empty space below; the model's signals and selection
 * show what was activated. The last test starts its search from the form itself and goes on to
 * field names, displayed names and sorting.
 */
#include "app/viewmodels/SearchChangesViewModel.h"
#include "app/viewmodels/SearchViewModel.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/views/SearchChangesWindow.h"
#include "app/views/SearchWindow.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

using namespace qb;

namespace {

// Both search windows over a folder of three files, found by a real run.
class SearchWindowsTest : public ::testing::Test {
protected:
    // Members are constructed in order of declaration and before SetUp() runs. Being first, this
    // one creates the application in time for owner_, a QWidget further down.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } applicationFirst_;

    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            QFile file(folder_.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }

    // The spy is set up before the search starts, so a signal that comes at once is still counted.
    // wait() reports only signals that arrive while it waits, hence the second condition on the
    // count.
    template <typename Model> void search(Model& model) {
        test::runTask(model.prepareSearchAsync(local_, folder_.path()));
        QSignalSpy finished(&model, &Model::searchFinished);
        model.searchOrCancel();
        ASSERT_TRUE(finished.wait(20000) || finished.count() == 1);
        ASSERT_EQ(model.rows()->count(), 3);
    }

    static void show(QWidget* window, QListView* list) {
        window->resize(1000, 600);
        // Room below the three rows, whatever the offscreen screen leaves the window.
        list->setMinimumHeight(200);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // visualRect() answers in viewport coordinates, which is why the clicks go to the viewport and
    // not to the list.
    static QPoint onRow(QListView* list, int row) {
        return list->visualRect(list->model()->index(row, 0)).center();
    }

    // Aims 60 pixels under the middle of the last row and checks that the point is still inside
    // the viewport but on no row. The minimum height set in show() makes the room for it.
    static QPoint belowTheRows(QListView* list) {
        const QPoint last = onRow(list, list->model()->rowCount() - 1);
        const QPoint point(last.x(), last.y() + 60);
        EXPECT_LT(point.y(), list->viewport()->height());
        EXPECT_FALSE(list->indexAt(point).isValid());
        return point;
    }

    // A double click as the pointer makes it: a click, then the double click.
    static void doubleClickAt(QListView* list, const QPoint& point) {
        // The single click matters: it is the step that could change the selection before the
        // double click looks at it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir folder_;
    QWidget owner_;
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
};

TEST_F(SearchWindowsTest, FileSearchDoubleClickOpensTheRowUnderThePointerElseTheSelectedRow) {
    SearchViewModel model;
    search(model);
    QStringList activated;
    QObject::connect(&model, &SearchViewModel::fileActivated,
                     [&activated](const SearchFileActivation& file) { activated << file.name; });
    SearchWindow* window = SearchWindow::create(&owner_, &model);
    QListView* list = window->resultsList();
    show(window, list);

    doubleClickAt(list, onRow(list, 1));
    // Compared with the model's own second row, because the order in which the search finds the
    // files is not assumed.
    EXPECT_EQ(activated, QStringList{model.rows()->at(1).name()});
    activated.clear();
    // Below the last row: the row selected before, which the click there leaves selected.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onRow(list, 2));
    doubleClickAt(list, belowTheRows(list));
    EXPECT_EQ(activated, QStringList{model.rows()->at(2).name()});
    ASSERT_EQ(model.selectedRows().size(), 1);
    EXPECT_EQ(model.selectedRows().first().name(), model.rows()->at(2).name());
    EXPECT_TRUE(window->isVisible()) << "activation keeps the window open";
    window->closeWithOwner();
    // The window works on the address of the local model, so it must be gone before the test
    // returns; owner_ lives longer than the model.
    delete window;
}

TEST_F(SearchWindowsTest, ChangesDoubleClickBelowTheRowsOpensTheSelectedRow) {
    // Declared before the model that takes its address, so it is destroyed after it.
    SearchChangesColumnsViewModel columns;
    SearchChangesViewModel model(&columns);
    search(model);
    QStringList activated;
    QObject::connect(&model, &SearchChangesViewModel::fileActivated,
                     [&activated](const SearchFileActivation& file) { activated << file.name; });
    SearchChangesWindow* window = SearchChangesWindow::create(&owner_, &model);
    QListView* list = window->resultsList();
    show(window, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onRow(list, 0));
    doubleClickAt(list, belowTheRows(list));
    EXPECT_EQ(activated, QStringList{model.rows()->at(0).name()});
    window->closeWithOwner();
    delete window;
}

TEST_F(SearchWindowsTest, NothingSelectedAndAClickBelowTheRowsActivatesNothing) {
    SearchViewModel model;
    search(model);
    int activated = 0;
    QObject::connect(&model, &SearchViewModel::fileActivated, [&activated] { ++activated; });
    SearchWindow* window = SearchWindow::create(&owner_, &model);
    QListView* list = window->resultsList();
    show(window, list);
    // A finished search leaves nothing selected, so the double click below the rows has no row to
    // fall back on.
    doubleClickAt(list, belowTheRows(list));
    EXPECT_EQ(activated, 0);
    // Clicks on rows select as usual, and a Ctrl+click adds to the selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onRow(list, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, onRow(list, 2));
    EXPECT_EQ(model.selectedRows().size(), 2);
    window->closeWithOwner();
    delete window;
}

} // namespace

// What a new user of the file search meets: every field of the form has a name a screen
// reader can say; Enter in the name field starts the search; a name holding a line break
// shows on one line with the panels' stand-in; a click on a title sorts the rows, and
// the selection stays with its rows.
TEST_F(SearchWindowsTest, FileSearchFieldsEnterStandInsAndSortingByTheHeader) {
    // The fourth file has a line break in its name, so the search below must find 4 items, not 3.
    QFile odd(folder_.filePath(QStringLiteral("two\nlines.txt")));
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    odd.close();
    SearchViewModel model;
    // Only prepares the search; pressing Enter in the name field has to start it.
    test::runTask(model.prepareSearchAsync(local_, folder_.path()));
    SearchWindow* window = SearchWindow::create(&owner_, &model);
    QListView* list = window->resultsList();
    show(window, list);

    const struct {
        const char* object;
        const char* name;
    } fields[] = {
        {"NameModeBox", "Name: match mode"},
        {"NameBox", "Name"},
        {"ExtensionModeBox", "Extension: match mode"},
        {"ExtensionBox", "Extension"},
        {"TypeBox", "Type"},
        {"HiddenBox", "Show"},
        {"SizeOperatorBox", "Size: comparison"},
        {"SizeBox", "Size"},
        {"SizeUnitBox", "Size: unit"},
        {"ModifiedOperatorBox", "Last modified: comparison"},
        {"ModifiedDateBox", "Last modified: date"},
        {"ModifiedTimeBox", "Last modified: time"},
        {"OwnerBox", "Owner contains"},
        {"GroupBox", "Group contains"},
        {"PermissionsBox", "Permissions contain"},
        {"ContentModeBox", "File content: match mode"},
        {"ContentBox", "File content"},
    };
    for (const auto& field : fields) {
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(field.object));
        ASSERT_NE(control, nullptr) << field.object;
        EXPECT_EQ(control->accessibleName(), QString::fromLatin1(field.name)) << field.object;
        // Combo boxes must carry the same text as their accessible description as well.
        if (qobject_cast<QComboBox*>(control))
            EXPECT_EQ(control->accessibleDescription(), QString::fromLatin1(field.name)) << field.object;
    }

    auto* nameBox = window->findChild<QLineEdit*>(QStringLiteral("NameBox"));
    ASSERT_NE(nameBox, nullptr);
    QSignalSpy finished(&model, &SearchViewModel::searchFinished);
    nameBox->setFocus();
    QTest::keyClick(nameBox, Qt::Key_Return);
    ASSERT_TRUE(finished.wait(20000) || finished.count() == 1) << "Enter did not start the search";
    ASSERT_EQ(model.rows()->count(), 4);
    EXPECT_EQ(model.statusText(), QStringLiteral("Done. Found 4 items."));

    QStringList shown;
    // The display text is read here, where the line break appears as the single character U+240A.
    // The row's name() keeps the real line break, as the sorted lists below expect.
    for (int i = 0; i < model.rows()->count(); ++i)
        shown << model.rows()->data(model.rows()->index(i, 0), Qt::DisplayRole).toString();
    EXPECT_TRUE(shown.contains(QStringLiteral("two\u240Alines.txt"))) << shown.join(u'|').toStdString();
    for (const QString& name : shown)
        EXPECT_FALSE(name.contains(QLatin1Char('\n')));

    // A click on the Name title sorts by name; a second one reverses.
    auto* header = window->findChild<QWidget*>(QStringLiteral("ResultsHeader"));
    ASSERT_NE(header, nullptr);
    // A tenth of the width from the left edge lies within the first column's title.
    const QPoint onName(header->width() / 10, header->height() / 2);
    // Reads the names afresh on each call, so it gives the order after the latest click.
    const auto names = [&model] {
        QStringList all;
        for (const SearchResultRowViewModel& row : model.rows()->rows())
            all << row.name();
        return all;
    };
    const QStringList ascending{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                                QStringLiteral("two\nlines.txt")};
    // The row is looked up by name because its place before sorting is not known.
    list->selectionModel()->select(model.rows()->index(int(names().indexOf(QStringLiteral("b.txt"))), 0),
                                   QItemSelectionModel::ClearAndSelect);
    QTest::mouseClick(header, Qt::LeftButton, {}, onName);
    EXPECT_EQ(names(), ascending);
    EXPECT_TRUE(model.columns()->column(0)->isSorted());
    QTest::mouseClick(header, Qt::LeftButton, {}, onName);
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(names(), descending);
    // The list shows b.txt selected where it now is.
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    // Ascending order puts b.txt at row 1 of four; reversed, it is at row 2. The selection has to
    // move there with it, both in the list and in the model.
    EXPECT_EQ(selected.first().row(), 2);
    ASSERT_EQ(model.selectedRows().size(), 1);
    EXPECT_EQ(model.selectedRows().first().name(), QStringLiteral("b.txt"));
    window->closeWithOwner();
    delete window;
}
