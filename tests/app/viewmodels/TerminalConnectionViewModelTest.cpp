/*
 * Checks the view model behind a form that adds or edits one SSH or Telnet terminal. The tests
 * fill a model through its constructor or setters, switch the protocol or call accept(), and read
 * back the properties and the built result. A protocol switch acts on the port, the user and the
 * key together, so several tests go from SSH to Telnet and back on one model. The fixture starts
 * the application and then sets the language to English, because the entry for "no category" is
 * compared as translated text.
 */
#include "app/viewmodels/TerminalConnectionViewModel.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/ScopedEnvironment.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Gives a filled-in terminal on its protocol's default port. The user and the key are set for SSH
// alone, so a test that needs a stray user on a Telnet terminal has to add it itself.
TerminalConnectionInfo terminal(TerminalProtocol protocol = TerminalProtocol::Ssh) {
    TerminalConnectionInfo info;
    info.name = QStringLiteral("lab");
    info.host = QStringLiteral("lab.example");
    info.protocol = protocol;
    info.port = protocol == TerminalProtocol::Telnet ? 23 : 22;
    if (protocol == TerminalProtocol::Ssh) {
        info.username = QStringLiteral("me");
        info.sshKeyPath = QStringLiteral("~/.ssh/id");
    }
    return info;
}

class TerminalConnectionViewModelTest : public ::testing::Test {
protected:
    // Members are constructed in the order they are declared, so this one creates the application
    // before english_ sets the language. Keep it above english_.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};
};

// The port changes on a switch when it equals the default of the protocol being left: 22 becomes
// 23 and then 22 again, while 2222 and an empty box stay as they are.
TEST_F(TerminalConnectionViewModelTest, ThePortFollowsTheProtocolOnlyFromTheOldDefault) {
    const struct {
        std::optional<double> port;
        std::optional<double> afterTelnet;
        std::optional<double> backToSsh;
    } cases[] = {
        {22, 23, 22},
        {2222, 2222, 2222},
        {23, 23, 22}, // 23 under SSH was typed; Telnet's default keeps it, and it goes back to 22
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TerminalConnectionViewModel model;
        model.setPortValue(c.port);
        model.setSelectedProtocolIndex(1);
        // The -1 stands for an empty box in the failure message and takes no part in the
        // comparison.
        EXPECT_EQ(model.portValue(), c.afterTelnet) << c.port.value_or(-1);
        model.setSelectedProtocolIndex(0);
        EXPECT_EQ(model.portValue(), c.backToSsh) << c.port.value_or(-1);
    }
    // An empty box is the selected protocol's default port.
    TerminalConnectionViewModel model;
    model.setPortValue(std::nullopt);
    EXPECT_EQ(model.port(), 22);
    model.setSelectedProtocolIndex(1);
    EXPECT_EQ(model.port(), 23);
    // 70000 is above 65535, the highest port number, so port() falls back to Telnet's default of
    // 23 as it does for an empty box.
    model.setPortValue(70000);
    EXPECT_EQ(model.port(), 23);
}

TEST_F(TerminalConnectionViewModelTest, TelnetClearsAndDisablesTheUserAndKeyAndSshLeavesThemEmpty) {
    TerminalConnectionViewModel model(terminal(), {});
    EXPECT_TRUE(model.sshFieldsEnabled());
    // The first argument of propertyChanged is the property's name. The spy starts after
    // construction, so it records the effects of the switch alone.
    QSignalSpy changes(&model, &TerminalConnectionViewModel::propertyChanged);
    model.setSelectedProtocolIndex(1);
    EXPECT_FALSE(model.sshFieldsEnabled());
    EXPECT_EQ(model.username(), QString());
    EXPECT_EQ(model.sshKeyPath(), QString());
    QStringList names;
    for (const QList<QVariant>& change : changes)
        names.append(change.at(0).toString());
    EXPECT_TRUE(names.contains(QStringLiteral("Username")) &&
                names.contains(QStringLiteral("SshFieldsEnabled")))
        << names.join(QLatin1Char(',')).toStdString();
    // Going back to SSH enables the fields again but does not bring back "me" or the key path,
    // which the switch to Telnet dropped.
    model.setSelectedProtocolIndex(0);
    EXPECT_TRUE(model.sshFieldsEnabled());
    EXPECT_EQ(model.username(), QString());
    EXPECT_EQ(model.sshKeyPath(), QString());

    // A saved Telnet terminal opens with an empty user and key.
    TerminalConnectionInfo telnet = terminal(TerminalProtocol::Telnet);
    telnet.username = QStringLiteral("left-over");
    TerminalConnectionViewModel opened(telnet, {});
    EXPECT_EQ(opened.selectedProtocolIndex(), 1);
    EXPECT_EQ(opened.username(), QString());
    EXPECT_EQ(opened.portValue(), std::optional<double>(23));
}

TEST_F(TerminalConnectionViewModelTest, AcceptRefusesHostsAndUsersThatCouldReachTheCommandLine) {
    const struct {
        const char* host;
        const char* user;
        bool accepted;
    } cases[] = {
        {"lab.example", "me", true},
        {" 10.0.0.1 ", "", true},
        {"[::1]", "a.b_c-d", true},
        {"", "me", false},
        {"   ", "me", false},
        {"a b", "me", false},
        {"a/b", "me", false},
        {"-Elog", "me", false},
        {"$(id)", "me", false},
        {"h;x", "me", false},
        {"h'q", "me", false},
        {"host", "me@x", false},
        {"host", "-oProxyCommand=x", false},
        {"host", "a b", false},
    };
    for (const auto& c : cases) {
        TerminalConnectionViewModel model;
        model.setHost(QString::fromUtf8(c.host));
        model.setUsername(QString::fromUtf8(c.user));
        EXPECT_EQ(model.accept(), c.accepted) << c.host << " / " << c.user;
        // result() holds a value exactly when accept() returned true, so a caller can rely on
        // either one.
        EXPECT_EQ(model.result().has_value(), c.accepted) << c.host;
    }
    // Telnet keeps no user, so a user typed before the switch cannot refuse it.
    TerminalConnectionViewModel telnet;
    // The table refuses the user "a b" under SSH. Here the later switch to Telnet clears it, so
    // accept() succeeds with an empty user.
    telnet.setUsername(QStringLiteral("a b"));
    telnet.setHost(QStringLiteral("router"));
    telnet.setSelectedProtocolIndex(1);
    ASSERT_TRUE(telnet.accept());
    EXPECT_EQ(telnet.result()->username, QString());
}

// A name of spaces counts as missing and is replaced by the trimmed host. Trimming takes the outer
// spaces from the key path and leaves the one inside "my keys".
TEST_F(TerminalConnectionViewModelTest, AcceptBuildsTheTrimmedTerminalWithTheHostAsDefaultName) {
    TerminalConnectionViewModel model(std::nullopt, {QStringLiteral("Work")});
    model.setName(QStringLiteral("  "));
    model.setHost(QStringLiteral(" lab.example "));
    model.setUsername(QStringLiteral(" me "));
    model.setSshKeyPath(QStringLiteral(" ~/my keys/id "));
    model.setPortValue(std::nullopt);
    // Index 0 is the entry for no category, so the first given category is index 1.
    model.setSelectedCategoryIndex(1);
    ASSERT_TRUE(model.accept());
    TerminalConnectionInfo expected;
    expected.name = QStringLiteral("lab.example");
    expected.host = QStringLiteral("lab.example");
    expected.port = 22;
    expected.username = QStringLiteral("me");
    expected.sshKeyPath = QStringLiteral("~/my keys/id");
    expected.category = QStringLiteral("Work");
    EXPECT_EQ(*model.result(), expected);
}

TEST_F(TerminalConnectionViewModelTest, CategoriesKeepTheEditedTerminalsOwnAndASeededOne) {
    // "Old" is not among the given categories, so the model appends it after them, at index 2.
    // Without that, editing the terminal would lose its category.
    TerminalConnectionInfo gone = terminal();
    gone.category = QStringLiteral("Old");
    TerminalConnectionViewModel edited(gone, {QStringLiteral("Work")});
    EXPECT_EQ(edited.categoryOptions(),
              (QStringList{QStringLiteral("(no category)"), QStringLiteral("Work"), QStringLiteral("Old")}));
    EXPECT_EQ(edited.selectedCategoryIndex(), 2);
    EXPECT_EQ(edited.category(), QStringLiteral("Old"));

    // A new terminal from inside a category: that category, SSH, 22 and empty fields.
    TerminalConnectionInfo seed;
    // "work" matches "Work" without regard to case, so no third entry is added and the model takes
    // the spelling of the list.
    seed.category = QStringLiteral("work");
    TerminalConnectionViewModel seeded(seed, {QStringLiteral("Work")});
    EXPECT_EQ(seeded.categoryOptions().size(), 2);
    EXPECT_EQ(seeded.category(), QStringLiteral("Work"));
    EXPECT_EQ(seeded.selectedProtocolIndex(), 0);
    EXPECT_EQ(seeded.portValue(), std::optional<double>(22));
    EXPECT_TRUE(seeded.name().isEmpty() && seeded.host().isEmpty() && seeded.username().isEmpty());

    // A new language rebuilds the lists and keeps the choice.
    test::LanguageScope polish("pl");
    // The option texts are rebuilt by this call. The expected first entry is looked up under the
    // new language, and index 2 must still be selected.
    edited.retranslate();
    EXPECT_EQ(edited.categoryOptions().first(), Loc::tr(QStringLiteral("dialog.category.none")));
    EXPECT_EQ(edited.selectedCategoryIndex(), 2);
}

TEST_F(TerminalConnectionViewModelTest, TheKeyPickerStartsInTheKeysFolderUnderHome) {
    // The home folder is read from HOME, so the test sets its own value for the length of the
    // scope and does not depend on the machine.
    test::ScopedEnvironment home("HOME", QByteArray("/home/tester"));
    TerminalConnectionViewModel model;
    EXPECT_EQ(model.sshKeyInitialDirectory(), QStringLiteral("/home/tester"));
    model.setSshKeyPath(QStringLiteral("~/my keys/id"));
    EXPECT_EQ(model.sshKeyInitialDirectory(), QStringLiteral("/home/tester/my keys"));
    model.setSshKeyPath(QStringLiteral("/etc/ssh/key"));
    EXPECT_EQ(model.sshKeyInitialDirectory(), QStringLiteral("/etc/ssh"));
    // A bare file name has no folder part, so the picker starts in the home folder, as it does for
    // an empty path.
    model.setSshKeyPath(QStringLiteral("id_only"));
    EXPECT_EQ(model.sshKeyInitialDirectory(), QStringLiteral("/home/tester"));
}

} // namespace
} // namespace qb
