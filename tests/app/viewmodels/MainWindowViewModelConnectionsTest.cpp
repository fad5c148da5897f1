/*
 * Checks how the main window view model deals with saved connections, their keychain passwords,
 * delete sessions and remote panels whose server has gone. The fixture builds a view model with
 * its panels restored on two temporary folders, and attach() then adds the dialog doubles and an
 * in-memory keychain. Asynchronous calls are run to their end through runTask, so results can be
 * read on the next line. A change to the connections takes two steps: replaceConnections alters
 * the list in memory and saveConnectionsAsync writes it out.
 */
#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ConnectionController.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/IConnectionDialogs.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemoteOperationSessionViewModel.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "app/viewmodels/StartupRestore.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "network/credentials/ConnectionPasswords.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/ftp/FtpFileSystem.h"
#include "network/sftp/SftpTestServer.h"
#include "support/FtpTestServer.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::SshdServer;

// A dialog double that shows nothing, answers each question with no and keeps the sessions it is
// given, so that a test can look at them afterwards.
class NoConnectionDialogs final : public IConnectionDialogs {
public:
    // Shared ownership keeps a session alive for the checks after the call that started it has
    // returned.
    QList<std::shared_ptr<RemoteOperationSessionViewModel>> sessions;
    void showConnecting(const std::shared_ptr<ConnectingViewModel>&) override {}
    qb::Task<bool> askOverConnectingAsync(ConnectingViewModel*, QString, QString, MessageIcon) override {
        co_return false;
    }
    void showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>& session) override {
        sessions.append(session);
    }
};

// Leaves the password fields alone, so a test about passwords sets both password and
// passwordLoaded itself. The address is the local machine.
FtpConnectionInfo connection(const char* name, ConnectionProtocol protocol, int port, bool tls = false) {
    FtpConnectionInfo info;
    info.name = QString::fromUtf8(name);
    info.host = QStringLiteral("127.0.0.1");
    info.port = port;
    info.protocol = protocol;
    // For the FTP protocol this flag alone turns the label from [FTP] into [FTPS].
    info.useTls = tls;
    info.username = QStringLiteral("u");
    return info;
}

// Nothing is attached until a test calls attach(), which lets some tests look at the view model
// without a connection controller. The doubles are members, so they outlive the view model that
// each test holds as a local.
class MainWindowViewModelConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        // The folders have to exist before create(), which puts them into the settings as the
        // panel paths and restores the panels from there.
        QDir().mkpath(left());
        QDir().mkpath(right());
        // A new keychain for each test, so a password stored by one cannot be found by the next.
        keyring_ = std::make_shared<MemoryCredentialStore>();
    }

    QString left() const { return root_.filePath(QStringLiteral("left")); }
    QString right() const { return root_.filePath(QStringLiteral("right")); }

    std::unique_ptr<MainWindowViewModel> create(QList<FtpConnectionInfo> connections = {},
                                                SettingsStore* store = nullptr) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.panels.leftPath = left();
        settings.panels.rightPath = right();
        settings.connections = std::move(connections);
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), store, scheduler_,
                                                        std::make_shared<LocalFileSystem>(), root_.path());
        // Runs the restore to its end, so the tests start with settled panels instead of racing
        // the first listing.
        test::runTask(vm->parts().startup->restoreAsync());
        return vm;
    }

    // The order matters: attaching the remotes before the transfers throws
    // InvalidOperationException, as one of the tests below shows.
    void attach(MainWindowViewModel& vm) {
        vm.parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        vm.parts().remotes->attach(&connectionDialogs_, keyring_);
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    std::shared_ptr<MemoryCredentialStore> keyring_;
    test::ScriptedDialogs dialogs_;
    NoConnectionDialogs connectionDialogs_;
};

// No controller is attached in this test: the labels are made from the settings alone, in the
// order of the list, as name [protocol] (host:port).
TEST_F(MainWindowViewModelConnectionsTest, LabelsNameProtocolHostAndPortInListOrder) {
    auto vm = create({connection("lab", ConnectionProtocol::Sftp, 2222),
                      connection("files", ConnectionProtocol::Ftp, 2121),
                      connection("safe", ConnectionProtocol::Ftp, 990, true)});
    EXPECT_EQ(vm->parts().remotes->savedConnectionLabels(),
              (QStringList{QStringLiteral("lab [SFTP] (127.0.0.1:2222)"),
                           QStringLiteral("files [FTP] (127.0.0.1:2121)"),
                           QStringLiteral("safe [FTPS] (127.0.0.1:990)")}));
    QSignalSpy changed(vm.get()->parts().remotes, &RemotePanels::savedConnectionLabelsChanged);
    vm->replaceConnections({connection("only", ConnectionProtocol::Sftp, 22)},
                           QStringList{QStringLiteral("Work")});
    // Connections and categories were replaced in one call, and the menu hears of it once.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(vm->parts().remotes->savedConnectionLabels(),
              QStringList{QStringLiteral("only [SFTP] (127.0.0.1:22)")});
    EXPECT_EQ(vm->settings().connectionCategories, QStringList{QStringLiteral("Work")});
    // An index outside the list does nothing, also without a controller.
    test::runTask(vm->parts().remotes->connectToSavedAsync(5));
    // One connection is left, so 5 lies past the end and -1 before the start. The test passes if
    // both calls simply return.
    test::runTask(vm->parts().remotes->connectToSavedAsync(-1));
}

TEST_F(MainWindowViewModelConnectionsTest, ConnectionsAttachOnlyAfterTheTransferSeam) {
    auto vm = create();
    try {
        vm->parts().remotes->attach(&connectionDialogs_, keyring_);
        ADD_FAILURE() << "attached before the transfer seam";
    } catch (const InvalidOperationException& error) {
        // The text is compared word for word. It is Polish although the fixture sets English, so a
        // change of the interface language is not expected to alter it.
        EXPECT_EQ(error.message(),
                  QStringLiteral("Najpierw AttachTransfers — okna komunikatów i fokus idą tym samym szwem."));
    }
    // The refused call must leave nothing half attached, so that the same view model can be
    // attached in the right order on the next line.
    EXPECT_EQ(vm->parts().remotes->controller(), nullptr);
    attach(*vm);
    EXPECT_NE(vm->parts().remotes->controller(), nullptr);
    ASSERT_TRUE(vm->connectionPasswords());
    // The keychain service name is part of the key under which passwords are looked up. The rename
    // test uses the same one, and changing it would hide passwords stored earlier.
    EXPECT_EQ(vm->connectionPasswords()->service(), QStringLiteral("QuillBarrow FTP"));
}

// Covers the cases in which disconnecting has nothing to do: a local panel keeps its path and
// leaves the status line empty.
TEST_F(MainWindowViewModelConnectionsTest, LocalPanelsHaveNothingToDisconnect) {
    auto vm = create();
    attach(*vm);
    EXPECT_FALSE(vm->canDisconnect());
    EXPECT_FALSE(vm->parts().remotes->hasRemotePanels());
    const QString before = vm->leftPanel()->path();
    test::runTask(vm->parts().remotes->disconnectPanelAsync(vm->leftPanel()));
    EXPECT_EQ(vm->leftPanel()->path(), before);
    EXPECT_TRUE(vm->statusText().isEmpty());
    // A null panel counts as a caller's mistake and throws, while a local panel is quietly left
    // alone.
    EXPECT_THROW(test::runTask(vm->parts().remotes->disconnectPanelAsync(nullptr)), ArgumentNullException);
    // With no remote panel open this only has to finish without throwing.
    test::runTask(vm->parts().remotes->disconnectRemotePanelsAsync());
}

TEST_F(MainWindowViewModelConnectionsTest, RenameMovesThePasswordAndTheFileHoldsNone) {
    QTemporaryDir config;
    SettingsStore store(config.path());
    FtpConnectionInfo lab = connection("lab", ConnectionProtocol::Sftp, 2222);
    lab.password = QStringLiteral("s3cret-pass");
    lab.passwordLoaded = true;
    auto vm = create({lab}, &store);
    attach(*vm);
    // Puts the old entry into the keychain directly, as if an earlier run had saved it; otherwise
    // its disappearance under the old name would prove nothing.
    keyring_->setPassword(QStringLiteral("QuillBarrow FTP"), QStringLiteral("lab"),
                          QStringLiteral("s3cret-pass"), {});

    // Has to be copied before replaceConnections overwrites the list. The save gets it as the
    // record of the old names, here that "lab" was there before "lab2".
    const QList<FtpConnectionInfo> previous = vm->settings().connections;
    FtpConnectionInfo renamed = lab;
    renamed.name = QStringLiteral("lab2");
    vm->replaceConnections({renamed});
    test::runTask(vm->saveConnectionsAsync(previous));

    // Both halves of the move are checked: the entry under "lab" is gone, and the same password is
    // found under "lab2".
    EXPECT_FALSE(
        keyring_->getPassword(QStringLiteral("QuillBarrow FTP"), QStringLiteral("lab"), {}).has_value());
    EXPECT_EQ(keyring_->getPassword(QStringLiteral("QuillBarrow FTP"), QStringLiteral("lab2"), {}),
              std::optional<QString>(QStringLiteral("s3cret-pass")));
    QFile file(store.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searches the raw bytes instead of the loaded settings, so a password would be found under
    // whatever key it was written. The check for "lab2" shows that the file really comes from this
    // save.
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("lab2"));
    EXPECT_FALSE(text.contains("s3cret-pass"));
    EXPECT_EQ(vm->parts().remotes->savedConnectionLabels(),
              QStringList{QStringLiteral("lab2 [SFTP] (127.0.0.1:2222)")});
    EXPECT_TRUE(vm->statusText().isEmpty());
}

TEST_F(MainWindowViewModelConnectionsTest, ASectionSaveBringsConnectionsAnotherWindowSaved) {
    QTemporaryDir config;
    SettingsStore store(config.path());
    auto first = create({}, &store);
    // Two view models share one store and thus one settings file, like two open windows. Each
    // still holds its own connection list in memory.
    auto second = create({}, &store);
    QSignalSpy changed(first.get()->parts().remotes, &RemotePanels::savedConnectionLabelsChanged);
    second->replaceConnections({connection("lab", ConnectionProtocol::Sftp, 2222)});
    // Passes no previous list, unlike the rename test.
    test::runTask(second->saveConnectionsAsync(std::nullopt));

    // The first window's own runtime save re-reads the file and takes its connections.
    first->parts().runtimeSettings->saveRuntimeConfig();
    // The first window never had its connections replaced directly, so this label can only have
    // come from the file.
    EXPECT_EQ(first->parts().remotes->savedConnectionLabels(),
              QStringList{QStringLiteral("lab [SFTP] (127.0.0.1:2222)")});
    EXPECT_EQ(changed.count(), 1);
    // A save that changes no connection does not rebuild the menu again.
    first->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_EQ(changed.count(), 1);
}

// A keychain that refuses a password must not cost the user the connection: the entry is saved,
// and the status line names the connection whose password was not stored.
TEST_F(MainWindowViewModelConnectionsTest, PasswordsTheKeychainRefusedAreNamedOnTheStatusLine) {
    QTemporaryDir config;
    SettingsStore store(config.path());
    auto vm = create({}, &store);
    attach(*vm);
    FtpConnectionInfo lab = connection("lab", ConnectionProtocol::Sftp, 2222);
    lab.password = QStringLiteral("pw");
    lab.passwordLoaded = true;
    // Set after attaching and before the save, so that the refusal falls on storing the password.
    keyring_->setUnavailable(true);
    vm->replaceConnections({lab});
    // The previous list is empty, so "lab" counts as newly added.
    test::runTask(vm->saveConnectionsAsync(QList<FtpConnectionInfo>{}));
    EXPECT_EQ(
        vm->statusText(),
        QStringLiteral("The connections were saved, but the keychain did not store the password of: lab"));
    // The connection itself was saved.
    EXPECT_EQ(store.load().connections.size(), 1);
}

TEST_F(MainWindowViewModelConnectionsTest, SessionRefreshReachesOnlyThePanelThatShowsTheChangedDirectory) {
    auto vm = create();
    attach(*vm);
    // Both panels are listed before the files are created, so a new row can only come from the
    // refresh under test.
    test::runTask(vm->leftPanel()->refreshAsync());
    test::runTask(vm->rightPanel()->refreshAsync());
    // Opening for writing creates the empty file, and the temporary QFile closes it again at the
    // end of the statement.
    QFile(left() + QStringLiteral("/new-left.txt")).open(QIODevice::WriteOnly);
    QFile(right() + QStringLiteral("/new-right.txt")).open(QIODevice::WriteOnly);
    const FileSystemPtr local = vm->localFileSystem();
    test::runTask(vm->parts().remotes->refreshRemoteSessionPanelsAsync(
        {RemoteSessionChange{local, local, right()}}, {}));
    // rowOf gives the row of a path, or a negative number when the panel does not show it. The
    // left panel has a new file as well, and its absence proves that this panel was not listed
    // again.
    EXPECT_GE(vm->rightPanel()->rowOf(right() + QStringLiteral("/new-right.txt")), 0);
    EXPECT_LT(vm->leftPanel()->rowOf(left() + QStringLiteral("/new-left.txt")), 0);

    // After the window has gone, a late refresh does nothing: it ends as cancelled.
    vm->dispose();
    QFile(right() + QStringLiteral("/later.txt")).open(QIODevice::WriteOnly);
    EXPECT_THROW(test::runTask(vm->parts().remotes->refreshRemoteSessionPanelsAsync(
                     {RemoteSessionChange{local, local, right()}}, {})),
                 OperationCanceled);
    // The file is on disk, but the disposed panel must not have picked it up.
    EXPECT_LT(vm->rightPanel()->rowOf(right() + QStringLiteral("/later.txt")), 0);
}

// The file "x" is never created. The test looks only at the session handed to the dialogs, which
// the double stores without running it.
TEST_F(MainWindowViewModelConnectionsTest, DeleteSessionGoesToTheSessionWindow) {
    auto vm = create();
    attach(*vm);
    FileEntry entry;
    entry.name = QStringLiteral("x");
    entry.path = left() + QStringLiteral("/x");
    vm->startRemoteDeleteSession(vm->localFileSystem(), {entry});
    // Stops here if no session arrived, because first() may not be called on an empty list.
    ASSERT_EQ(connectionDialogs_.sessions.size(), 1);
    EXPECT_TRUE(connectionDialogs_.sessions.first()->hasRefreshDirectories());
    EXPECT_TRUE(connectionDialogs_.sessions.first()->isDelete());
}

// A remote panel whose server has gone away: Ctrl+R (and ".." alike, both list the
// panel's file system again) leaves the panel as it was and says why on the status
// line, as a local folder that cannot be read does. Against the test sshd and the
// plain FTP server, each stopped under the panel.
TEST_F(MainWindowViewModelConnectionsTest, ARemotePanelWhoseServerDiedSaysWhyOnTheStatusLine) {
    // Each pass starts its own server and view model. SFTP goes first, so it has already been
    // tested if the FTP pass has to be skipped.
    for (const bool sftp : {true, false}) {
        SCOPED_TRACE(sftp ? "SFTP" : "FTP");
        test::SftpTestServer sshd;
        std::unique_ptr<test::FtpTestServer> ftp;
        FileSystemPtr remote;
        QString home;
        if (sftp) {
            QB_START_SFTP_SERVER(sshd);
            remote = sshd.fileSystem();
            home = sshd.sshd.home();
        } else {
            using Kind = test::FtpTestServer::Kind;
            // GTEST_SKIP leaves the whole test function, not just this pass, and the reason is
            // printed with the result.
            if (const auto missing = test::FtpTestServer::missingReason(Kind::Pyftpdlib))
                GTEST_SKIP() << missing->toStdString();
            ftp = std::make_unique<test::FtpTestServer>(Kind::Pyftpdlib);
            QString error;
            ASSERT_TRUE(ftp->start(&error)) << error.toStdString();
            const FtpConnectionSettings settings{QStringLiteral("127.0.0.1"),
                                                 ftp->port(),
                                                 ftp->loginName(),
                                                 ftp->loginPassword(),
                                                 false,
                                                 true,
                                                 10.0};
            remote = std::make_shared<FtpFileSystem>(settings, std::nullopt, nullptr,
                                                     FtpFileSystem::ConnectionFactory(), nullptr);
            home = ftp->remoteRoot();
        }
        auto vm = create();
        FilePanelViewModel* panel = vm->leftPanel();
        // The panel must really show the remote directory first; otherwise the unchanged path and
        // rows below would say nothing.
        ASSERT_TRUE(test::runTask(panel->setFileSystemAsync(remote, home)));
        const QString shown = panel->path();
        const int rows = panel->rows().size();
        // Remembered so that a text already on the status line cannot pass for the error message.
        const QString before = vm->statusText();

        if (sftp) {
            sshd.sshd.stop();
        } else {
            ftp->stop();
        }
        // The failed listing is reported as false, not as an exception, so the caller needs no
        // handler of its own.
        EXPECT_FALSE(test::runTask(panel->refreshAsync(std::nullopt, std::nullopt)));
        EXPECT_NE(vm->statusText(), before) << "the failure reached only the log";
        EXPECT_FALSE(vm->statusText().isEmpty());
        EXPECT_EQ(panel->path(), shown);
        // The old rows stay visible. An emptied list would look like an empty directory on the
        // server.
        EXPECT_EQ(panel->rows().size(), rows);
        vm->dispose();
    }
}

} // namespace
} // namespace qb
