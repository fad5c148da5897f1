/*
 * Checks the list that is reviewed before found files are copied: which action a row announces,
 * how checks decide whether the copy may be confirmed, and in which order the chosen items are
 * handed on. Plan items are built by hand, so no file is read or written. The models take their
 * sort order from a shared columns object, and clicks on its headers rearrange the rows until a
 * model is detached. The last test leaves the list aside and checks the text that sums up a
 * minification.
 */
#include "app/viewmodels/SearchChangesReviewViewModel.h"

#include "app/controllers/SearchController.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "core/Exception.h"
#include "core/minification/FileMinifierCatalog.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// The name is the part after the last slash, or the whole text when there is none: "new/c.txt"
// gives the name "c.txt", the source "/src/new/c.txt" and the destination "/dst/new/c.txt".
SearchChangeCopyPlanItem planItem(const QString& relative, bool exists, bool parentExists) {
    SearchChangeCopyPlanItem item;
    item.change.entry.name = relative.section(QLatin1Char('/'), -1);
    item.change.entry.path = QStringLiteral("/src/") + relative;
    item.change.relativePath = relative;
    item.destinationPath = QStringLiteral("/dst/") + relative;
    item.destinationExists = exists;
    item.destinationParentExists = parentExists;
    return item;
}

class SearchChangesReviewViewModelTest : public ::testing::Test {
protected:
    // Members are constructed in the order of their declaration, so this one must stay first: the
    // application then exists before the language scope and the columns are made.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope language_{"en"};
    // Models keep a pointer to this object. They are locals of the test bodies and so are
    // destroyed before it.
    SearchChangesReviewColumnsViewModel columns_;
};

TEST_F(SearchChangesReviewViewModelTest, ThreeItemsStartCheckedAndConfirmFollowsTheChecks) {
    SearchChangesReviewViewModel model({planItem(QStringLiteral("a.php"), true, true),
                                        planItem(QStringLiteral("b.txt"), false, true),
                                        planItem(QStringLiteral("new/c.txt"), false, false)},
                                       &columns_);
    EXPECT_TRUE(model.confirmEnabled());
    EXPECT_EQ(model.summary(),
              QStringLiteral("Review the operations before copying. Checked files will be copied: 3."));
    // An existing destination is overwritten, a missing one in an existing folder is created, and
    // a missing parent adds the folders to the action.
    EXPECT_EQ(model.rows()->at(0).actionText, QStringLiteral("Overwrite file"));
    EXPECT_EQ(model.rows()->at(1).actionText, QStringLiteral("Create file"));
    EXPECT_EQ(model.rows()->at(2).actionText, QStringLiteral("Create folders and file"));
    // A folder where the file would go is no "Create file": the copy will refuse it.
    SearchChangeCopyPlanItem blocked = planItem(QStringLiteral("d.txt"), false, true);
    // destinationExists is still false here, so the directory flag has to win over the "Create
    // file" case.
    blocked.destinationIsDirectory = true;
    SearchChangesReviewViewModel conflict({blocked}, &columns_);
    EXPECT_EQ(conflict.rows()->at(0).actionText,
              QStringLiteral("Conflict: a folder of this name is in the way"));
    for (int i = 0; i < 3; ++i)
        model.setRowChecked(i, false);
    EXPECT_FALSE(model.confirmEnabled());
    EXPECT_EQ(model.summary(),
              QStringLiteral("Review the operations before copying. Checked files will be copied: 0."));
    // With nothing checked accept() refuses and leaves accepted() false.
    EXPECT_FALSE(model.accept());
    EXPECT_FALSE(model.accepted());
    model.setRowChecked(1, true);
    EXPECT_TRUE(model.accept());
    EXPECT_TRUE(model.accepted());
    ASSERT_EQ(model.selectedPlanItems().size(), 1);
    EXPECT_EQ(model.selectedPlanItems().first().change.relativePath, QStringLiteral("b.txt"));
}

TEST_F(SearchChangesReviewViewModelTest, MinifyMarksOnlyMinifiableRowsAndSwitchingOffRestoresThem) {
    SearchChangesReviewViewModel model(
        {planItem(QStringLiteral("a.php"), true, true), planItem(QStringLiteral("b.txt"), true, true)},
        &columns_);
    EXPECT_TRUE(model.minifyFilesTip().contains(QStringLiteral("PHP")));
    // The .php row changes its text while the .txt row keeps it.
    model.setMinifyFiles(true);
    EXPECT_EQ(model.rows()->at(0).actionText, QStringLiteral("Overwrite file (minified)"));
    EXPECT_EQ(model.rows()->at(1).actionText, QStringLiteral("Overwrite file"));
    model.setMinifyFiles(false);
    EXPECT_EQ(model.rows()->at(0).actionText, QStringLiteral("Overwrite file"));
}

TEST_F(SearchChangesReviewViewModelTest, SortingByTheCopyColumnPutsUncheckedRowsFirstAndThatIsTheCopyOrder) {
    SearchChangesReviewViewModel model({planItem(QStringLiteral("c"), false, true),
                                        planItem(QStringLiteral("a"), false, true),
                                        planItem(QStringLiteral("b"), false, true)},
                                       &columns_);
    // Row 2 is "b", as the rows still stand in the order they were given.
    model.setRowChecked(2, false);
    // The first click sorts ascending, with unchecked before checked. "b" comes first, and the two
    // checked rows follow by name as "a", "c" although they were given as "c", "a".
    columns_.sortByHeader(0);
    EXPECT_EQ(model.rows()->at(0).relativePath(), QStringLiteral("b"));
    EXPECT_FALSE(model.rows()->at(0).isChecked);
    // Checking the row again does not sort anew, so "b" keeps its place and the copy order is b,
    // a, c.
    model.setRowChecked(0, true);
    const QList<SearchChangeCopyPlanItem> items = model.selectedPlanItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.at(0).change.relativePath, QStringLiteral("b"));
    EXPECT_EQ(items.at(1).change.relativePath, QStringLiteral("a"));
    EXPECT_EQ(items.at(2).change.relativePath, QStringLiteral("c"));
    // These clicks go on to descending and then to unsorted, which brings back the given order c,
    // a, b. A detached model ignores the click that follows, so "c" stays first.
    columns_.sortByHeader(0);
    columns_.sortByHeader(0);
    model.detach();
    columns_.sortByHeader(1);
    EXPECT_EQ(model.rows()->at(0).relativePath(), QStringLiteral("c"));
}

TEST_F(SearchChangesReviewViewModelTest, MinificationTextRoundsThePercentHalfToEven) {
    const auto catalog = FileMinifierCatalog::defaultCatalog();
    MinificationTotals totals;
    // 667 of 1000 bytes are saved, which is 66.7% and rounds to 67.
    totals.files = 1;
    totals.originalBytes = 1000;
    totals.minifiedBytes = 333;
    EXPECT_TRUE(SearchController::minificationStatusText(totals, catalog.get())
                    .contains(QStringLiteral("(67% smaller)")));
    // One byte of 200 is exactly 0.5% and goes to the even 0; rounding halves up would show 1.
    totals.originalBytes = 200;
    totals.minifiedBytes = 199;
    EXPECT_TRUE(SearchController::minificationStatusText(totals, catalog.get())
                    .contains(QStringLiteral("(0% smaller)")));
    // Three bytes of 200 are exactly 1.5% and go to the even 2. Together with the case above this
    // tells half-to-even from both half-up and half-down.
    totals.originalBytes = 200;
    totals.minifiedBytes = 197;
    EXPECT_TRUE(SearchController::minificationStatusText(totals, catalog.get())
                    .contains(QStringLiteral("(2% smaller)")));
    // An original size of zero must give 0% and not a division by zero.
    totals.originalBytes = 0;
    totals.minifiedBytes = 0;
    EXPECT_TRUE(SearchController::minificationStatusText(totals, catalog.get())
                    .contains(QStringLiteral("(0% smaller)")));
    // Files left as they were are counted in a sentence of their own after the percentage.
    totals.unchanged = 2;
    const QString both = SearchController::minificationStatusText(totals, catalog.get());
    EXPECT_TRUE(both.contains(QStringLiteral("smaller). Not minified: 2 files"))) << both.toStdString();
    EXPECT_EQ(SearchController::minificationStatusText(MinificationTotals{}, catalog.get()),
              QStringLiteral("No files to minify (supported: PHP)."));
    EXPECT_THROW(SearchController::minificationStatusText(totals, nullptr), ArgumentNullException);
}

} // namespace
