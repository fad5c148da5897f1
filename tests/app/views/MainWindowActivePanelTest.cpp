/*
 * Runs the main window with two real folders and checks the active panel's frame, the menu opened
 * from the keyboard, and moving a file to the trash. The fixture writes a settings file that
 * points the panels at temporary folders, and each test then creates a controller on that store
 * and a window from it. Key presses and clicks go to the list widgets, and the results are read
 * from the view model, the grabbed screen image, the popup menu or the disk. Tests begin with the
 * left list focused and both folders listed, and end by waiting for the window to be destroyed.
 */
#include "app/WindowController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "app/views/panels/PanelListControl.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/Loc.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;

// QTRY_* report to a QTest run, which gtest never sees: wait with gtest's own assertion.
#define ASSERT_EVENTUALLY(condition)                                                                         \
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, 30000)) << #condition

namespace {

// The window as the user sees it: what the offscreen platform's backing store holds,
// which changes only when a widget really repaints.
class MainWindowActivePanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // The tests close their last window while the application goes on to serve the next test,
        // so closing must not make it quit.
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(places_.isValid());
        store_ = std::make_unique<SettingsStore>(config_.path());
        QDir(places_.path()).mkpath(QStringLiteral("left"));
        QDir(places_.path()).mkpath(QStringLiteral("right"));
        // The left folder gets one file, which leaves empty space below its rows to click on. The
        // right one gets two, so a menu can be opened at different rows and one file remains after
        // the other is trashed.
        for (const char* name : {"left/a.txt", "right/note.txt", "right/other.txt"}) {
            QFile file(QDir(places_.path()).filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("text\n");
        }
        QFile file(store_->settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Written before any window exists, so both panels start in these folders. English is set
        // here as well as by language_, because the store carries a language of its own.
        file.write("[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"" + leftPath().toUtf8() +
                   "\"\nright_path = \"" + rightPath().toUtf8() + "\"\n");
    }

    // A failed assertion leaves a test early and can leave its menu open. A popup grabs mouse and
    // keyboard input, so it would disturb the next test.
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    QString leftPath() const { return QDir(places_.path()).filePath(QStringLiteral("left")); }
    QString rightPath() const { return QDir(places_.path()).filePath(QStringLiteral("right")); }

    // Returns with the window active, both folders listed and the left list focused. It uses
    // EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    QPointer<MainWindow> openWindow(WindowController& controller) {
        QPointer<MainWindow> window = controller.createWindow();
        window->resize(900, 600);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        MainWindowViewModel* vm = window->viewModel();
        // The path alone is not enough, since a panel can already have its path while the rows are
        // still loading.
        const auto listed = [](const FilePanelViewModel* panel, const QString& path) {
            return panel->path() == path && !panel->isLoading();
        };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return listed(vm->leftPanel(), leftPath()) && listed(vm->rightPanel(), rightPath()); },
            10000));
        window->leftPanelView()->visibleList()->setFocus();
        return window;
    }

    // The window is destroyed some time after close, so this waits until the pointer turns null.
    // That way the window is gone before the test's controller is destroyed. A null pointer is
    // accepted and nothing happens.
    static void closeWindow(QPointer<MainWindow> window) {
        if (!window)
            return;
        window->close();
        ASSERT_EVENTUALLY(!window);
    }

    // Whether the panel's frame shows the thick accent border on screen: both of its
    // two outermost pixel columns, half-way down, are in the accent colour. A panel
    // that is not active has a one-pixel margin and a one-pixel border of another colour.
    static bool framedOnScreen(MainWindow* window, FilePanelView* view) {
        auto* frame = view->findChild<QFrame*>(QStringLiteral("Frame"));
        if (!frame)
            return false;
        const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
        const QColor accent = view->palette().color(QPalette::Highlight);
        // For a frame 400 high this is the point (0, 200) in the frame, converted to window
        // coordinates. These are then used as pixel positions in the image, which fits a device
        // pixel ratio of 1.
        const QPoint left = frame->mapTo(window, QPoint(0, frame->height() / 2));
        return shot.pixelColor(left) == accent && shot.pixelColor(left + QPoint(1, 0)) == accent;
    }

    // Looks the name up in the rows as they are now, so the result holds until the next listing.
    // Rows without an entry are skipped, and -1 means the name is not listed.
    static int rowOf(const FilePanelViewModel* panel, const QString& name) {
        for (int row = 0; row < panel->rows().size(); ++row) {
            const std::optional<FileEntry> entry = panel->rows()[row]->row().entry;
            if (entry && entry->name == name)
                return row;
        }
        return -1;
    }

    // Null when no popup is open, and also when the open popup is not a menu.
    static QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

    static QAction* itemNamed(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    QTemporaryDir places_;
    // Declared after the temporary folders and therefore destroyed before they are removed.
    std::unique_ptr<SettingsStore> store_;
};

} // namespace

TEST_F(MainWindowActivePanelTest, OnlyThePanelTheCommandsActOnIsFramedAfterTabAndAClick) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    MainWindowViewModel* vm = window->viewModel();
    FilePanelView* left = window->leftPanelView();
    FilePanelView* right = window->rightPanelView();
    ASSERT_EQ(vm->activePanel(), vm->leftPanel());
    // The model switches at once but the screen follows with the next repaint, hence the wait.
    // Once the new frame is seen, the other panel is checked without one.
    ASSERT_EVENTUALLY(framedOnScreen(window, left));
    EXPECT_FALSE(framedOnScreen(window, right));

    QTest::keyClick(left->visibleList(), Qt::Key_Tab);
    EXPECT_EQ(vm->activePanel(), vm->rightPanel());
    ASSERT_EVENTUALLY(framedOnScreen(window, right));
    EXPECT_FALSE(framedOnScreen(window, left));

    QTest::keyClick(right->visibleList(), Qt::Key_Tab);
    EXPECT_EQ(vm->activePanel(), vm->leftPanel());
    ASSERT_EVENTUALLY(framedOnScreen(window, left));
    EXPECT_FALSE(framedOnScreen(window, right));

    // A click on a row of the right list, then one on the empty space below the rows.
    PanelListControl* rightList = right->list();
    const int row = rowOf(vm->rightPanel(), QStringLiteral("note.txt"));
    // Greater than 0 rejects both -1 for a missing file and the first row, which is expected to
    // hold something other than this file.
    ASSERT_GT(row, 0);
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // list itself.
    QTest::mouseClick(rightList->viewport(), Qt::LeftButton, {}, rightList->rowRect(row).center().toPoint());
    EXPECT_EQ(vm->activePanel(), vm->rightPanel());
    EXPECT_EQ(vm->rightPanel()->cursorRow(), row);
    ASSERT_EVENTUALLY(framedOnScreen(window, right));
    EXPECT_FALSE(framedOnScreen(window, left));

    // Five pixels above the lower edge lies well below the rows, as the left folder holds a single
    // file.
    QTest::mouseClick(left->list()->viewport(), Qt::LeftButton, {},
                      QPoint(20, left->list()->viewport()->height() - 5));
    EXPECT_EQ(vm->activePanel(), vm->leftPanel());
    ASSERT_EVENTUALLY(framedOnScreen(window, left));
    EXPECT_FALSE(framedOnScreen(window, right));
    closeWindow(window);
}

TEST_F(MainWindowActivePanelTest, MenuKeyAndShiftF10OpenTheEntryMenuAtTheCursorRow) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    MainWindowViewModel* vm = window->viewModel();
    QTest::keyClick(window->leftPanelView()->visibleList(), Qt::Key_Tab);
    ASSERT_EQ(vm->activePanel(), vm->rightPanel());
    PanelListControl* list = window->rightPanelView()->list();
    const QString trash = Loc::tr(QStringLiteral("context.trash"));

    struct Case {
        const char* name;
        QString entry;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    // The two keys use different files, so the second menu has to open at another row than the
    // first and cannot pass by reusing the old position.
    for (const Case& c : {Case{"Menu key", QStringLiteral("note.txt"), Qt::Key_Menu, {}},
                          Case{"Shift+F10", QStringLiteral("other.txt"), Qt::Key_F10, Qt::ShiftModifier}}) {
        SCOPED_TRACE(c.name);
        const int row = rowOf(vm->rightPanel(), c.entry);
        ASSERT_GT(row, 0);
        vm->rightPanel()->setCursor(row, true);
        QTest::keyClick(list, Qt::Key(c.key), c.modifiers);
        ASSERT_EVENTUALLY(openMenu() != nullptr);
        QMenu* menu = openMenu();
        EXPECT_NE(itemNamed(menu, trash), nullptr);
        // The menu hangs from the cursor's row, not from wherever the pointer is.
        const QRect rowOnScreen(list->viewport()->mapToGlobal(list->rowRect(row).topLeft().toPoint()),
                                list->rowRect(row).size().toSize());
        // QRect::bottom() is top + height - 1. A row at 100 that is 20 high ends at 119, and a
        // menu directly below it starts at 120, so a difference of 1 is normal and 2 leaves one
        // pixel to spare.
        EXPECT_LE(std::abs(menu->geometry().top() - rowOnScreen.bottom()), 2)
            << menu->geometry().top() << " vs " << rowOnScreen.bottom();
        EXPECT_TRUE(rowOnScreen.left() <= menu->geometry().left() &&
                    menu->geometry().left() <= rowOnScreen.right());
        EXPECT_TRUE(window) << "F10 in Shift+F10 must not close the window";
        menu->close();
        // Closing hands the focus back to the list, once now and once more from the
        // event loop; the next key waits for both, as a user's next key would.
        ASSERT_EVENTUALLY(openMenu() == nullptr && list->hasFocus());
        QTest::qWait(50);
    }
    closeWindow(window);
}

TEST_F(MainWindowActivePanelTest, MoveToTrashFromTheKeyboardMenuPutsTheFileInTheHomeTrash) {
    // The home trash of a private home, on the file system the test folders live on.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Both variables are changed before the window is created, so whatever reads them from then on
    // finds the temporary home.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral(".local/share")).toUtf8());
    // The destructor also runs when an ASSERT returns early, so later tests get the old
    // environment back. It is declared before the controller and so runs after the controller is
    // gone. For XDG_DATA_HOME a null value means that it was not set, which differs from set but
    // empty.
    struct Restore {
        QByteArray home, data;
        ~Restore() {
            qputenv("HOME", home);
            if (data.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", data);
        }
    } restore{oldHome, oldData};

    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    MainWindowViewModel* vm = window->viewModel();
    QTest::keyClick(window->leftPanelView()->visibleList(), Qt::Key_Tab);
    const int row = rowOf(vm->rightPanel(), QStringLiteral("note.txt"));
    ASSERT_GT(row, 0);
    vm->rightPanel()->setCursor(row, true);
    QTest::keyClick(window->rightPanelView()->list(), Qt::Key_Menu);
    ASSERT_EVENTUALLY(openMenu() != nullptr);
    QAction* trash = itemNamed(openMenu(), Loc::tr(QStringLiteral("context.trash")));
    ASSERT_NE(trash, nullptr);
    trash->trigger();

    // The freedesktop.org trash keeps two parts for each item: the file itself under files, and
    // under info a .trashinfo file whose Path entry records where it came from.
    const QString trashDir = QDir(home.path()).filePath(QStringLiteral(".local/share/Trash"));
    ASSERT_EVENTUALLY(QFile::exists(trashDir + QStringLiteral("/files/note.txt")));
    // Shows that the file was moved and not just copied.
    EXPECT_FALSE(QFile::exists(QDir(rightPath()).filePath(QStringLiteral("note.txt"))));
    QFile info(trashDir + QStringLiteral("/info/note.txt.trashinfo"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    EXPECT_TRUE(info.readAll().contains("Path="));
    // The panel no longer lists it; the other file stays.
    ASSERT_EVENTUALLY(rowOf(vm->rightPanel(), QStringLiteral("note.txt")) == -1);
    EXPECT_GT(rowOf(vm->rightPanel(), QStringLiteral("other.txt")), 0);
    closeWindow(window);
}
