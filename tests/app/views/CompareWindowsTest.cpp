/*
 * Opens the compare options dialog and the compare result window over a live owner widget and
 * checks what the user's actions leave in the view models. The fixture tests share one path: build
 * a view model, start showAsync, find the window among the owner's children, act on widgets by
 * object name, then wait for the task. That task finishes when the window closes, so a test has to
 * accept, reject or trigger an action before it waits. The column test at the end needs no window
 * and checks the width arithmetic alone.
 */
#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/viewmodels/IFileSaveDialog.h"
#include "app/views/CompareOptionsWindow.h"
#include "app/views/CompareResultWindow.h"
#include "app/views/MessageWindow.h"
#include "core/Exception.h"
#include "core/compare/CompareReport.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include "app/viewmodels/Task.h"
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;

namespace {

using Kind = DirectoryDifferenceKind;

// Member order matters here: the application comes first, the language scope next and the owner
// last. Destruction runs the other way, so the owner and its child windows go while English is
// still set and the application still exists.
class CompareWindowsTest : public ::testing::Test {
protected:
    // A member is built before SetUp runs and before the members declared below it, so wrapping
    // the call in a constructor gets the application up ahead of them.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    // The owner is made here and not as a plain value member, since a QWidget must not be built
    // before the application. It is shown so that the windows opened over it have a visible
    // parent.
    void SetUp() override {
        owner_ = std::make_unique<QWidget>();
        owner_->resize(900, 600);
        owner_->show();
    }

    // Polls for up to 30 seconds while events run, searching the owner's children again on each
    // pass because the window may appear only after showAsync returns. A null result is recorded
    // with EXPECT, which does not stop the test, so callers repeat the check with ASSERT_NE before
    // they use the pointer. findChild returns one match, so a closed window of the same type has
    // to be gone before the next search.
    template <typename Window> Window* openWindow() {
        Window* window = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                window = owner_->findChild<Window*>();
                return window && window->isVisible();
            },
            30000);
        EXPECT_NE(window, nullptr);
        return window;
    }

    // Looks a widget up by type and object name together; a wrong type fails like a wrong name,
    // and the name is printed with the failure.
    template <typename T> T* child(QWidget* window, const char* name) {
        auto* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The tests rely on these row numbers: row 0 exists only on the right, rows 1 and 2 only on
    // the left, and row 3 on both sides with different sizes. The side that lacks the entry has an
    // empty value.
    static DirectoryCompareResult sample() {
        return {QStringLiteral("/left"),
                QStringLiteral("/right"),
                {{QStringLiteral("a.txt"), Kind::MissingLeft, QString(), QStringLiteral("3 B")},
                 {QStringLiteral("b"), Kind::MissingRight, QStringLiteral("directory"), QString()},
                 {QStringLiteral("b/c.txt"), Kind::MissingRight, QStringLiteral("1 B"), QString()},
                 {QStringLiteral("d/e/f.txt"), Kind::SizeMismatch, QStringLiteral("1 B"),
                  QStringLiteral("2 B")}}};
    }

    // The expected texts below are English. Tests that switch language open a nested scope, and
    // leaving it brings English back.
    test::LanguageScope english_{"en"};
    std::unique_ptr<QWidget> owner_;
};

// --- Options ----------------------------------------------------------------------------

TEST_F(CompareWindowsTest, OptionsOpenWithOkFocusedAndEnterAccepts) {
    auto model = std::make_shared<CompareOptionsViewModel>(QStringLiteral("/l"), QStringLiteral("/r"));
    // Both arguments are required, and each is left out in turn while the other is valid, so each
    // exception belongs to one argument.
    EXPECT_THROW(CompareOptionsWindow::create(nullptr, model), ArgumentNullException);
    EXPECT_THROW(CompareOptionsWindow::create(owner_.get(), nullptr), ArgumentNullException);
    // The task is kept, not awaited, because it stays pending while the window is open and the
    // test still has to press keys in it.
    auto task = CompareOptionsWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<CompareOptionsWindow>();
    ASSERT_NE(window, nullptr);
    // Focus settles through the event loop, so it is waited for and not read once.
    QB_WAIT_TRUE(window->focusWidget() == window->okButton(), 30000);
    EXPECT_TRUE(window->okButton()->isDefault());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Compare Directories"));
    EXPECT_EQ(window->width(), CompareOptionsWindow::windowWidth);
    EXPECT_EQ(child<QLabel>(window, "PromptText")->text(), QStringLiteral("Compare directories:\n/l\n/r"));
    EXPECT_TRUE(child<QRadioButton>(window, "CurrentOnlyButton")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(window, "SizeBox")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(window, "ModifiedBox")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(window, "ContentBox")->isChecked());
    // The two radio buttons exclude each other, so this one click must set the recursive flag and
    // clear the current-only one, in the model as well as on screen.
    child<QRadioButton>(window, "RecursiveButton")->click();
    child<QCheckBox>(window, "ContentBox")->click();
    EXPECT_TRUE(model->isRecursive());
    EXPECT_FALSE(model->isCurrentOnly());
    EXPECT_FALSE(child<QRadioButton>(window, "CurrentOnlyButton")->isChecked());
    // Return goes to whichever widget holds the focus, as a real key press would. The task then
    // yields true, meaning the dialog was accepted.
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(QCoro::waitFor(task));
    // Size and modified were on from the start and the two clicks added recursion and content, so
    // all four flags are true.
    EXPECT_EQ(model->options(), (DirectoryCompareOptions{true, true, true, true}));
}

TEST_F(CompareWindowsTest, OptionsEscapeAndTheCloseControlCancel) {
    auto model = std::make_shared<CompareOptionsViewModel>(QStringLiteral("/l"), QStringLiteral("/r"));
    auto escaped = CompareOptionsWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<CompareOptionsWindow>();
    ASSERT_NE(window, nullptr);
    // Escape ends the dialog with false, the same answer the close control gives below.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(escaped));
    // Runs the pending deferred deletions now. Otherwise the first dialog could still be a child
    // of the owner when openWindow searches for the second one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto closed = CompareOptionsWindow::showAsync(owner_.get(), model);
    window = openWindow<CompareOptionsWindow>();
    ASSERT_NE(window, nullptr);
    window->close();
    EXPECT_FALSE(QCoro::waitFor(closed));
}

TEST_F(CompareWindowsTest, OptionsPromptFollowsTheLanguage) {
    auto model = std::make_shared<CompareOptionsViewModel>(QStringLiteral("/l"), QStringLiteral("/r"));
    auto task = CompareOptionsWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<CompareOptionsWindow>();
    ASSERT_NE(window, nullptr);
    {
        // The language changes while the dialog is already open, so the texts must be replaced in
        // place.
        test::LanguageScope french("fr");
        EXPECT_TRUE(
            child<QLabel>(window, "PromptText")->text().startsWith(QStringLiteral("Comparer les dossiers")));
        // Only the sentence is translated; the two directories stay as they were given, one to a
        // line.
        EXPECT_TRUE(child<QLabel>(window, "PromptText")->text().endsWith(QStringLiteral("/l\n/r")));
        // The catalogue text can hold a menu access mark, which the button shows without, so the
        // expected text is stripped the same way.
        EXPECT_EQ(window->cancelButton()->text(), MenuText::strip(Loc::tr(QStringLiteral("common.cancel"))));
    }
    // Nothing else closes this dialog, and waiting on the task without closing it would not end.
    window->reject();
    EXPECT_FALSE(QCoro::waitFor(task));
}

// --- Result -----------------------------------------------------------------------------

TEST_F(CompareWindowsTest, AnEmptyResultDisablesTheSelectBarAndSynchronize) {
    // Same directories, no differences: with no rows there is nothing to select, synchronize or
    // delete.
    auto model = std::make_shared<CompareResultViewModel>(
        DirectoryCompareResult{QStringLiteral("/l"), QStringLiteral("/r"), {}});
    auto task = CompareResultWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<CompareResultWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Directory Compare Results"));
    EXPECT_EQ(child<QLabel>(window, "SummaryText")->text(), QStringLiteral("No differences found."));
    EXPECT_FALSE(child<QWidget>(window, "SelectBar")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(window, "SynchronizeButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(window, "DeleteButton")->isEnabled());
    // With the other actions disabled the focus belongs on the close button, so Return closes the
    // window and the requested action stays None.
    auto* close = child<QPushButton>(window, "CloseButton");
    QB_WAIT_TRUE(window->focusWidget() == close, 30000);
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    QCoro::waitFor(task);
    EXPECT_EQ(model->requestedAction(), CompareResultAction::None);
}

TEST_F(CompareWindowsTest, ListAndModelKeepOneSelectionWithoutFeedback) {
    // The second argument lists the paths selected at the start; b/c.txt is row 2 of the sample.
    auto model = std::make_shared<CompareResultViewModel>(sample(), QStringList{QStringLiteral("b/c.txt")});
    auto task = CompareResultWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<CompareResultWindow>();
    ASSERT_NE(window, nullptr);
    QListView* list = window->rowsList();
    // Sorted because a selection model reports its indexes in no promised order.
    auto selectedRows = [list] {
        QList<int> rows;
        for (const QModelIndex& index : list->selectionModel()->selectedIndexes())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    EXPECT_EQ(selectedRows(), QList<int>{2});
    EXPECT_TRUE(child<QPushButton>(window, "DeleteButton")->isEnabled());

    // Left only means missing on the right, which is rows 1 and 2. The click changes the model and
    // the list has to follow.
    child<QPushButton>(window, "LeftOnlyButton")->click();
    EXPECT_EQ(selectedRows(), (QList<int>{1, 2}));
    EXPECT_EQ(model->selectedCount(), 2);

    // The user picks rows in the list: the model follows.
    list->selectionModel()->select(model->rows()->index(3), QItemSelectionModel::ClearAndSelect);
    // ClearAndSelect drops rows 1 and 2, so the model must lose them too and not just gain row 3.
    EXPECT_EQ(model->selectedPaths(), QStringList{QStringLiteral("d/e/f.txt")});
    // A plain Select adds to the selection, leaving rows 0 and 3 picked.
    list->selectionModel()->select(model->rows()->index(0), QItemSelectionModel::Select);
    child<QPushButton>(window, "DeleteButton")->click();
    QCoro::waitFor(task);
    EXPECT_EQ(model->requestedAction(), CompareResultAction::Delete);
    // The differences come in row order, not in the order of picking: row 3 was chosen first, yet
    // a.txt from row 0 leads.
    ASSERT_EQ(model->requestedDifferences().size(), 2);
    EXPECT_EQ(model->requestedDifferences()[0].relativePath, QStringLiteral("a.txt"));
    EXPECT_EQ(model->requestedDifferences()[1].relativePath, QStringLiteral("d/e/f.txt"));
}

TEST_F(CompareWindowsTest, DeleteKeysNeedASelection) {
    // Both keys go through the same steps, each with a fresh model and window, since a successful
    // delete closes the window.
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_F8}) {
        auto model = std::make_shared<CompareResultViewModel>(sample());
        auto task = CompareResultWindow::showAsync(owner_.get(), model);
        auto* window = openWindow<CompareResultWindow>();
        ASSERT_NE(window, nullptr);
        // Nothing is selected yet, so neither the plain key nor the one with Shift may close the
        // window or request an action.
        QTest::keyClick(window->rowsList(), key);
        QTest::keyClick(window->rowsList(), key, Qt::ShiftModifier);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(model->requestedAction(), CompareResultAction::None);
        // Only a.txt exists on the right alone, so this selects exactly one row.
        model->selectOnly(CompareSide::Right);
        // There is a selection now, so what holds the action back here is the Ctrl modifier.
        QTest::keyClick(window->rowsList(), key, Qt::ControlModifier);
        EXPECT_EQ(model->requestedAction(), CompareResultAction::None);
        // The same key without a modifier requests the delete and closes the window, which lets
        // the task finish.
        QTest::keyClick(window->rowsList(), key);
        QCoro::waitFor(task);
        EXPECT_EQ(model->requestedAction(), CompareResultAction::Delete);
        ASSERT_EQ(model->requestedDifferences().size(), 1);
        EXPECT_EQ(model->requestedDifferences()[0].relativePath, QStringLiteral("a.txt"));
        // Clears away the closed window before the second key's round looks for a window of the
        // same type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CompareWindowsTest, DoubleClickActivatesTheRowUnderThePointer) {
    auto model = std::make_shared<CompareResultViewModel>(sample());
    auto task = CompareResultWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<CompareResultWindow>();
    ASSERT_NE(window, nullptr);
    QListView* list = window->rowsList();
    // visualRect answers in viewport coordinates, which is why the double click below is sent to
    // the viewport and not to the list itself.
    const QRect row = list->visualRect(model->rows()->index(3));
    ASSERT_TRUE(row.isValid());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    // No reject is needed: activating a row closes the window by itself.
    QCoro::waitFor(task);
    EXPECT_EQ(model->activatedPath(), QStringLiteral("d/e/f.txt"));
}

TEST_F(CompareWindowsTest, HeaderAndRowsShareTheValueColumnWidths) {
    auto model = std::make_shared<CompareResultViewModel>(sample());
    auto task = CompareResultWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<CompareResultWindow>();
    ASSERT_NE(window, nullptr);
    // The three widths are for status, left value and right value, in that order. The path column
    // is not among them, as it takes what remains.
    const QList<int> widths = window->sharedColumnWidths();
    ASSERT_EQ(widths.size(), 3);
    auto* status = child<QLabel>(window, "StatusHeader");
    auto* left = child<QLabel>(window, "LeftHeader");
    auto* right = child<QLabel>(window, "RightHeader");
    EXPECT_EQ(status->width(), widths[0]);
    EXPECT_EQ(left->width(), widths[1]);
    EXPECT_EQ(right->width(), widths[2]);
    // Every kind's text fits its column.
    const QFontMetrics metrics(window->rowsList()->font());
    EXPECT_GE(widths[0], metrics.horizontalAdvance(QStringLiteral("Missing on right")));
    // The right edges line up: the header's last title ends where the rows' cells end.
    const QPoint headerRight = right->mapTo(window, QPoint(right->width(), 0));
    const QPoint rowsRight = window->rowsList()->viewport()->mapTo(
        window, QPoint(window->rowsList()->viewport()->width() - CompareResultWindow::cellPaddingX, 0));
    EXPECT_EQ(headerRight.x(), rowsRight.x());
    window->reject();
    QCoro::waitFor(task);
}

TEST_F(CompareWindowsTest, CopyListAndSaveUseTheReport) {
    // Stands in for the file dialog: it ignores both arguments and answers at once with the path
    // the test has set.
    class Picker : public IFileSaveDialog {
    public:
        QString path;
        qb::Task<std::optional<QString>> pickAsync(QString, QString) override {
            const std::optional<QString> chosen = path;
            co_return chosen;
        }
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The window gets a bare pointer to the picker, so the picker is declared before the task and
    // outlives it.
    Picker picker;
    picker.path = dir.filePath(QStringLiteral("directory-compare.csv"));
    auto model = std::make_shared<CompareResultViewModel>(sample());
    auto task = CompareResultWindow::showAsync(owner_.get(), model, &picker);
    auto* window = openWindow<CompareResultWindow>();
    ASSERT_NE(window, nullptr);
    QString copied;
    // Replacing the writer catches the text in a local variable, so the test does not depend on
    // the desktop clipboard.
    window->clipboardWriter = [&copied](const QString& text) { copied = text; };
    child<QPushButton>(window, "CopyListButton")->click();
    EXPECT_EQ(copied, CompareReport::listText(sample()));
    child<QPushButton>(window, "SaveButton")->click();
    // The click does not promise that the file is written by the time it returns, so the test
    // waits for it to appear.
    QB_WAIT_TRUE(QFile::exists(picker.path), 30000);
    QFile file(picker.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is opened without text mode, so readLine keeps the line ending and the carriage
    // return is checked too.
    EXPECT_EQ(file.readLine(), QByteArray("Path,Difference,Left,Right\r\n"));
    window->reject();
    QCoro::waitFor(task);
}

TEST_F(CompareWindowsTest, AFailedSaveShowsItsMessageAndTheWindowStays) {
    class Picker : public IFileSaveDialog {
    public:
        QString path;
        qb::Task<std::optional<QString>> pickAsync(QString, QString) override {
            const std::optional<QString> chosen = path;
            co_return chosen;
        }
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Picker picker;
    // A file where a folder should be: the write fails for root as well.
    QFile blocker(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    picker.path = dir.filePath(QStringLiteral("plain/directory-compare.csv"));
    auto model = std::make_shared<CompareResultViewModel>(sample());
    auto task = CompareResultWindow::showAsync(owner_.get(), model, &picker);
    auto* window = openWindow<CompareResultWindow>();
    ASSERT_NE(window, nullptr);
    child<QPushButton>(window, "SaveButton")->click();
    MessageWindow* box = nullptr;
    // The message window is a child of the result window. It must be both present and visible,
    // since it may exist before it is shown.
    QB_WAIT_TRUE((box = window->findChild<MessageWindow*>()) != nullptr && box->isVisible(), 30000);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("File Save Error"));
    box->reject();
    // A dismissed message may be hidden first and deleted later; either state counts as gone.
    QB_WAIT_TRUE(window->findChild<MessageWindow*>() == nullptr ||
                     !window->findChild<MessageWindow*>()->isVisible(),
                 30000);
    // A failed save must not close the results, so the user can try another path.
    EXPECT_TRUE(window->isVisible());
    window->reject();
    QCoro::waitFor(task);
}

TEST_F(CompareWindowsTest, ALanguageSwitchReTextsSummaryRowsButtonsAndHeaders) {
    auto model = std::make_shared<CompareResultViewModel>(sample());
    auto task = CompareResultWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<CompareResultWindow>();
    ASSERT_NE(window, nullptr);
    {
        // The window was filled in English, so each text checked here has to be replaced while it
        // is open, the row texts in the model included.
        test::LanguageScope german("de");
        EXPECT_TRUE(child<QLabel>(window, "SummaryText")
                        ->text()
                        .startsWith(QStringLiteral("Gefundene Unterschiede")));
        EXPECT_EQ(model->row(3).statusText, QStringLiteral("Andere Größe"));
        EXPECT_EQ(child<QLabel>(window, "PathHeader")->text(), QStringLiteral("Pfad"));
        EXPECT_EQ(child<QLabel>(window, "StatusHeader")->text(), QStringLiteral("Unterschied"));
        EXPECT_EQ(child<QPushButton>(window, "AllButton")->text(), QStringLiteral("Alle"));
        EXPECT_EQ(child<QPushButton>(window, "CloseButton")->text(), QStringLiteral("Schließen"));
        EXPECT_EQ(child<QPushButton>(window, "DeleteButton")->text(), QStringLiteral("Löschen…"));
    }
    // Leaving the scope is a second switch, back to English, and the header must follow that one
    // as well.
    EXPECT_EQ(child<QLabel>(window, "PathHeader")->text(), QStringLiteral("Path"));
    window->reject();
    QCoro::waitFor(task);
}

} // namespace

// The path column takes precedence over long left and right values: they give up room,
// down to a floor, until the path fits.
TEST(CompareColumnsTest, ValueColumnsGiveUpRoomForThePath) {
    // Status, left and right, in that order. The status column's floor equals its need, so it
    // gives up nothing and the two value columns carry the whole shortage.
    const QList<int> needs{110, 244, 244};
    const QList<int> floors{110, 64, 64};
    // In the last case 500 less 36 for gaps and 598 for columns is 134 below zero. A path of 100
    // is thus 234 short, 117 from each value column, and 244 becomes 127.
    const struct {
        int rowWidth, pathNeed;
        QList<int> widths;
    } cases[] = {
        {900, 200, {110, 244, 244}}, // fits as measured
        {736, 102, {110, 244, 244}}, // exactly fits: 736 - 3 gaps of 12 - 598
        {736, 110, {110, 240, 240}}, // 8 short: 4 from each
        {736, 290, {110, 150, 150}}, // 188 short
        {736, 2000, {110, 64, 64}},  // floors: the path is cut only then
        {500, 100, {110, 127, 127}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareResultWindow::fitColumns(c.rowWidth, c.pathNeed, needs, floors), c.widths)
            << c.rowWidth << " " << c.pathNeed;
    }
    // Columns that need less than their floor keep what they need.
    EXPECT_EQ(CompareResultWindow::fitColumns(300, 500, {110, 40, 244}, {110, 64, 64}),
              (QList<int>{110, 40, 64}));
}

// A long path beside long values is shown whole where the window leaves room for it, and a
// name holding a line break shows on one line with the panels' stand-in.
TEST_F(CompareWindowsTest, ThePathColumnShowsLongPathsWholeAndStandInsForControls) {
    const QString longValue = QStringLiteral("2024-05-01 12:00:00 · 1 234 567 890 B · rw-r--r--");
    const QString path = QStringLiteral("diffconfig/settings/profiles/user.toml");
    // The first row sets long values on both sides against a long path; the second carries a line
    // feed in its name.
    DirectoryCompareResult result{QStringLiteral("/left"),
                                  QStringLiteral("/right"),
                                  {{path, Kind::SizeMismatch, longValue, longValue},
                                   {QStringLiteral("two\nlines.txt"), Kind::MissingRight, QStringLiteral("1 B"),
                                    QString()}}};
    auto model = std::make_shared<CompareResultViewModel>(result);
    auto task = CompareResultWindow::showAsync(owner_.get(), model);
    auto* window = openWindow<CompareResultWindow>();
    ASSERT_NE(window, nullptr);
    QListView* list = window->rowsList();
    const QList<int> widths = window->sharedColumnWidths();
    // Works out what the path column gets: the viewport less the padding at both ends, three gaps
    // of 12 and the three shared columns.
    const int pathWidth = list->viewport()->width() - 2 * CompareResultWindow::cellPaddingX - 3 * 12 -
                          widths[0] - widths[1] - widths[2];
    EXPECT_GE(pathWidth, QFontMetrics(list->font()).horizontalAdvance(path))
        << "path column " << pathWidth << " wide, window " << window->width();
    // The line feed is shown as the single symbol U+240A, so the name keeps to one line and the
    // break stays visible.
    EXPECT_EQ(list->model()->data(list->model()->index(1, 0), Qt::DisplayRole).toString(),
              QStringLiteral("two\u240Alines.txt"));
    window->reject();
    QCoro::waitFor(task);
}
