/*
 * Drives ConnectViewModel from typed fields to the FtpConnectionInfo it produces. The tests fill a
 * new model or one seeded with a saved connection, call accept(), and read result() after it
 * returns 0; a blank host makes it return 1. In between they check how a protocol change moves the
 * port and resets options, how text is trimmed, and how an unread password differs from an empty
 * one. English is selected because placeholder and label texts are compared literally.
 */
#include "app/viewmodels/ConnectViewModel.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/ScopedEnvironment.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace qb {
namespace {

class ConnectViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
    test::LanguageScope english_{"en"};
};

// Builds a saved connection on the default port of its protocol. With passwordLoaded false the
// password stays empty, which stands for a stored password that has not been read yet.
FtpConnectionInfo saved(ConnectionProtocol protocol, bool passwordLoaded) {
    FtpConnectionInfo info;
    info.name = QStringLiteral("lab");
    info.host = QStringLiteral("lab.example");
    info.port = protocol == ConnectionProtocol::Sftp ? 22 : 21;
    info.protocol = protocol;
    info.username = QStringLiteral("ann");
    info.password = passwordLoaded ? QStringLiteral("secret") : QString();
    info.passwordLoaded = passwordLoaded;
    info.category = QStringLiteral("Lab");
    return info;
}

// The host is the one required field. It is trimmed and doubles as the connection name when no
// name was typed.
TEST_F(ConnectViewModelTest, OnlyAHostGivesANamedFtpConnectionWithTheDefaults) {
    ConnectViewModel model;
    EXPECT_EQ(model.accept(), 1);
    EXPECT_FALSE(model.result().has_value());
    model.setHost(QStringLiteral("  files.example  "));
    // ASSERT, because the next line dereferences the optional, which holds a value only after a
    // successful accept.
    ASSERT_EQ(model.accept(), 0);
    const FtpConnectionInfo& result = *model.result();
    EXPECT_EQ(result.name, QStringLiteral("files.example"));
    EXPECT_EQ(result.host, QStringLiteral("files.example"));
    EXPECT_EQ(result.port, 21);
    EXPECT_TRUE(result.passiveMode);
    EXPECT_FALSE(result.useTls);
    EXPECT_EQ(result.protocol, ConnectionProtocol::Ftp);
    EXPECT_TRUE(result.passwordLoaded);
    EXPECT_EQ(result.category, QString());
    // The first entry stands for no category; its label is display text and does not reach the
    // result, whose category is empty.
    EXPECT_EQ(model.categoryOptions(), QStringList{QStringLiteral("(no category)")});
    EXPECT_EQ(model.protocolLabels(), (QStringList{QStringLiteral("FTP"), QStringLiteral("SFTP")}));
    // Spaces alone count as no host, even after an earlier accept succeeded.
    model.setHost(QStringLiteral("   "));
    EXPECT_EQ(model.accept(), 1);
}

// A port moves on a protocol switch only if it equals the default of the protocol being left. So
// FTP 21 becomes 22, 2121 stays, and 21 under SFTP stays because the default there is 22.
TEST_F(ConnectViewModelTest, ProtocolSwitchesMoveOnlyTheDefaultPortAndApplyTheTransportRule) {
    const struct {
        const char* name;
        int protocolFrom;
        std::optional<double> port;
        int protocolTo;
        int expectedPort;
    } cases[] = {
        {"FTP 21 to SFTP", 0, 21, 1, 22},          {"FTP 2121 to SFTP keeps it", 0, 2121, 1, 2121},
        {"SFTP 22 back to FTP", 1, 22, 0, 21},     {"SFTP 2121 back to FTP keeps it", 1, 2121, 0, 2121},
        {"SFTP 21 to FTP keeps 21", 1, 21, 0, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectViewModel model;
        model.setSelectedProtocolIndex(c.protocolFrom);
        // Set after the starting protocol, because choosing that protocol may itself move the
        // port.
        model.setPortValue(c.port);
        model.setSelectedProtocolIndex(c.protocolTo);
        EXPECT_EQ(model.port(), c.expectedPort);
    }
    ConnectViewModel model;
    model.setUseTls(true);
    model.setPassiveMode(false);
    // SFTP drops the FTP transport choices: TLS goes off, passive mode returns to its default of
    // on, and the SSH key field becomes available.
    model.setSelectedProtocolIndex(1);
    EXPECT_FALSE(model.useTls());
    EXPECT_TRUE(model.passiveMode());
    EXPECT_FALSE(model.tlsEnabled());
    EXPECT_TRUE(model.sshKeyEnabled());
    model.setSshKeyPath(QStringLiteral("~/.ssh/id"));
    model.setSelectedProtocolIndex(0);
    // Going back to FTP clears the key path instead of just disabling the field, so no key is left
    // in an FTP connection.
    EXPECT_EQ(model.sshKeyPath(), QString());
    EXPECT_FALSE(model.sshKeyEnabled());
    // Out of range or empty: the protocol's default.
    model.setPortValue(std::nullopt);
    EXPECT_EQ(model.port(), 21);
    // 70000 is above 65535, the highest TCP port, so the default 21 is used instead.
    model.setPortValue(70000);
    EXPECT_EQ(model.port(), 21);
    // The field delivers a double, and the fraction is cut, not rounded: 2222.7 gives 2222, not
    // 2223.
    model.setPortValue(2222.7);
    EXPECT_EQ(model.port(), 2222);
}

TEST_F(ConnectViewModelTest, InitialPathsUserNamesAndKeysAreStoredAsTheRulesSay) {
    const struct {
        const char* typed;
        const char* stored;
    } paths[] = {{"/", ""}, {"///", ""}, {"\\srv\\data\\", "/srv/data"}, {" pub/in/ ", "pub/in"}, {"", ""}};
    for (const auto& p : paths) {
        SCOPED_TRACE(p.typed);
        ConnectViewModel model;
        model.setHost(QStringLiteral("h"));
        model.setInitialPath(QString::fromUtf8(p.typed));
        model.setUsername(QStringLiteral("  spaced user "));
        model.setName(QStringLiteral("  named  "));
        ASSERT_EQ(model.accept(), 0);
        EXPECT_EQ(model.result()->initialPath, QString::fromUtf8(p.stored));
        // The user name is kept exactly as typed, since spaces can be part of it; the connection
        // name is trimmed.
        EXPECT_EQ(model.result()->username, QStringLiteral("  spaced user "));
        EXPECT_EQ(model.result()->name, QStringLiteral("named"));
    }
    ConnectViewModel sftp;
    sftp.setHost(QStringLiteral("h"));
    sftp.setSelectedProtocolIndex(1);
    sftp.setSshKeyPath(QStringLiteral("  ~/keys/id  "));
    ASSERT_EQ(sftp.accept(), 0);
    // The path is trimmed, but the tilde is stored unexpanded.
    EXPECT_EQ(sftp.result()->sshKeyPath, QStringLiteral("~/keys/id"));
    EXPECT_EQ(sftp.result()->port, 22);

    test::ScopedEnvironment environment;
    // A fixed HOME makes the expected directories independent of the machine running the test.
    environment.set("HOME", "/home/tester");
    // Here the tilde is expanded and the file name cut off: ~/keys/id leads to /home/tester/keys.
    // A bare file name or an empty path leads to the home directory.
    EXPECT_EQ(sftp.sshKeyInitialDirectory(), QStringLiteral("/home/tester/keys"));
    sftp.setSshKeyPath(QStringLiteral("id_only"));
    EXPECT_EQ(sftp.sshKeyInitialDirectory(), QStringLiteral("/home/tester"));
    sftp.setSshKeyPath(QString());
    EXPECT_EQ(sftp.sshKeyInitialDirectory(), QStringLiteral("/home/tester"));
}

// A password not yet read must not look like an empty one. Until the field is edited, the
// placeholder says that a saved password exists and the result keeps passwordLoaded false.
TEST_F(ConnectViewModelTest, AnUnloadedPasswordShowsThePlaceholderUntilTypedAndDeleted) {
    ConnectViewModel model(saved(ConnectionProtocol::Sftp, false), {QStringLiteral("Work")});
    EXPECT_EQ(model.password(), QString());
    EXPECT_EQ(model.passwordPlaceholder(),
              QStringLiteral("Leave blank to keep the password saved in Keychain"));
    // Accepted untouched, the stored password stays: not loaded.
    ASSERT_EQ(model.accept(), 0);
    EXPECT_FALSE(model.result()->passwordLoaded);
    model.setPassword(QStringLiteral("x"));
    EXPECT_EQ(model.passwordPlaceholder(), QString());
    // Deleting the typed text does not bring the placeholder back. The empty field now counts as
    // the user's answer, so accept() passes on an empty password with passwordLoaded true.
    model.setPassword(QString(QLatin1String("")));
    EXPECT_EQ(model.passwordPlaceholder(), QString());
    ASSERT_EQ(model.accept(), 0);
    EXPECT_TRUE(model.result()->passwordLoaded);
    EXPECT_EQ(model.result()->password, QString());

    ConnectViewModel loaded(saved(ConnectionProtocol::Ftp, true));
    EXPECT_EQ(loaded.password(), QStringLiteral("secret"));
    EXPECT_EQ(loaded.passwordPlaceholder(), QString());
}

TEST_F(ConnectViewModelTest, AnUnlistedCategoryIsAddedAndSelected) {
    ConnectViewModel model(saved(ConnectionProtocol::Sftp, true),
                           {QStringLiteral("Work"), QStringLiteral("Home")});
    // "Lab" comes from the saved connection and is not in the given list, so it is appended. With
    // "(no category)" at 0, Work at 1 and Home at 2, it gets index 3.
    EXPECT_EQ(model.categoryOptions(), (QStringList{"(no category)", "Work", "Home", "Lab"}));
    EXPECT_EQ(model.selectedCategoryIndex(), 3);
    EXPECT_EQ(model.category(), QStringLiteral("Lab"));
    EXPECT_EQ(model.selectedProtocolIndex(), 1);
    EXPECT_EQ(model.port(), 22);
    model.setSelectedCategoryIndex(0);
    ASSERT_EQ(model.accept(), 0);
    // Index 0 gives an empty category, not the text of its label.
    EXPECT_EQ(model.result()->category, QString());
    // A listed one in other case is the listed entry.
    FtpConnectionInfo work = saved(ConnectionProtocol::Ftp, true);
    // Matching ignores case and outer spaces, so nothing is appended: the two options are "(no
    // category)" and "Work", and the listed spelling is used.
    work.category = QStringLiteral(" work ");
    ConnectViewModel listed(work, {QStringLiteral("Work")});
    EXPECT_EQ(listed.categoryOptions().size(), 2);
    EXPECT_EQ(listed.category(), QStringLiteral("Work"));
    // A seed that carries only a category shows no placeholder.
    FtpConnectionInfo seed;
    seed.category = QStringLiteral("Work");
    ConnectViewModel seeded(seed, {QStringLiteral("Work")});
    EXPECT_EQ(seeded.category(), QStringLiteral("Work"));
    EXPECT_EQ(seeded.passwordPlaceholder(), QString());
}

} // namespace
} // namespace qb
