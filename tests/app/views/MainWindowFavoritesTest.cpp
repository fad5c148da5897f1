/*
 * Runs the favourites dialogs against a real main window and a settings file in a temporary
 * folder. Each test writes that file first and only then builds the controller, so the window
 * starts from known favourites. Dialogs are found among the application's top-level windows and
 * worked through their named buttons and boxes. The results are read from the panel, the view
 * model and the settings store.
 */
#include "app/WindowController.h"
#include "app/viewmodels/FavoriteListViewModel.h"
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/views/FavoriteEditWindow.h"
#include "app/views/FavoriteListWindow.h"
#include "app/views/MainWindow.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/Loc.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace qb;

namespace {

// Unlike fixtures that write settings in SetUp, this one leaves that to each test, because the
// favourites differ. A test must therefore write the settings file before it creates a controller.
class MainWindowFavoritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(places_.isValid());
        store_ = std::make_unique<SettingsStore>(config_.path());
    }

    // Polls for up to 30 seconds, since a dialog may appear only after the event loop has run. It
    // returns null on a timeout, so callers assert the pointer before using it.
    template <typename T> static T* openDialog() {
        T* found = nullptr;
        (void)QTest::qWaitFor(
            [&found] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    // The cast is null for widgets of other types. Hidden ones are skipped, so a
                    // dialog that was closed but not yet deleted is not taken for the new one.
                    if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible())
                        found = dialog;
                }
                return found != nullptr;
            },
            30000);
        return found;
    }

    // The panel counts as ready when it has a path and is not loading. An idle panel with an empty
    // path has not reached its start folder yet.
    QPointer<MainWindow> openWindow(WindowController& controller) {
        QPointer<MainWindow> window = controller.createWindow();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QTest::qWaitFor(
            [&window] {
                return !window->viewModel()->leftPanel()->path().isEmpty() &&
                       !window->viewModel()->leftPanel()->isLoading();
            },
            10000));
        return window;
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    QTemporaryDir places_;
    // Must outlive the controllers, which hold it as a raw pointer; they are locals of the tests
    // and end first.
    std::unique_ptr<SettingsStore> store_;
};

} // namespace

// Opens one favourite whose folder exists and one whose folder was never made. The first moves the
// left panel, the second gives one message and leaves the panel where it was.
TEST_F(MainWindowFavoritesTest, TheListOpensTheChosenFavouriteAndAMissingOneLeavesThePanel) {
    const QString music = places_.filePath(QStringLiteral("music"));
    ASSERT_TRUE(QDir().mkpath(music));
    QFile file(store_->settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The three paths go in with a single arg() call, so a percent sign inside one path cannot be
    // mistaken for the mark of another.
    file.write(
        QStringLiteral("[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"%1\"\n"
                       "[[favorites.entries]]\nname = \"Music\"\npath = \"%2\"\nlocation_type = \"local\"\n"
                       "[[favorites.entries]]\nname = \"Gone\"\npath = \"%3\"\nlocation_type = \"local\"\n")
            .arg(places_.path(), music, places_.filePath(QStringLiteral("gone")))
            .toUtf8());
    // Closing flushes the text, so the controller built next finds the complete settings.
    file.close();
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    MainWindowViewModel* vm = window->viewModel();

    vm->parts().favorites->showFavorites();
    FavoriteListWindow* list = openDialog<FavoriteListWindow>();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->viewModel()->favorites().size(), 2);
    // Rows follow the order of the settings file: 0 is Music and 1 is Gone.
    list->viewModel()->setSelectedIndex(0);
    list->findChild<QPushButton*>(QStringLiteral("OpenButton"))->click();
    QB_WAIT_EQ(vm->leftPanel()->path(), music, 30000);

    // The spy is attached after the first favourite was opened, so its count covers only the
    // missing one.
    QSignalSpy messages(vm, &MainWindowViewModel::messageRequested);
    vm->parts().favorites->showFavorites();
    list = openDialog<FavoriteListWindow>();
    ASSERT_TRUE(list);
    list->viewModel()->setSelectedIndex(1);
    list->findChild<QPushButton*>(QStringLiteral("OpenButton"))->click();
    QB_WAIT_EQ(messages.count(), 1, 30000);
    // The first at(0) picks the signal, the second its first argument, which is unpacked from a
    // QVariant as a MessageRequest.
    EXPECT_EQ(messages.at(0).at(0).value<MessageRequest>().text,
              Loc::tr(QStringLiteral("error.favorite_missing_path_text"),
                      {{QStringLiteral("name"), QStringLiteral("Gone")},
                       {QStringLiteral("path"), places_.filePath(QStringLiteral("gone"))}}));
    // The panel still shows the folder from the first half of the test, not an empty or
    // half-changed place.
    EXPECT_EQ(vm->leftPanel()->path(), music);
    // Closing the dialog unchanged keeps the stored list as it was.
    EXPECT_EQ(store_->load().favorites.size(), 2);
    window->close();
}

// Starts with no favourites, adds the current folder with the top bar button, and checks the new
// entry both in memory and in the store.
TEST_F(MainWindowFavoritesTest, AddingFromTheTopBarSavesTheEditedFavourite) {
    QFile file(store_->settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"%1\"\n")
                   .arg(places_.path())
                   .toUtf8());
    file.close();
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    MainWindowViewModel* vm = window->viewModel();

    window->findChild<QToolButton*>(QStringLiteral("FavoriteButton"))->click();
    FavoriteEditWindow* edit = openDialog<FavoriteEditWindow>();
    ASSERT_TRUE(edit);
    // The path is taken from the panel itself, so the box and the saved entry are compared with
    // what the panel shows.
    const QString here = vm->leftPanel()->path();
    EXPECT_EQ(edit->findChild<QLineEdit*>(QStringLiteral("PathBox"))->text(), here);
    edit->findChild<QLineEdit*>(QStringLiteral("NameBox"))->setText(QStringLiteral("Work"));
    // Return in the name box accepts the dialog, so no button has to be clicked.
    QTest::keyClick(edit->findChild<QLineEdit*>(QStringLiteral("NameBox")), Qt::Key_Return);
    // Saving is awaited through the view model's settings. The size must be 1 before element 0 is
    // read below.
    QB_WAIT_EQ(vm->settings().favorites.size(), 1, 30000);
    EXPECT_EQ(vm->settings().favorites[0].name, QStringLiteral("Work"));
    EXPECT_EQ(vm->settings().favorites[0].path, here);
    // Loading from the store shows that the favourite was written out and is not just held by the
    // running window.
    ASSERT_EQ(store_->load().favorites.size(), 1);
    EXPECT_EQ(store_->load().favorites[0].name, QStringLiteral("Work"));
    window->close();
}
