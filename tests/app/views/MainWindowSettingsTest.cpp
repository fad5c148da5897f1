/*
 * Drives real main windows over a settings file in a temporary folder and checks that an accepted
 * change reaches the view model, the other open windows and the file. A test opens its windows
 * through the fixture, triggers a menu item, changes a control in the dialog and presses OK. The
 * effects arrive through the event loop and partly from a worker, so most checks poll with a time
 * limit. Several tests then save from another window or close one, to prove that a later save does
 * not bring back older values.
 */
#include "app/WindowController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/ShortcutsViewModel.h"
#include "app/viewmodels/WindowPreferences.h"
#include "app/views/MainWindow.h"
#include "app/views/SettingsWindow.h"
#include "app/views/ShortcutsWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/Loc.h"
#include "core/shortcuts/ShortcutGesture.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;

namespace {

// Every test starts with a new configuration folder that names only the language and the panel
// paths, so a theme or shortcut found in the file later was written by the test's own actions.
class MainWindowSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // Closing the last window of one test must not ask the shared application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(places_.isValid());
        store_ = std::make_unique<SettingsStore>(config_.path());
        QFile file(store_->settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Both panels show the same empty folder, so they finish loading quickly. The file is
        // closed, and its text flushed, when SetUp returns and before a window reads it.
        file.write("[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"" + places_.path().toUtf8() +
                   "\"\nright_path = \"" + places_.path().toUtf8() + "\"\n");
    }

    QPointer<MainWindow> openWindow(WindowController& controller) {
        QPointer<MainWindow> window = controller.createWindow();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        MainWindowViewModel* vm = window->viewModel();
        // Waits until neither panel is loading, so that the start-up listing does not mix with
        // what the test does next.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !vm->leftPanel()->isLoading() && !vm->rightPanel()->isLoading(); }, 10000));
        return window;
    }

    // Does nothing for a window that has already gone. Otherwise it waits for the window's
    // destruction, not just for it to be hidden, so the controller is not torn down around a
    // window that is still closing.
    static void closeWindow(QPointer<MainWindow> window) {
        if (!window)
            return;
        window->close();
        QB_WAIT_TRUE(!window, 30000);
    }

    // Reads the raw text and not the parsed settings, so the tests see exactly what was written.
    // The file is opened anew on each call, which lets a polling check notice a later save.
    QString fileText() const {
        QFile file(store_->settingsPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    }

    // Needed because the shortcut test looks up its row by the English caption, and the language
    // test changes the language while it runs.
    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    QTemporaryDir places_;
    std::unique_ptr<SettingsStore> store_;
};

} // namespace

TEST_F(MainWindowSettingsTest, TheMenuItemOpensTheDialogAndOkAppliesAndSaves) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    ASSERT_TRUE(window);
    const QList<QAction*> items = window->menuItemsFor(QStringLiteral("settings"));
    ASSERT_FALSE(items.isEmpty());
    items.first()->trigger();
    QPointer<SettingsWindow> dialog;
    // The dialog is looked up again on each poll until it exists and is visible. The inner
    // parentheses matter: assignment binds more weakly than &&, so without them the pointer would
    // be given the result of the whole condition.
    QB_WAIT_TRUE((dialog = window->findChild<SettingsWindow*>()) && dialog->isVisible(), 30000);
    // Index 2 is the entry that is stored as "dark", as the checks below show; reordering the box
    // would break them.
    dialog->findChild<QComboBox*>(QStringLiteral("ThemeBox"))->setCurrentIndex(2);
    dialog->okButton()->click();
    QB_WAIT_EQ(window->viewModel()->parts().preferences->theme(), QStringLiteral("dark"), 30000);
    // The file is polled separately, since the preference in memory can change before the save has
    // reached the disk.
    QB_WAIT_TRUE(fileText().contains(QStringLiteral("theme = \"dark\"")), 30000);
    EXPECT_FALSE(window->viewModel()->statusText().contains(QStringLiteral("not available")));
    closeWindow(window);
}

TEST_F(MainWindowSettingsTest, TheShortcutEditorStoresAChangedMap) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    ASSERT_TRUE(window);
    window->menuItemsFor(QStringLiteral("keyboard_shortcuts")).first()->trigger();
    QPointer<ShortcutsWindow> editor;
    QB_WAIT_TRUE((editor = window->findChild<ShortcutsWindow*>()) && editor->isVisible(), 30000);
    // While the editor is open the window holds no key bindings, so a key pressed for recording
    // cannot run a command instead.
    EXPECT_EQ(window->windowKeyBindingCount(), 0);
    auto* list = editor->list();
    // The row is found by its caption and not by a fixed position, so new or reordered commands do
    // not disturb the test.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == QStringLiteral("Copy"))
            list->setCurrentRow(i);
    editor->focusCapture();
    QTest::keyClick(editor->captureBox(), Qt::Key_F6);
    editor->okButton()->click();
    QB_WAIT_TRUE(window->viewModel()->shortcutMap().get(QStringLiteral("copy")) ==
                     ShortcutGesture::tryParse(QStringLiteral("F6")),
                 30000);
    // The bindings return once the editor has been accepted.
    EXPECT_GT(window->windowKeyBindingCount(), 0);
    // Saved by a worker.
    QB_WAIT_TRUE(fileText().contains(QStringLiteral("copy = \"F6\"")), 30000);
    const QString text = fileText();
    EXPECT_TRUE(text.contains(QStringLiteral("copy = \"F6\""))) << text.toStdString();
    // F6 belonged to move before. Giving it to copy takes it away there, and the empty string
    // records that move now has no key, so one gesture never serves both commands.
    EXPECT_TRUE(text.contains(QStringLiteral("move = \"\""))) << text.toStdString();
    closeWindow(window);
}

TEST_F(MainWindowSettingsTest, ASecondWindowKeepsWhatTheFirstAccepted) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> first = openWindow(controller);
    QPointer<MainWindow> second = openWindow(controller);
    ASSERT_TRUE(first && second);
    first->menuItemsFor(QStringLiteral("settings")).first()->trigger();
    QPointer<SettingsWindow> dialog;
    QB_WAIT_TRUE((dialog = first->findChild<SettingsWindow*>()) && dialog->isVisible(), 30000);
    dialog->findChild<QComboBox*>(QStringLiteral("ThemeBox"))->setCurrentIndex(2);
    dialog->okButton()->click();
    QB_WAIT_TRUE(fileText().contains(QStringLiteral("theme = \"dark\"")), 30000);
    // The second window never opened the dialog, yet it must take over the theme; otherwise its
    // next save could write the old one back.
    QB_WAIT_EQ(second->viewModel()->parts().preferences->theme(), QStringLiteral("dark"), 30000);

    // A runtime save of the second window (its splitter moved) keeps the theme.
    second->viewModel()->updateSplitterSizes({300, 700});
    // The file is read straight after this call without polling, so the test relies on the save
    // being complete when it returns.
    second->viewModel()->parts().runtimeSettings->saveRuntimeConfig();
    const QString text = fileText();
    EXPECT_TRUE(text.contains(QStringLiteral("theme = \"dark\""))) << text.toStdString();
    EXPECT_EQ(store_->load().general.theme, QStringLiteral("dark"));
    closeWindow(second);
    closeWindow(first);
}

// The Language menu of each window shows the process's language, and whichever window
// saves next stores the last language chosen in any of them.
TEST_F(MainWindowSettingsTest, TwoWindowsShowAndStoreTheLanguageLastChosenInEither) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> first = openWindow(controller);
    QPointer<MainWindow> second = openWindow(controller);
    ASSERT_TRUE(first && second);
    // Finds a window's menu entry by the language code kept in the action's data, independent of
    // the translated caption. Returns null if there is no such entry.
    const auto languageItem = [](MainWindow* window, const QString& code) -> QAction* {
        for (QAction* item : window->findChildren<QAction*>())
            if (item->isCheckable() && item->data().toString() == code && Loc::languages().contains(code))
                return item;
        return nullptr;
    };
    // Joins the codes of all checked entries. A result of "de" therefore proves that German is
    // checked and nothing else is; two checked entries would give two codes with a space between
    // them.
    const auto checked = [&](MainWindow* window) {
        QStringList codes;
        for (const QString& code : Loc::languages())
            if (QAction* item = languageItem(window, code); item && item->isChecked())
                codes << code;
        return codes.join(QLatin1Char(' '));
    };
    ASSERT_TRUE(languageItem(first, QStringLiteral("de")) && languageItem(second, QStringLiteral("en")));

    languageItem(second, QStringLiteral("de"))->trigger();
    QB_WAIT_TRUE(store_->load().general.language == QStringLiteral("de"), 30000);
    QB_WAIT_EQ(checked(first), QStringLiteral("de"), 30000);
    QB_WAIT_EQ(checked(second), QStringLiteral("de"), 30000);
    // The first window's save after a folder change keeps German.
    QTemporaryDir elsewhere;
    // Runs the event loop until the navigation has ended, so that the save below has a changed
    // folder to store.
    ASSERT_TRUE(QCoro::waitFor(first->viewModel()->leftPanel()->navigateToAsync(elsewhere.path())));
    first->viewModel()->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_EQ(store_->load().general.language, QStringLiteral("de"));

    // The same in the other direction: now the first window chooses and the second has to follow.
    languageItem(first, QStringLiteral("en"))->trigger();
    QB_WAIT_TRUE(store_->load().general.language == QStringLiteral("en"), 30000);
    QB_WAIT_EQ(checked(first), QStringLiteral("en"), 30000);
    QB_WAIT_EQ(checked(second), QStringLiteral("en"), 30000);
    closeWindow(second);
    // Loaded again after each close, since a closing window may save too and must not bring German
    // back.
    EXPECT_EQ(store_->load().general.language, QStringLiteral("en"));
    closeWindow(first);
    EXPECT_EQ(store_->load().general.language, QStringLiteral("en"));
}

TEST_F(MainWindowSettingsTest, AThemeWrittenByHandStartsNormalisedAsTheDialogShowsIt) {
    // Replaces the file from SetUp before any controller exists, so the window starts from this
    // text.
    QFile file(store_->settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[general]\nlanguage = \"en\"\ntheme = \" Dark \"\n");
    // The file object lives until the end of the test, so it has to be closed here for its text to
    // be on disk when the window loads it.
    file.close();
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    ASSERT_TRUE(window);
    // " Dark " becomes "dark": the surrounding spaces and the capital letter are gone.
    EXPECT_EQ(window->viewModel()->parts().preferences->theme(), QStringLiteral("dark"));
    closeWindow(window);
}
