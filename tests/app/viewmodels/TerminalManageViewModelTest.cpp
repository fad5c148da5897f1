/*
 * Checks the list of saved terminals: its labels and selection, and adding, editing, deleting and
 * connecting. The dialogs are passed in as coroutines, so a scripted editor takes the user's place
 * and records what it was shown. Adding and editing ask the editor, compare the entered name with
 * the other terminals, and on a clash notify and ask again with the entered values. The list
 * changes once an answer is accepted, and a cancel or an error leaves it alone.
 */
#include "app/viewmodels/TerminalManageViewModel.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"

#include <deque>
#include <gtest/gtest.h>

namespace qb {
namespace {

// The host is the same for the terminals built here and the port follows the protocol, so expected
// labels differ by name, protocol and port.
TerminalConnectionInfo terminal(const char* name, TerminalProtocol protocol = TerminalProtocol::Ssh) {
    TerminalConnectionInfo info;
    info.name = QString::fromUtf8(name);
    info.host = QStringLiteral("h.example");
    info.protocol = protocol;
    info.port = protocol == TerminalProtocol::Telnet ? 23 : 22;
    return info;
}

// Answers the editor from a script and records what each dialog was opened with.
struct ScriptedEditor {
    // Answers are used from the front. An empty optional means that the user cancelled, and so
    // does a script that has run out, which keeps a test from asking forever.
    std::deque<std::optional<TerminalConnectionInfo>> answers;
    // An empty entry means that the dialog opened blank, as it does for a new terminal.
    QList<std::optional<TerminalConnectionInfo>> shown;
    QStringList notices;

    // The lambda is a coroutine, and its captured pointer lives in the lambda object and not in
    // the coroutine frame. The returned editor and this struct must therefore outlive the task. In
    // the tests both last until runTask() returns.
    TerminalManageViewModel::Editor editor() {
        return [this](std::optional<TerminalConnectionInfo> connection)
                   -> qb::Task<std::optional<TerminalConnectionInfo>> {
            shown.append(connection);
            if (answers.empty())
                co_return std::nullopt;
            // The answer is copied before pop_front(), which would leave a reference to the front
            // element dangling.
            std::optional<TerminalConnectionInfo> answer = answers.front();
            answers.pop_front();
            co_return answer;
        };
    }
    TerminalManageViewModel::DuplicateNotifier notifier() {
        return [this](QString name) -> qb::Task<void> {
            notices.append(name);
            co_return;
        };
    }
};

class TerminalManageViewModelTest : public ::testing::Test {
protected:
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};
};

TEST_F(TerminalManageViewModelTest, LabelsSelectionConnectAndDeletion) {
    TerminalManageViewModel model({terminal("shell"), terminal("router", TerminalProtocol::Telnet)});
    EXPECT_EQ(model.items(), (QStringList{QStringLiteral("shell [SSH] (h.example:22)"),
                                          QStringLiteral("router [Telnet] (h.example:23)")}));
    EXPECT_EQ(model.selectedIndex(), 0);
    EXPECT_TRUE(model.categories().isEmpty());
    // A "%1" in a name stays text in its label.
    EXPECT_EQ(model.labelOf(terminal("a%1")), QStringLiteral("a%1 [SSH] (h.example:22)"));
    model.setSelectedIndex(1);
    // A successful connect leaves the chosen terminal in connectionToOpen(). With nothing selected
    // the call returns false, as checked further down.
    ASSERT_TRUE(model.connectSelected());
    EXPECT_EQ(model.connectionToOpen()->name, QStringLiteral("router"));
    // Deleting the last row, index 1, moves the selection to the new last row, index 0. Deleting
    // the only row left gives -1, which means no selection.
    model.deleteSelected();
    EXPECT_EQ(model.selectedIndex(), 0);
    model.deleteSelected();
    EXPECT_EQ(model.selectedIndex(), -1);
    EXPECT_FALSE(model.hasSelection());
    EXPECT_TRUE(model.changed());
    EXPECT_TRUE(model.items().isEmpty());
    EXPECT_FALSE(model.connectSelected());

    TerminalManageViewModel empty({});
    EXPECT_EQ(empty.selectedIndex(), -1);
    EXPECT_FALSE(empty.selectedConnection().has_value());
    // A null name and an empty editor count as missing arguments. The error of addAsync() reaches
    // the caller through the task that runTask() runs.
    EXPECT_THROW(empty.hasDuplicateName(QString(), -1), ArgumentNullException);
    EXPECT_THROW(test::runTask(empty.addAsync({})), ArgumentNullException);
}

TEST_F(TerminalManageViewModelTest, AddingAnotherTerminalsNameInOtherCaseAsksAgainWithTheEnteredValues) {
    TerminalManageViewModel model({terminal("Shell"), terminal("router")});
    ScriptedEditor script;
    // Trimmed and compared without case, "  SHELL " equals "Shell". The notice shows the trimmed
    // name, while the dialog opens again with the text exactly as it was entered.
    TerminalConnectionInfo clash = terminal("  SHELL ");
    clash.host = QStringLiteral("other.example");
    TerminalConnectionInfo fine = clash;
    fine.name = QStringLiteral("shell2");
    script.answers = {clash, fine};
    test::runTask(model.addAsync(script.editor(), script.notifier()));
    EXPECT_EQ(script.notices, QStringList{QStringLiteral("SHELL")});
    ASSERT_EQ(script.shown.size(), 2);
    EXPECT_FALSE(script.shown[0].has_value());
    EXPECT_EQ(script.shown[1], std::optional(clash));
    ASSERT_EQ(model.connections().size(), 3);
    EXPECT_EQ(model.connections().last(), fine);
    // The added terminal goes to the end of the list and becomes the selected one, here index 2.
    EXPECT_EQ(model.selectedIndex(), 2);
    EXPECT_TRUE(model.changed());

    // A cancel after a clash leaves the list as it was.
    TerminalManageViewModel untouched({terminal("Shell")});
    ScriptedEditor cancelled;
    cancelled.answers = {clash, std::nullopt};
    test::runTask(untouched.addAsync(cancelled.editor(), cancelled.notifier()));
    EXPECT_EQ(untouched.connections().size(), 1);
    EXPECT_FALSE(untouched.changed());
}

TEST_F(TerminalManageViewModelTest, EditingKeepsItsOwnNameAndRefusesAnothers) {
    // The edited row is left out of the name check: "ROUTER" may replace "router" at index 1,
    // while "Shell" clashes with "shell" at index 0.
    TerminalManageViewModel model({terminal("shell"), terminal("router")});
    model.setSelectedIndex(1);
    ScriptedEditor script;
    TerminalConnectionInfo taken = terminal("Shell");
    TerminalConnectionInfo own = terminal("ROUTER");
    own.port = 2323;
    script.answers = {taken, own};
    test::runTask(model.editSelectedAsync(script.editor(), script.notifier()));
    EXPECT_EQ(script.notices, QStringList{QStringLiteral("Shell")});
    ASSERT_EQ(script.shown.size(), 2);
    // The first dialog shows the stored terminal. The second shows the refused entry, so the user
    // does not have to type it again.
    EXPECT_EQ(script.shown[0]->name, QStringLiteral("router"));
    EXPECT_EQ(script.shown[1], std::optional(taken));
    EXPECT_EQ(model.connections().at(1), own);
    EXPECT_EQ(model.selectedIndex(), 1);
    EXPECT_EQ(model.items().at(1), QStringLiteral("ROUTER [SSH] (h.example:2323)"));

    // An editor that fails ends the edit with its error and the list unchanged.
    TerminalManageViewModel failing({terminal("shell")});
    TerminalManageViewModel::Editor broken =
        [](std::optional<TerminalConnectionInfo>) -> qb::Task<std::optional<TerminalConnectionInfo>> {
        throw InvalidOperationException(QStringLiteral("editor failed"));
        // This line is not reached, but its co_return makes the lambda a coroutine. Without it the
        // lambda would be an ordinary function that throws when it is called.
        co_return std::nullopt;
    };
    EXPECT_THROW(test::runTask(failing.editSelectedAsync(broken)), InvalidOperationException);
    EXPECT_FALSE(failing.changed());
}

} // namespace
} // namespace qb
