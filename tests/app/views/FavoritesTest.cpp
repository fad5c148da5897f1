/*
 * Covers favourite locations at two levels: the view models on their own, then the windows built
 * on them. The view model tests check default names, validation on accept, and moving and deleting
 * rows. The window tests show the dialogs and send mouse and key events. One replaces the edit
 * step with a ready answer, while another lets the real edit dialog open as a child of the list
 * and waits for its result. Dialogs are created without an owner, so each test deletes its own.
 */
#include "app/viewmodels/FavoriteEditViewModel.h"
#include "app/viewmodels/FavoriteListViewModel.h"
#include "app/views/FavoriteEditWindow.h"
#include "app/views/FavoriteListWindow.h"
#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include "app/viewmodels/Task.h"

namespace qb {
namespace {

// Builds a local favourite, whose connection name is left empty.
FavoriteLocation local(const char* name, const char* path) {
    return {QString::fromUtf8(name), QString::fromUtf8(path), FavoriteLocationType::Local, QString()};
}

// Stands in for the edit dialog with a result that needs no user. The parameter is taken by value,
// so the coroutine holds its own copy and the caller's temporary may go away.
qb::Task<std::optional<FavoriteLocation>> answered(std::optional<FavoriteLocation> favorite) {
    co_return favorite;
}

QStringList names(const QList<FavoriteLocation>& favorites) {
    QStringList result;
    for (const auto& favorite : favorites)
        result.append(favorite.name);
    return result;
}

TEST(FavoriteViewModelsTest, DefaultNamesAndAcceptResults) {
    struct Case {
        const char* path;
        bool remote;
        const char* connection;
        const char* expected;
    };
    // The name is the last path segment that is not empty, so the trailing slash after projects is
    // dropped. Paths made up only of slashes have no such segment and are returned whole. A remote
    // path gets its connection's name in front.
    const Case cases[] = {
        {"/home/user/projects/", false, "", "projects"},
        {"/", false, "", "/"},
        {"///", false, "", "///"},
        {"/public_html", true, "web", "web: public_html"},
        {"relative", false, "", "relative"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FavoriteEditViewModel::defaultName(QString::fromUtf8(c.path), c.remote, QString::fromUtf8(c.connection)),
                  QString::fromUtf8(c.expected))
            << c.path;
    }

    FavoriteEditViewModel edit({QStringLiteral("web")}, std::nullopt);
    // Spaces alone count as no path.
    edit.setPath(QStringLiteral("   "));
    EXPECT_EQ(edit.accept(), FavoriteEditViewModel::PathMissing);
    edit.setPath(QStringLiteral(" /public_html "));
    // Type 1 needs a connection, and none is chosen by default even though one is on offer. Going
    // back to type 0 lifts that requirement.
    edit.setSelectedTypeIndex(1);
    EXPECT_EQ(edit.accept(), FavoriteEditViewModel::ConnectionMissing);
    edit.setSelectedTypeIndex(0);
    ASSERT_EQ(edit.accept(), FavoriteEditViewModel::Accepted);
    // The accepted path has lost its surrounding spaces, and the name, never set, comes from the
    // path.
    EXPECT_EQ(*edit.result(), local("public_html", "/public_html"));

    // A favourite whose connection was deleted opens with no connection chosen.
    FavoriteEditViewModel stale({QStringLiteral("web")},
                                FavoriteLocation{QStringLiteral("x"), QStringLiteral("/"), FavoriteLocationType::Ftp,
                                                 QStringLiteral("gone")});
    EXPECT_TRUE(stale.isFtp());
    EXPECT_EQ(stale.selectedConnection(), std::nullopt);
}

TEST(FavoriteViewModelsTest, ListEditsAndMoves) {
    const test::LanguageScope english("en");
    FavoriteListViewModel list({local("a", "/a"), local("b", "/b"), local("c", "/c")}, {}, std::nullopt);
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_FALSE(list.hasChanges());
    EXPECT_EQ(FavoriteListViewModel::labelOf(FavoriteLocation{QStringLiteral("Site"), QStringLiteral("/public_html"),
                                                              FavoriteLocationType::Ftp, QStringLiteral("web")}),
              QStringLiteral("Site  [FTP / SFTP: web]  /public_html"));

    // insert is a gap in the list as it stands before the move: 0 is above the first row and 3
    // below the third. A selected value of -2 means the selection must stay as it was.
    struct Move {
        int first, last, insert;
        const char* expected;
        int selected;
    };
    // The cases share one list, so each starts from the order the previous one left. In the first,
    // a leaves row 0 and gap 3 becomes index 2, giving b c a. In the fourth, 5 is clamped to 2, so
    // b and c move together above a and the selection goes to row 0.
    const Move moves[] = {
        {0, 0, 3, "b c a", 2}, // the first below the third
        {0, 0, 1, "b c a", 0}, // onto its own lower half: unchanged order
        {2, 2, 0, "a b c", 0},
        {1, 5, 0, "b c a", 0}, // the last index is clamped to the list
        {-1, 0, 1, "b c a", -2}, // refused
    };
    for (const auto& move : moves) {
        const int before = list.selectedIndex();
        list.moveRows(move.first, move.last, move.insert);
        EXPECT_EQ(names(list.favorites()).join(QLatin1Char(' ')), QLatin1String(move.expected))
            << move.first << " " << move.insert;
        EXPECT_EQ(list.selectedIndex(), move.selected == -2 ? before : move.selected);
    }
    EXPECT_TRUE(list.hasChanges());

    // The order is now b c a, so this deletes a and selects c at index 1. The two further
    // deletions remove c and b, and the empty list reports -1.
    list.setSelectedIndex(2);
    list.deleteSelected();
    EXPECT_EQ(list.selectedIndex(), 1) << "deleting the last selects the new last";
    list.deleteSelected();
    list.deleteSelected();
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_FALSE(list.hasSelection());
}

TEST(FavoriteWindowsTest, EditDialogFocusRulesAndResult) {
    test::ensureShellTestApplication();
    const test::LanguageScope english("en");
    FavoriteEditWindow* dialog = FavoriteEditWindow::create(nullptr, {QStringLiteral("web")}, std::nullopt);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("NameBox"));
    auto* pathBox = dialog->findChild<QLineEdit*>(QStringLiteral("PathBox"));
    auto* typeBox = dialog->findChild<QComboBox*>(QStringLiteral("TypeBox"));
    auto* connectionBox = dialog->findChild<QComboBox*>(QStringLiteral("ConnectionBox"));
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("OkButton"));
    EXPECT_EQ(QApplication::focusWidget(), nameBox);
    EXPECT_FALSE(connectionBox->isVisible());

    // The keys are sent to the path box directly and do not give it the focus. It has the focus
    // afterwards because the refused OK put it there.
    QTest::keyClicks(pathBox, QStringLiteral("   "));
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), pathBox);

    pathBox->setText(QStringLiteral("/srv/site"));
    // Index 1 is the FTP type, which brings up the connection box. Nothing is chosen in it yet, so
    // the next OK is refused and the focus lands there.
    typeBox->setCurrentIndex(1);
    EXPECT_TRUE(connectionBox->isVisible());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), connectionBox);

    connectionBox->setCurrentIndex(0);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(dialog->favorite().has_value());
    // The name box stayed empty, so the name is built from the connection and the last segment of
    // the path.
    EXPECT_EQ(*dialog->favorite(), (FavoriteLocation{QStringLiteral("web: site"), QStringLiteral("/srv/site"),
                                                     FavoriteLocationType::Ftp, QStringLiteral("web")}));
    delete dialog;
}

TEST(FavoriteWindowsTest, ListDialogAddsEditsDragsAndOpens) {
    test::ensureShellTestApplication();
    const test::LanguageScope english("en");
    const QList<FavoriteLocation> favorites{local("a", "/a"), local("b", "/b"), local("c", "/c")};
    const QStringList connections;
    // Both lists are passed by address, so they are declared first and live until after the dialog
    // is deleted.
    FavoriteListWindow* dialog =
        FavoriteListWindow::create(nullptr, &favorites, &connections, local("here", "/current"));
    std::optional<FavoriteLocation> offered;
    // Records what the dialog offers for editing and answers immediately. That is why the new
    // entry can be checked right after the click, without waiting.
    dialog->editFavorite = [&](const std::optional<FavoriteLocation>& favorite) {
        offered = favorite;
        return answered(local("new", "/new"));
    };
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QListWidget* list = dialog->list();
    EXPECT_EQ(QApplication::focusWidget(), list);

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("AddButton")), Qt::LeftButton);
    EXPECT_EQ(offered, local("here", "/current")) << "a new favourite starts from the suggestion";
    EXPECT_EQ(names(dialog->viewModel()->favorites()), (QStringList{"a", "b", "c", "new"}));
    EXPECT_EQ(list->currentRow(), 3);

    // Drag the first row below the third.
    const QRect first = list->visualItemRect(list->item(0));
    const QRect third = list->visualItemRect(list->item(2));
    QWidget* viewport = list->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, first.center());
    // A move event names no changed button but lists the left one as held, which makes it a drag
    // and not a hover. The point is just above the third row's bottom edge, so the drop goes below
    // that row: a moves to index 2 and new stays last.
    QMouseEvent move(QEvent::MouseMove, QPointF(third.center().x(), third.bottom() - 1), viewport->mapToGlobal(QPointF(third.center().x(), third.bottom() - 1)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(third.center().x(), third.bottom() - 1));
    EXPECT_EQ(names(dialog->viewModel()->favorites()), (QStringList{"b", "c", "a", "new"}));

    dialog->viewModel()->setSelectedIndex(-1);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible()) << "Enter without a selection keeps the dialog open";
    // The order is b c a new, so index 1 is c, the location expected after Enter.
    dialog->viewModel()->setSelectedIndex(1);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->viewModel()->selectedLocation(), local("c", "/c"));
    EXPECT_TRUE(dialog->viewModel()->hasChanges());
    delete dialog;
}

TEST(FavoriteWindowsTest, AddOpensTheEditDialogWithoutANestedLoop) {
    test::ensureShellTestApplication();
    const test::LanguageScope english("en");
    const QList<FavoriteLocation> favorites{local("a", "/a")};
    const QStringList connections;
    QPointer<FavoriteListWindow> dialog =
        FavoriteListWindow::create(nullptr, &favorites, &connections, local("here", "/current"));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    // The click returns while the edit dialog is open: it is awaited, not run in a loop.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("AddButton")), Qt::LeftButton);
    // The edit dialog must exist as soon as the click returns, so there is no wait before looking
    // it up.
    FavoriteEditWindow* edit = dialog->findChild<FavoriteEditWindow*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->windowModality(), Qt::WindowModal);
    EXPECT_EQ(edit->viewModel()->path(), QStringLiteral("/current"));
    // OK is pressed with the suggestion unchanged, so the entry added is here. It arrives through
    // the awaited task, which is why the list is polled and not read at once.
    QTest::mouseClick(edit->findChild<QPushButton*>(QStringLiteral("OkButton")), Qt::LeftButton);
    QB_WAIT_EQ(names(dialog->viewModel()->favorites()), (QStringList{"a", "here"}), 30000);

    // Cancelled: nothing changes; closing the list while its edit dialog is open is safe.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("AddButton")), Qt::LeftButton);
    // A closed edit dialog may remain a child for a while. Waiting for exactly one makes sure the
    // Cancel button belongs to the new dialog and not to the accepted one.
    QB_WAIT_TRUE(dialog->findChildren<FavoriteEditWindow*>().size() == 1, 30000);
    QTest::mouseClick(dialog->findChildren<FavoriteEditWindow*>().constLast()->findChild<QPushButton*>(
                          QStringLiteral("CancelButton")),
                      Qt::LeftButton);
    // Gives a late change the chance to arrive, since checking at once could pass before the
    // cancelled task has finished.
    QTest::qWait(20);
    EXPECT_EQ(names(dialog->viewModel()->favorites()), (QStringList{"a", "here"}));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("AddButton")), Qt::LeftButton);
    delete dialog;
    // Runs the event loop after the deletion, so that work still queued from the interrupted edit
    // gets its turn while the test is watching.
    QTest::qWait(20);
    EXPECT_FALSE(dialog);
}

} // namespace
} // namespace qb
