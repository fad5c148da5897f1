/*
 * Sends real key presses and menu choices to main windows and checks what they change. The fixture
 * gives the two panels different folders, so each test can tell which panel a key reached.
 * openWindow() returns once the window is active, both folders are listed and the left list has
 * focus, which is the state the key tests start from. Two tests create their windows directly,
 * because they look only at key bindings and captions. Changes that may arrive later are awaited
 * before they are compared.
 */
#include "app/WindowController.h"
#include "app/viewmodels/CommandBarItem.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "core/configuration/SettingsStore.h"
#include "core/loc/Loc.h"
#include "core/shortcuts/ShortcutAction.h"
#include "core/shortcuts/ShortcutActions.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace qb;

namespace {

// Settings are written in SetUp, before a controller exists, and name a separate start folder for
// each panel.
class MainWindowKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(places_.isValid());
        store_ = std::make_unique<SettingsStore>(config_.path());
        // The folders must exist before a window opens, since openWindow() waits until the panels
        // have listed exactly these paths.
        QDir(places_.path()).mkpath(QStringLiteral("left"));
        QDir(places_.path()).mkpath(QStringLiteral("right"));
        QFile file(store_->settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"" + leftPath().toUtf8() +
                   "\"\nright_path = \"" + rightPath().toUtf8() + "\"\n");
    }

    QString leftPath() const { return QDir(places_.path()).filePath(QStringLiteral("left")); }
    QString rightPath() const { return QDir(places_.path()).filePath(QStringLiteral("right")); }

    // Both halves matter: the path says where the panel stands, and the loading flag says whether
    // its entries can be relied on.
    static bool listed(const FilePanelViewModel* panel, const QString& path) {
        return panel->path() == path && !panel->isLoading();
    }

    // A shown, active window whose panels have listed their start places.
    QPointer<MainWindow> openWindow(WindowController& controller) {
        QPointer<MainWindow> window = controller.createWindow();
        window->show();
        window->activateWindow();
        // Waiting for activation is stricter than waiting for exposure. Focus, which the key tests
        // check, belongs to the active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        MainWindowViewModel* vm = window->viewModel();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return listed(vm->leftPanel(), leftPath()) && listed(vm->rightPanel(), rightPath()); },
            10000));
        // Focus is put on the left list so that every test starts with the same keyboard target.
        window->leftPanelView()->visibleList()->setFocus();
        return window;
    }

    // Waits for destruction, not just for hiding, so the window is gone before the controller and
    // the folders it uses are.
    static void closeWindow(QPointer<MainWindow> window) {
        if (!window)
            return;
        window->close();
        QB_WAIT_TRUE(!window, 30000);
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    QTemporaryDir places_;
    // Controllers keep a raw pointer to the store, so it lives in the fixture and ends after them.
    std::unique_ptr<SettingsStore> store_;
};

} // namespace

// Applies the shortcuts twice over and expects the same number of bindings after each round.
TEST_F(MainWindowKeysTest, ApplyingTheShortcutMapTwiceLeavesOneBindingPerAction) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = controller.createWindow();
    int windowScope = 0;
    int panelScope = 0;
    // The conditional picks one of two counters and the increment acts on that counter itself, so
    // each binding is counted in exactly one scope.
    for (const ShortcutBinding& binding : window->viewModel()->shortcutBindings())
        ++(binding.panelScope ? panelScope : windowScope);
    ASSERT_GT(windowScope, 0);
    ASSERT_EQ(panelScope, 1); // inline_rename
    // If applying only added bindings, the counts would grow from round to round. With one panel
    // action the panel count must be 2 both times, not 2 and then 4.
    for (int round = 0; round < 2; ++round) {
        window->applyShortcuts();
        EXPECT_EQ(window->windowKeyBindingCount(), windowScope);
        // Each panel-scope action is bound once in the left panel and once in the right one.
        EXPECT_EQ(window->panelKeyBindingCount(), 2 * panelScope);
    }
    closeWindow(window);
}

// Goes from left to right and back with the keyboard, then refreshes a panel whose folder was
// changed from outside.
TEST_F(MainWindowKeysTest, TabAndShiftTabSwitchPanelsAndCtrlRRefreshes) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    MainWindowViewModel* vm = window->viewModel();
    ASSERT_EQ(vm->activePanel(), vm->leftPanel());

    QTest::keyClick(window->leftPanelView()->visibleList(), Qt::Key_Tab);
    EXPECT_EQ(vm->activePanel(), vm->rightPanel());
    // The active panel is checked at once, but keyboard focus may follow later and is awaited. The
    // next key is sent to the right list only after that.
    QB_WAIT_TRUE(window->rightPanelView()->isAncestorOf(QApplication::focusWidget()), 30000);
    // Qt reports Shift+Tab as the separate key Backtab with the Shift modifier, so a plain Tab
    // with Shift would not be the same event.
    QTest::keyClick(window->rightPanelView()->visibleList(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(vm->activePanel(), vm->leftPanel());
    QB_WAIT_TRUE(window->leftPanelView()->isAncestorOf(QApplication::focusWidget()), 30000);

    // A file made behind the program's back shows up after Ctrl+R.
    QFile outside(QDir(leftPath()).filePath(QStringLiteral("made-outside.txt")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    const QString made = QDir(leftPath()).filePath(QStringLiteral("made-outside.txt"));
    // A negative row means that the file is not listed. Checking this first shows that the later
    // appearance comes from Ctrl+R.
    ASSERT_LT(vm->leftPanel()->rowOf(made), 0);
    QTest::keyClick(window->leftPanelView()->visibleList(), Qt::Key_R, Qt::ControlModifier);
    QB_WAIT_TRUE(vm->leftPanel()->rowOf(made) >= 0, 30000);
    closeWindow(window);
}

// Binds Home to a window action and then presses keys in a text box, in a dialog and in a file
// list. Only the list may pass Home on to the action.
TEST_F(MainWindowKeysTest, TextBoxesAndDialogsKeepTheirKeys) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    MainWindowViewModel* vm = window->viewModel();
    // Home, which a text box uses for its caret, runs "go to root" elsewhere.
    ShortcutMap map = vm->shortcutMap().clone();
    // The change is made on a clone and takes effect only when the whole map is applied below.
    map.set(QStringLiteral("go_to_root"), ShortcutGesture::tryParse(QStringLiteral("Home")));
    vm->applyKeyboardShortcuts(map);

    QLineEdit* pathBox = window->leftPanelView()->pathBox();
    pathBox->setFocus();
    // The caret starts at 3, so reaching 0 proves that the text box itself handled Home.
    pathBox->setCursorPosition(3);
    QTest::keyClick(pathBox, Qt::Key_Home);
    EXPECT_EQ(pathBox->cursorPosition(), 0);
    // A navigation started by mistake would take a moment, so it gets 50 ms to show before the
    // path is compared.
    QTest::qWait(50);
    EXPECT_EQ(vm->leftPanel()->path(), leftPath());

    // A dialog of the window: Tab moves its own focus and never switches the panels.
    auto* dialog = new QDialog(window);
    // The dialog deletes itself on closing, so nothing may use it or its boxes after close().
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* first = new QLineEdit(dialog);
    auto* second = new QLineEdit(dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(first);
    layout->addWidget(second);
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    // The offscreen platform may hand activation back to the main window.
    QApplication::setActiveWindow(dialog);
    first->setFocus();
    // The focus has to be certain before Tab is sent, or the move to the second box would prove
    // nothing.
    ASSERT_EQ(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_EQ(vm->activePanel(), vm->leftPanel());
    // Tab order follows the order of creation here, so the second box comes right after the first.
    EXPECT_EQ(QApplication::focusWidget(), second);
    // A key pressed in the dialog must not act on the main window, which has to be still alive
    // afterwards.
    QTest::keyClick(second, Qt::Key_F10);
    EXPECT_TRUE(window);
    dialog->close();

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->leftPanelView()->visibleList()->setFocus();
    // The same Home key now goes to the file list and leads to "/". This shows that the binding
    // worked all along and that the text box had kept the key for itself.
    QTest::keyClick(window->leftPanelView()->visibleList(), Qt::Key_Home);
    QB_WAIT_EQ(vm->leftPanel()->path(), QStringLiteral("/"), 30000);
    closeWindow(window);
}

// Switches the language from one of two open windows and compares the captions of both before and
// after.
TEST_F(MainWindowKeysTest, ChangingTheLanguageRecaptionsEveryMenuOfEveryWindow) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> first = controller.createWindow();
    QPointer<MainWindow> second = controller.createWindow();
    first->show();
    second->show();
    // Collects menu titles, items, one level of submenu items and the command bar texts in a fixed
    // order, so equal positions in two lists stand for the same control.
    auto captions = [](MainWindow* window) {
        QStringList texts;
        for (QMenu* menu : window->topMenus()) {
            texts << menu->title();
            for (QAction* item : menu->actions()) {
                if (!item->isSeparator())
                    texts << item->text();
                if (QMenu* sub = item->menu()) {
                    for (QAction* inner : sub->actions())
                        texts << inner->text();
                }
            }
        }
        for (QPushButton* button : window->commandBarButtons())
            texts << button->text();
        return texts;
    };
    const QStringList english = captions(first);
    ASSERT_EQ(captions(second), english);
    EXPECT_TRUE(english.contains(QStringLiteral("&File")));

    // The Language menu of the first window switches every window.
    QMenu* languages = first->topMenus().at(4);
    // The item is found by the language code in its data and not by its caption, which is itself a
    // text on screen.
    QAction* german = nullptr;
    for (QAction* item : languages->actions()) {
        if (item->data().toString() == QLatin1String("de"))
            german = item;
    }
    ASSERT_NE(german, nullptr);
    german->trigger();
    // The language itself has changed as soon as the trigger returns, while the captions of the
    // windows are awaited below.
    ASSERT_EQ(Loc::instance().language(), QStringLiteral("de"));

    const QString fileMenu = Loc::tr(QStringLiteral("menu.file"));
    QB_WAIT_EQ(first->topMenus().first()->title(), fileMenu, 30000);
    QB_WAIT_EQ(second->topMenus().first()->title(), fileMenu, 30000);
    const QStringList germanFirst = captions(first);
    EXPECT_EQ(captions(second), germanFirst);
    // Equal sizes keep the loop below within both lists and make comparing by position meaningful.
    ASSERT_EQ(germanFirst.size(), english.size());
    // Every caption that has a German text changed; the language names stay as they are.
    int changed = 0;
    for (int i = 0; i < english.size(); ++i)
        changed += english[i] != germanFirst[i] ? 1 : 0;
    // Some captions may be alike in both languages, so three quarters is enough. With 100 captions
    // the limit is 75, and at least 76 must differ.
    EXPECT_GT(changed, english.size() * 3 / 4);
    // The key after the tab stays with its item.
    const QString copy = first->menuItemsFor(QStringLiteral("copy")).first()->text();
    // An item's text may hold its key after a tab. section() with 0, 0 keeps the part before the
    // first tab, so only the caption is compared here.
    EXPECT_TRUE(copy.startsWith(Loc::tr(QStringLiteral("action.copy")).section(QLatin1Char('\t'), 0, 0)))
        << copy.toStdString();
    EXPECT_TRUE(copy.endsWith(QStringLiteral("\tF5"))) << copy.toStdString();
    // The command bar puts the key in front of the caption, separated by a space, while a menu
    // item has it behind a tab.
    EXPECT_EQ(first->commandBarButtons()[4]->text(),
              QStringLiteral("F5 ") + Loc::tr(QStringLiteral("command.copy")));
    closeWindow(first);
    closeWindow(second);
}

// Keys of the file panels as a new user presses them, each against the real window:
// Ctrl+A marks every entry (the select-all of every list, beside "+"), and Ctrl+R
// re-lists both panels keeping the marks of both, the inactive one's too.
TEST_F(MainWindowKeysTest, PanelKeysSelectAllAndRefreshKeepsBothPanelsMarks) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        QFile file(QDir(leftPath()).filePath(QString::fromLatin1(name)));
        // Opening for writing creates the empty file, and the QFile closes it at the end of each
        // pass.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    for (const char* name : {"x.txt", "y.txt"}) {
        QFile file(QDir(rightPath()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    MainWindowViewModel* vm = window->viewModel();
    FilePanelViewModel* left = vm->leftPanel();
    FilePanelViewModel* right = vm->rightPanel();
    QWidget* leftList = window->leftPanelView()->visibleList();
    // The names are sorted, so the comparison does not depend on the order in which entries were
    // marked or listed.
    const auto names = [](const FilePanelViewModel* panel) {
        QStringList marked;
        for (const FileEntry& entry : panel->selectedEntries())
            marked << entry.name;
        marked.sort();
        return marked;
    };

    // The steps build on one another: left and right give the complete marks expected after a
    // step, not just what it changed. Moving or dropping a step would break the ones after it.
    const struct {
        const char* name;
        std::function<void()> press;
        QStringList left, right;
    } steps[] = {
        {"Ctrl+A marks every entry of the panel",
         [&] { QTest::keyClick(leftList, Qt::Key_A, Qt::ControlModifier); },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")},
         {}},
        {"a mark in the other panel",
         [&] {
             // Selecting by name makes y.txt the current entry, and the toggle then marks it. A
             // failed ASSERT leaves only this lambda, so the loop below still compares the marks.
             ASSERT_TRUE(right->selectEntryByName(QStringLiteral("y.txt")));
             ASSERT_TRUE(right->toggleCurrentSelection(false));
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")},
         {QStringLiteral("y.txt")}},
        {"Ctrl+R keeps the marks of both panels",
         [&] {
             // The file is made in the right folder while the key is pressed in the left list, so
             // its appearance shows that the refresh reached the inactive panel too.
             QFile outside(QDir(rightPath()).filePath(QStringLiteral("z.txt")));
             ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
             outside.close();
             QTest::keyClick(leftList, Qt::Key_R, Qt::ControlModifier);
             // The refresh has run when the other panel shows the file made outside.
             const auto shows = [right] {
                 for (const FileEntry& entry : right->listing().entries())
                     if (entry.name == QLatin1String("z.txt"))
                         return true;
                 return false;
             };
             // Both panels must be idle before their marks are read. The new z.txt is listed but
             // not marked, so the right side still expects y.txt alone.
             QB_WAIT_TRUE(shows() && !left->isLoading() && !right->isLoading(), 30000);
         },
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")},
         {QStringLiteral("y.txt")}},
    };
    for (const auto& step : steps) {
        // Adds the step's name to any failure message, since all steps share the same two
        // comparisons.
        SCOPED_TRACE(step.name);
        step.press();
        EXPECT_EQ(names(left), step.left);
        EXPECT_EQ(names(right), step.right);
    }
    closeWindow(window);
}
