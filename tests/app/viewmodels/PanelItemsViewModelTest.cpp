/*
 * Checks a list model that turns category names and saved items into panel rows, and the cursor,
 * sorting, activation and drag and drop on them. showList() builds the rows, for the top level or
 * for the inside of the category chosen with setCategory(), while setItems() takes ready rows.
 * Sorting and moving then work on the rows in place. Activation, moves and the step to the parent
 * leave the model as signals, which the tests count with spies.
 */
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/PanelItemRowViewModel.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace qb;

namespace {

// An empty `category` makes a loose item. `source` is the item's index in the saved list, and
// category rows use the same field, so an item is identified by `source` and `kind` together.
PanelItem item(const char* name, const char* protocol, const char* address, const char* user, int source,
               const char* category = "") {
    PanelItem out;
    out.name = QString::fromUtf8(name);
    out.protocol = QString::fromUtf8(protocol);
    out.address = QString::fromUtf8(address);
    out.user = QString::fromUtf8(user);
    out.kind = PanelItemKind::Item;
    out.source = source;
    out.category = QString::fromUtf8(category);
    return out;
}

// Gives the names in shown order, so one comparison checks both which rows are listed and how they
// are sorted.
QStringList names(const PanelItemsViewModel& list) {
    QStringList out;
    for (const PanelItemRowViewModel* row : list.rows())
        out.append(row->item().name);
    return out;
}

class PanelItemsViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }

    // Two categories and four items: one in Work (stored in other case with blanks),
    // two loose (one naming a category that is no longer listed) and one in Home.
    void showSample(std::optional<int> cursor = std::nullopt) {
        list_.showList(categories_, items_, QStringLiteral("nothing"), cursor);
    }

    // Declared before list_, so the language is set before the list exists and the scope ends
    // after the list is gone.
    test::LanguageScope english_{"en"};
    PanelItemsViewModel list_;
    const QStringList categories_{QStringLiteral("Work"), QStringLiteral("Home")};
    // The saved order is sorted neither by name nor by protocol, so a test can tell it from a
    // sorted one.
    const QList<PanelItem> items_{
        item("beta", "SFTP", "b.example:22", "ann", 0, " work "),
        item("alpha", "FTP", "a.example:21", "", 1),
        item("gamma", "SFTP", "c.example:22", "bob", 2, "Gone"),
        item("delta", "FTPS", "d.example:990", "eve", 3, "Home"),
        item("aardvark", "SFTP", "e.example:22", "", 4),
    };
};

TEST_F(PanelItemsViewModelTest, TopLevelListsCategoriesWithCountsThenTheLooseItemsInSavedOrder) {
    showSample();
    // "beta" and "delta" are left out, because they belong to listed categories and are reached
    // through those rows.
    EXPECT_EQ(names(list_), (QStringList{"Work", "Home", "alpha", "gamma", "aardvark"}));
    const PanelItem& work = list_.rows()[0]->item();
    EXPECT_EQ(work.kind, PanelItemKind::Category);
    EXPECT_EQ(work.source, 0);
    EXPECT_EQ(work.protocol, QStringLiteral("Category"));
    // " work " is counted under Work: blanks around the name and its case are ignored.
    EXPECT_EQ(work.address, QStringLiteral("Items: 1"));
    EXPECT_TRUE(list_.rows()[0]->isGroup());
    EXPECT_FALSE(list_.rows()[2]->isGroup());
    EXPECT_TRUE(list_.rows()[1]->isAlternate());
    EXPECT_EQ(list_.cursorRow(), 0);
    EXPECT_TRUE(list_.rows()[0]->isCursor());
    EXPECT_EQ(list_.infoText(), QStringLiteral("Work  |  Category  |  Items: 1"));
    // The columns of a file panel are reused: Modified holds the address here, Size the protocol
    // and Permissions the user.
    EXPECT_EQ(list_.rows()[2]->text(PanelColumn::Modified), QStringLiteral("a.example:21"));
    // A value outside the named columns gives an empty text and no failure.
    EXPECT_EQ(list_.rows()[2]->text(static_cast<PanelColumn>(7)), QString());
}

TEST_F(PanelItemsViewModelTest, InsideACategoryTheParentRowComesFirstAndTheMatchingItemsFollow) {
    // Set before the list is shown, because showList() uses it to choose the rows. Neither the
    // blank nor the case has to match the listed name.
    list_.setCategory(QStringLiteral(" WORK"));
    showSample();
    // The shown name becomes the listed spelling.
    EXPECT_EQ(list_.category(), QStringLiteral("Work"));
    EXPECT_EQ(names(list_), (QStringList{"..", "beta"}));
    EXPECT_EQ(list_.rows()[0]->item().kind, PanelItemKind::Parent);
    // The parent row stands for no saved item, so it has no index; code that uses `source` as one
    // must check `kind` first.
    EXPECT_EQ(list_.rows()[0]->item().source, -1);
    EXPECT_EQ(list_.rows()[0]->item().protocol, QStringLiteral("Back to the main list"));
    EXPECT_EQ(list_.infoText(), QStringLiteral("..  |  Back to the main list"));
    ASSERT_TRUE(list_.setCursor(1));
    // The user is put in front of the address with "@". The parent row above has no address, so
    // that part is left out with its separator.
    EXPECT_EQ(list_.infoText(), QStringLiteral("beta  |  SFTP  |  ann@b.example:22"));
    QSignalSpy parent(&list_, &PanelItemsViewModel::parentRequested);
    EXPECT_TRUE(list_.requestParent());
    EXPECT_EQ(parent.count(), 1);
}

TEST_F(PanelItemsViewModelTest, AShownCategoryThatDisappearsLeavesForTheTopLevelWithTheCursorOnRowZero) {
    list_.setCategory(QStringLiteral("Home"));
    showSample();
    ASSERT_TRUE(list_.setCursor(1));
    // Created after setCategory(), so the one signal counted is the forced return to the top
    // level.
    QSignalSpy category(&list_, &PanelItemsViewModel::categoryChanged);
    // No cursor is asked for. Row 1 of Home has no meaning in the new list, so the cursor goes to
    // row 0 and does not keep its index.
    list_.showList({QStringLiteral("Work")}, items_, QStringLiteral("nothing"));
    EXPECT_EQ(list_.category(), QString());
    EXPECT_EQ(category.count(), 1);
    EXPECT_EQ(list_.cursorRow(), 0);
    EXPECT_EQ(names(list_).first(), QStringLiteral("Work"));
    // Its item now counts with the loose ones.
    EXPECT_TRUE(names(list_).contains(QStringLiteral("delta")));
    // At the top level there is no parent to go to: the call returns false and raises nothing.
    QSignalSpy parent(&list_, &PanelItemsViewModel::parentRequested);
    EXPECT_FALSE(list_.requestParent());
    EXPECT_EQ(parent.count(), 0);
}

TEST_F(PanelItemsViewModelTest, SortingOrdersItemsByColumnWithNameTiesAndKeepsCategoriesFirst) {
    // The column numbers are slots: 0 is the name, 1 the protocol and 3 the user. A sort by name
    // also orders the categories, while the other columns leave them in list order. Equal keys go
    // by name ascending even when the sort is descending.
    const struct {
        const char* name;
        std::optional<int> column;
        bool descending;
        QStringList rows;
    } cases[] = {
        {"unsorted", std::nullopt, false, {"Work", "Home", "alpha", "gamma", "aardvark"}},
        // SFTP before FTP, the two SFTP rows by name ascending, categories in list order.
        {"protocol descending", 1, true, {"Work", "Home", "aardvark", "gamma", "alpha"}},
        {"protocol ascending", 1, false, {"Work", "Home", "alpha", "aardvark", "gamma"}},
        {"name descending reverses the categories too",
         0,
         true,
         {"Work", "Home", "gamma", "alpha", "aardvark"}},
        {"name ascending", 0, false, {"Home", "Work", "aardvark", "alpha", "gamma"}},
        {"user: empty keys first, ties by name", 3, false, {"Work", "Home", "aardvark", "alpha", "gamma"}},
        {"an undefined slot is no sort", 9, true, {"Work", "Home", "alpha", "gamma", "aardvark"}},
    };
    showSample();
    // The cases run on the same list without showing it again. Each sort has to start from the
    // saved order and not from the rows of the case before, or the last case could not give that
    // order back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list_.applySort(c.column, c.descending);
        EXPECT_EQ(names(list_), c.rows);
    }
    // The wish for descending is dropped together with the undefined slot, so no direction is left
    // without a column.
    list_.applySort(9, true);
    EXPECT_FALSE(list_.sortColumn().has_value());
    EXPECT_FALSE(list_.sortDescending());
}

TEST_F(PanelItemsViewModelTest, ThreeClicksOnAHeaderGiveBackTheSavedOrderWithTheCursorOnTheSameItem) {
    showSample();
    ASSERT_TRUE(list_.setCursor(2)); // alpha
    // The cursor is compared by item and not by row, because sorting may move the item to another
    // row.
    const std::optional<PanelItem> before = list_.itemUnderCursor();
    list_.sortByHeader(2);
    EXPECT_EQ(list_.sortColumn(), PanelColumn::Modified);
    EXPECT_FALSE(list_.sortDescending());
    EXPECT_EQ(list_.itemUnderCursor(), before);
    // The second click turns the order round. The addresses now run e, c, a, so "alpha" goes from
    // row 2 to row 4 and the cursor goes with it.
    list_.sortByHeader(2);
    EXPECT_TRUE(list_.sortDescending());
    EXPECT_EQ(list_.itemUnderCursor(), before);
    EXPECT_EQ(names(list_), (QStringList{"Work", "Home", "aardvark", "gamma", "alpha"}));
    // The third click removes the sort. "alpha" is back on row 2, and the cursor with it.
    list_.sortByHeader(2);
    EXPECT_FALSE(list_.sortColumn().has_value());
    EXPECT_EQ(names(list_), (QStringList{"Work", "Home", "alpha", "gamma", "aardvark"}));
    EXPECT_EQ(list_.itemUnderCursor(), before);
    EXPECT_EQ(list_.cursorRow(), 2);
    // Another column starts ascending.
    list_.sortByHeader(0);
    list_.sortByHeader(3);
    EXPECT_EQ(list_.sortColumn(), PanelColumn::Permissions);
    EXPECT_FALSE(list_.sortDescending());
}

TEST_F(PanelItemsViewModelTest, MovementKeysStayInsideTheRowsAndStillReportTrueAtTheEnds) {
    showSample();
    QSignalSpy scroll(&list_, &PanelItemsViewModel::scrollToRowRequested);
    // Two categories and three loose items make five rows, so `last` is 4. Page keys move by the
    // page rows but by at least one: 4 - 2 = 2 for page up, and 0 page rows still move from 0 to
    // 1.
    const int last = int(list_.rows().size()) - 1;
    const struct {
        const char* name;
        int from;
        PanelNavigationKey key;
        int pageRows;
        bool result;
        int to;
    } cases[] = {
        {"up on the first row", 0, PanelNavigationKey::Up, 10, true, 0},
        {"down on the last row", last, PanelNavigationKey::Down, 10, true, last},
        {"down", 1, PanelNavigationKey::Down, 10, true, 2},
        {"end", 0, PanelNavigationKey::End, 10, true, last},
        {"home", 3, PanelNavigationKey::Home, 10, true, 0},
        {"page down with page rows 0 moves one row", 0, PanelNavigationKey::PageDown, 0, true, 1},
        {"page down clamps", 1, PanelNavigationKey::PageDown, 3, true, last},
        {"page up", 4, PanelNavigationKey::PageUp, 2, true, 2},
        {"left is the control's", 2, PanelNavigationKey::Left, 10, false, 2},
        {"right is the control's", 2, PanelNavigationKey::Right, 10, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(list_.setCursor(c.from));
        list_.setPageRows(c.pageRows);
        // Emptied after setCursor(), which may have asked for a scroll itself, so that just the
        // key is counted.
        scroll.clear();
        EXPECT_EQ(list_.moveCursor(c.key), c.result);
        EXPECT_EQ(list_.cursorRow(), c.to);
        // A key the list handles asks for a scroll even if the cursor stays where it is. Left and
        // Right return false and ask for none, so the control can use them.
        EXPECT_EQ(scroll.count(), c.result ? 1 : 0);
        // Moving the cursor must also take the mark off the old row, so exactly one row is marked
        // after each key.
        int marked = 0;
        for (const PanelItemRowViewModel* row : list_.rows())
            marked += row->isCursor() ? 1 : 0;
        EXPECT_EQ(marked, 1);
    }
}

TEST_F(PanelItemsViewModelTest, AnEmptyListHasNoCursorAndShowsItsEmptyText) {
    list_.showList({}, {}, QStringLiteral("No saved connections"));
    EXPECT_TRUE(list_.rows().isEmpty());
    EXPECT_EQ(list_.cursorRow(), -1);
    EXPECT_FALSE(list_.itemUnderCursor().has_value());
    EXPECT_EQ(list_.infoText(), QStringLiteral("No saved connections"));
    // At the ends of a filled list these keys return true; with no rows there is nothing to
    // handle, so they return false.
    for (PanelNavigationKey key : {PanelNavigationKey::Up, PanelNavigationKey::Down, PanelNavigationKey::Home,
                                   PanelNavigationKey::End, PanelNavigationKey::PageDown})
        EXPECT_FALSE(list_.moveCursor(key));
    EXPECT_FALSE(list_.activateCursor());
    EXPECT_FALSE(list_.setCursor(0));
    // A category no item uses counts 0.
    list_.showList({QStringLiteral("Empty")}, {}, QStringLiteral("none"));
    EXPECT_EQ(list_.rows()[0]->item().address, QStringLiteral("Items: 0"));
    // A default-built QString is null, and both setters throw on it.
    EXPECT_THROW(list_.setItems({}, QString()), ArgumentNullException);
    EXPECT_THROW(list_.setCategory(QString()), ArgumentNullException);
}

TEST_F(PanelItemsViewModelTest, ActivationRaisesTheRowAndAMatchWinsOverTheCursorRow) {
    showSample();
    QSignalSpy activated(&list_, &PanelItemsViewModel::activated);
    EXPECT_TRUE(list_.activateRow(3));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated[0][0].toInt(), 3);
    // Activating a row also moves the cursor there, so activateCursor() below raises the same row
    // again.
    EXPECT_EQ(list_.cursorRow(), 3);
    EXPECT_TRUE(list_.activateCursor());
    EXPECT_FALSE(list_.activateRow(99));
    // One signal came from activateRow(3) and one from activateCursor(). Row 99 does not exist and
    // raised none.
    EXPECT_EQ(activated.count(), 2);

    // Row 0 and a match are both given, and the match decides: the cursor goes to "aardvark" on
    // row 4.
    list_.showList(categories_, items_, QStringLiteral("x"), 0,
                   [](const PanelItem& row) { return row.source == 4 && row.kind == PanelItemKind::Item; });
    EXPECT_EQ(list_.itemUnderCursor()->name, QStringLiteral("aardvark"));
    // Without a row or a match the cursor keeps its index, clamped.
    list_.showList(categories_, items_.mid(0, 2), QStringLiteral("x"));
    // The first two items leave the rows Work, Home and alpha, because beta is inside Work. The
    // old index 4 is clamped to 2.
    EXPECT_EQ(list_.cursorRow(), int(list_.rows().size()) - 1);
}

TEST_F(PanelItemsViewModelTest, SortNamesAndViewStateValues) {
    // The name says what the column shows here and is not the column's own name: slot 3 is
    // Permissions but is called "user". No slot and slot 4 give no name.
    EXPECT_EQ(PanelItemsViewModel::sortColumnName(1), QStringLiteral("protocol"));
    EXPECT_EQ(PanelItemsViewModel::sortColumnName(3), QStringLiteral("user"));
    EXPECT_FALSE(PanelItemsViewModel::sortColumnName(std::nullopt).has_value());
    EXPECT_FALSE(PanelItemsViewModel::sortColumnName(4).has_value());
    // The way back ignores blanks and case but knows just the names of what is shown: "protocol"
    // gives Size, while "size" gives nothing. A number gives nothing either, whether stored as a
    // number or as text, nor does an unset value.
    const struct {
        QVariant value;
        std::optional<PanelColumn> column;
    } cases[] = {
        {QVariant(QStringLiteral(" Protocol ")), PanelColumn::Size},
        {QVariant(QStringLiteral("ADDRESS")), PanelColumn::Modified},
        {QVariant(QStringLiteral("name")), PanelColumn::Name},
        {QVariant(QStringLiteral("7")), std::nullopt},
        {QVariant(7), std::nullopt},
        {QVariant(QStringLiteral("size")), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(PanelItemsViewModel::sortColumnFromName(c.value), c.column);
    }
}

TEST_F(PanelItemsViewModelTest, DropsMoveItemsOntoOtherCategoriesOrTheMainListOnly) {
    showSample();
    // Top level: Work 0, Home 1, alpha 2 (loose), gamma 3 (unlisted "Gone"), aardvark 4.
    QSignalSpy moves(&list_, &PanelItemsViewModel::moveRequested);
    // A drop needs an item as its source and a category as its target. Rows outside the list on
    // either side are refused before anything is read from them.
    const struct {
        const char* name;
        int source;
        int target;
        bool allowed;
    } cases[] = {
        {"loose item onto a category", 2, 0, true},
        {"item of an unlisted category onto a category", 3, 1, true},
        {"item onto an item", 2, 4, false},
        {"category as source", 0, 1, false},
        {"outside the rows", 2, 42, false},
        {"negative source", -1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list_.canDrop(c.source, c.target), c.allowed);
    }
    list_.setDropTarget(0);
    EXPECT_TRUE(list_.rows()[0]->isDropTarget());
    // Marking a new target takes the mark off the old one, so two rows are not highlighted
    // together.
    list_.setDropTarget(1);
    EXPECT_FALSE(list_.rows()[0]->isDropTarget());
    EXPECT_TRUE(list_.rows()[1]->isDropTarget());
    // A drop clears the mark and hands the item and the name of the target category to the owner
    // through moveRequested.
    EXPECT_TRUE(list_.drop(2, 1));
    EXPECT_EQ(list_.dropTargetRow(), -1);
    EXPECT_FALSE(list_.rows()[1]->isDropTarget());
    ASSERT_EQ(moves.count(), 1);
    const PanelItemMove move = moves[0][0].value<PanelItemMove>();
    EXPECT_EQ(move.item.name, QStringLiteral("alpha"));
    EXPECT_EQ(move.category, QStringLiteral("Home"));
    // Refused by the same rule as canDrop(2, 4), so no second move is raised.
    EXPECT_FALSE(list_.drop(2, 4));
    EXPECT_EQ(moves.count(), 1);

    // Inside Work: the item's own category is refused, the parent row means the main list.
    list_.setCategory(QStringLiteral("Work"));
    showSample();
    EXPECT_FALSE(list_.canDrop(0, 1)); // ".." as source
    EXPECT_TRUE(list_.canDrop(1, 0));
    EXPECT_TRUE(list_.drop(1, 0));
    ASSERT_EQ(moves.count(), 2);
    // The target was the parent row, so the move names no category: the item is to leave Work and
    // become a loose one.
    EXPECT_EQ(moves[1][0].value<PanelItemMove>().category, QString());
}

TEST_F(PanelItemsViewModelTest, OwnCategoryRowRefusesTheDrop) {
    // An item listed at the top level because its category is unlisted still cannot be
    // dropped on a category row that matches its stored name in other case.
    list_.showList({QStringLiteral("Lab")}, {item("x", "FTP", "h:21", "", 0, " lab")}, QStringLiteral("e"));
    // It counts under Lab, so the top level shows only the category.
    ASSERT_EQ(names(list_), (QStringList{"Lab"}));
    // showList() would not list this item beside its own category, so the rows are set directly:
    // the category on row 0 and the item on row 1.
    list_.setItems({list_.rows()[0]->item(), item("x", "FTP", "h:21", "", 0, " lab")}, QStringLiteral("e"));
    // " lab" equals "Lab" once blanks and case are ignored, so the drop would move the item to
    // where it already is.
    EXPECT_FALSE(list_.canDrop(1, 0));
}

} // namespace
