/*
 * Drives the statistics dialog with simulated key presses and checks what its view model, its
 * table and its buttons report afterwards. A test builds statistics, wraps them in a view model
 * and hands that to the fixture, which shows the window and keeps both pointers. Keys then go to
 * whichever widget has the focus, so each press depends on where the earlier ones left it. Copied
 * text is caught in a list through a replaced clipboard hook, and the directory chosen with Enter
 * is read back from the model. The last test runs over real files and checks a rendered pixel.
 */
#include "app/views/EntryStatsWindow.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/statistics/EntryStatistics.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;

namespace {

// Forty rows: enough to page through, with subdirectory rows at the end.
DirectoryStatistics manyRows() {
    DirectoryStatistics statistics;
    statistics.path = QStringLiteral("/data/tree");
    statistics.name = QStringLiteral("tree");
    // Zero padding gives dir00 to dir29 and the sizes fall from 1000 to 971, so the entries are
    // already in descending order of size. Tests that jump to the end rely on dir29 being the last
    // row.
    for (int i = 0; i < 30; ++i)
        statistics.directorySizes.append(
            {QStringLiteral("dir%1").arg(i, 2, 10, QLatin1Char('0')), 1000 - i, true});
    return statistics;
}

// Members are destroyed from the bottom up, so owner_, with any child widgets it still has, goes
// before the language scope does. New members that widgets depend on belong above owner_.
class EntryStatsWindowTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first QWidget is built, which is why the owner is
    // created here and not as an initialised member.
    void SetUp() override {
        test::ensureShellTestApplication();
        owner_ = std::make_unique<QWidget>();
        owner_->resize(800, 600);
        owner_->show();
    }

    // Keeps its own share of the model, so a test can still query it after the window has closed.
    // Events are processed once before returning; without that the focus would not yet be settled
    // and the first key press could reach the wrong widget.
    EntryStatsWindow* open(std::shared_ptr<EntryStatsViewModel> model) {
        model_ = std::move(model);
        window_ = EntryStatsWindow::create(owner_.get(), model_);
        // Texts arrive in copied_ in the order they were copied, so tests can count and compare
        // them without reading the system clipboard.
        window_->clipboardWriter = [this](const QString& text) { copied_.append(text); };
        window_->show();
        QCoreApplication::processEvents(); // the posted focus fix-up
        return window_;
    }

    // The target is looked up afresh on each press, so a key that moves the focus decides where
    // the next one lands. With no focused widget the window itself gets the key.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_.data();
        QTest::keyClick(target, key, modifiers);
    }

    // Reads the selection from the row view models, in ascending order. viewSelectedRows() reads
    // the same fact from the table's selection model, and comparing the two shows whether they
    // stay in step.
    QList<int> selectedRows() const {
        QList<int> result;
        for (int i = 0; i < model_->rows().size(); ++i) {
            if (model_->rows()[i]->isSelected())
                result.append(i);
        }
        return result;
    }
    QList<int> viewSelectedRows() const {
        QList<int> result;
        for (int i = 0; i < model_->rows().size(); ++i) {
            if (window_->rowsList()->selectionModel()->isRowSelected(i, {}))
                result.append(i);
        }
        return result;
    }

    test::LanguageScope english_{"en"};
    std::unique_ptr<QWidget> owner_;
    std::shared_ptr<EntryStatsViewModel> model_;
    // Reads null once the window is deleted. Tests query the window after Enter has closed it, so
    // closing must hide it and not destroy it.
    QPointer<EntryStatsWindow> window_;
    QStringList copied_;
};

TEST_F(EntryStatsWindowTest, OpensOnRowZeroWithCloseFocusedAndEnterCloses) {
    open(std::make_shared<EntryStatsViewModel>(manyRows()));
    EXPECT_EQ(window_->currentRow(), 0);
    EXPECT_EQ(selectedRows(), QList<int>{0});
    EXPECT_EQ(viewSelectedRows(), QList<int>{0});
    EXPECT_TRUE(window_->closeButton()->hasFocus());
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Directory statistics — tree"));
    press(Qt::Key_Return);
    EXPECT_FALSE(window_->isVisible());
    // Row 0 leads to no directory, so the dialog ends as Rejected and the model's activated
    // directory stays empty.
    EXPECT_EQ(window_->result(), QDialog::Rejected);
    EXPECT_TRUE(model_->activatedDirectory().isEmpty());
    // Both arguments are required: a null owner or a null model makes create() throw instead of
    // returning a window.
    EXPECT_THROW(EntryStatsWindow::create(nullptr, model_), ArgumentNullException);
    EXPECT_THROW(EntryStatsWindow::create(owner_.get(), nullptr), ArgumentNullException);
}

TEST_F(EntryStatsWindowTest, TabWalksCloseCopyAndTheTableBothWays) {
    open(std::make_shared<EntryStatsViewModel>(manyRows()));
    QWidget* close = window_->closeButton();
    QWidget* copy = window_->copyButton();
    QWidget* table = window_->rowsList();
    // The window opens with Close focused, so the first Tab reaches Copy. The fourth entry goes
    // past the wrap from Close to Copy and leaves the focus on Copy for the backward walk.
    const QList<QWidget*> forwards{copy, table, close, copy};
    for (QWidget* expected : forwards) {
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
    const QList<QWidget*> backwards{close, table, copy, close};
    for (QWidget* expected : backwards) {
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier still set, so both are sent
        // here.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
    // Copy is the default button only while it has the focus.
    press(Qt::Key_Tab);
    EXPECT_TRUE(static_cast<QPushButton*>(copy)->isDefault());
    EXPECT_FALSE(window_->closeButton()->isDefault());
    press(Qt::Key_Tab);
    // The focus is now on the table, and the default has gone back to Close.
    EXPECT_TRUE(window_->closeButton()->isDefault());
}

TEST_F(EntryStatsWindowTest, ShiftExtendsFromTheAnchor) {
    open(std::make_shared<EntryStatsViewModel>(manyRows()));
    press(Qt::Key_Down); // from Close: the table takes the focus, row 1
    press(Qt::Key_Down);
    // The plain presses went from row 0 to 1 to 2 and left the anchor on 2. Shift moves only the
    // current row, to 3, so the selection covers 2 and 3.
    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(), (QList<int>{2, 3}));
    EXPECT_EQ(viewSelectedRows(), (QList<int>{2, 3}));
    EXPECT_EQ(window_->anchorRow(), 2);
    EXPECT_EQ(window_->currentRow(), 3);
    EXPECT_EQ(QApplication::focusWidget(), window_->rowsList());
    EXPECT_EQ(window_->rowsList()->currentIndex().row(), 3);

    const int last = static_cast<int>(model_->rows().size()) - 1;
    press(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows().first(), 2);
    // The range from 2 to last holds last - 2 + 1 rows, which is last - 1. With ten rows, last is
    // 9 and rows 2 to 9 make eight.
    EXPECT_EQ(selectedRows().size(), last - 1);
    // Without Shift the range collapses to the single target row.
    press(Qt::Key_End);
    EXPECT_EQ(selectedRows(), QList<int>{last});
    press(Qt::Key_Home);
    EXPECT_EQ(selectedRows(), QList<int>{0});

    // Shift from a button does not extend: the table takes the focus first.
    window_->closeButton()->setFocus();
    // Row 0 is current here. An extending key would give rows 0 and 1; the expected result is row
    // 1 alone.
    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selectedRows(), QList<int>{1});
}

TEST_F(EntryStatsWindowTest, PageDownMovesAPageLessOneRow) {
    open(std::make_shared<EntryStatsViewModel>(manyRows()));
    QTableView* table = window_->rowsList();
    // Integer division counts whole rows only: a viewport 300 high with rows of 24 shows 12, and
    // Page Down from row 0 then lands on row 11. One row of the old page stays in view.
    const int shown = table->viewport()->height() / table->rowHeight(0);
    // With at least three rows shown, a page step is two or more, so it cannot be confused with a
    // single Down.
    ASSERT_GE(shown, 3) << "the list should show several rows";
    press(Qt::Key_PageDown);
    EXPECT_EQ(window_->currentRow(), shown - 1);
    EXPECT_EQ(selectedRows(), QList<int>{shown - 1});
    press(Qt::Key_PageUp);
    EXPECT_EQ(window_->currentRow(), 0);
}

TEST_F(EntryStatsWindowTest, PageDownBeforeTheRowsAreMeasuredMovesNine) {
    model_ = std::make_shared<EntryStatsViewModel>(manyRows());
    // open() is avoided because it shows the window, and this case needs the rows still
    // unmeasured. The key goes straight to the window, and the step of nine equals a page of ten
    // less one row.
    window_ = EntryStatsWindow::create(owner_.get(), model_);
    QTest::keyClick(window_.data(), Qt::Key_PageDown);
    EXPECT_EQ(window_->currentRow(), 9);
    EXPECT_EQ(selectedRows(), QList<int>{9});
    delete window_.data();
}

TEST_F(EntryStatsWindowTest, CopyShortcutCopiesTheSelectionOrTheReport) {
    open(std::make_shared<EntryStatsViewModel>(manyRows()));
    for (EntryStatsRowViewModel* row : model_->rows())
        row->setSelected(false);
    // Nothing is selected at this point, so the shortcut falls back to the whole report.
    press(Qt::Key_C, Qt::ControlModifier);
    press(Qt::Key_Down);
    press(Qt::Key_Down, Qt::ShiftModifier);
    // Rows 1 and 2 are selected by now, and the extra Shift does not stop the shortcut. The rows
    // are joined by one line feed, with none after the last.
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(copied_.size(), 2);
    EXPECT_EQ(copied_[0], model_->reportText());
    EXPECT_EQ(copied_[1], model_->rows()[1]->toString() + QLatin1Char('\n') + model_->rows()[2]->toString());

    // Space on the table is left alone; on Copy it copies the whole report.
    press(Qt::Key_Space);
    EXPECT_EQ(copied_.size(), 2);
    window_->copyButton()->setFocus();
    press(Qt::Key_Space);
    ASSERT_EQ(copied_.size(), 3);
    // The button gives the whole report, whereas the shortcut copied just the selected rows.
    EXPECT_EQ(copied_[2], model_->reportText());
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(EntryStatsWindowTest, EnterOnASubdirectoryRowClosesWithThatPath) {
    open(std::make_shared<EntryStatsViewModel>(manyRows()));
    press(Qt::Key_End);
    press(Qt::Key_Return);
    EXPECT_FALSE(window_->isVisible());
    // The path is the entry's name as given in the statistics, not joined to /data/tree.
    EXPECT_EQ(model_->activatedDirectory(), QStringLiteral("dir29"));
}

TEST_F(EntryStatsWindowTest, EnterOnARowWithoutAPathClosesWithoutOne) {
    open(std::make_shared<EntryStatsViewModel>(manyRows()));
    // Row 1 lies above the subdirectory rows, so Enter there closes the window but activates
    // nothing.
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(model_->activatedDirectory().isEmpty());
}

TEST_F(EntryStatsWindowTest, LanguageChangeRetextsTheWindowAndRows) {
    open(std::make_shared<EntryStatsViewModel>(manyRows()));
    // Created after the window, so texts already on screen have to change. No events are processed
    // before the checks, which means the update must happen within the switch itself. The
    // selection has to survive it.
    test::LanguageScope polish("pl");
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Statystyki katalogu — tree"));
    EXPECT_EQ(window_->rowsList()->model()->index(0, 0).data().toString(), QStringLiteral("Nazwa"));
    EXPECT_EQ(window_->closeButton()->text(), QStringLiteral("Zamknij"));
    EXPECT_EQ(viewSelectedRows(), QList<int>{0});
}

} // namespace

namespace {

// Renders the window over real statistics of a small tree; with QB_SCREENSHOT_DIR set,
// the picture is kept there as the reference screenshot.
TEST_F(EntryStatsWindowTest, RendersTheReportOfARealTree) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString tree = root.filePath(QStringLiteral("Projects"));
    // mkpath() also creates the parents, so site/assets exists for style.css although only its img
    // subfolder is named.
    for (const char* relative : {"site/assets/img", "site/pages", "notes", "tools/scripts"})
        ASSERT_TRUE(QDir().mkpath(tree + QLatin1Char('/') + QLatin1String(relative)));
    const struct {
        const char* path;
        int size;
    } files[] = {{"site/assets/img/logo.png", 48213},
                 {"site/assets/img/hero.jpg", 734002},
                 {"site/pages/index.html", 5120},
                 {"site/pages/about.html", 3188},
                 {"site/assets/style.css", 12044},
                 {"notes/ideas.md", 2210},
                 {"notes/todo.md", 913},
                 {"tools/scripts/deploy.sh", 1533},
                 {"tools/scripts/backup.sh", 877},
                 {"README.md", 4096},
                 {".gitignore", 64}};
    for (const auto& file : files) {
        // The file object goes out of scope at the end of each pass, which flushes and closes it
        // before the sizes are collected.
        QFile out(tree + QLatin1Char('/') + QLatin1String(file.path));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(file.size, 'x'));
    }
    const DirectoryStatistics statistics = EntryStatistics::collectDirectoryStatistics(
        std::make_shared<LocalFileSystem>(), tree, QStringLiteral("Projects"), {}, CancellationToken::none());
    open(std::make_shared<EntryStatsViewModel>(statistics));
    press(Qt::Key_Down);
    press(Qt::Key_Down, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    const QImage image = window_->grab().toImage();
    ASSERT_EQ(image.size(), window_->size() * window_->devicePixelRatio());
    // The selected rows are drawn in the highlight colour.
    const QColor highlight = window_->rowsList()->palette().color(QPalette::Active, QPalette::Highlight);
    // Column 1 of row 1, the first of the two selected rows. The probe sits two pixels in from its
    // top right corner, to keep clear of the text, and is mapped from viewport to window
    // coordinates because the picture covers the whole window.
    const QRect firstSelected = window_->rowsList()->visualRect(window_->rowsList()->model()->index(1, 1));
    const QPoint probe =
        window_->rowsList()->viewport()->mapTo(window_.data(), firstSelected.topRight() + QPoint(-2, 2));
    EXPECT_EQ(image.pixelColor(probe).rgb(), highlight.rgb());
    const QString directory = qEnvironmentVariable("QB_SCREENSHOT_DIR");
    // An unset or empty variable skips the saving. The folder must already exist, since saving an
    // image does not create it.
    if (!directory.isEmpty()) {
        EXPECT_TRUE(image.save(QDir(directory).filePath(QStringLiteral("entry-statistics.png"))));
    }
}

} // namespace
