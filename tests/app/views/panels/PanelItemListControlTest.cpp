/*
 * Drives the list of saved items inside a real FilePanelView with simulated keys and mouse events,
 * and checks what reaches PanelItemsViewModel. Every test starts from the four top-level rows made
 * in SetUp and aims at row centres worked out from the table layout. Results are read from the
 * cursor row, the drop target and the activated, moveRequested and itemContextMenuRequested
 * signals.
 */
#include "app/views/panels/PanelItemListControl.h"
#include "PanelFixture.h"
#include "app/viewmodels/PanelItemRowViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelListControl.h"
#include "app/views/panels/PanelTableLayout.h"
#include "support/LanguageScope.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Protocol and address are the same for all items, so tests tell them apart by name, source and
// category. An empty category leaves the item at the top level.
PanelItem item(const char* name, int source, const char* category = "") {
    PanelItem out;
    out.name = QString::fromUtf8(name);
    out.protocol = QStringLiteral("SFTP");
    out.address = QStringLiteral("h:22");
    out.kind = PanelItemKind::Item;
    out.source = source;
    out.category = QString::fromUtf8(category);
    return out;
}

class PanelItemListControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_ = std::make_unique<test::PanelFixture>(3);
        view_ = std::make_unique<FilePanelView>(fixture_->viewModel.get());
        view_->setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        view_->resize(800, 500);
        view_->show();
        fixture_->viewModel->setContent(PanelContent::Connections);
        // Top level: Work 0, Home 1, loose 2, stray 3 (of the unlisted "Gone").
        items()->showList({QStringLiteral("Work"), QStringLiteral("Home")},
                          {item("db", 0, "Work"), item("loose", 1), item("stray", 2, "Gone")},
                          QStringLiteral("empty"), 0);
        // Lets the pending show and layout events run, so that the points used by the tests fall
        // on real rows.
        QCoreApplication::processEvents();
    }

    PanelItemsViewModel* items() const { return fixture_->viewModel->items(); }
    PanelItemListControl* list() const { return view_->itemList(); }
    // Centre line of a row: with a row height of 20, row 2 gives y = 2 * 20 + 10 = 50. No scroll
    // offset is added, so the point is right only while the list is at its top.
    QPoint rowPoint(int row) const {
        const double h = view_->tableLayout()->rowHeight();
        return QPoint(60, static_cast<int>(row * h + h / 2));
    }
    // For a move event Qt expects NoButton as the button that caused it; the buttons held down go
    // in the separate buttons argument, which a drag depends on.
    void move(QPoint to, Qt::MouseButtons buttons = Qt::LeftButton) {
        QMouseEvent event(QEvent::MouseMove, QPointF(to), list()->viewport()->mapToGlobal(QPointF(to)),
                          Qt::NoButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(list()->viewport(), &event);
    }
    // Presses on a row, moves past the threshold onto another, and releases there.
    void drag(int from, int to) {
        // The button is still down on return, so a test can look at the running drag and then has
        // to send the release or Escape itself.
        QTest::mousePress(list()->viewport(), Qt::LeftButton, {}, rowPoint(from));
        // Six units sideways pass the threshold of 4 while the pointer is still on the source row,
        // so the drag has begun before the target is reached.
        move(rowPoint(from) + QPoint(6, 0));
        move(rowPoint(to));
    }

    test::LanguageScope english_{"en"};
    std::unique_ptr<test::PanelFixture> fixture_;
    // Declared after fixture_ and therefore destroyed first, because the view works on the raw
    // pointer to the fixture's view model.
    std::unique_ptr<FilePanelView> view_;
};

TEST_F(PanelItemListControlTest, TheListReplacesTheFileListWhileThePanelShowsSavedItems) {
    EXPECT_TRUE(list()->isVisible());
    EXPECT_FALSE(view_->list()->isVisible());
    EXPECT_EQ(view_->visibleList(), static_cast<QWidget*>(list()));
    EXPECT_EQ(list()->rowCount(), 4);
    EXPECT_GE(items()->pageRows(), 10);
    fixture_->viewModel->setContent(PanelContent::Files);
    QCoreApplication::processEvents();
    EXPECT_FALSE(list()->isVisible());
    EXPECT_EQ(view_->visibleList(), static_cast<QWidget*>(view_->list()));
}

TEST_F(PanelItemListControlTest, KeysMoveOpenAndGoBack) {
    list()->setFocus();
    QSignalSpy activated(items(), &PanelItemsViewModel::activated);
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_End);
    EXPECT_EQ(items()->cursorRow(), 3);
    QTest::keyClick(list(), Qt::Key_Home);
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_EQ(activated.count(), 1);
    // The argument is the row: Home had put the cursor back on row 0, the category Work.
    EXPECT_EQ(activated[0][0].toInt(), 0);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rowPoint(2));
    // The double click on row 2 adds exactly one activation to the one from Return.
    EXPECT_EQ(activated.count(), 2);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowPoint(3));
    EXPECT_EQ(items()->cursorRow(), 3);
    // Shift+Down is not the list's.
    QTest::keyClick(list(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(items()->cursorRow(), 3);
}

TEST_F(PanelItemListControlTest, DraggingAnItemOntoAnotherCategoryMarksItAndAsksOneMove) {
    QSignalSpy moves(items(), &PanelItemsViewModel::moveRequested);
    // Row 2 is the item loose and row 1 the category Home.
    drag(2, 1);
    EXPECT_TRUE(list()->isDragging());
    EXPECT_TRUE(items()->rows()[1]->isDropTarget());
    EXPECT_EQ(list()->viewport()->cursor().shape(), Qt::DragMoveCursor);
    // The timer runs, with 80 milliseconds between ticks, while the drag lasts; the release at the
    // end stops it.
    EXPECT_TRUE(list()->autoScrollTimer()->isActive());
    EXPECT_EQ(list()->autoScrollTimer()->interval(), 80);
    // Over another item the drop is refused.
    move(rowPoint(3));
    EXPECT_EQ(items()->dropTargetRow(), -1);
    EXPECT_EQ(list()->viewport()->cursor().shape(), Qt::ForbiddenCursor);
    move(rowPoint(1));
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, rowPoint(1));
    // The pointer entered Home, left it and came back, yet only the release asks for a move, and
    // only once.
    ASSERT_EQ(moves.count(), 1);
    const PanelItemMove moved = moves[0][0].value<PanelItemMove>();
    EXPECT_EQ(moved.item.name, QStringLiteral("loose"));
    EXPECT_EQ(moved.category, QStringLiteral("Home"));
    EXPECT_FALSE(list()->isDragging());
    EXPECT_EQ(items()->dropTargetRow(), -1);
    EXPECT_FALSE(list()->autoScrollTimer()->isActive());
}

TEST_F(PanelItemListControlTest, DropsThatDoNotApplyRaiseNoMove) {
    QSignalSpy moves(items(), &PanelItemsViewModel::moveRequested);
    // Onto an item.
    drag(2, 3);
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, rowPoint(3));
    // A category row never starts a drag.
    drag(0, 1);
    EXPECT_FALSE(list()->isDragging());
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, rowPoint(1));
    // Escape cancels a running drag.
    drag(2, 0);
    // Without a marked target the Escape below would prove nothing, so the test stops here if
    // there is none.
    ASSERT_TRUE(items()->rows()[0]->isDropTarget());
    QTest::keyClick(list(), Qt::Key_Escape);
    EXPECT_FALSE(list()->isDragging());
    EXPECT_EQ(items()->dropTargetRow(), -1);
    // Row 0 is the category Work, so this release would raise a move if the cancelled drag were
    // still alive.
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, rowPoint(0));
    // A move of less than 4 units is a click.
    QTest::mousePress(list()->viewport(), Qt::LeftButton, {}, rowPoint(2));
    // Neither axis reaches 4, although the straight distance is about 4.24, so the threshold holds
    // for each axis and not for the diagonal.
    move(rowPoint(2) + QPoint(3, 3));
    EXPECT_FALSE(list()->isDragging());
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, rowPoint(2));
    EXPECT_EQ(moves.count(), 0);

    // Inside Work: onto its own category is impossible (no such row), ".." never drags.
    items()->setCategory(QStringLiteral("Work"));
    items()->showList({QStringLiteral("Work"), QStringLiteral("Home")}, {item("db", 0, "Work")},
                      QStringLiteral("empty"), 0);
    QCoreApplication::processEvents();
    drag(0, 1);
    EXPECT_FALSE(list()->isDragging());
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, rowPoint(1));
    EXPECT_EQ(moves.count(), 0);
    // The item onto "..": a move to the main list.
    drag(1, 0);
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, rowPoint(0));
    ASSERT_EQ(moves.count(), 1);
    // The main list is written as an empty category name.
    EXPECT_EQ(moves[0][0].value<PanelItemMove>().category, QString());
}

TEST_F(PanelItemListControlTest, OwnCategoryRowRefusesTheDrag) {
    // An item shown with a category row that is its own (a list built by hand).
    PanelItem category = item("Work", 0);
    category.kind = PanelItemKind::Category;
    // The row is named "Work" and the item's category is "work", so the own category is recognised
    // whatever the case of its letters. setItems takes the rows as they are, which lets an item
    // stand beside its own category.
    items()->setItems({category, item("db", 0, "work")}, QStringLiteral("e"), 0);
    QSignalSpy moves(items(), &PanelItemsViewModel::moveRequested);
    drag(1, 0);
    EXPECT_EQ(items()->dropTargetRow(), -1);
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, rowPoint(0));
    EXPECT_EQ(moves.count(), 0);
}

TEST_F(PanelItemListControlTest, RightClickAsksForTheMenuOfTheRowOrOfTheEmptyArea) {
    QSignalSpy menu(view_.get(), &FilePanelView::itemContextMenuRequested);
    QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, rowPoint(3));
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu[0][0].value<std::optional<int>>(), std::optional<int>(3));
    // A right click on a row also moves the cursor there, so the menu and the cursor agree on the
    // item.
    EXPECT_EQ(items()->cursorRow(), 3);
    // The point lies below the four rows: the request carries no row, and the cursor stays where
    // the first click put it.
    QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, QPoint(60, 450));
    ASSERT_EQ(menu.count(), 2);
    EXPECT_FALSE(menu[1][0].value<std::optional<int>>().has_value());
    EXPECT_EQ(items()->cursorRow(), 3);
}

} // namespace
} // namespace qb
