/*
 * Checks the main window's outer form: how its size, place and splitter are restored and saved,
 * where it stands on a first start, how two windows live side by side, and whether menus and
 * command-bar captions are complete. The fixture supplies only an empty configuration folder. A
 * test that needs settings writes them before it asks the controller for a window; the others run
 * on the defaults. Windows are held through QPointer, and a test ends by waiting for that pointer
 * to become null, which shows that closing has really finished.
 */
#include "app/views/MainWindow.h"
#include "app/WindowController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/panels/FilePanelView.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace qb;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        // No settings file is written here, and the first-start test depends on that.
        store_ = std::make_unique<SettingsStore>(config_.path());
    }

    // Replaces the whole file. It is closed on return, so the text is on disk before the caller
    // creates a window.
    void writeSettings(const QByteArray& text) {
        QFile file(store_->settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The path is checked as well, because a panel that has no folder yet may also report that it
    // is not loading.
    static bool listed(const FilePanelViewModel* panel) {
        return !panel->path().isEmpty() && !panel->isLoading();
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    std::unique_ptr<SettingsStore> store_;
};

} // namespace

TEST_F(MainWindowTest, F10SavesGeometryAndSplitterWhichTheNextWindowRestores) {
    writeSettings("[general]\nlanguage = \"en\"\n[window]\nwidth = 1000\nheight = 700\nx = 10\ny = 20\n"
                  "[panels]\nsplitter_sizes = [300, 700]\n");
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QB_WAIT_TRUE(listed(window->viewModel()->leftPanel()) && listed(window->viewModel()->rightPanel()),
                 10000);
    // The stored 300 and 700 are shares rather than exact pixels, so the ratio is compared: 300 /
    // (300 + 700) = 0.3. The cast to double is needed, as integer division would give 0.
    const QList<int> sizes = window->readSplitterSizes();
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_NEAR(double(sizes[0]) / (sizes[0] + sizes[1]), 0.3, 0.01);
    EXPECT_EQ(window->width(), 1000);

    // Narrower, yet wide enough for the command bar's captions, which the window never cuts.
    const int narrower = std::max(window->minimumWidth(), 960);
    // The new width has to differ from the restored 1000, or the saved value could not show that
    // the resize was stored.
    ASSERT_LT(narrower, 1000);
    window->resize(narrower, 650);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The key goes to the list inside the panel, where a user's focus would be, so the window's
    // F10 binding has to work from there.
    QTest::keyClick(window->leftPanelView()->visibleList(), Qt::Key_F10);
    QB_WAIT_TRUE(!window, 30000);
    EXPECT_TRUE(controller.windows().isEmpty());

    const Settings saved = store_->load();
    EXPECT_EQ(saved.window.width, narrower);
    EXPECT_EQ(saved.window.height, 650);
    ASSERT_EQ(saved.panels.splitterSizes.size(), 2);
    // The tolerance is wider than before the resize, because the panes have been laid out again in
    // whole pixels.
    EXPECT_NEAR(double(saved.panels.splitterSizes[0]) /
                    (saved.panels.splitterSizes[0] + saved.panels.splitterSizes[1]),
                0.3, 0.02);
    EXPECT_FALSE(saved.panels.leftPath.isEmpty());
}

// The first start has no place of its own: the window fits the screen's working area
// with room left for a window manager's frame, and stands centred in it.
TEST_F(MainWindowTest, TheFirstStartFitsTheWorkingAreaWithRoomForTheFrame) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is never narrower than its command bar's captions, which may be wider
    // than a small test screen: then it starts at the area's left edge.
    EXPECT_LE(window->width(), std::max(area.width() - 48, window->minimumWidth()));
    // The 48 pixels are the room kept free for the frame, which the window's own height does not
    // include.
    EXPECT_LE(window->height(), area.height() - 48);
    EXPECT_GE(window->x(), area.left());
    EXPECT_GE(window->y(), area.top());
    EXPECT_LE(window->y() + window->height() + 48, area.bottom() + 1);
    // With an area of 1280 starting at 0 and a window of 1000, x is (1280 - 1000) / 2 = 140. A
    // window wider than the area would give a negative half, which max turns into 0, the left
    // edge. One pixel is allowed for rounding.
    EXPECT_NEAR(window->x(), area.left() + std::max(0, (area.width() - window->width()) / 2), 1);
    window->close();
    QB_WAIT_TRUE(!window, 30000);
}

TEST_F(MainWindowTest, ClosingOneOfTwoWindowsKeepsTheOther) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> first = controller.createWindow();
    first->show();
    // The File menu's first item opens another window, as the dock menu does on macOS.
    QAction* newWindow = first->topMenus().first()->actions().first();
    newWindow->trigger();
    ASSERT_EQ(controller.windows().size(), 2);
    // A new window is added at the end of the controller's list.
    QPointer<MainWindow> second = controller.windows().last();
    EXPECT_TRUE(second->isVisible());
    first->close();
    QB_WAIT_TRUE(!first, 30000);
    ASSERT_EQ(controller.windows().size(), 1);
    // Not only the count but the identity is checked: the window that remains has to be the one
    // that was not closed.
    EXPECT_EQ(controller.windows().first(), second.data());
    second->close();
    QB_WAIT_TRUE(!second, 30000);
    EXPECT_TRUE(controller.windows().isEmpty());
}

TEST_F(MainWindowTest, ShowsMenusDriveBarAndTheFunctionKeyRow) {
    writeSettings("[general]\nlanguage = \"en\"\n");
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    window->show();
    QStringList titles;
    for (QMenu* menu : window->topMenus())
        titles.append(menu->title());
    // The titles are compared with their mnemonic marks and in order, so moving a menu or changing
    // its access key fails here.
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "F&unctions", "&Language", "FTP/&SFTP",
                                   "&Terminal", "&Help"}));
    ASSERT_EQ(window->commandBarButtons().size(), 10);
    EXPECT_EQ(window->commandBarButtons().first()->text(), QStringLiteral("F1 Help"));
    EXPECT_EQ(window->commandBarButtons().last()->text(), QStringLiteral("F10 Exit"));
    // One command id can stand for several menu items; this one yields two.
    EXPECT_EQ(window->menuItemsFor(QStringLiteral("panel_content_connections")).size(), 2);
    window->close();
    QB_WAIT_TRUE(!window, 30000);
}

// Every command-bar caption stays whole in every language, in the narrowest window too:
// "F10 Beenden" was cut to "10 Beende" in a German window of 900.
TEST_F(MainWindowTest, CommandBarCaptionsFitTheirButtonsInEveryLanguage) {
    for (const char* language : {"pl", "en", "es", "de", "fr"}) {
        // Adds the language to every failure message in this round, as the same checks run for all
        // five.
        SCOPED_TRACE(language);
        // Written anew in each round, because the window of the round before may have saved its
        // own language and size to the same file.
        writeSettings(QByteArray("[general]\nlanguage = \"") + language +
                      "\"\n[window]\nwidth = 900\nheight = 600\n");
        WindowController controller(store_.get(), CredentialStores::createDefault());
        QPointer<MainWindow> window = controller.createWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // 300 is less than the captions need. Qt does not let resize go below the minimum size, so
        // this round measures the narrowest window possible.
        for (const int width : {900, 300}) {
            window->resize(width, 600);
            // Lets pending layout events run, so that the widths below belong to the new size.
            QCoreApplication::processEvents();
            int right = 0;
            for (QPushButton* button : window->commandBarButtons()) {
                const int text = button->fontMetrics().horizontalAdvance(button->text());
                EXPECT_GT(button->width(), text) << button->text().toStdString() << " in " << width;
                // The button's right edge is converted to window coordinates, since its own
                // position is relative to its parent. The largest value is where the row ends.
                right = std::max(right, button->mapTo(window, QPoint(button->width(), 0)).x());
            }
            EXPECT_LE(right, window->width()) << "the row runs out of the window";
        }
        window->close();
        // The window has to be gone before the round's controller is destroyed and the next
        // language begins.
        QB_WAIT_TRUE(!window, 30000);
    }
}
