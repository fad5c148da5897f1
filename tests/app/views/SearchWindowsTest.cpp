#include "app/viewmodels/SearchChangesViewModel.h"
#include "app/viewmodels/SearchViewModel.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/views/SearchChangesWindow.h"
#include "app/views/SearchWindow.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"

#include <QFile>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// Both search windows over a folder of three files, found by a real run.
class SearchWindowsTest : public ::testing::Test {
protected:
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

    static QPoint onRow(QListView* list, int row) {
        return list->visualRect(list->model()->index(row, 0)).center();
    }

    static QPoint belowTheRows(QListView* list) {
        const QPoint last = onRow(list, list->model()->rowCount() - 1);
        const QPoint point(last.x(), last.y() + 60);
        EXPECT_LT(point.y(), list->viewport()->height());
        EXPECT_FALSE(list->indexAt(point).isValid());
        return point;
    }

    // A double click as the pointer makes it: a click, then the double click.
    static void doubleClickAt(QListView* list, const QPoint& point) {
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
    delete window;
}

TEST_F(SearchWindowsTest, ChangesDoubleClickBelowTheRowsOpensTheSelectedRow) {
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
