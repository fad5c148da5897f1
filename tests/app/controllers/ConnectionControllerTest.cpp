/*
 * Tests connecting a file panel to SFTP and FTP servers through a real main window model, with the
 * dialogs replaced by a scripted recorder. The peers are servers started for the test, or a socket
 * that accepts a connection and stays silent for the timeout and cancel cases. A test stores the
 * password and calls makeWindow before it starts a connect, then reads the outcome from the panel,
 * the status text, the recorded windows and the server's log. Where a connection has to be
 * dropped, the process's open sockets are counted as well.
 */
#include "app/controllers/ConnectionController.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/StartupRestore.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/IConnectionDialogs.h"
#include "app/viewmodels/ConnectingViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelItemRowViewModel.h"
#include "app/viewmodels/PanelItemsViewModel.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "network/credentials/ConnectionPasswords.h"
#include "network/credentials/MemoryCredentialStore.h"
#include "network/credentials/SecretServiceCredentialStore.h"
#include "network/credentials/SecretServiceSession.h"
#include "network/sftp/SftpFileSystem.h"
#include "support/FtpTestServer.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"
#include "support/ScopedEnvironment.h"
#include "support/SshdServer.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb {
namespace {

// The connection seam as a script: records every connecting window and question and
// answers the questions as told.
class ScriptedConnectionDialogs final : public IConnectionDialogs {
public:
    // The reply to every question. The default accepts the host key; a test that refuses sets it
    // to false before connecting.
    bool answer = true;
    // Runs once a question has been answered, before the worker that asked goes on.
    std::function<void()> afterAnswer;
    // Shared ownership keeps each window's model readable after the flow has closed it, which the
    // checks on conversation and details rely on.
    QList<std::shared_ptr<ConnectingViewModel>> shown;
    QStringList questions;
    QList<MessageIcon> icons;
    void showConnecting(const std::shared_ptr<ConnectingViewModel>& model) override { shown.append(model); }
    // Records the question, runs the hook and replies without ever suspending. The answer is read
    // after the hook.
    qb::Task<bool> askOverConnectingAsync(ConnectingViewModel*, QString, QString message,
                                             MessageIcon icon) override {
        questions.append(message);
        icons.append(icon);
        if (afterAnswer)
            afterAnswer();
        co_return answer;
    }
    void showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>&) override {}
};

// A listener that takes connections into its backlog and never says a word.
// Sockets this process holds open (by /proc/self/fd) whose peer is 127.0.0.1:port.
int openSocketsTo(int port) {
    // Works in two steps: the TCP tables give the inodes of sockets whose peer has this port, then
    // the process's own descriptors are matched against them. The second step is needed because
    // the tables also list sockets of other processes. The peer is matched by its port, not by its
    // address.
    QSet<QString> inodes;
    // An IPv6 socket can also carry an IPv4 connection and is then listed in the second table, so
    // both are read.
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the column titles
        while (!file.atEnd()) {
            // The columns are padded with blanks; simplified() reduces these to one, so that the
            // split gives fixed positions: 2 is the peer as address:port, 9 is the inode.
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10)
                continue;
            const QList<QByteArray> remote = fields.at(2).split(':');
            bool ok = false;
            // The port is in hexadecimal: 1F90 stands for 8080. Inode 0 marks a connection that no
            // descriptor holds any more, such as one in TIME_WAIT, and must not count as open.
            if (remote.size() == 2 && remote.at(1).toInt(&ok, 16) == port && ok && fields.at(9) != "0")
                inodes.insert(QString::fromLatin1(fields.at(9)));
        }
    }
    int open = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The System filter is needed because the descriptors of interest lead to sockets, which are
    // neither plain files nor directories.
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        // readlink does not end the text with a zero, so the returned length is used to build the
        // string.
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer - 1);
        if (length <= 0)
            continue;
        const QString text = QString::fromLatin1(buffer, int(length));
        // For "socket:[12345]" mid(8) leaves "12345]" and chopped(1) leaves "12345", the form in
        // which the inodes were collected.
        if (text.startsWith(QStringLiteral("socket:[")) && inodes.contains(text.mid(8).chopped(1)))
            ++open;
    }
    return open;
}

// Listens on a free loopback port without accepting. The kernel completes the handshake for
// connections in the backlog, so a client sees itself connected and then waits for a greeting. The
// server's end is accepted later, in clientClosed, to learn whether the client has gone.
class SilentListener {
public:
    SilentListener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and bind lets the kernel pick a free one. getsockname reads the
        // choice back afterwards.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 8);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        for (int client : accepted_)
            ::close(client);
        ::close(socket_);
    }
    int port() const { return port_; }
    // True when the client has closed its end of the first connection.
    bool clientClosed() {
        // The first call accepts and later calls look at the same connection. accept blocks while
        // no client is waiting, so a test calls this after a client has connected.
        if (accepted_.isEmpty()) {
            const int client = ::accept(socket_, nullptr, nullptr);
            if (client < 0)
                return false;
            accepted_.append(client);
        }
        // Limits each recv to 5 seconds, so a client that keeps its socket open gives false
        // instead of hanging the test.
        timeval limit{5, 0};
        ::setsockopt(accepted_.first(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The client's greeting may come first; then an orderly close or a reset. A
        // time-out means the client still holds the connection.
        char buffer[256];
        for (;;) {
            const ssize_t received = ::recv(accepted_.first(), buffer, sizeof buffer, 0);
            if (received > 0)
                continue;
            // 0 is an orderly close, and an error such as a reset also means that the client is
            // gone. EAGAIN or EWOULDBLOCK is the time-out set above.
            return received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

private:
    int socket_ = -1;
    int port_ = 0;
    QList<int> accepted_;
};

class ConnectionControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(home_.isValid());
        // HOME points into the temporary directory, so the known_hosts file written on accepting a
        // key lands there and not with the user running the tests. A new directory for each test
        // also means that the host key is unknown again.
        environment_.set("HOME", home_.path().toUtf8());
        store_ = std::make_shared<MemoryCredentialStore>();
    }

    // Gives false with the reason in skipReason_ instead of skipping by itself: GTEST_SKIP returns
    // from the function it stands in, so it has to be in the test body to end the test.
    bool startServer() {
        if (const auto missing = test::SshdServer::missingReason()) {
            skipReason_ = missing->toStdString();
            return false;
        }
        QString error;
        if (!sshd_.start(&error)) {
            skipReason_ = error.toStdString();
            return false;
        }
        return true;
    }

    FtpConnectionInfo lab(int port, const QString& initialPath = {}) const {
        FtpConnectionInfo info;
        info.name = QStringLiteral("lab");
        info.host = QStringLiteral("127.0.0.1");
        info.port = port;
        info.username = QString::fromLatin1(test::SshdServer::userName);
        info.protocol = ConnectionProtocol::Sftp;
        // The password is marked as not loaded, so the controller has to fetch it from the
        // credential store. The entry is found by the connection's name, "lab", which
        // storePassword uses too.
        info.passwordLoaded = false;
        info.initialPath = initialPath;
        return info;
    }

    // Builds the window and attaches the controller to it. controller_ is null until this has run,
    // so it has to come before any connect. A store passed in replaces the one in memory.
    void makeWindow(double connectTimeout = 10.0, std::shared_ptr<ICredentialStore> store = {}) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.general.ftpConnectTimeoutSeconds = connectTimeout;
        // Both panels start in the temporary home, which is also where a panel is expected to be
        // after a disconnect.
        settings.panels.leftPath = home_.path();
        settings.panels.rightPath = home_.path();
        window_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                        std::make_shared<LocalFileSystem>(), home_.path());
        test::runTask(window_->parts().startup->restoreAsync());
        window_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        controller_ = window_->parts().remotes->attach(&connectionDialogs_, store ? store : store_);
    }

    void storePassword(const QString& password) {
        // The service and account names have to match what the controller looks up, or the connect
        // finds no password.
        store_->setPassword(QStringLiteral("QuillBarrow FTP"), QStringLiteral("lab"), password, {});
    }

    // Runs a connect to its end; a window left in its error state is closed with OK.
    void connect(FtpConnectionInfo info, const QString& target = QStringLiteral("/")) {
        bool done = false;
        // Named, so that its captures outlive the suspended coroutine.
        auto runningBody = [&]() -> qb::Task<void> {
            auto connecting = controller_->connectAsync(info, target, window_->leftPanel());
            co_await std::move(connecting);
            done = true;
        };
        auto running = runningBody();
        // Runs the event loop until the coroutine has finished; there is no time limit here. After
        // a failure the flow waits for the window to be closed, so without the OK press below the
        // loop would not end. The isClosed check keeps it from being pressed twice.
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!connectionDialogs_.shown.isEmpty() && connectionDialogs_.shown.last()->isCloseMode() &&
                !connectionDialogs_.shown.last()->isClosed())
                connectionDialogs_.shown.last()->requestCancel(); // the OK button
        }
    }

    // Needs at least one window to have been shown, since the list is not checked for being empty.
    ConnectingViewModel& lastWindow() { return *connectionDialogs_.shown.last(); }
    // Symbolic links are resolved, because the result is compared with paths that come from the
    // server.
    QString home() const { return QDir(sshd_.home()).canonicalPath(); }

    test::LanguageScope english_{"en"};
    QTemporaryDir home_;
    test::ScopedEnvironment environment_;
    test::SshdServer sshd_;
    std::string skipReason_;
    std::shared_ptr<MemoryCredentialStore> store_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    ScriptedConnectionDialogs connectionDialogs_;
    // Declared after the dialogs, the scheduler and the store. Members are destroyed in reverse
    // order, so the window goes first, while the dialogs it was given by raw pointer still exist.
    std::unique_ptr<MainWindowViewModel> window_;
    // Not owned: it comes from the window's parts and must not be used once window_ is gone.
    ConnectionController* controller_ = nullptr;
};

TEST_F(ConnectionControllerTest, ConfiguredDirectoryOpensAfterTheHostKeyQuestion) {
    if (!startServer())
        GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(QDir(sshd_.home()).mkpath(QStringLiteral("projects")));
    storePassword(QString::fromLatin1(test::SshdServer::password));
    makeWindow();
    // The target is left at "/", which makes the controller look at the configured initial
    // directory. The relative "projects" is resolved against the login directory.
    connect(lab(sshd_.port(), QStringLiteral("projects")));

    ASSERT_EQ(connectionDialogs_.questions.size(), 1);
    // The fingerprint in the question is compared with that of the server's own key, so the user
    // is really shown the key in use.
    EXPECT_TRUE(
        connectionDialogs_.questions.first().contains(QStringLiteral("SHA256:") + sshd_.hostKeyFingerprint()))
        << connectionDialogs_.questions.first().toStdString();
    EXPECT_EQ(connectionDialogs_.icons.first(), MessageIcon::Question);
    FilePanelViewModel* panel = window_->leftPanel();
    ASSERT_TRUE(RemoteFileSystems::isRemote(panel->fileSystem()));
    EXPECT_EQ(panel->path(), home() + QStringLiteral("/projects"));
    EXPECT_EQ(RemoteFileSystems::connectionNameOf(panel->fileSystem()), QStringLiteral("lab"));
    EXPECT_EQ(window_->statusText(), QStringLiteral("Connected to SFTP: lab (127.0.0.1)"));
    EXPECT_TRUE(window_->canDisconnect());
    EXPECT_TRUE(lastWindow().isClosed());
    // The key went to the user's known_hosts: the next connect asks nothing.
    EXPECT_TRUE(QFile::exists(home_.filePath(QStringLiteral(".ssh/known_hosts"))));

    // The conversation stops at the panel switch, and never shows the password.
    const QString conversation = lastWindow().conversationText();
    EXPECT_TRUE(conversation.endsWith(QStringLiteral("[local] panel switched successfully")))
        << conversation.toStdString();
    EXPECT_FALSE(conversation.contains(QString::fromLatin1(test::SshdServer::password)));
    // A refresh uses the connection again. The unchanged text below shows that the window's log no
    // longer records by then.
    test::runTask(panel->refreshAsync());
    QCoreApplication::processEvents();
    EXPECT_EQ(lastWindow().conversationText(), conversation);
    test::runTask(window_->parts().remotes->disconnectPanelAsync(panel));
    EXPECT_EQ(window_->statusText(), QStringLiteral("Disconnected from the SFTP server"));
    EXPECT_EQ(panel->path(), home_.path());
    EXPECT_FALSE(window_->canDisconnect());
}

TEST_F(ConnectionControllerTest, MissingConfiguredDirectoryFallsBackToTheLoginDirectory) {
    if (!startServer())
        GTEST_SKIP() << skipReason_;
    storePassword(QString::fromLatin1(test::SshdServer::password));
    makeWindow();
    // The directory is never created, so opening it fails. The connect still succeeds in the login
    // directory, and the status text tells of the fallback in place of the usual "Connected to"
    // message.
    connect(lab(sshd_.port(), QStringLiteral("nothere")));
    EXPECT_EQ(window_->leftPanel()->path(), home());
    EXPECT_EQ(window_->statusText(),
              QStringLiteral(
                  "The initial directory '%1/nothere' could not be opened - the server default directory "
                  "was opened instead.")
                  .arg(home()));
    EXPECT_TRUE(lastWindow().conversationText().contains(QStringLiteral("is unavailable, falling back to ") +
                                                         home()));
    test::runTask(window_->parts().remotes->disconnectPanelAsync(window_->leftPanel()));
}

TEST_F(ConnectionControllerTest, TargetPathOtherThanRootIsOpenedUnchanged) {
    if (!startServer())
        GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(QDir(sshd_.home()).mkpath(QStringLiteral("deep/er")));
    storePassword(QString::fromLatin1(test::SshdServer::password));
    makeWindow();
    // An explicit target takes precedence over the configured directory. That one is set to a
    // missing name, so any attempt to use it would show up as a fallback in the status text and in
    // the conversation.
    connect(lab(sshd_.port(), QStringLiteral("nothere")), home() + QStringLiteral("/deep/er"));
    EXPECT_EQ(window_->leftPanel()->path(), home() + QStringLiteral("/deep/er"));
    EXPECT_EQ(window_->statusText(), QStringLiteral("Connected to SFTP: lab (127.0.0.1)"));
    EXPECT_FALSE(
        lastWindow().conversationText().contains(QStringLiteral("checking configured initial directory")));
    test::runTask(window_->parts().remotes->disconnectPanelAsync(window_->leftPanel()));
}

TEST_F(ConnectionControllerTest, WrongPasswordEndsInTheErrorState) {
    if (!startServer())
        GTEST_SKIP() << skipReason_;
    storePassword(QStringLiteral("not-the-password"));
    makeWindow();
    connect(lab(sshd_.port()));
    ConnectingViewModel& shown = lastWindow();
    EXPECT_TRUE(shown.isCloseMode());
    // The details begin with the address and a blank line; the reason follows. The password that
    // was tried must appear neither there nor in the conversation.
    EXPECT_TRUE(shown.details().startsWith(
        QStringLiteral("Could not connect to SFTP 127.0.0.1:%1\n\n").arg(sshd_.port())))
        << shown.details().toStdString();
    EXPECT_FALSE(shown.details().contains(QStringLiteral("not-the-password")));
    EXPECT_FALSE(shown.conversationText().contains(QStringLiteral("not-the-password")));
    EXPECT_FALSE(RemoteFileSystems::isRemote(window_->leftPanel()->fileSystem()));
    // The failure is shown in the connecting window alone; the panel stays local and the status
    // line is left empty.
    EXPECT_TRUE(window_->statusText().isEmpty());
}

TEST_F(ConnectionControllerTest, HostKeyRefusedLogsNothingIn) {
    if (!startServer())
        GTEST_SKIP() << skipReason_;
    storePassword(QString::fromLatin1(test::SshdServer::password));
    makeWindow();
    connectionDialogs_.answer = false;
    connect(lab(sshd_.port()));
    EXPECT_TRUE(lastWindow().isCloseMode());
    // sshd logs "Accepted" when an authentication succeeds. Its absence shows that refusing the
    // key stopped the connect before a login, although the right password was stored.
    EXPECT_FALSE(sshd_.logText().contains(QStringLiteral("Accepted")));
    EXPECT_FALSE(RemoteFileSystems::isRemote(window_->leftPanel()->fileSystem()));
}

TEST_F(ConnectionControllerTest, SilentServerTimesOutAfterTheConfiguredSeconds) {
    SilentListener listener;
    // A fraction is used so that the text also shows that the setting is not rounded to whole
    // seconds.
    makeWindow(1.5);
    connect(lab(listener.port()));
    EXPECT_TRUE(lastWindow().details().endsWith(QStringLiteral("SFTP connection timed out after 1.5 s.")))
        << lastWindow().details().toStdString();
}

TEST_F(ConnectionControllerTest, CancelWhileConnectingClosesTheSocket) {
    SilentListener listener;
    // The timeout is far longer than the 10 seconds allowed after the cancel, and the status text
    // tells a cancel from a timeout.
    makeWindow(30.0);
    bool done = false;
    // Named, so that its captures outlive the suspended coroutine.
    auto runningBody = [&]() -> qb::Task<void> {
        auto connecting =
            controller_->connectAsync(lab(listener.port()), QStringLiteral("/"), window_->leftPanel());
        co_await std::move(connecting);
        done = true;
    };
    auto running = runningBody();
    QB_WAIT_TRUE(!connectionDialogs_.shown.isEmpty(), 30000);
    // Once connected the client waits for the server's greeting, which never comes.
    QB_WAIT_EQ(openSocketsTo(listener.port()), 1, 30000);
    // The window is still connecting, so this is a real cancel. In the error state the same call
    // is the OK button.
    lastWindow().requestCancel();
    QB_WAIT_TRUE(done, 10000);
    EXPECT_EQ(window_->statusText(), QStringLiteral("SFTP connection cancelled"));
    // A cancel closes the flow directly, without an error state to confirm. Otherwise done would
    // not have been reached, as nothing here presses OK.
    EXPECT_FALSE(lastWindow().isCloseMode());
    EXPECT_TRUE(listener.clientClosed());
    // Both ends of the connection belong to this process. The end accepted by the listener is not
    // counted, because its peer is the client's port and not the listener's.
    EXPECT_EQ(openSocketsTo(listener.port()), 0);
}

TEST_F(ConnectionControllerTest, UnreachableKeyringIsReportedAndNoLoginIsTried) {
    if (!startServer())
        GTEST_SKIP() << skipReason_;
    test::SecretServiceSession bus(false); // a bus with no secret service on it
    if (!bus.missing().isEmpty())
        GTEST_SKIP() << bus.missing().toStdString();
    auto keyring = std::make_shared<SecretServiceCredentialStore>();
    // Passes the keyring in place of store_, so the password lookup has to go to the bus that has
    // no service on it.
    makeWindow(10.0, keyring);
    connect(lab(sshd_.port()));
    ASSERT_TRUE(lastWindow().isCloseMode());
    EXPECT_TRUE(lastWindow().details().startsWith(QStringLiteral("Could not connect to SFTP")));
    // The text has to be longer than its heading, so some reason follows. Its wording is left
    // open.
    EXPECT_GT(lastWindow().details().size(),
              QStringLiteral("Could not connect to SFTP 127.0.0.1:%1\n\n").arg(sshd_.port()).size());
    // There was not even a host key question, so the failed lookup ends the connect before the
    // user is asked anything.
    EXPECT_TRUE(connectionDialogs_.questions.isEmpty());
    // The server saw no login attempt of the user at all.
    EXPECT_FALSE(sshd_.logText().contains(QString::fromLatin1(test::SshdServer::userName)))
        << sshd_.logText().toStdString();
}

TEST_F(ConnectionControllerTest, FtpConnectsWithTheStoredPasswordAndNeverShowsIt) {
    using Kind = test::FtpTestServer::Kind;
    if (const auto missing = test::FtpTestServer::missingReason(Kind::Pyftpdlib))
        GTEST_SKIP() << missing->toStdString();
    test::FtpTestServer server(Kind::Pyftpdlib);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    store_->setPassword(QStringLiteral("QuillBarrow FTP"), QStringLiteral("files"), server.loginPassword(),
                        {});
    makeWindow();
    // The protocol is left at its default, and the status text expected below shows that this is
    // FTP. The name "files" has to match the account stored above.
    FtpConnectionInfo files;
    files.name = QStringLiteral("files");
    files.host = QStringLiteral("127.0.0.1");
    files.port = server.port();
    files.username = server.loginName();
    files.passwordLoaded = false;
    connect(files);
    FilePanelViewModel* panel = window_->leftPanel();
    ASSERT_TRUE(RemoteFileSystems::isRemote(panel->fileSystem())) << lastWindow().details().toStdString();
    EXPECT_EQ(panel->path(), server.remoteRoot());
    EXPECT_EQ(window_->statusText(), QStringLiteral("Connected to FTP: files (127.0.0.1)"));
    const QString conversation = lastWindow().conversationText();
    // The log keeps the PASS command, so the login step can be followed, but not its argument.
    EXPECT_TRUE(conversation.contains(QStringLiteral("PASS"))) << conversation.toStdString();
    EXPECT_FALSE(conversation.contains(server.loginPassword()));
    test::runTask(window_->parts().remotes->disconnectPanelAsync(panel));
    EXPECT_EQ(window_->statusText(), QStringLiteral("Disconnected from the FTP server"));
}

TEST_F(ConnectionControllerTest, UntrustedCertificateIsAskedAndNoRefusesTheLogin) {
    using Kind = test::FtpTestServer::Kind;
    if (const auto missing = test::FtpTestServer::missingReason(Kind::Vsftpd))
        GTEST_SKIP() << missing->toStdString();
    test::FtpTestServer server(Kind::Vsftpd);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    // The server's CA is not among the trusted ones.
    environment_.set("SSL_CERT_FILE", QFile::encodeName(server.otherCaFile()));
    // Both variables are needed: OpenSSL takes trusted certificates from the file and from the
    // directory, and the system's own directory could otherwise still play a part. They are set
    // before the connect, so that they are in force when the certificate is checked.
    environment_.set("SSL_CERT_DIR", QByteArray("/nonexistent"));
    makeWindow();
    connectionDialogs_.answer = false;
    FtpConnectionInfo safe;
    safe.name = QStringLiteral("safe");
    safe.host = QStringLiteral("127.0.0.1");
    safe.port = server.port();
    safe.username = server.loginName();
    safe.useTls = true;
    connect(safe);
    ASSERT_EQ(connectionDialogs_.questions.size(), 1);
    EXPECT_EQ(connectionDialogs_.icons.first(), MessageIcon::Warning);
    EXPECT_TRUE(connectionDialogs_.questions.first().contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(connectionDialogs_.questions.first().contains(QStringLiteral("SHA-256")));
    EXPECT_TRUE(lastWindow().isCloseMode());
    // No USER in the server's log means that the refusal came before even the login name was sent.
    EXPECT_FALSE(server.logText().contains(QStringLiteral("USER"))) << server.logText().toStdString();
    EXPECT_FALSE(RemoteFileSystems::isRemote(window_->leftPanel()->fileSystem()));
}

TEST_F(ConnectionControllerTest, RefusesMissingPartsAndJudgesTimeouts) {
    makeWindow();
    // Valid on its own, so that each constructor call below lacks exactly one part and the
    // exception can be put down to that part.
    auto passwords = std::make_shared<ConnectionPasswords>(store_, QStringLiteral("QuillBarrow FTP"));
    EXPECT_THROW(ConnectionController(nullptr, &dialogs_, &connectionDialogs_, passwords),
                 ArgumentNullException);
    EXPECT_THROW(ConnectionController(window_.get(), nullptr, &connectionDialogs_, passwords),
                 ArgumentNullException);
    EXPECT_THROW(ConnectionController(window_.get(), &dialogs_, nullptr, passwords), ArgumentNullException);
    EXPECT_THROW(ConnectionController(window_.get(), &dialogs_, &connectionDialogs_, nullptr),
                 ArgumentNullException);
    // The outer exception carries the message "x" and says nothing of time. isTimeout has to
    // follow the wrapped cause to find "Connection timed out".
    const auto wrapped = std::make_exception_ptr(
        FileSystemException(FileSystemExceptionKind::IoError, QStringLiteral("/"), QStringLiteral("x"),
                            std::make_exception_ptr(std::runtime_error("Connection timed out"))));
    EXPECT_TRUE(ConnectionController::isTimeout(wrapped));
    EXPECT_FALSE(ConnectionController::isTimeout(std::make_exception_ptr(std::runtime_error("refused"))));
}

} // namespace
} // namespace qb

namespace qb {
namespace {

TEST_F(ConnectionControllerTest, EnterOnASavedConnectionInAListConnectsThatSamePanel) {
    if (!startServer())
        GTEST_SKIP() << skipReason_;
    storePassword(QString::fromLatin1(test::SshdServer::password));
    makeWindow();
    FtpConnectionInfo other = lab(sshd_.port());
    other.name = QStringLiteral("other");
    // Both connections lead to the same server and differ in name. "lab" is put second, so that
    // connecting the first row by mistake would show in the connection's name.
    window_->replaceConnections({other, lab(sshd_.port())});
    FilePanelViewModel* right = window_->rightPanel();
    window_->parts().savedItems->setPanelContent(right, PanelContent::Connections);
    // The left panel is made active while the list is in the right one. A connect that went to the
    // active panel instead of the list's own would be noticed.
    window_->setActive(window_->leftPanel());
    PanelItemsViewModel* list = right->items();
    ASSERT_EQ(list->rows().size(), 2);
    ASSERT_EQ(list->rows()[1]->item().name, QStringLiteral("lab"));

    ASSERT_TRUE(list->setCursor(1));
    ASSERT_TRUE(list->activateCursor());
    // Waits for both changes, the remote file system and the switch from the list back to files. A
    // window in its error state ends the test with its conversation as the message, since nobody
    // would press OK and the loop has no time limit.
    while (!RemoteFileSystems::isRemote(right->fileSystem()) || right->content() != PanelContent::Files) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!connectionDialogs_.shown.isEmpty() && connectionDialogs_.shown.last()->isCloseMode()) {
            ADD_FAILURE() << connectionDialogs_.shown.last()->conversationText().toStdString();
            return;
        }
    }
    // activateCursor returns no task to wait for. The connect belongs to the window's operations,
    // so these are run to their end before the panels are checked.
    test::waitForKeptTasks(*window_->operations(), window_.get());
    EXPECT_EQ(window_->activePanel(), right);
    EXPECT_EQ(RemoteFileSystems::connectionNameOf(right->fileSystem()), QStringLiteral("lab"));
    EXPECT_EQ(right->path(), home());
    // The panel that was active at the start has not been touched.
    EXPECT_FALSE(RemoteFileSystems::isRemote(window_->leftPanel()->fileSystem()));
    test::runTask(window_->parts().remotes->disconnectPanelAsync(right));
}

// The window closes while a connect is under way (the host key has just been accepted
// and the worker logs in): whether the login ends before the flow hears of the close or
// after, the connection it made is dropped, although no await of the flow outlived the
// window.
TEST_F(ConnectionControllerTest, ClosingTheWindowWhileConnectingDropsTheConnection) {
    if (!startServer())
        GTEST_SKIP() << skipReason_;
    storePassword(QString::fromLatin1(test::SshdServer::password));
    makeWindow();
    // The hook runs inside the flow that asked the question. The zero timer puts the close off
    // until the event loop runs again, so the answer is returned first and the window goes while
    // the login is under way.
    connectionDialogs_.afterAnswer = [this] {
        QTimer::singleShot(0, window_.get(), [this] { window_->dispose(); });
    };
    bool done = false;
    // Named, so that its captures outlive the suspended coroutine.
    auto runningBody = [&]() -> qb::Task<void> {
        // The connect may end normally or with a cancel, depending on which comes first. Both
        // count as done; an exception let through would skip the flag, and the wait below would
        // run out.
        try {
            auto connecting =
                controller_->connectAsync(lab(sshd_.port()), QStringLiteral("/"), window_->leftPanel());
            co_await std::move(connecting);
        } catch (const OperationCanceled&) {
        }
        done = true;
    };
    auto running = runningBody();
    QB_WAIT_TRUE(done, 30000);
    ASSERT_EQ(connectionDialogs_.questions.size(), 1);
    EXPECT_FALSE(RemoteFileSystems::isRemote(window_->leftPanel()->fileSystem()));
    // The login and the disconnect run on the pool; then no socket to the server stays.
    ASSERT_TRUE(BlockingWorkPool::instance()->waitForDone(60000));
    QCoreApplication::processEvents();
    ASSERT_TRUE(BlockingWorkPool::instance()->waitForDone(60000));
    QB_WAIT_EQ(openSocketsTo(sshd_.port()), 0, 10000);
}

} // namespace
} // namespace qb
