/*
 * Tests a table header that paints titles and a sort triangle and turns mouse input into changes
 * of a column model. Widths and sort state live in the model, so the tests click or drag on the
 * widget and then read the model, or look at painted pixels for the triangle. The last test
 * follows a dragged width further, through the main view model and a delayed save into the
 * settings file and back into new view models. Time there moves only when the test advances its
 * scheduler, while the file itself is written by a worker and has to be waited for.
 */
#include "app/views/TableHeaderControl.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/StartupRestore.h"

#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include "app/viewmodels/Task.h"
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace qb;
using namespace std::chrono_literals;

namespace {

// Shows a header bound to a real column model, with helpers that find the sort triangle by
// counting pixels.
class TableHeaderControlTest : public ::testing::Test {
protected:
    // The widgets and the relay below need the application before they are built,
    // also when this test runs alone in its process.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    void SetUp() override {
        test::ensureShellTestApplication();
        // The columns come first because the size below is taken from them. The default widths
        // 220, 430, 90 and 150 add up to 890, so the header is 930 wide, with 40 pixels free after
        // the last column.
        header_.setColumns(&columns_);
        header_.resize(int(columns_.totalWidth()) + 40, header_.sizeHint().height());
        header_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&header_));
    }

    // The colour of the header's pixels in a small box around (x, y), text colour only.
    int inkAround(double cx, double cy) {
        const QImage image = header_.grab().toImage();
        const QColor ink = header_.palette().color(QPalette::WindowText);
        int count = 0;
        for (int y = int(cy) - 3; y <= int(cy) + 3; ++y)
            for (int x = int(cx) - 5; x <= int(cx) + 5; ++x)
                if (image.rect().contains(x, y) && image.pixelColor(x, y).rgb() == ink.rgb())
                    ++count;
        return count;
    }
    // Ink in the upper and the lower half of the triangle's box at the right end of column 0.
    std::pair<int, int> triangleHalves() {
        const double cx = columns_.column(0)->width() - 8;
        const double cy = header_.height() / 2.0;
        const QImage image = header_.grab().toImage();
        const QColor ink = header_.palette().color(QPalette::WindowText);
        int upper = 0;
        int lower = 0;
        for (int y = int(cy) - 3; y <= int(cy) + 3; ++y)
            for (int x = int(cx) - 5; x <= int(cx) + 5; ++x)
                if (image.pixelColor(x, y).rgb() == ink.rgb())
                    (y < cy ? upper : lower) += 1;
        return {upper, lower};
    }

    test::LanguageScope language_{"en"};
    // Declared before header_, which is given a pointer to it, so the model outlives the widget.
    SearchChangesColumnsViewModel columns_;
    TableHeaderControl header_;
};

} // namespace

TEST_F(TableHeaderControlTest, ThreeClicksOnATitleGoUpDownAndAway) {
    // 40 is well inside column 0 and far from its edge at 220, so the click is on the title and
    // not on the grip.
    const QPoint title(40, header_.height() / 2);
    // No ink before the first click shows that the title's own text does not reach the box;
    // otherwise the counts below would mean nothing.
    EXPECT_EQ(inkAround(columns_.column(0)->width() - 8, header_.height() / 2.0), 0);
    QTest::mouseClick(&header_, Qt::LeftButton, {}, title);
    EXPECT_EQ(columns_.sortIndex(), 0);
    auto [upper, lower] = triangleHalves();
    EXPECT_GT(lower, upper) << "an ascending triangle is wide at the bottom";
    QTest::mouseClick(&header_, Qt::LeftButton, {}, title);
    EXPECT_TRUE(columns_.sortDescending());
    std::tie(upper, lower) = triangleHalves();
    EXPECT_GT(upper, lower) << "a descending triangle is wide at the top";
    QTest::mouseClick(&header_, Qt::LeftButton, {}, title);
    // The third click removes the sorting altogether instead of going back to ascending.
    EXPECT_FALSE(columns_.sortIndex().has_value());
    EXPECT_EQ(inkAround(columns_.column(0)->width() - 8, header_.height() / 2.0), 0);
}

// The grip covers both sides of a column edge, so one press there can mean two things: released in
// place it sorts, moved it resizes the column left of the edge.
TEST_F(TableHeaderControlTest, GripClickSortsAndGripDragResizesTheLeftColumn) {
    const int edge = int(columns_.column(0)->width()); // 220
    const int y = header_.height() / 2;
    // A click just left of the edge, without moving: sorts the column under the pointer.
    QTest::mouseClick(&header_, Qt::LeftButton, {}, QPoint(edge - 3, y));
    EXPECT_EQ(columns_.sortIndex(), 0);
    // At 223 the pointer is already over column 1, so that one is sorted, although a drag from the
    // same point resizes column 0.
    QTest::mouseClick(&header_, Qt::LeftButton, {}, QPoint(edge + 3, y));
    EXPECT_EQ(columns_.sortIndex(), 1);

    QSignalSpy widths(&columns_, &TableColumnsViewModel::widthsChanged);
    // The width follows the distance moved, not the pointer's position: from 223 to 253 is 30, so
    // 220 becomes 250 and not 253. The other columns keep their widths.
    QTest::mousePress(&header_, Qt::LeftButton, {}, QPoint(edge + 3, y));
    QTest::mouseMove(&header_, QPoint(edge + 33, y));
    QTest::mouseRelease(&header_, Qt::LeftButton, {}, QPoint(edge + 33, y));
    EXPECT_EQ(columns_.widths(), (QList<int>{250, 430, 90, 150}));
    EXPECT_EQ(columns_.sortIndex(), 1) << "a drag does not sort";
    // At least one signal, since a drag may report several steps.
    EXPECT_GE(widths.count(), 1);
    EXPECT_EQ(header_.sizeHint().width(), 250 + 430 + 90 + 150);

    // Dragged far to the left, the column stops at the minimum.
    QTest::mousePress(&header_, Qt::LeftButton, {}, QPoint(250, y));
    QTest::mouseMove(&header_, QPoint(10, y));
    QTest::mouseMove(&header_, QPoint(0, y));
    QTest::mouseRelease(&header_, Qt::LeftButton, {}, QPoint(0, y));
    EXPECT_EQ(columns_.column(0)->width(), 24);
}

// Tries both gestures, a click on the title and a 50 pixel drag on the edge, with the wrong
// button.
TEST_F(TableHeaderControlTest, RightButtonNeitherSortsNorResizes) {
    const int edge = int(columns_.column(0)->width());
    const int y = header_.height() / 2;
    QTest::mouseClick(&header_, Qt::RightButton, {}, QPoint(40, y));
    QTest::mousePress(&header_, Qt::RightButton, {}, QPoint(edge, y));
    QTest::mouseMove(&header_, QPoint(edge + 50, y));
    QTest::mouseRelease(&header_, Qt::RightButton, {}, QPoint(edge + 50, y));
    EXPECT_FALSE(columns_.sortIndex().has_value());
    EXPECT_EQ(columns_.widths(), (QList<int>{220, 430, 90, 150}));
}

TEST(TableHeaderControlAloneTest, WithoutAModelNothingIsDrawnAndClicksPassOn) {
    test::ensureShellTestApplication();
    QWidget parent;
    parent.setAutoFillBackground(false);
    int parentPresses = 0;
    // Stands in for whatever lies behind the header and counts the presses that reach it. Qt hands
    // a mouse press to the parent when the child ignores it.
    class Counting : public QWidget {
    public:
        explicit Counting(int& presses) : presses_(presses) {}
        void mousePressEvent(QMouseEvent*) override { ++presses_; }
        int& presses_;
    } counting(parentPresses);
    // Created after its parent, so it is destroyed first and leaves the parent's list of children
    // before the parent would delete it.
    TableHeaderControl header(&counting);
    header.resize(200, 20);
    counting.resize(200, 20);
    counting.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&counting));
    EXPECT_EQ(header.sizeHint().width(), 0);
    QImage image(200, 20, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it is cleared before its pixels can prove anything.
    image.fill(Qt::transparent);
    // Empty flags leave out the window background, which render() draws by default, so a pixel
    // that is not transparent can only come from the header's own painting.
    header.render(&image, {}, {}, QWidget::RenderFlags());
    bool drawn = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn = drawn || image.pixelColor(x, y).alpha() != 0;
    EXPECT_FALSE(drawn);
    QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(parentPresses, 1) << "the press went on to the parent";
}

// Covers the whole path of a width, and then what happens to stored lists that cannot be used.
TEST(TableHeaderWidthsTest, WidthsReachTheSettingsFileAndComeBack) {
    test::ensureShellTestApplication();
    test::LanguageScope language("en");
    QTemporaryDir home;
    QTemporaryDir config;
    SettingsStore store(config.path());
    auto scheduler = std::make_shared<test::ManualDelayScheduler>();
    {
        auto vm = std::make_unique<MainWindowViewModel>(store.load(), &store, scheduler,
                                                        std::make_shared<LocalFileSystem>(), home.path());
        QCoro::waitFor(vm->parts().startup->restoreAsync());
        // Declared after the view model, so it goes first and does not keep pointing at freed
        // columns.
        TableHeaderControl header;
        header.setColumns(vm->searchChangesColumns());
        header.resize(1000, 24);
        header.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
        // Drags the edge of column 0 by 40, from 220 to 260.
        QTest::mousePress(&header, Qt::LeftButton, {}, QPoint(220, 10));
        QTest::mouseMove(&header, QPoint(260, 10));
        QTest::mouseRelease(&header, Qt::LeftButton, {}, QPoint(260, 10));
        // The second table is changed through its model, without a header; both changes fall
        // within the same delay.
        vm->searchChangesReviewColumns()->setWidth(4, 99);
        // The save is due 250 ms after the change: at 249 there is no file yet, and one more
        // millisecond starts it.
        scheduler->advance(249ms);
        EXPECT_FALSE(QFile::exists(store.settingsPath()));
        scheduler->advance(1ms);
        // Saved by a worker.
        QB_WAIT_TRUE(QFile::exists(store.settingsPath()), 30000);
        QFile file(store.settingsPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("[dialogs]")));
        // Spaces inside the brackets are up to the TOML writer, so both forms are accepted.
        EXPECT_TRUE(text.contains(QStringLiteral("search_changes_column_widths = [260, 430, 90, 150]")) ||
                    text.contains(QStringLiteral("search_changes_column_widths = [ 260, 430, 90, 150 ]")))
            << text.toStdString();
        vm->dispose();
    }
    // A restart: the stored widths are the starting widths.
    auto again = std::make_unique<MainWindowViewModel>(store.load(), &store, scheduler,
                                                       std::make_shared<LocalFileSystem>(), home.path());
    EXPECT_EQ(again->searchChangesColumns()->widths(), (QList<int>{260, 430, 90, 150}));
    // Only the last width was changed, and the other four come back with it.
    EXPECT_EQ(again->searchChangesReviewColumns()->widths(), (QList<int>{70, 180, 160, 180, 99}));
    again->dispose();

    // A stored list of the wrong length gives the defaults.
    QFile file(store.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The first list has two widths for four columns. The second has the right count but ends in
    // 10, and 180 comes back for it, so a width that small is replaced and not kept.
    file.write("[dialogs]\nsearch_changes_column_widths = [300, 300]\n"
               "search_changes_review_column_widths = [70, 180, 160, 180, 10]\n");
    // Closed before loading, so the text is on disk when the store reads it.
    file.close();
    auto third = std::make_unique<MainWindowViewModel>(store.load(), &store, scheduler,
                                                       std::make_shared<LocalFileSystem>(), home.path());
    EXPECT_EQ(third->searchChangesColumns()->widths(), (QList<int>{220, 430, 90, 150}));
    EXPECT_EQ(third->searchChangesReviewColumns()->widths(), (QList<int>{70, 180, 160, 180, 180}));
    third->dispose();
}
