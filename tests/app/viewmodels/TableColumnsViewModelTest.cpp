/*
 * Checks a set of table columns that holds widths, sort state and translated titles. Widths pass
 * through rounding and a minimum of 24 whether they come from construction, a resize or storage,
 * and header clicks move one sort state shared by the columns. Signal spies tell announced changes
 * from silent ones.
 */
#include "app/viewmodels/TableColumnsViewModel.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace qb;

namespace {

TableColumnsViewModel threeColumns() {
    // Fewer widths than columns, and one below the minimum, to exercise both repairs; the closing
    // 2 right-aligns the column at that index. The object is built directly in the caller's
    // variable, since a QObject can't be copied or moved.
    return TableColumnsViewModel({QStringLiteral("dialog.search_changes.col_name"),
                                  QStringLiteral("dialog.search_changes.col_path"),
                                  QStringLiteral("dialog.search_changes.col_size")},
                                 {100, 10}, 2);
}

} // namespace

TEST(TableColumnsViewModelTest, ConstructionFillsAndRaisesWidths) {
    TableColumnsViewModel set = threeColumns();
    // The given 10 is raised to 24, and the third column, which got no width, starts at 24.
    // Together that makes 148.
    EXPECT_EQ(set.widths(), (QList<int>{100, 24, 24}));
    EXPECT_FALSE(set.column(0)->isRightAligned());
    EXPECT_TRUE(set.column(2)->isRightAligned());
    EXPECT_EQ(set.column(1)->index(), 1);
    EXPECT_DOUBLE_EQ(set.totalWidth(), 148);
    EXPECT_FALSE(set.sortIndex().has_value());
}

TEST(TableColumnsViewModelTest, ThreeClicksCycleAndAnotherColumnStartsAscending) {
    TableColumnsViewModel set = threeColumns();
    QSignalSpy sorted(&set, &TableColumnsViewModel::sortChanged);
    set.sortByHeader(0);
    EXPECT_EQ(set.sortIndex(), 0);
    EXPECT_FALSE(set.sortDescending());
    EXPECT_TRUE(set.column(0)->isSorted());
    set.sortByHeader(0);
    EXPECT_TRUE(set.sortDescending());
    EXPECT_TRUE(set.column(0)->descending());
    // Column 0 was descending. Another column starts over as ascending and clears both flags on
    // the old one.
    set.sortByHeader(2);
    EXPECT_EQ(set.sortIndex(), 2);
    EXPECT_FALSE(set.sortDescending());
    EXPECT_FALSE(set.column(0)->isSorted());
    EXPECT_FALSE(set.column(0)->descending());
    set.sortByHeader(2);
    // The third click on the same column removes the sort.
    set.sortByHeader(2);
    EXPECT_FALSE(set.sortIndex().has_value());
    EXPECT_FALSE(set.column(2)->isSorted());
    EXPECT_EQ(sorted.count(), 5);
    // Indexes just outside 0 to 2 are ignored without a signal.
    set.sortByHeader(-1);
    set.sortByHeader(3);
    EXPECT_EQ(sorted.count(), 5);
    set.applySort(std::nullopt, true); // unchanged state still announced
    EXPECT_EQ(sorted.count(), 6);
    // With no sorted column the requested descending order is dropped.
    EXPECT_FALSE(set.sortDescending());
    // An index out of range means no sort.
    set.applySort(7, true);
    EXPECT_FALSE(set.sortIndex().has_value());
}

TEST(TableColumnsViewModelTest, WidthsRoundHalvesToEvenAndKeepTheMinimum) {
    TableColumnsViewModel set = threeColumns();
    QSignalSpy changed(&set, &TableColumnsViewModel::widthsChanged);
    // 23.4 rounds to 23 and is then raised to 24.
    set.setWidth(0, 23.4);
    EXPECT_DOUBLE_EQ(set.column(0)->width(), 24);
    // Halfway values go to the even neighbour: 100.5 gives 100, and 101.5 below gives 102.
    set.setWidth(0, 100.5);
    EXPECT_DOUBLE_EQ(set.column(0)->width(), 100);
    EXPECT_EQ(changed.count(), 2);
    set.setWidth(0, 100.4); // rounds to the same width
    set.setWidth(5, 300);
    EXPECT_EQ(changed.count(), 2);
    set.column(1)->setWidth(100.5);
    set.column(2)->setWidth(101.5);
    EXPECT_EQ(set.widths(), (QList<int>{100, 100, 102}));
}

TEST(TableColumnsViewModelTest, StoredWidthsApplyOnlyWhole) {
    SearchChangesReviewColumnsViewModel review;
    EXPECT_EQ(review.widths(), (QList<int>{70, 180, 160, 180, 180}));
    QSignalSpy changed(&review, &TableColumnsViewModel::widthsChanged);
    // Four widths for five columns are refused as a whole, like a missing list.
    review.applyWidths(QList<int>{1, 2, 3, 4});
    review.applyWidths(std::nullopt);
    EXPECT_EQ(review.widths(), (QList<int>{70, 180, 160, 180, 180}));
    QSignalSpy columnChanged(review.copy(), &TableColumnViewModel::widthChanged);
    review.applyWidths(QList<int>{10, 200, 300, 400, 500});
    EXPECT_EQ(review.widths(), (QList<int>{24, 200, 300, 400, 500}));
    EXPECT_EQ(columnChanged.count(), 1);
    // Applying stored widths announces each changed column but not the set.
    EXPECT_EQ(changed.count(), 0);
    for (TableColumnViewModel* column : review.columns())
        EXPECT_FALSE(column->isRightAligned());
}

TEST(TableColumnsViewModelTest, TitlesFollowTheLanguage) {
    test::ensureShellTestApplication();
    test::LanguageScope language("en");
    SearchChangesColumnsViewModel set;
    EXPECT_EQ(set.name()->title(), QStringLiteral("Name"));
    EXPECT_TRUE(set.size()->isRightAligned());
    QSignalSpy title(set.path(), &TableColumnViewModel::titleChanged);
    // Announces the titles even though the language is the same.
    set.retranslate();
    EXPECT_EQ(title.count(), 1);
    test::LanguageScope polish("pl");
    // Read after the switch without another retranslate, so the title is looked up when asked for.
    EXPECT_EQ(set.size()->title(), QStringLiteral("Rozmiar"));
}
