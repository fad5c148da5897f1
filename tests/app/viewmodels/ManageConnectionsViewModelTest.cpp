/*
 * Tests the view model behind the list of saved FTP and SFTP connections: its labels, selection,
 * deletion and editing. Password loader, editor and notifier are passed in as coroutines, which
 * the tests replace with scripted lambdas. An edit loads the password if needed, opens the editor,
 * and on a name already taken notifies the user and opens the editor again.
 */
#include "app/viewmodels/ManageConnectionsViewModel.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "core/Exception.h"
#include "support/LanguageScope.h"

#include <QSignalSpy>
#include <deque>
#include <gtest/gtest.h>

namespace qb {
namespace {

// The port follows the protocol, 22 for SFTP and 21 otherwise, and shows up in the labels.
FtpConnectionInfo connection(const char* name, ConnectionProtocol protocol = ConnectionProtocol::Ftp) {
    FtpConnectionInfo info;
    info.name = QString::fromUtf8(name);
    info.host = QStringLiteral("h.example");
    info.port = protocol == ConnectionProtocol::Sftp ? 22 : 21;
    info.protocol = protocol;
    return info;
}

class ManageConnectionsViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
    test::LanguageScope english_{"en"};
};

TEST_F(ManageConnectionsViewModelTest, LabelsSelectionAndDeletion) {
    ManageConnectionsViewModel model(
        {connection("one"), connection("two", ConnectionProtocol::Sftp), connection("three")});
    EXPECT_EQ(model.items(), (QStringList{"one [FTP] (h.example:21)", "two [SFTP] (h.example:22)",
                                          "three [FTP] (h.example:21)"}));
    EXPECT_EQ(model.selectedIndex(), 0);
    model.setSelectedIndex(2);
    // Removes the last of three rows; index 2 no longer exists, so the selection moves to 1.
    model.deleteSelected();
    EXPECT_EQ(model.selectedIndex(), 1);
    EXPECT_TRUE(model.changed());
    EXPECT_EQ(model.statusKey(), std::optional<QString>(QStringLiteral("status.ftp_connection_deleted")));
    // Two more deletions empty the list. The selection becomes -1, and connecting is refused
    // without leaving a connection to open.
    model.deleteSelected();
    model.deleteSelected();
    EXPECT_EQ(model.selectedIndex(), -1);
    EXPECT_FALSE(model.hasSelection());
    EXPECT_FALSE(model.connectSelected());
    EXPECT_FALSE(model.connectionToOpen().has_value());
    ManageConnectionsViewModel empty({});
    EXPECT_EQ(empty.selectedIndex(), -1);
    // Placeholders in a name are its own text.
    ManageConnectionsViewModel marked({connection("a %1 %3 %4")});
    EXPECT_EQ(marked.items(), QStringList{"a %1 %3 %4 [FTP] (h.example:21)"});
}

TEST_F(ManageConnectionsViewModelTest, EditLoadsThePasswordAndReopensOnADuplicateName) {
    FtpConnectionInfo stored = connection("lab");
    // Marks the password as not yet fetched, which makes the edit call the loader first.
    stored.passwordLoaded = false;
    int loads = 0;
    ManageConnectionsViewModel model({stored, connection("Other")},
                                     [&loads](FtpConnectionInfo c) -> qb::Task<FtpConnectionInfo> {
                                         ++loads;
                                         c.password = QStringLiteral("from-store");
                                         c.passwordLoaded = true;
                                         co_return c;
                                     });
    QList<FtpConnectionInfo> seen;
    std::deque<std::optional<FtpConnectionInfo>> answers;
    // Differs from the stored Other in case and spaces and still clashes with it; the notice
    // carries the trimmed name.
    FtpConnectionInfo clash = connection(" other ");
    clash.host = QStringLiteral("typed.example");
    FtpConnectionInfo kept = connection("LAB");
    answers = {clash, kept};
    QStringList notices;
    auto editor = [&](FtpConnectionInfo c) -> qb::Task<std::optional<FtpConnectionInfo>> {
        seen.append(c);
        // There must be one answer per opening of the editor, since front() on an empty deque is
        // undefined.
        std::optional<FtpConnectionInfo> answer = answers.front();
        answers.pop_front();
        co_return answer;
    };
    auto notifier = [&](QString name) -> qb::Task<void> {
        notices.append(name);
        co_return;
    };
    test::runTask(model.editSelectedAsync(editor, notifier));
    // The editor opened twice, but the password was loaded once.
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].password, QStringLiteral("from-store"));
    // The second opening starts from the rejected input, so what the user typed is not lost.
    EXPECT_EQ(seen[1].host, QStringLiteral("typed.example"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("other")});
    EXPECT_EQ(model.connections()[0].name, QStringLiteral("LAB")); // its own name in other case
    EXPECT_EQ(model.statusKey(), std::optional<QString>(QStringLiteral("status.ftp_connection_updated")));
    EXPECT_EQ(model.selectedIndex(), 0);
    // The index names the row left out of the comparison: lab is taken as seen from row 1, but
    // free for row 0, which holds it.
    EXPECT_TRUE(model.hasDuplicateName(QStringLiteral(" lab "), 1));
    EXPECT_FALSE(model.hasDuplicateName(QStringLiteral("lab"), 0));
    // An edit without an editor is an error, not a cancel.
    EXPECT_THROW(test::runTask(model.editSelectedAsync({}, {})), ArgumentNullException);

    // Cancel changes nothing.
    ManageConnectionsViewModel untouched({connection("x")});
    test::runTask(untouched.editSelectedAsync(
        [](FtpConnectionInfo) -> qb::Task<std::optional<FtpConnectionInfo>> { co_return std::nullopt; }));
    EXPECT_FALSE(untouched.changed());
}

} // namespace
} // namespace qb
