/*
 * Checks the shortcut editor: choosing a row, capturing a new key for it, leaving the field again,
 * and what the rows show and tell to screen readers. The fixture starts the dialog in a coroutine
 * that writes its answer to result_ once it closes, and open() returns only when the list has the
 * keyboard focus. The tests share model_ with the dialog, so they read the effect of a key press
 * straight from the model, even after the dialog has closed.
 */
#include "app/views/ShortcutsWindow.h"
#include "app/viewmodels/ShortcutRow.h"
#include "app/viewmodels/ShortcutsViewModel.h"
#include "core/shortcuts/ShortcutMap.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace qb;

namespace {

class ShortcutsWindowTest : public ::testing::Test {
protected:
    // As the first member it creates the application before the language scope and the widgets
    // that follow.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    void SetUp() override {
        owner_ = std::make_unique<QWidget>();
        owner_->resize(900, 700);
        owner_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner_.get()));
    }

    QPointer<ShortcutsWindow> open() {
        // The values go in as parameters because the coroutine outlives the temporary lambda.
        // runner_ holds the task until the dialog has answered.
        runner_ = [](QWidget* owner, std::shared_ptr<ShortcutsViewModel> m,
                     std::optional<bool>* result) -> qb::Task<void> {
            auto showing = ShortcutsWindow::showAsync(owner, std::move(m));
            *result = co_await std::move(showing);
        }(owner_.get(), model_, &result_);
        // The window is looked up without processing events first, so showAsync has to create it
        // before it first suspends.
        QPointer<ShortcutsWindow> window = owner_->findChild<ShortcutsWindow*>();
        EXPECT_TRUE(window);
        if (window) {
            // A widget has the focus only in the active window, so the tests' hasFocus checks
            // depend on this activation and on the list receiving the focus.
            window->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
            EXPECT_TRUE(QTest::qWaitFor([&] { return window->list()->hasFocus(); }, 30000));
        }
        return window;
    }

    // Headings are rows of the model too, so an index in rows() is also the row number in the
    // list.
    int rowIndex(const char* id) const {
        return int(model_->rows().indexOf(model_->rowOf(QString::fromLatin1(id))));
    }

    test::LanguageScope english_{"en"};
    std::unique_ptr<QWidget> owner_;
    std::shared_ptr<ShortcutsViewModel> model_ =
        std::make_shared<ShortcutsViewModel>(ShortcutMap::defaults(false));
    std::optional<qb::Task<void>> runner_;
    std::optional<bool> result_;
};

} // namespace

// Walks through a whole edit: Return on a row enters the capture field, a key is taken over from
// another action, and Escape or Return leads back to the list.
TEST_F(ShortcutsWindowTest, PressingAKeyInTheFieldMovesItAndReturnGoesBack) {
    QPointer<ShortcutsWindow> window = open();
    ASSERT_TRUE(window);
    // The dialog opens with the help row selected, whose key is F1.
    EXPECT_EQ(window->captureBox()->text(), QStringLiteral("F1"));
    window->list()->setCurrentRow(rowIndex("copy"));
    QTest::keyClick(window->list(), Qt::Key_Return);
    ASSERT_TRUE(window->captureBox()->hasFocus());
    QTest::keyClick(window->captureBox(), Qt::Key_F6);
    // F6 belonged to move. A key serves one action at a time, so copy takes it, move is left with
    // none, and the note names the action that lost it.
    EXPECT_EQ(model_->rowOf(QStringLiteral("move"))->shortcutText(), QStringLiteral("none"));
    EXPECT_TRUE(window->noteText()->text().contains(model_->rowOf(QStringLiteral("move"))->label()));
    EXPECT_EQ(window->captureBox()->text(), QStringLiteral("F6"));

    // A refused key is shown in the warning colour; text never reaches the field.
    QTest::keyClick(window->captureBox(), Qt::Key_A);
    EXPECT_EQ(window->noteText()->palette().color(QPalette::WindowText), QColor(0xD1, 0x34, 0x38));
    // A refused key changes only the note; the field keeps the last accepted key.
    EXPECT_EQ(window->captureBox()->text(), QStringLiteral("F6"));
    // Tab is captured, not focus navigation.
    QTest::keyClick(window->captureBox(), Qt::Key_Tab);
    EXPECT_TRUE(window->captureBox()->hasFocus());
    EXPECT_EQ(window->captureBox()->text(), QStringLiteral("Tab"));

    // In the field Escape means back to the list, so the dialog must stay open.
    QTest::keyClick(window->captureBox(), Qt::Key_Escape);
    EXPECT_TRUE(window->list()->hasFocus());
    EXPECT_TRUE(window->isVisible());
    window->list()->setCurrentRow(rowIndex("copy"));
    QTest::keyClick(window->list(), Qt::Key_Return);
    ASSERT_TRUE(window->captureBox()->hasFocus());
    // Return is not captured as a shortcut here, nor does it press OK: the focus goes back and
    // there is still no result.
    QTest::keyClick(window->captureBox(), Qt::Key_Return);
    EXPECT_TRUE(window->list()->hasFocus());
    EXPECT_FALSE(result_.has_value());

    QTest::mouseClick(window->okButton(), Qt::LeftButton);
    QB_WAIT_TRUE(result_.has_value(), 30000);
    EXPECT_TRUE(*result_);
    EXPECT_TRUE(model_->hasChanges());
}

// The same key that only leaves the capture field closes the dialog when the list has the focus,
// with false as the answer.
TEST_F(ShortcutsWindowTest, EscapeInTheListCancels) {
    QPointer<ShortcutsWindow> window = open();
    ASSERT_TRUE(window);
    QTest::keyClick(window->list(), Qt::Key_Escape);
    QB_WAIT_TRUE(result_.has_value(), 30000);
    EXPECT_FALSE(*result_);
}

TEST_F(ShortcutsWindowTest, HeadingsTakeNeitherFocusNorClick) {
    QPointer<ShortcutsWindow> window = open();
    ASSERT_TRUE(window);
    // Row 0 is the heading of the first group.
    QListWidgetItem* heading = window->list()->item(0);
    EXPECT_FALSE(heading->flags().testFlag(Qt::ItemIsSelectable));
    EXPECT_FALSE(heading->flags().testFlag(Qt::ItemIsEnabled));
    const QRect rect = window->list()->visualItemRect(heading);
    // The click goes to the viewport because visualItemRect gives its rectangle in viewport
    // coordinates.
    QTest::mouseClick(window->list()->viewport(), Qt::LeftButton, {}, rect.center());
    // The selection stays on the help row it had at opening.
    EXPECT_EQ(model_->selectedRow()->action()->id, QStringLiteral("help"));
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 30000);
}

// The shortcut is painted beside the label, where a screen reader cannot see it: each row
// tells it as its description, and tells the new one after a key moved.
TEST_F(ShortcutsWindowTest, EachRowDescribesItsShortcutToScreenReaders) {
    QPointer<ShortcutsWindow> window = open();
    ASSERT_TRUE(window);
    // Asks Qt's accessibility layer, the source a screen reader reads from, rather than the
    // painted row.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window->list());
    ASSERT_NE(list, nullptr);
    // What a screen reader says for a row: its name, then its description.
    const auto heard = [&](int row) {
        QAccessibleInterface* cell = list->child(row);
        // A missing cell gives a readable text, so the comparison fails instead of using a null
        // pointer. Standard strings are used because GoogleTest prints them legibly.
        return cell ? (cell->text(QAccessible::Name) + QStringLiteral(" / ") +
                       cell->text(QAccessible::Description))
                          .toStdString()
                    : std::string("no cell");
    };
    const std::string copy = model_->rowOf(QStringLiteral("copy"))->label().toStdString();
    const std::string move = model_->rowOf(QStringLiteral("move"))->label().toStdString();
    EXPECT_EQ(heard(rowIndex("copy")), copy + " / F5");
    EXPECT_EQ(heard(rowIndex("move")), move + " / F6");
    // The heading's description is empty, so nothing follows the separator.
    EXPECT_EQ(heard(0), model_->rows().at(0)->label().toStdString() + " / ") << "a heading has no shortcut";

    window->list()->setCurrentRow(rowIndex("copy"));
    QTest::keyClick(window->list(), Qt::Key_Return);
    ASSERT_TRUE(window->captureBox()->hasFocus());
    QTest::keyClick(window->captureBox(), Qt::Key_F6);
    // Copy went from F5 to F6 and move lost its key. Both rows must tell the new state, though
    // only copy was edited.
    EXPECT_EQ(heard(rowIndex("copy")), copy + " / F6");
    EXPECT_EQ(heard(rowIndex("move")), move + " / none");
    window->cancelButton()->click();
    QB_WAIT_TRUE(result_.has_value(), 5000);
}

// Opened, every row spans the list's visible width, so the shortcuts drawn at its right
// edge ("F1") are whole; before, the rows kept the width of a layout made before the
// window had its size, until the first key press laid them out again.
TEST_F(ShortcutsWindowTest, TheRowsFitTheListWhenItOpens) {
    QPointer<ShortcutsWindow> window = open();
    ASSERT_TRUE(window);
    QListWidget* list = window->list();
    // The list may lay its rows out again just after it has shown.
    QTest::qWaitFor(
        [list] { return list->visualItemRect(list->item(1)).width() == list->viewport()->width(); }, 5000);
    // Read after the wait, since a late layout could still change the viewport's width. If the
    // wait ran out, the checks below report the difference.
    const int width = list->viewport()->width();
    ASSERT_GT(width, 0);
    int checked = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QRect row = list->visualItemRect(list->item(i));
        // A row without an area has no width to compare, so it is passed over and not counted.
        if (row.isEmpty())
            continue;
        EXPECT_EQ(row.left(), 0) << i;
        EXPECT_EQ(row.width(), width)
            << i << ": the row is " << row.width() << " wide in a list of " << width;
        ++checked;
    }
    // At least six rows must have been measured, or the loop could pass by skipping them all.
    EXPECT_GT(checked, 5);
    // Rows wider than the viewport would bring up this scroll bar and push the shortcuts out of
    // sight.
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    window->reject();
}
