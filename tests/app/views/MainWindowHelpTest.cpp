/*
 * Checks the help key, the About box and the system information dialog on a real main window. Each
 * test creates a controller over the fixture's settings, opens a window, triggers one entry point
 * and waits for the dialog to appear as a child of that window. Dialogs and windows are held in
 * QPointers, so a null pointer shows that one has been destroyed. Every test ends by closing the
 * main window and waiting until it is gone.
 */
#include "app/AppInfo.h"
#include "app/WindowController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/SystemInfoViewModel.h"
#include "app/views/HelpWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/MessageWindow.h"
#include "app/views/ShortcutsWindow.h"
#include "app/views/SystemInfoWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;

namespace {

// Both panels are pointed at an empty temporary folder, so the windows start the same way on every
// machine.
class MainWindowHelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(places_.isValid());
        store_ = std::make_unique<SettingsStore>(config_.path());
        QFile file(store_->settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"" + places_.path().toUtf8() +
                   "\"\nright_path = \"" + places_.path().toUtf8() + "\"\n");
    }

    // The window is activated as well as shown, because the help test sends it keys that depend on
    // focus.
    QPointer<MainWindow> openWindow(WindowController& controller) {
        QPointer<MainWindow> window = controller.createWindow();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        MainWindowViewModel* vm = window->viewModel();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !vm->leftPanel()->isLoading() && !vm->rightPanel()->isLoading(); }, 10000));
        return window;
    }

    // The pointer is passed by value, yet the copy also turns null when the window is destroyed,
    // so the wait sees the real end of the window. A window that is already gone is accepted.
    static void closeWindow(QPointer<MainWindow> window) {
        if (!window)
            return;
        window->close();
        QB_WAIT_TRUE(!window, 30000);
    }

    // Hands the help window back through the reference. It returns void so that a caller can wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    static void pressF1(MainWindow* window, QPointer<HelpWindow>& help) {
        window->activateWindow();
        QWidget* list = window->leftPanelView()->visibleList();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_F1);
        // The assignment is part of the polled condition, so the search is repeated until the
        // window exists and is visible.
        QB_WAIT_TRUE((help = window->findChild<HelpWindow*>()) && help->isVisible(), 30000);
    }

    // Collects the text of each label named Description, which lets a test ask whether an action
    // is listed without relying on its position.
    static QStringList keyTexts(QWidget* help) {
        QStringList texts;
        for (QLabel* label : help->findChildren<QLabel*>(QStringLiteral("Description")))
            texts.append(label->text());
        return texts;
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    QTemporaryDir places_;
    std::unique_ptr<SettingsStore> store_;
};

} // namespace

// Clears the key of Copy in the editor reached from the help window, then opens help again to see
// that Copy has dropped out of it.
TEST_F(MainWindowHelpTest, F1OpensHelpAndItsButtonOpensTheEditorWhoseChangeTheNextHelpShows) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    ASSERT_TRUE(window);
    QPointer<HelpWindow> help;
    ASSERT_NO_FATAL_FAILURE(pressF1(window, help));
    EXPECT_EQ(help->windowTitle(), QStringLiteral("Help"));
    // Copy must be listed first, otherwise its absence later would prove nothing.
    EXPECT_TRUE(keyTexts(help).contains(QStringLiteral("Copy")));
    help->findChild<QPushButton*>(QStringLiteral("ShortcutsButton"))->click();
    QB_WAIT_TRUE(!help, 30000);

    QPointer<ShortcutsWindow> editor;
    QB_WAIT_TRUE((editor = window->findChild<ShortcutsWindow*>()) && editor->isVisible(), 30000);
    // The row is found by its caption, so the test does not depend on the order of the actions.
    auto* list = editor->list();
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == QStringLiteral("Copy"))
            list->setCurrentRow(i);
    auto* clear = editor->findChild<QPushButton*>(QStringLiteral("ClearButton"));
    ASSERT_TRUE(clear);
    clear->click();
    editor->okButton()->click();
    // The shortcut map is checked before the editor's end, so the next F1 comes after the change
    // has been applied.
    QB_WAIT_TRUE(!window->viewModel()->shortcutMap().get(QStringLiteral("copy")), 30000);
    QB_WAIT_TRUE(!editor, 30000);

    ASSERT_NO_FATAL_FAILURE(pressF1(window, help));
    EXPECT_FALSE(keyTexts(help).contains(QStringLiteral("Copy")));
    // Move was not touched. Finding it shows that the list is still filled and that only Copy has
    // gone.
    EXPECT_TRUE(keyTexts(help).contains(QStringLiteral("Move")));
    help->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
    QB_WAIT_TRUE(!help, 30000);
    // The OK button just closes help, while the Shortcuts button used above also opens the editor.
    EXPECT_FALSE(window->findChild<ShortcutsWindow*>());
    EXPECT_FALSE(window->viewModel()->statusText().contains(QStringLiteral("not available")));
    closeWindow(window);
}

// Compares the About box with AppInfo, so a new version or library needs no change in this test.
TEST_F(MainWindowHelpTest, AboutShowsTheRunningVersionAndTheLibraries) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    ASSERT_TRUE(window);
    window->menuItemsFor(QStringLiteral("about")).first()->trigger();
    QPointer<MessageWindow> box;
    QB_WAIT_TRUE((box = window->findChild<MessageWindow*>()) && box->isVisible(), 30000);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("About QuillBarrow"));
    const QString text = box->findChild<QLabel*>(QStringLiteral("MessageText"))->text();
    // The line break makes the version match exact: if version() were "1.2", a text starting with
    // "v1.20" would not pass.
    EXPECT_TRUE(text.startsWith(QStringLiteral("QuillBarrow v") + AppInfo::version() + QLatin1Char('\n')));
    for (const LibraryInfo& library : AppInfo::libraries())
        EXPECT_TRUE(text.contains(library.line())) << library.line().toStdString();
    ASSERT_TRUE(box->linkButton());
    EXPECT_EQ(box->linkButton()->text(), AppInfo::homePageUrl());
    EXPECT_EQ(box->icon(), MessageIcon::Information);
    box->buttons().first()->click();
    // Either a hidden or a destroyed box counts as closed.
    QB_WAIT_TRUE(!box || !box->isVisible(), 30000);
    closeWindow(window);
}

// Opens the report from its menu item and checks two of its lines.
TEST_F(MainWindowHelpTest, SystemInformationOpensFromTheHelpMenu) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    ASSERT_TRUE(window);
    window->menuItemsFor(QStringLiteral("system_info")).first()->trigger();
    QPointer<SystemInfoWindow> info;
    QB_WAIT_TRUE((info = window->findChild<SystemInfoWindow*>()) && info->isVisible(), 10000);
    EXPECT_EQ(info->windowTitle(), QStringLiteral("System Information"));
    const QString report = info->viewModel()->reportText();
    // The leading line break requires the label to start a line, so the same word in the middle of
    // another line does not count.
    EXPECT_TRUE(report.contains(QStringLiteral("\nThreads: ")));
    EXPECT_TRUE(report.contains(QStringLiteral("\nVersion: ") + AppInfo::version() + QLatin1Char('\n')));
    info->findChild<QPushButton*>(QStringLiteral("CloseButton"))->click();
    // The dialog must be destroyed and not merely hidden before the main window is closed.
    QB_WAIT_TRUE(!info, 30000);
    closeWindow(window);
}
