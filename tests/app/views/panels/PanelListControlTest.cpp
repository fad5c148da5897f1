/*
 * Sends synthetic key and mouse events to a panel list and checks what reaches the view model, the
 * signals it raises and whether each key counts as handled. The fixture ties a ten-file panel, a
 * table layout and the list together, and the tests read results back through the view model,
 * because the cursor, selection, filter and path live there. Row 0 is a summary row without an
 * entry, and the entries fill rows 1 to 11. Cursor and selection changes are checked as soon as
 * the event returns, while a directory change is awaited with pumpUntil. Drags run through a
 * replaceable runner, so no real drag loop starts.
 */
#include "app/views/panels/PanelListControl.h"
#include "PanelFixture.h"
#include "app/viewmodels/PanelDragSource.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/panels/PanelTableLayout.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace qb {
namespace {

// One line of the key table: the key press, the panel state set up before it and the state
// expected after it. The text is given apart from the key because typed text is what can end up in
// the filter.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    // State before the key: cursor row and selected rows.
    int cursor;
    QList<int> selectedBefore;
    // 1 handled, 0 left to the parent, -1 either (the scroll area's own handling).
    int accepted;
    int cursorAfter;
    QList<int> selectedAfter;
};

// The list is a top-level widget here, so a key it ignores has no parent to travel to and the
// event keeps the list's own verdict.
class PanelListControlTest : public ::testing::Test {
protected:
    PanelListControlTest() {
        // At the default row height of 22 the twelve rows take 264 pixels, so they all fit without
        // scrolling and leave empty space below, which the context menu test clicks.
        list.resize(800, 400);
        list.setTableLayout(&layout);
        list.setViewModel(vm());
        list.show();
    }
    FilePanelViewModel* vm() { return fixture.viewModel.get(); }

    // Sends one key press and tells whether something handled it.
    bool press(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) {
        // The event goes straight to the list, past Qt's shortcut handling, so no ShortcutOverride
        // comes first; the menu key test sends that one itself.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        // A key event counts as handled unless someone ignores it, so a result of false means that
        // the list, or the base class it passed the key to, refused it.
        event.setAccepted(true);
        QCoreApplication::sendEvent(&list, &event);
        return event.isAccepted();
    }
    QList<int> selected() { return vm()->selectedRows(); }
    // Gives the middle of a row in viewport coordinates, valid only while the list is unscrolled
    // and in table mode. Row 3 gives y = 3 * 22 + 11 = 77, and x = 40 falls in the first column.
    QPoint rowPoint(int row) const {
        return QPoint(40, static_cast<int>(row * layout.rowHeight() + layout.rowHeight() / 2));
    }

    // Members are destroyed in reverse order, so the list goes first, while the layout and view
    // model it was given by pointer still exist. Keep this order when adding members.
    test::PanelFixture fixture{10};
    PanelTableLayout layout;
    PanelListControl list;
};

// Runs every key against the same view model, so each case has to set up its own selection and
// cursor.
TEST_F(PanelListControlTest, KeyTable) {
    // Selecting all gives rows 1 to 11, since the summary row is never part of the selection;
    // inverting 1 to 9 therefore leaves 10 and 11. Space or Insert on row 2 flips that row and
    // moves to row 3, while with Control or Meta the cursor stays.
    const KeyCase cases[] = {
        {"Down moves", Qt::Key_Down, {}, {}, 1, {}, 1, 2, {}},
        {"End moves", Qt::Key_End, {}, {}, 1, {}, 1, 11, {}},
        {"Left in the list view has no target", Qt::Key_Left, {}, {}, 3, {}, -1, 3, {}},
        {"Shift+Down extends", Qt::Key_Down, Qt::ShiftModifier, {}, 2, {}, 1, 3, {2, 3}},
        {"Shift+Up extends", Qt::Key_Up, Qt::ShiftModifier, {}, 4, {}, 1, 3, {3, 4}},
        {"Space toggles and advances", Qt::Key_Space, {}, QStringLiteral(" "), 2, {}, 1, 3, {2}},
        {"Insert toggles and advances", Qt::Key_Insert, {}, {}, 2, {2}, 1, 3, {}},
        {"Ctrl+Space toggles in place", Qt::Key_Space, Qt::ControlModifier, {}, 2, {}, 1, 2, {2}},
        {"Meta+Insert toggles in place", Qt::Key_Insert, Qt::MetaModifier, {}, 5, {}, 1, 5, {5}},
        {"* inverts",
         Qt::Key_Asterisk,
         {},
         QStringLiteral("*"),
         1,
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         1,
         1,
         {10, 11}},
        {"+ selects all",
         Qt::Key_Plus,
         Qt::ShiftModifier,
         QStringLiteral("+"),
         1,
         {},
         true,
         1,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"- clears", Qt::Key_Minus, {}, QStringLiteral("-"), 1, {3, 4}, 1, 1, {}},
        {"Shift+Ctrl+Down is not ours",
         Qt::Key_Down,
         Qt::ShiftModifier | Qt::ControlModifier,
         {},
         2,
         {},
         -1,
         2,
         {}},
        {"Alt+Down is not ours", Qt::Key_Down, Qt::AltModifier, {}, 2, {}, -1, 2, {}},
        {"F5 is not ours", Qt::Key_F5, {}, {}, 2, {}, 0, 2, {}},
        // The select-all of every list (its text, a control character, is no filter text).
        {"Ctrl+A selects all",
         Qt::Key_A,
         Qt::ControlModifier,
         QStringLiteral("\x01"),
         2,
         {},
         1,
         2,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"Ctrl+B typed is not filter text",
         Qt::Key_B,
         Qt::ControlModifier,
         QStringLiteral("\x02"),
         2,
         {},
         0,
         2,
         {}},
        {"Tab is not filter text", Qt::Key_Tab, {}, QStringLiteral("\t"), 2, {}, -1, 2, {}},
    };
    for (const KeyCase& c : cases) {
        // Clears what the case before left selected, otherwise a later case would compare against
        // a mixed selection.
        vm()->clearSelection();
        for (int row : c.selectedBefore) {
            vm()->setRowSelected(row, true);
        }
        vm()->setCursor(c.cursor, true);
        const bool accepted = press(c.key, c.modifiers, c.text);
        // For -1 only the acceptance is left unchecked; cursor and selection must still match.
        if (c.accepted >= 0) {
            EXPECT_EQ(accepted, c.accepted == 1) << c.name;
        }
        EXPECT_EQ(vm()->cursorRow(), c.cursorAfter) << c.name;
        EXPECT_EQ(selected(), c.selectedAfter) << c.name;
        // Covers the keys that carry text but act as commands, such as "*", "+", "-" and Space:
        // none of them may leak into the filter.
        EXPECT_TRUE(vm()->filterText().isEmpty()) << c.name;
    }
}

// Ctrl+V asks the panel for the clipboard paste, as Help lists it; the Super key (Meta)
// does not, and other modifiers are other gestures.
TEST_F(PanelListControlTest, ControlVAsksThePanelToPaste) {
    // Only Control on its own pastes; adding Shift or Alt must already stop it.
    const struct {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool pastes;
    } cases[] = {
        {"Ctrl+V", Qt::ControlModifier, true},
        {"Meta+V", Qt::MetaModifier, false},
        {"Ctrl+Shift+V", Qt::ControlModifier | Qt::ShiftModifier, false},
        {"Ctrl+Alt+V", Qt::ControlModifier | Qt::AltModifier, false},
    };
    for (const auto& c : cases) {
        // A new spy for each case starts its count at zero, so the expected count is simply 1 or
        // 0.
        QSignalSpy pastes(vm(), &FilePanelViewModel::pasteRequested);
        const bool handled = press(Qt::Key_V, c.modifiers);
        EXPECT_EQ(pastes.count(), c.pastes ? 1 : 0) << c.name;
        // A combination that does not paste must also stay unhandled, so that others can use it.
        EXPECT_EQ(handled, c.pastes) << c.name;
        EXPECT_TRUE(vm()->filterText().isEmpty()) << c.name;
    }
}

// The order of the steps matters: Backspace and Escape each act on the filter while it has text
// and do something else once it is empty.
TEST_F(PanelListControlTest, TypedTextFiltersBackspaceShortensThenGoesUpEscapeClears) {
    vm()->setCursor(1, true);
    EXPECT_TRUE(press(Qt::Key_F, {}, QStringLiteral("f")));
    EXPECT_TRUE(press(Qt::Key_I, {}, QStringLiteral("i")));
    EXPECT_EQ(vm()->filterText(), QStringLiteral("fi"));
    EXPECT_TRUE(press(Qt::Key_Backspace));
    EXPECT_EQ(vm()->filterText(), QStringLiteral("f"));
    // Shortening the filter from "fi" to "f" must not also leave the directory.
    EXPECT_EQ(vm()->path(), QStringLiteral("/data"));
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_TRUE(vm()->filterText().isEmpty());
    // Nothing to clear: Escape is left to the window.
    EXPECT_FALSE(press(Qt::Key_Escape));

    // The filter is empty now, so the same key goes up from /data to the root.
    EXPECT_TRUE(press(Qt::Key_Backspace));
    EXPECT_TRUE(test::pumpUntil([&] { return vm()->path() == QStringLiteral("/"); }));
}

TEST_F(PanelListControlTest, EnterActivatesTheCursorAndIsLeftAloneWithoutOne) {
    // A panel that has listed nothing yet has no cursor.
    FilePanelViewModel empty(
        PanelSide::Right, fixture.fs, [] {}, std::make_shared<NullDelayScheduler>(), QStringLiteral("/"));
    // Guards the premise: with a cursor present, the refused Return below would prove nothing.
    ASSERT_LT(empty.cursorRow(), 0);
    list.setViewModel(&empty);
    EXPECT_FALSE(press(Qt::Key_Return));
    // Besides serving the rest of the test, this detaches the local view model, which is destroyed
    // before the list.
    list.setViewModel(vm());
    const int sub = vm()->rowOf(QStringLiteral("/data/sub"));
    // The row must be above 0, as row 0 is the summary and a negative number is no row.
    ASSERT_GT(sub, 0);
    vm()->setCursor(sub, true);
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_TRUE(test::pumpUntil([&] { return vm()->path() == QStringLiteral("/data/sub"); }));
}

// Each click builds on the state left by the one before: the plain click on row 3 is the start
// from which Shift-click on row 5 selects 3 to 5, and Ctrl-click then adds row 8.
TEST_F(PanelListControlTest, ClicksMoveTheCursorExtendAndToggle) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowPoint(3));
    EXPECT_EQ(vm()->cursorRow(), 3);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(5));
    EXPECT_EQ(selected(), (QList<int>{3, 4, 5}));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(8));
    EXPECT_EQ(selected(), (QList<int>{3, 4, 5, 8}));
    // Ctrl-click on a selected row takes effect on release: it deselects.
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(4));
    // Row 4 is still selected after the press, because the press may yet turn into a drag of the
    // whole selection; the drag test covers that outcome.
    EXPECT_EQ(selected(), (QList<int>{3, 4, 5, 8}));
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(4));
    EXPECT_EQ(selected(), (QList<int>{3, 5, 8}));
}

TEST_F(PanelListControlTest, RightClickRaisesTheContextMenuWithTheEntry) {
    // The signal carries the optional entry as argument 0 and the global menu position as argument
    // 1.
    QSignalSpy menu(&list, &PanelListControl::contextMenuRequested);
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, rowPoint(2));
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.at(0).at(1).toPoint(), list.viewport()->mapToGlobal(rowPoint(2)));
    EXPECT_EQ(menu.at(0).at(0).value<std::optional<FileEntry>>()->path, vm()->rows()[2]->row().entry->path);
    EXPECT_EQ(vm()->cursorRow(), 2);
    // Empty space below the rows: no entry and the cursor stays.
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, QPoint(40, 350));
    // The rows end at y = 264, so the click at 350 hits none of them.
    ASSERT_EQ(menu.count(), 2);
    EXPECT_FALSE(menu.at(1).at(0).value<std::optional<FileEntry>>().has_value());
    EXPECT_EQ(vm()->cursorRow(), 2);
}

TEST_F(PanelListControlTest, MenuKeyAndShiftF10RaiseTheMenuAtTheCursorRow) {
    QSignalSpy menu(&list, &PanelListControl::contextMenuRequested);
    const auto entryOf = [&](int call) { return menu.at(call).at(0).value<std::optional<FileEntry>>(); };
    // Maps the global menu position back to the viewport, so that it can be compared with rows.
    const auto pointOf = [&](int call) {
        return list.viewport()->mapFromGlobal(menu.at(call).at(1).toPoint());
    };
    vm()->setCursor(3, true);
    EXPECT_TRUE(press(Qt::Key_Menu));
    ASSERT_EQ(menu.count(), 1);
    ASSERT_TRUE(entryOf(0));
    EXPECT_EQ(entryOf(0)->path, vm()->rows()[3]->row().entry->path);
    // Just below the cursor's row, inside the list.
    EXPECT_EQ(list.rowIndexAt(pointOf(0).x(), pointOf(0).y() - 2), 3);
    EXPECT_TRUE(list.viewport()->rect().contains(pointOf(0)));

    vm()->setCursor(7, true);
    EXPECT_TRUE(press(Qt::Key_F10, Qt::ShiftModifier));
    ASSERT_EQ(menu.count(), 2);
    EXPECT_EQ(entryOf(1)->path, vm()->rows()[7]->row().entry->path);
    // Row 7 spans y = 154 to 176 and the menu opens at its lower edge, so looking two pixels
    // higher finds the row itself.
    EXPECT_EQ(list.rowIndexAt(pointOf(1).x(), pointOf(1).y() - 2), 7);
    EXPECT_EQ(vm()->cursorRow(), 7);

    // On the summary row the selection stands for the entries; with none, the menu is
    // the directory's own.
    vm()->setCursor(0, true);
    ASSERT_TRUE(press(Qt::Key_Menu));
    EXPECT_FALSE(entryOf(2).has_value());
    // The cursor stays on the summary row, so the entry reported next can only come from the
    // selection.
    vm()->toggleRowSelection(5);
    ASSERT_TRUE(press(Qt::Key_Menu));
    ASSERT_EQ(menu.count(), 4);
    EXPECT_EQ(entryOf(3)->path, vm()->rows()[5]->row().entry->path);

    // Other modifiers leave the keys alone; F10 alone belongs to the window.
    EXPECT_FALSE(press(Qt::Key_F10));
    // Whether this key is accepted is left open; only the unchanged menu count matters.
    press(Qt::Key_Menu, Qt::ControlModifier);
    EXPECT_EQ(menu.count(), 4);
    // The keys win over window shortcuts with the same gesture.
    QKeyEvent probe(QEvent::ShortcutOverride, Qt::Key_F10, Qt::ShiftModifier);
    // A new event starts out accepted, so it is ignored first; otherwise the final check would
    // pass even if the list did nothing. Accepting a ShortcutOverride tells Qt to deliver the key
    // to the widget instead of firing a shortcut.
    probe.ignore();
    QCoreApplication::sendEvent(&list, &probe);
    EXPECT_TRUE(probe.isAccepted());
}

// A list 200 pixels high shows about nine rows, while row 150 begins at 150 * 22 = 3300. A menu
// placed without scrolling would open far outside the viewport.
TEST_F(PanelListControlTest, TheMenuKeyScrollsAFarCursorRowIntoViewFirst) {
    test::PanelFixture many{200};
    PanelListControl tall;
    tall.resize(400, 200);
    tall.setTableLayout(&layout);
    tall.setViewModel(many.viewModel.get());
    tall.show();
    QSignalSpy menu(&tall, &PanelListControl::contextMenuRequested);
    many.viewModel->setCursor(150, false);
    // Sent by hand because press() always targets the fixture's own list.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
    QCoreApplication::sendEvent(&tall, &event);
    ASSERT_EQ(menu.count(), 1);
    const QPoint at = tall.viewport()->mapFromGlobal(menu.at(0).at(1).toPoint());
    EXPECT_TRUE(tall.viewport()->rect().contains(at));
    EXPECT_EQ(tall.rowIndexAt(at.x(), at.y() - 2), 150);
}

TEST_F(PanelListControlTest, InTheIconViewTheMenuKeyOpensBelowTheCursorTile) {
    list.setIconMode(true, PanelIconMetrics::forIconSize(PanelIconSize::Medium, false));
    QSignalSpy menu(&list, &PanelListControl::contextMenuRequested);
    vm()->setCursor(6, true);
    ASSERT_TRUE(press(Qt::Key_Menu));
    ASSERT_EQ(menu.count(), 1);
    const QPoint at = list.viewport()->mapFromGlobal(menu.at(0).at(1).toPoint());
    const QRectF tile = list.rowRect(6);
    // An empty rectangle would make the position checks below meaningless.
    ASSERT_FALSE(tile.isEmpty());
    EXPECT_TRUE(tile.left() <= at.x() && at.x() <= tile.right()) << at.x();
    // The tile has fractional coordinates and the menu point whole pixels, hence the tolerance of
    // one.
    EXPECT_NEAR(at.y(), tile.bottom(), 1.0);
    EXPECT_EQ(list.rowIndexAt(at.x(), at.y() - 2), 6);
}

// Replaces the drag loop with a runner that returns at once, then checks which entries each drag
// carried and what happens to the selection.
TEST_F(PanelListControlTest, DragsTheSelectionOrThePressedEntry) {
    QList<QStringList> dragged;
    QList<QByteArray> markers;
    // The runner owns the mime data and has to delete it. It reads the marker first and answers
    // IgnoreAction, as if nothing had taken the drop.
    list.setDragRunner([&](QWidget*, QMimeData* data, Qt::DropActions) {
        markers.append(data->data(QStringLiteral("org.quillbarrow.panel-drag")));
        EXPECT_TRUE(PanelListControl::isDragRunning());
        delete data;
        return Qt::IgnoreAction;
    });
    QObject::connect(&list, &PanelListControl::dragFinished,
                     [&](const std::shared_ptr<PanelDragSource>& drag) {
                         // The drag source must already be released when the signal arrives, yet
                         // its entries must still be readable.
                         EXPECT_TRUE(drag->released());
                         QStringList names;
                         for (const FileEntry& entry : drag->entries()) {
                             names.append(entry.name);
                         }
                         dragged.append(names);
                     });
    // Presses, moves four pixels with the left button held, then releases. From row 3 that is y =
    // 77 to 81, enough to start a drag while staying inside the row.
    const auto dragFrom = [&](int row, Qt::KeyboardModifiers modifiers) {
        QTest::mousePress(list.viewport(), Qt::LeftButton, modifiers, rowPoint(row));
        QMouseEvent move(QEvent::MouseMove, rowPoint(row) + QPointF(0, 4),
                         list.viewport()->mapToGlobal(rowPoint(row)), Qt::NoButton, Qt::LeftButton,
                         modifiers);
        QCoreApplication::sendEvent(list.viewport(), &move);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, modifiers, rowPoint(row) + QPoint(0, 4));
    };

    dragFrom(3, {});
    ASSERT_EQ(dragged.size(), 1);
    EXPECT_EQ(dragged[0], QStringList{vm()->rows()[3]->row().entry->name});
    EXPECT_EQ(markers[0], QByteArrayLiteral("QuillBarrow"));
    EXPECT_FALSE(PanelListControl::isDragRunning());

    // Row 6 is pressed while selected, so the drag takes rows 5 and 6 together and not just the
    // pressed one.
    vm()->setRowSelected(5, true);
    vm()->setRowSelected(6, true);
    dragFrom(6, Qt::ControlModifier);
    ASSERT_EQ(dragged.size(), 2);
    EXPECT_EQ(dragged[1].size(), 2);
    // The deferred Ctrl-click was dropped by the drag: the selection stays.
    EXPECT_EQ(selected(), (QList<int>{5, 6}));

    dragFrom(0, {}); // the summary row has no entry
    EXPECT_EQ(dragged.size(), 2);
}

// Non-ASCII letters, digits and dots count as filter text. Empty text does not, nor does text with
// a space or a control character anywhere in it, so "a b" fails as a whole.
TEST(PanelListControlTextTest, FilterText) {
    for (const char* text : {"a", "Ż", "file.txt", "1"}) {
        EXPECT_TRUE(PanelListControl::isFilterText(QString::fromUtf8(text))) << text;
    }
    for (const QString& text : {QString(), QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("a b"),
                                QString(QChar(0x7F)), QString(QChar(0x85)), QStringLiteral("\x1b")}) {
        EXPECT_FALSE(PanelListControl::isFilterText(text));
    }
}

} // namespace
} // namespace qb
