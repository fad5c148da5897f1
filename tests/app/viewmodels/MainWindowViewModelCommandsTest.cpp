/*
 * Drives the main window view model without a window and checks how its commands react to the
 * state of the panels. A test sets a panel's content, rows or cursor, or runs a command by
 * function key or by id, and then reads the command bar, the status text, the dialog doubles or
 * the saved settings. Dialog doubles have to be attached before a command that asks something.
 * Commands can leave work running behind them, so the tests wait for the kept tasks before they
 * look at files or dialogs.
 */
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandBarItem.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/shortcuts/ShortcutAction.h"
#include "core/shortcuts/ShortcutActions.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/ITerminalDialogs.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <array>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qb;

namespace {

// Gives each test its own temporary home directory, so a folder or text file made by a command
// lands there. The view model is a local of the test body and is therefore destroyed before these
// members, which it was built from.
class MainWindowViewModelCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(home_.isValid());
    }

    // The store is optional: only the shortcut test passes one, because it reads the settings file
    // back. The caller keeps ownership of the store, so it must be declared before the view model.
    std::unique_ptr<MainWindowViewModel> create(SettingsStore* store = nullptr) {
        Settings settings = Settings::defaults();
        // Must match language_ below, since the tests compare captions made by the view model with
        // captions they look up themselves through Loc::tr.
        settings.general.language = QStringLiteral("en");
        return std::make_unique<MainWindowViewModel>(std::move(settings), store, scheduler_,
                                                     std::make_shared<LocalFileSystem>(), home_.path());
    }

    // Lists the home directory in the left panel, which is active.
    static void listHome(MainWindowViewModel& vm, const QString& home) {
        // A failed ASSERT leaves only this helper, not the calling test; the test is still marked
        // as failed. Such a macro also requires the helper to return void.
        ASSERT_TRUE(test::runTask(vm.leftPanel()->navigateToAsync(home)));
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir home_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
};

// Waits for the operation a command started.
PanelItem row(const char* name, PanelItemKind kind, const char* category = "") {
    // Fills just the name, kind and category; the other fields keep the defaults of PanelItem.
    // Rows at the top of a list leave the category empty, rows inside one name it.
    PanelItem item;
    item.name = QString::fromUtf8(name);
    item.kind = kind;
    item.category = QString::fromUtf8(category);
    return item;
}

} // namespace

// One view model runs through all the cases, so each case sets the category, the rows, the cursor
// and the content again. Leaving one out would let the previous case decide the result.
TEST_F(MainWindowViewModelCommandsTest, CommandBarFollowsTheActivePanelsContentAndCursor) {
    auto vm = create();
    FilePanelViewModel* panel = vm->leftPanel();
    PanelItemsViewModel* list = panel->items();
    // The cursor values in the table index these lists: in top, 0 is the category and 1 the item;
    // in inside, 0 is the ".." row and 1 the item.
    const QList<PanelItem> top{row("Work", PanelItemKind::Category), row("server", PanelItemKind::Item)};
    const QList<PanelItem> inside{row("..", PanelItemKind::Parent, "Work"),
                                  row("db", PanelItemKind::Item, "Work")};

    // In a list, F3, F4 and F8 need a row under the cursor other than "..", F5 and F6 are off, and
    // F7 is on only at the top, because a category cannot hold another one. With files all six are
    // on.
    const struct {
        const char* name;
        PanelContent content;
        QList<PanelItem> rows;
        const char* category;
        int cursor;
        // Caption keys of F3 and F7, then the enabled states of F3, F4, F5, F6, F7 and F8.
        const char* f3;
        const char* f7;
        std::array<bool, 6> enabled;
    } cases[] = {
        {"files",
         PanelContent::Files,
         {},
         "",
         0,
         "command.view",
         "command.folder",
         {true, true, true, true, true, true}},
        {"list top, on a category",
         PanelContent::Connections,
         top,
         "",
         0,
         "command.info",
         "command.category",
         {true, true, false, false, true, true}},
        {"list top, on an item",
         PanelContent::Terminals,
         top,
         "",
         1,
         "command.info",
         "command.category",
         {true, true, false, false, true, true}},
        {"empty list at the top",
         PanelContent::Connections,
         {},
         "",
         0,
         "command.info",
         "command.category",
         {false, false, false, false, true, false}},
        {"inside a category, on ..",
         PanelContent::Connections,
         inside,
         "Work",
         0,
         "command.info",
         "command.category",
         {false, false, false, false, false, false}},
        {"inside a category, on an item",
         PanelContent::Connections,
         inside,
         "Work",
         1,
         "command.info",
         "command.category",
         {true, true, false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list->setCategory(QString::fromUtf8(c.category));
        list->setItems(c.rows, QStringLiteral(""), c.cursor);
        panel->setContent(c.content);
        // The bar is read right after the setters with no wait in between, so the view model has
        // to update it synchronously.
        const QList<CommandBarItem*>& bar = vm->commandBar();
        EXPECT_EQ(bar[2]->text(), QStringLiteral("F3 ") + Loc::tr(QString::fromLatin1(c.f3)));
        EXPECT_EQ(bar[6]->text(), QStringLiteral("F7 ") + Loc::tr(QString::fromLatin1(c.f7)));
        // The bar counts from zero and the expected states start at F3: F8 is bar[7] and
        // enabled[5], F3 is bar[2] and enabled[0].
        for (int number = 3; number <= 8; ++number)
            EXPECT_EQ(bar[number - 1]->isEnabled(), c.enabled[number - 3]) << "F" << number;
        for (int number : {1, 2, 9, 10})
            EXPECT_TRUE(bar[number - 1]->isEnabled()) << "F" << number;
    }

    // The cursor alone moving onto ".." disables the item keys at once.
    list->setCursor(0);
    // The last table case left the panel inside "Work", so row 0 is ".." and row 1 is "db". Only
    // the cursor moves here; rows and content stay as they were.
    EXPECT_FALSE(vm->commandBar()[7]->isEnabled());
    list->setCursor(1);
    EXPECT_TRUE(vm->commandBar()[7]->isEnabled());

    // Copy and move need both panels to show files, whichever is active.
    panel->setContent(PanelContent::Files);
    // The left panel stays active and shows files, so F5 and F6 can be switched off here only by
    // the content of the other panel.
    vm->rightPanel()->setContent(PanelContent::Terminals);
    EXPECT_FALSE(vm->commandBar()[4]->isEnabled());
    EXPECT_FALSE(vm->commandBar()[5]->isEnabled());
    vm->rightPanel()->setContent(PanelContent::Files);
    EXPECT_TRUE(vm->commandBar()[4]->isEnabled());
}

TEST_F(MainWindowViewModelCommandsTest, FunctionKeysOfFilesAndOfLists) {
    // Declared before the view model because the controllers receive its bare address; it has to
    // outlive them.
    test::ScriptedDialogs dialogs;
    auto vm = create();
    vm->parts().controllers->attachTransfers(&dialogs, &dialogs);
    listHome(*vm, home_.path());
    // The answer is in place for both presses of F7. If the first press, made in a list, reached
    // the folder prompt, the folder would exist too early and the check below would catch it.
    dialogs.textAnswer = QStringLiteral("made-by-f7");
    const QString made = QDir(home_.path()).filePath(QStringLiteral("made-by-f7"));

    // In a list F7 is the list's new category: no folder; without the connection
    // controller the list's operations do nothing.
    vm->leftPanel()->setContent(PanelContent::Connections);
    vm->onFunctionKey(7);
    // Checking that something did not happen means little while a task may still be running, so
    // the kept tasks are finished first.
    test::waitForKeptTasks(*vm->operations(), vm.get());
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_EQ(vm->statusText(), QString());
    vm->clearStatus();

    // F5 with a list does nothing at all.
    vm->onFunctionKey(5);
    test::waitForKeptTasks(*vm->operations(), vm.get());
    // An empty record shows that F5 stopped before the copy dialog, not that the dialog was
    // cancelled.
    EXPECT_TRUE(dialogs.copyDialogs.isEmpty());
    EXPECT_EQ(vm->statusText(), QString());

    // With files F7 reaches the file-operations controller, which makes the folder.
    vm->leftPanel()->setContent(PanelContent::Files);
    // Lists the home directory again after the switch back to files, so that F7 has a current
    // directory in which to make the folder.
    listHome(*vm, home_.path());
    vm->onFunctionKey(7);
    test::waitForKeptTasks(*vm->operations(), vm.get());
    EXPECT_TRUE(QFileInfo(made).isDir());

    QSignalSpy close(vm.get(), &MainWindowViewModel::closeRequested);
    // The valid keys are 1 to 10. The values 0 and -1 lie below the range and 11 just above it;
    // all three have to be ignored, without closing the window.
    for (int number : {0, 11, -1})
        vm->onFunctionKey(number);
    EXPECT_EQ(close.count(), 0);
    vm->leftPanel()->setContent(PanelContent::Terminals);
    // F10 works with a list too, unlike F5. The spy counts from its creation, so going from 0 to 1
    // belongs to this call alone.
    vm->onFunctionKey(10);
    EXPECT_EQ(close.count(), 1);
}

// Walks through the full list of shortcut actions and checks that each one leads to a command of
// its own, and that exactly the ids in withDialogs are still unregistered.
TEST_F(MainWindowViewModelCommandsTest, EveryShortcutActionHasItsCommand) {
    auto vm = create();
    CommandRegistry& commands = vm->commands();
    // The help, settings and Functions flows come with the window's dialogs; every other
    // flow registers its commands with the window's view model.
    const QSet<QString> withDialogs{"help",
                                    "about",
                                    "system_info",
                                    "settings",
                                    "keyboard_shortcuts",
                                    "compress",
                                    "add_qbignore",
                                    "burn_disc",
                                    "convert_video",
                                    "compare_directories",
                                    "entry_statistics"};
    const QList<ShortcutAction>& actions = ShortcutActions::all();
    // The fixed number makes this test fail when an action is added or removed, so that someone
    // decides whether the new id belongs in withDialogs.
    ASSERT_EQ(actions.size(), 42);
    QSet<Command*> distinct;
    for (const ShortcutAction& action : actions) {
        SCOPED_TRACE(action.id.toStdString());
        Command* command = commands.commandFor(action);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command, commands.command(action.id));
        // A command object exists even for an id that no flow has registered yet, which is why
        // commandFor gives a pointer above in both cases.
        EXPECT_EQ(commands.isRegistered(action.id), !withDialogs.contains(action.id));
        distinct.insert(command);
    }
    // A set drops duplicates, so equal sizes mean that no two actions share one command object.
    EXPECT_EQ(distinct.size(), actions.size());
    for (const char* own : {"change_language", "open_drive", "connect_saved"})
        EXPECT_TRUE(commands.isRegistered(QString::fromLatin1(own))) << own;

    ShortcutAction unknown;
    unknown.id = QStringLiteral("Refresh"); // ids compare exactly
    EXPECT_EQ(commands.commandFor(unknown), nullptr);

    // A command of a flow the window never attached does nothing.
    commands.command(QStringLiteral("about"))->execute();
    EXPECT_EQ(vm->statusText(), QString());
}

// The same command id runs in both halves; only the content of the active panel decides whether a
// file is made or the terminal dialog opens.
TEST_F(MainWindowViewModelCommandsTest, NewTextFileMakesAListItemOnlyInAListPanel) {
    // Counts the terminal dialogs; every one is cancelled.
    struct CountingTerminalDialogs final : ITerminalDialogs {
        // Counts only the connection dialog. The category and manage dialogs answer without being
        // counted, so the number stands for requests to create a terminal.
        int shown = 0;
        qb::Task<std::optional<TerminalConnectionInfo>>
        showTerminalConnectionAsync(std::optional<TerminalConnectionInfo>) override {
            ++shown;
            co_return std::nullopt;
        }
        qb::Task<void> showManageTerminalsAsync(TerminalManageViewModel*) override { co_return; }
        qb::Task<std::optional<QString>> askCategoryNameAsync(QString, QStringList,
                                                              std::optional<QString>) override {
            co_return std::nullopt;
        }
    } terminalDialogs;
    test::ScriptedDialogs dialogs;
    auto vm = create();
    vm->parts().controllers->attachTransfers(&dialogs, &dialogs);
    vm->parts().controllers->attachTerminals(&terminalDialogs);
    // A panel of files makes a text file (no editor is attached here), never a terminal;
    // the menu item that runs the same command is enabled only there.
    listHome(*vm, home_.path());
    vm->commands().command(QStringLiteral("new_text_file"))->execute();
    test::waitForKeptTasks(*vm->operations(), vm.get());
    EXPECT_EQ(terminalDialogs.shown, 0);
    vm->leftPanel()->setContent(PanelContent::Terminals);
    vm->commands().command(QStringLiteral("new_text_file"))->execute();
    test::waitForKeptTasks(*vm->operations(), vm.get());
    // Exactly one: the run with files added nothing, and a single execute in the list asks once.
    EXPECT_EQ(terminalDialogs.shown, 1);
    EXPECT_EQ(vm->statusText(), QString());
}

TEST_F(MainWindowViewModelCommandsTest, DisconnectCommandFollowsCanDisconnect) {
    auto vm = create();
    Command* command = vm->commands().command(QStringLiteral("disconnect"));
    // Asking twice gives the same object, so a menu or button may hold on to the pointer.
    EXPECT_EQ(command, vm->commands().command(QStringLiteral("disconnect")));
    EXPECT_FALSE(command->canExecute());
    // Both panels are local here. Executing although canExecute is false has to be harmless,
    // without even a message on the status line.
    command->execute();
    EXPECT_EQ(vm->statusText(), QString());
}

// Follows cleared shortcuts from the map through the window bindings, the button captions and the
// panels down to the settings file.
TEST_F(MainWindowViewModelCommandsTest, AppliedShortcutsRebindTheKeysAndReachTheSettingsFile) {
    QTemporaryDir config;
    SettingsStore store(config.path());
    auto vm = create(&store);
    QSignalSpy changed(vm.get(), &MainWindowViewModel::keyboardShortcutsChanged);
    // Reads the bindings anew at each call, so the same helper serves before and after the change.
    auto boundIds = [&] {
        QStringList ids;
        for (const ShortcutBinding& binding : vm->shortcutBindings())
            ids << binding.actionId;
        return ids;
    };
    // These preconditions give the later checks their meaning: a shortcut that was never bound
    // would also be absent afterwards.
    ASSERT_TRUE(boundIds().contains(QStringLiteral("refresh")));
    ASSERT_FALSE(vm->leftPanel()->disconnectShortcutText().isEmpty());

    // The edits go to a clone, and applyKeyboardShortcuts is the one step that brings them to the
    // view model. A value of std::nullopt leaves the action without a gesture.
    ShortcutMap map = vm->shortcutMap().clone();
    map.set(QStringLiteral("refresh"), std::nullopt);
    map.set(QStringLiteral("copy"), std::nullopt);
    map.set(QStringLiteral("disconnect"), std::nullopt);
    vm->applyKeyboardShortcuts(map);

    // Three actions changed, yet the signal comes once for the whole map.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(boundIds().contains(QStringLiteral("refresh")));
    EXPECT_FALSE(boundIds().contains(QStringLiteral("copy")));
    // The button keeps its number as parameter and shows only its caption.
    EXPECT_EQ(vm->commandBar()[4]->text(), Loc::tr(QStringLiteral("command.copy")));
    // Clearing the disconnect shortcut has to reach both panels, not just the active one.
    EXPECT_EQ(vm->leftPanel()->disconnectShortcutText(), QString());
    EXPECT_EQ(vm->rightPanel()->disconnectShortcutText(), QString());
    // Saved by a worker.
    QB_WAIT_TRUE(store.load().shortcuts.gestures.contains(QStringLiteral("refresh")), 30000);
    const Settings saved = store.load();
    // A cleared shortcut is stored as a key with an empty value. Reading the value alone would not
    // tell that apart from a missing key, hence the separate contains check.
    EXPECT_EQ(saved.shortcuts.gestures.value(QStringLiteral("refresh")), QString());
    EXPECT_TRUE(saved.shortcuts.gestures.contains(QStringLiteral("refresh")));

    // Panel-scope actions are marked for the panels, the rest for the window.
    for (const ShortcutBinding& binding : vm->shortcutBindings())
        EXPECT_EQ(binding.panelScope, binding.actionId == QLatin1String("inline_rename"))
            << binding.actionId.toStdString();
}
