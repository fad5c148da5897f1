/*
 * Checks how a file panel behaves when it lists saved connections or terminals in place of files:
 * navigation through categories, information rows, context menus, refused copies and the stored
 * sort order. Each test builds a fresh main window model from fixed settings, drives it through
 * the saved-items part, commands or function keys, and reads the result back from the panel's
 * rows, the recorded dialogs or the exported state. Test doubles stand in for the dialogs and must
 * be attached before a function key is sent. Work started by a key or menu action may run as a
 * kept task, so the tests wait for such tasks before checking what they did.
 */
#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/EntryStatsRowViewModel.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelItemInfo.h"
#include "app/viewmodels/PanelItemRowViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/StartupRestore.h"
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

// The port follows the protocol, 22 for SFTP and 21 otherwise, and the expected addresses below
// depend on it. Passing an empty user gives a record without a login name, which the information
// rows show as a dash.
FtpConnectionInfo connection(const char* name, ConnectionProtocol protocol, const char* category = "",
                             const char* user = "u") {
    FtpConnectionInfo info;
    info.name = QString::fromUtf8(name);
    info.host = QStringLiteral("127.0.0.1");
    info.port = protocol == ConnectionProtocol::Sftp ? 22 : 21;
    info.protocol = protocol;
    info.username = QString::fromUtf8(user);
    info.category = QString::fromUtf8(category);
    // A recognisable value, so that the F3 test can search the report text for its beginning and
    // prove that it does not leak.
    info.password = QStringLiteral("hunter2-secret");
    return info;
}

// Uses port 22 for SSH and 23 otherwise. User and key path stay at their defaults, and tests that
// need them set them afterwards.
TerminalConnectionInfo terminal(const char* name, TerminalProtocol protocol, const char* category = "") {
    TerminalConnectionInfo info;
    info.name = QString::fromUtf8(name);
    info.host = QStringLiteral("shell.example");
    info.port = protocol == TerminalProtocol::Ssh ? 22 : 23;
    info.protocol = protocol;
    info.category = QString::fromUtf8(category);
    return info;
}

// Returns the row names in display order. The ".." row is included, so an expected list inside a
// category starts with it.
QStringList names(const FilePanelViewModel* panel) {
    QStringList out;
    for (const PanelItemRowViewModel* row : panel->items()->rows())
        out.append(row->item().name);
    return out;
}

// Turns a menu into plain strings, with "-" for a separator, so that one comparison covers the
// entries, their order and their grouping.
QStringList labels(const QList<ContextMenuItem>& menu) {
    QStringList out;
    for (const ContextMenuItem& item : menu)
        out.append(item.isSeparator() ? QStringLiteral("-") : item.label());
    return out;
}

// Gives each test its own temporary directory with a left and a right folder, so that the panels
// have real paths to show and copies can be checked on disk.
class MainWindowViewModelPanelItemsTest : public ::testing::Test {
protected:
    // A failed assertion here ends the setup and keeps the test body from running, so no test
    // works with an invalid temporary directory.
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        QDir().mkpath(left());
        QDir().mkpath(right());
    }

    QString left() const { return root_.filePath(QStringLiteral("left")); }
    QString right() const { return root_.filePath(QStringLiteral("right")); }

    // Builds the model and returns it once the startup restore has finished. Tests that set
    // environment variables or create files do so before the call.
    std::unique_ptr<MainWindowViewModel> create() {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.panels.leftPath = left();
        settings.panels.rightPath = right();
        // The top level of this list becomes Work (row 0), Home (1), lab (2) and plain (3): listed
        // categories come first in their stored order, then the connections shown outside them.
        // The tests address rows by these numbers, so adding or reordering records shifts their
        // expectations.
        settings.connections = {connection("work-db", ConnectionProtocol::Sftp, "Work"),
                                connection("lab", ConnectionProtocol::Sftp, "Lab", ""),
                                connection("plain", ConnectionProtocol::Ftp)};
        settings.connectionCategories = {QStringLiteral("Work"), QStringLiteral("Home")};
        settings.terminals = {terminal("shell", TerminalProtocol::Ssh),
                              terminal("router", TerminalProtocol::Telnet)};
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                        std::make_shared<LocalFileSystem>(), root_.path());
        // Runs the restore to its end, so that it cannot change the panels while a test is already
        // switching their content.
        test::runTask(vm->parts().startup->restoreAsync());
        return vm;
    }

    // Many expectations are literal English texts, so the language has to be fixed for the whole
    // test.
    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    // Attached to the model by address. As a fixture member it outlives the model, which is a
    // local variable of the test body.
    test::ScriptedDialogs dialogs_;
};

TEST_F(MainWindowViewModelPanelItemsTest, ContentCommandsShowTheListsAndCategoriesOpenAndClose) {
    auto vm = create();
    FilePanelViewModel* panel = vm->rightPanel();
    // The spy has to exist before the content is switched, otherwise the focus request would go
    // uncounted. Its argument is 1 for the right panel.
    QSignalSpy focus(vm.get(), &MainWindowViewModel::panelFocusRequested);
    vm->parts().savedItems->showPanelContent(panel, PanelContent::Connections);
    EXPECT_EQ(vm->activePanel(), panel);
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus[0][0].toInt(), 1);
    // "lab" is stored with the category Lab, which is not listed: it shows at the top.
    EXPECT_EQ(names(panel), (QStringList{"Work", "Home", "lab", "plain"}));
    // The count covers the connections filed under the category: work-db makes it 1 for Work, and
    // nothing is filed under Home.
    EXPECT_EQ(panel->items()->rows()[0]->item().address, QStringLiteral("Items: 1"));
    EXPECT_EQ(panel->items()->rows()[1]->item().address, QStringLiteral("Items: 0"));
    EXPECT_EQ(panel->contentTitle(), QStringLiteral("FTP / SFTP Connections"));

    ASSERT_TRUE(panel->items()->activateRow(0));
    EXPECT_EQ(names(panel), (QStringList{"..", "work-db"}));
    EXPECT_EQ(panel->contentTitle(), QStringLiteral("FTP / SFTP Connections \u203A Work"));
    EXPECT_EQ(panel->items()->cursorRow(), 0);
    // Backspace: back to the top with the cursor on the category just left.
    ASSERT_TRUE(panel->items()->requestParent());
    EXPECT_EQ(panel->items()->category(), QString());
    EXPECT_EQ(panel->items()->cursorRow(), 0);
    ASSERT_TRUE(panel->items()->activateRow(1));
    ASSERT_TRUE(panel->items()->activateRow(0)); // ".."
    // Leaving through ".." restores the cursor as Backspace does. Home is used because it sits on
    // row 1, so a cursor merely reset to row 0 would fail here.
    EXPECT_EQ(panel->items()->itemUnderCursor()->name, QStringLiteral("Home"));

    // Switching content starts at the top level; the terminals have no categories here.
    ASSERT_TRUE(panel->items()->activateRow(0));
    vm->commands().command(QStringLiteral("panel_content_terminals"))->execute();
    EXPECT_EQ(panel->items()->category(), QString());
    EXPECT_EQ(names(panel), (QStringList{"shell", "router"}));
    EXPECT_EQ(panel->items()->rows()[1]->item().protocol, QStringLiteral("Telnet"));
    vm->commands().command(QStringLiteral("panel_content_files"))->execute();
    EXPECT_EQ(panel->content(), PanelContent::Files);
    EXPECT_TRUE(vm->isActivePanelFiles());

    // Saved records changing elsewhere rebuild the shown list.
    vm->parts().savedItems->showPanelContent(panel, PanelContent::Connections);
    // The panel is not refreshed by hand. With an empty category list and one connection without a
    // category, the rebuilt list has a single row.
    vm->replaceConnections({connection("only", ConnectionProtocol::Ftp)}, QStringList{});
    EXPECT_EQ(names(panel), (QStringList{"only"}));
}

// Compares the information rows built from single records first, then opens the same kind of
// information with F3 through a whole model.
TEST_F(MainWindowViewModelPanelItemsTest, InformationRowsOfConnectionsTerminalsAndCategories) {
    test::ScopedEnvironment environment;
    // Fixes what "~" stands for, so the expanded key path in the terminal command can be compared
    // with a known value.
    environment.set("HOME", "/home/tester");
    FtpConnectionInfo bare = connection("bare", ConnectionProtocol::Ftp, "", "");
    // A root path counts as no initial directory: the row shows the default text and the address
    // ends after the port.
    bare.initialPath = QStringLiteral("/");
    FtpConnectionInfo tls = connection("secure", ConnectionProtocol::Ftp, "Work");
    tls.useTls = true;
    tls.port = 990;
    // Backslashes become slashes, a leading slash is added and the trailing one is dropped, so the
    // address ends in /pub/incoming.
    tls.initialPath = QStringLiteral("pub\\incoming\\");
    FtpConnectionInfo sftp = connection("box", ConnectionProtocol::Sftp);
    // The blanks around the path are trimmed in the row, while "~" stays as written.
    sftp.sshKeyPath = QStringLiteral(" ~/.ssh/id ");
    TerminalConnectionInfo ssh = terminal("shell", TerminalProtocol::Ssh);
    ssh.username = QStringLiteral("ann");
    ssh.sshKeyPath = QStringLiteral("~/keys/id");
    TerminalConnectionInfo telnet = terminal("router", TerminalProtocol::Telnet);
    telnet.username = QStringLiteral("admin");

    using Rows = QList<std::pair<QString, QString>>;
    // Reduces the rows to label and value pairs, so that a whole table can be compared at once and
    // a mismatch in order also fails.
    const auto rowsOf = [](const QList<EntryStatisticsRow>& rows) {
        Rows out;
        for (const EntryStatisticsRow& row : rows)
            out.append({row.label, row.value});
        return out;
    };
    const QString dash = QStringLiteral("\u2014");
    EXPECT_EQ(rowsOf(PanelItemInfo::connectionRows(bare)),
              (Rows{{"Name", "bare"},
                    {"Category", Loc::tr(QStringLiteral("dialog.category.none"))},
                    {"Protocol", "FTP"},
                    {"Host", "127.0.0.1"},
                    {"Port", "21"},
                    {"User", dash},
                    {"Initial directory", Loc::tr(QStringLiteral("panel.info.default_directory"))},
                    {"TLS", "No"},
                    {"Passive mode", "Yes"},
                    {"Address", "ftp://127.0.0.1:21"}}));
    const Rows secure = rowsOf(PanelItemInfo::connectionRows(tls));
    EXPECT_EQ(secure.back().second, QStringLiteral("ftps://u@127.0.0.1:990/pub/incoming"));
    EXPECT_EQ(secure[7], (std::pair<QString, QString>{"TLS", "Yes"}));
    const Rows box = rowsOf(PanelItemInfo::connectionRows(sftp));
    // An SFTP record has one row fewer than an FTP one: the SSH key takes the place of both TLS
    // and passive mode, giving 9 instead of 10.
    EXPECT_EQ(box.size(), 9);
    EXPECT_EQ(box[7], (std::pair<QString, QString>{"SSH key", "~/.ssh/id"}));
    EXPECT_EQ(box[8].second, QStringLiteral("sftp://u@127.0.0.1:22"));

    const Rows shell = rowsOf(PanelItemInfo::terminalRows(ssh));
    EXPECT_EQ(shell[5], (std::pair<QString, QString>{"User", "ann"}));
    EXPECT_EQ(shell[6], (std::pair<QString, QString>{"SSH key", "~/keys/id"}));
    EXPECT_EQ(shell[7].first, QStringLiteral("Command"));
    // The key row above keeps "~", but the command contains the path expanded through HOME:
    // ~/keys/id becomes /home/tester/keys/id.
    EXPECT_TRUE(shell[7].second.contains(QStringLiteral("/home/tester/keys/id")))
        << shell[7].second.toStdString();
    EXPECT_EQ(shell[8].second, QStringLiteral("ssh://ann@shell.example:22"));
    const Rows router = rowsOf(PanelItemInfo::terminalRows(telnet));
    // Telnet gets no user, key or command row, which leaves 7. The stored user name still appears
    // in the address.
    EXPECT_EQ(router.size(), 7);
    for (const auto& row : router)
        EXPECT_NE(row.first, QStringLiteral("User"));
    EXPECT_EQ(router.back().second, QStringLiteral("telnet://admin@shell.example:23"));

    const Rows empty = rowsOf(PanelItemInfo::categoryRows(QStringLiteral("Empty"), {}));
    EXPECT_EQ(empty[1].second, QStringLiteral("0"));
    // A category without items shows a dash in place of the joined names.
    EXPECT_EQ(empty[2].second, dash);
    EXPECT_EQ(rowsOf(PanelItemInfo::categoryRows(QStringLiteral("W"), {"a", "b"}))[2].second,
              QStringLiteral("a, b"));

    // F3 in the window: the model reaches the window, and its report holds no password.
    auto vm = create();
    vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    test::FunctionDialogsDouble functionDialogs;
    vm->parts().controllers->attachFunctions(functionDialogs.all());
    // A reference to the double's own list, so the counts below grow with each dialog that is
    // shown.
    const QList<std::shared_ptr<EntryStatsViewModel>>& shown = functionDialogs.statistics;
    FilePanelViewModel* panel = vm->leftPanel();
    vm->parts().savedItems->showPanelContent(panel, PanelContent::Connections);
    ASSERT_TRUE(panel->items()->setCursor(3)); // plain
    vm->onFunctionKey(3);
    test::waitForKeptTasks(*vm->operations(), vm.get());
    ASSERT_EQ(shown.count(), 1);
    auto model = shown[0];
    ASSERT_TRUE(model);
    EXPECT_EQ(model->title(), QStringLiteral("Connection Information"));
    EXPECT_EQ(model->entryName(), QStringLiteral("plain"));
    EXPECT_EQ(model->path(), QStringLiteral("ftp://u@127.0.0.1:21"));
    EXPECT_FALSE(model->reportText().contains(QStringLiteral("hunter2")))
        << model->reportText().toStdString();
    // A category row: its items; the ".." row and the other list's rows as asked.
    ASSERT_TRUE(panel->items()->setCursor(1)); // Home, empty
    vm->onFunctionKey(3);
    test::waitForKeptTasks(*vm->operations(), vm.get());
    ASSERT_EQ(shown.count(), 2);
    model = shown[1];
    // A category has no address, so its path is the list title followed by the category name.
    EXPECT_EQ(model->path(), QStringLiteral("FTP / SFTP Connections \u203A Home"));
    EXPECT_TRUE(model->reportText().contains(QStringLiteral("0")));
    // Opening Work puts the cursor on its ".." row. F3 there shows nothing, hence the unchanged
    // count of 2.
    ASSERT_TRUE(panel->items()->activateRow(0));
    vm->onFunctionKey(3); // on ".."
    test::waitForKeptTasks(*vm->operations(), vm.get());
    EXPECT_EQ(shown.count(), 2);
}

// Menus depend on the row: a connection, a category, ".." or no row at all. The creating and
// switching entries follow the row's own ones.
TEST_F(MainWindowViewModelPanelItemsTest, ContextMenuOfRowsAndOfTheEmptyArea) {
    auto vm = create();
    FilePanelViewModel* panel = vm->leftPanel();
    vm->parts().savedItems->showPanelContent(panel, PanelContent::Connections);
    EXPECT_EQ(labels(vm->parts().savedItems->buildPanelItemsContextMenu(panel, std::nullopt)),
              (QStringList{"New Connection...", "New Category...", "-", "Show Files and Folders"}));
    // A row number past the end gives the same menu as a click on the empty area, so a stale index
    // does no harm.
    EXPECT_EQ(labels(vm->parts().savedItems->buildPanelItemsContextMenu(panel, 99)),
              labels(vm->parts().savedItems->buildPanelItemsContextMenu(panel, std::nullopt)));
    const QList<ContextMenuItem> onItem = vm->parts().savedItems->buildPanelItemsContextMenu(panel, 3);
    EXPECT_EQ(
        labels(onItem),
        (QStringList{Loc::tr(QStringLiteral("context.connect")), Loc::tr(QStringLiteral("context.info")),
                     Loc::tr(QStringLiteral("context.edit_saved")),
                     Loc::tr(QStringLiteral("context.delete_saved")), "-", "New Connection...",
                     "New Category...", "-", "Show Files and Folders"}));
    EXPECT_EQ(labels(vm->parts().savedItems->buildPanelItemsContextMenu(panel, 0)).mid(0, 4),
              (QStringList{Loc::tr(QStringLiteral("context.open")), Loc::tr(QStringLiteral("context.info")),
                           Loc::tr(QStringLiteral("context.rename_category")),
                           Loc::tr(QStringLiteral("context.delete_saved"))}));
    // Inside a category: no new category; ".." only opens.
    vm->parts().savedItems->enterPanelCategory(panel, QStringLiteral("work"));
    EXPECT_EQ(labels(vm->parts().savedItems->buildPanelItemsContextMenu(panel, 0)),
              (QStringList{Loc::tr(QStringLiteral("context.open")), "-", "New Connection...", "-",
                           "Show Files and Folders"}));
    // Runs the Open entry of "..", which leads back to the top level. The move is complete once
    // the kept tasks are done, so the category is read after the wait.
    vm->parts().savedItems->buildPanelItemsContextMenu(panel, 0).first().action()();
    test::waitForKeptTasks(*vm->operations(), vm.get());
    EXPECT_EQ(panel->items()->category(), QString());
    vm->parts().savedItems->buildPanelItemsContextMenu(panel, std::nullopt).last().action()();
    EXPECT_EQ(panel->content(), PanelContent::Files);

    vm->parts().savedItems->showPanelContent(panel, PanelContent::Terminals);
    EXPECT_EQ(labels(vm->parts().savedItems->buildPanelItemsContextMenu(panel, 0)).first(),
              Loc::tr(QStringLiteral("context.open_terminal")));
    EXPECT_EQ(labels(vm->parts().savedItems->buildPanelItemsContextMenu(panel, std::nullopt)).first(),
              Loc::tr(QStringLiteral("context.new_terminal")));
    EXPECT_THROW(vm->parts().savedItems->buildPanelItemsContextMenu(nullptr, 0), ArgumentNullException);
}

// F5 copies from the active panel to the other one, and a list of terminals is no place for files.
// The refusal has to come before the copy dialog and must leave the disk untouched.
TEST_F(MainWindowViewModelPanelItemsTest, CopyIntoAPanelThatShowsTheTerminalsIsRefusedNamingThatList) {
    QFile file(left() + QStringLiteral("/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    auto vm = create();
    vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    // Loads the listing again, so that the file written above is present in the left panel.
    test::runTask(vm->leftPanel()->refreshAsync());
    vm->parts().savedItems->showPanelContent(vm->rightPanel(), PanelContent::Terminals);
    // Showing content in the right panel made that panel active, so the left one must be activated
    // again to be the source of the copy.
    vm->setActive(vm->leftPanel());
    vm->onFunctionKey(5);
    test::waitForKeptTasks(*vm->operations(), vm.get());
    EXPECT_TRUE(dialogs_.copyDialogs.isEmpty());
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, Loc::tr(QStringLiteral("error.panel_list_target")));
    EXPECT_TRUE(dialogs_.messages[0].text.contains(Loc::tr(QStringLiteral("panel.list_name.terminals"))))
        << dialogs_.messages[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(right() + QStringLiteral("/a.txt")));
    // A panel that already shows files passes the same kind of check without a refusal.
    EXPECT_TRUE(test::runTask(vm->ensurePanelShowsFilesAsync(vm->leftPanel(), false)));
}

TEST_F(MainWindowViewModelPanelItemsTest, ListSortIsPartOfThePanelsViewState) {
    auto vm = create();
    FilePanelViewModel* panel = vm->leftPanel();
    vm->parts().savedItems->showPanelContent(panel, PanelContent::Connections);
    panel->sortItemsByHeader(1);
    // Repeated clicks on one header cycle the sort: the second gives descending order, and the
    // third, below, removes the sort.
    panel->sortItemsByHeader(1);
    TomlTablePtr state = panel->exportViewState();
    EXPECT_EQ(state->value(QStringLiteral("items_sort_column")).string(), QStringLiteral("protocol"));
    EXPECT_EQ(state->value(QStringLiteral("items_sort_order")).string(), QStringLiteral("desc"));
    panel->sortItemsByHeader(1);
    state = panel->exportViewState();
    // An unsorted list writes no keys at all, rather than empty values.
    EXPECT_TRUE(state->value(QStringLiteral("items_sort_column")).isMissing());
    EXPECT_TRUE(state->value(QStringLiteral("items_sort_order")).isMissing());

    // Stored values may have been edited by hand. Blanks and letter case are ignored, so "
    // Protocol " with " DESC " sorts descending. An unknown name or a value that is not a string
    // gives no sort, and the order "desc" is then dropped too.
    const struct {
        TomlValue column;
        const char* order;
        // Item lists reuse the file panel's column values: the protocol is held under Size and the
        // user under Permissions.
        std::optional<PanelColumn> sorted;
        bool descending;
    } cases[] = {
        {TomlValue(QStringLiteral(" Protocol ")), " DESC ", PanelColumn::Size, true},
        {TomlValue(QStringLiteral("user")), "asc", PanelColumn::Permissions, false},
        {TomlValue(QStringLiteral("7")), "desc", std::nullopt, false},
        {TomlValue(qint64(7)), "desc", std::nullopt, false},
    };
    for (const auto& c : cases) {
        TomlTablePtr table = TomlTable::create();
        table->set(QStringLiteral("items_sort_column"), c.column);
        table->set(QStringLiteral("items_sort_order"), QString::fromLatin1(c.order));
        // The cases run on the same panel, so the third also proves that an unknown column clears
        // the sort left by the second instead of keeping it.
        panel->applyViewState(table);
        EXPECT_EQ(panel->items()->sortColumn(), c.sorted);
        EXPECT_EQ(panel->items()->sortDescending(), c.descending);
    }
}

} // namespace
} // namespace qb
