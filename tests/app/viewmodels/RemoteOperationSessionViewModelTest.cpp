/*
 * Runs transfers and deletions through session view models that work over a clone of the panel's
 * SFTP connection, and checks what reaches the disk, the server log, the dialogs and the refresh
 * callback. The fixture holds the server, the scripted dialogs and the recorded refreshes, so a
 * test hands a request or a list of entries to a session and then reads the outcome from those
 * members. Tests that log in must call startServer() first and skip when it fails. The two tests
 * of cancelled and failed connections use a loopback port of their own instead, and the last test
 * builds sessions without running them.
 */
#include "app/viewmodels/RemoteOperationSessionViewModel.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "network/sftp/SftpTestServer.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb {
namespace {

int countOf(const QString& text, const char* needle) {
    return int(text.count(QString::fromLatin1(needle)));
}

class RemoteOperationSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(local_.isValid());
    }

    // On failure the reason is left in skip_ and the test body does the skipping, because
    // GTEST_SKIP() returns just from the function it stands in.
    bool startServer() {
        QString reason;
        if (!server_.start(&reason)) {
            skip_ = reason.toStdString();
            return false;
        }
        return true;
    }

    // Port 0 keeps the port from the server's settings. Another value replaces it, which lets a
    // test aim the session at a socket of its own without a started server.
    std::shared_ptr<SftpFileSystem> panelFileSystem(int port = 0) {
        auto settings = server_.settings(QString(), QString::fromLatin1(test::SshdServer::password));
        if (port)
            settings.port = port;
        settings.connectTimeoutSeconds = 30;
        return server_.fileSystem(settings);
    }

    // Symbolic links are resolved, because the tests compare this path as a string with the paths
    // that the session reports.
    QString home() const { return QDir(server_.sshd.home()).canonicalPath(); }

    // Runs the session to its end and records what its refresh was given.
    void run(RemoteOperationSessionViewModel& session) {
        // The callback has to be in place before runAsync() starts. It appends one list per call,
        // so refreshed_.size() counts refreshes and the size of an inner list counts directories.
        session.setRefreshDirectories(
            [this](QList<RemoteSessionChange> changes, CancellationToken) -> qb::Task<void> {
                refreshed_.append(changes);
                co_return;
            });
        test::runTask(session.runAsync(&dialogs_));
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir local_;
    test::SftpTestServer server_;
    // Filled by startServer() when it returns false.
    std::string skip_;
    test::ScriptedDialogs dialogs_;
    // The sessions in these tests share this scheduler, and no test moves its time forward.
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    // Stays empty when a session ends without asking for a refresh.
    QList<QList<RemoteSessionChange>> refreshed_;
};

TEST_F(RemoteOperationSessionTest, CopyToSftpRunsOnAClosedCloneAndRefreshesThroughIt) {
    if (!startServer())
        GTEST_SKIP() << skip_;
    const QString file = local_.filePath(QStringLiteral("report.bin"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(300000, 'q'));
    out.close();
    auto local = std::make_shared<LocalFileSystem>();
    auto panel = panelFileSystem();
    // The panel logs in before the session starts, so its login is one of the two counted in the
    // log below.
    RemoteFileSystems::connect(panel, {});

    TransferRequest request;
    request.operation = TransferOperation::Copy;
    request.sourceFileSystem = local;
    request.entries = {local->stat(file, {})};
    request.targetFileSystem = panel;
    request.targetDirectory = home();
    request.askTarget = true;
    GeneralSettings general;
    general.showFtpConversationLog = true;
    auto session = RemoteOperationSessionViewModel::forTransfer(request, general, scheduler_);
    // The local source has no part in this text; the remote side alone is named.
    EXPECT_EQ(session->connectionText(), QStringLiteral("SFTP: 127.0.0.1"));
    EXPECT_TRUE(session->title().startsWith(QStringLiteral("Separate session \u2014 ")));
    ASSERT_TRUE(session->preparation());
    EXPECT_EQ(session->preparation()->message(), QStringLiteral("Connecting in a separate session\u2026"));
    run(*session);

    EXPECT_TRUE(session->isFinished());
    EXPECT_FALSE(session->cancelEnabled());
    QFile copied(server_.sshd.home() + QStringLiteral("/report.bin"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.size(), 300000);
    // Panel session and clone logged in; the clone is closed at the end.
    const QString log = server_.sshd.logText();
    EXPECT_EQ(countOf(log, "Accepted password for qbsftp"), 2) << log.toStdString();
    // The server may write this line a little after the session ends, so the log is read again
    // until it appears. The count is one because the panel stays connected until the end of the
    // test.
    QB_WAIT_TRUE(countOf(server_.sshd.logText(), "Close session: user qbsftp") == 1, 30000);
    // The target directory, listed through the clone (the local side is itself).
    ASSERT_EQ(refreshed_.size(), 1);
    bool sawTarget = false;
    for (const RemoteSessionChange& change : refreshed_.first()) {
        // A change carries the panel's own file system object, so comparing pointers finds it. The
        // object used for listing must be a different one that still matches the same connection.
        if (change.fileSystem.get() == panel.get()) {
            sawTarget = sawTarget || change.path == home();
            EXPECT_NE(change.listingFileSystem.get(), panel.get());
            EXPECT_TRUE(RemoteFileSystems::fileSystemsMatch(change.listingFileSystem, panel));
        } else {
            EXPECT_EQ(change.listingFileSystem.get(), change.fileSystem.get());
        }
    }
    // The lambda runs when the expectation fails, to show which paths were refreshed instead.
    EXPECT_TRUE(sawTarget) << [&] {
        std::string paths;
        for (const RemoteSessionChange& change : refreshed_.first())
            paths += change.path.toStdString() + (change.fileSystem.get() == panel.get() ? " (panel) " : " ");
        return paths;
    }();
    // No error box; the transfer flow's summary for a remote side is all.
    for (const test::ShownMessage& message : dialogs_.messages)
        EXPECT_NE(message.icon, MessageIcon::Critical) << message.text.toStdString();
    RemoteFileSystems::disconnect(panel);
}

TEST_F(RemoteOperationSessionTest, DeleteOfARemoteDirectoryInItsOwnSession) {
    if (!startServer())
        GTEST_SKIP() << skip_;
    // The nested directory and its file make the deletion go through more than one level.
    ASSERT_TRUE(QDir(server_.sshd.home()).mkpath(QStringLiteral("old/inner")));
    QFile inner(server_.sshd.home() + QStringLiteral("/old/inner/a.txt"));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.write("a");
    inner.close();
    auto panel = panelFileSystem();
    const FileEntry directory = panel->stat(home() + QStringLiteral("/old"), {});
    RemoteOperationSessionViewModel session(panel, {directory}, std::nullopt, GeneralSettings{}, scheduler_);
    EXPECT_EQ(session.heading(), QStringLiteral("Deleting: old"));
    run(session);
    // Looks at the server's directory on the local disk, so the result does not depend on an SFTP
    // listing.
    EXPECT_FALSE(QFileInfo::exists(server_.sshd.home() + QStringLiteral("/old")));
    EXPECT_EQ(session.statusText(), QStringLiteral("Deleted 1 item"));
    ASSERT_EQ(refreshed_.size(), 1);
    ASSERT_EQ(refreshed_.first().size(), 1);
    // What changed is the parent: deleting "old" inside the home directory refreshes the home
    // directory and not the path that is gone.
    EXPECT_EQ(refreshed_.first().first().path, home());
    RemoteFileSystems::disconnect(panel);
}

TEST_F(RemoteOperationSessionTest, CancelWhileTheCloneConnectsIsNoErrorAndRefreshesNothing) {
    // A listener that never answers keeps the clone connecting.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(listener, 4);
    // The address was bound with port 0, which lets the system pick a free port; getsockname()
    // writes the chosen one back into address.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // startServer() is not called here, so the transfer log is set by hand before the file system
    // is made.
    server_.transferLog = std::make_unique<TransferLog>(local_.filePath(QStringLiteral("t.log")));
    auto remote = panelFileSystem(ntohs(address.sin_port));

    auto local = std::make_shared<LocalFileSystem>();
    TransferRequest request;
    request.sourceFileSystem = remote;
    // The entry needs no real file behind it, since the session does not get past connecting.
    request.entries = {FileEntry{}};
    request.entries.first().name = QStringLiteral("x");
    request.entries.first().path = QStringLiteral("/x");
    request.targetFileSystem = local;
    request.targetDirectory = local_.path();
    auto session = RemoteOperationSessionViewModel::forTransfer(request, GeneralSettings{}, scheduler_);
    // run() waits for the end of the session and so cannot be used here, where the cancel has to
    // come in the middle. The same recording callback is set by hand.
    session->setRefreshDirectories(
        [this](QList<RemoteSessionChange> changes, CancellationToken) -> qb::Task<void> {
            refreshed_.append(changes);
            co_return;
        });
    bool done = false;
    // Named, so that its captures outlive the suspended coroutine.
    auto runningBody = [&]() -> qb::Task<void> {
        auto run = session->runAsync(&dialogs_);
        co_await std::move(run);
        done = true;
    };
    // Nothing awaits this task; done tells when the session has ended.
    auto running = runningBody();
    // The clone's connection waits in the listener's queue: it is connecting now.
    const auto connectionQueued = [listener] {
        // A listening socket becomes readable when a connection waits to be accepted. With a
        // timeout of 0 poll() returns at once, and 1 means that the socket is ready.
        pollfd waiting{listener, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1;
    };
    QB_WAIT_TRUE(connectionQueued(), 30000);
    session->requestCancel();
    // The status changes within requestCancel() itself, before the session has wound down.
    EXPECT_EQ(session->statusText(), QStringLiteral("Cancelling transfer..."));
    session->requestCancel(); // a second request changes nothing
    // The 15 seconds are shorter than the connect timeout of 30, so a session that sat out the
    // timeout instead of reacting to the cancel would fail here.
    QB_WAIT_TRUE(done, 15000);
    EXPECT_EQ(session->statusText(), QStringLiteral("Copy cancelled"));
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_TRUE(refreshed_.isEmpty());
    session->requestCancel(); // after the end: nothing
    EXPECT_EQ(session->statusText(), QStringLiteral("Copy cancelled"));
    ::close(listener);
}

TEST_F(RemoteOperationSessionTest, CloneThatCannotConnectShowsTheOperationsErrorBox) {
    server_.transferLog = std::make_unique<TransferLog>(local_.filePath(QStringLiteral("t.log")));
    // A port nobody listens on: taken and given back at once.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 again lets the system choose. Once the probe is closed, a connection to that port is
    // refused instead of left waiting.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    auto remote = panelFileSystem(ntohs(address.sin_port));
    FileEntry entry;
    entry.name = QStringLiteral("gone");
    entry.path = QStringLiteral("/gone");
    RemoteOperationSessionViewModel session(remote, {entry}, std::nullopt, GeneralSettings{}, scheduler_);
    run(session);
    // One failure gives one box, and the status line repeats the text of that box.
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.first().title, QStringLiteral("Delete Error"));
    EXPECT_EQ(dialogs_.messages.first().icon, MessageIcon::Critical);
    EXPECT_EQ(session.statusText(), dialogs_.messages.first().text);
    EXPECT_TRUE(session.isFinished());
}

TEST_F(RemoteOperationSessionTest, HeadingsAndConnectionTextOfTheParts) {
    server_.transferLog = std::make_unique<TransferLog>(local_.filePath(QStringLiteral("t.log")));
    auto first = panelFileSystem(2201);
    auto settings = server_.settings();
    // A host name that differs from the first file system's keeps the two ends apart in the
    // connection text.
    settings.host = QStringLiteral("localhost");
    auto second = server_.fileSystem(settings);
    FileEntry a;
    a.name = QStringLiteral("a");
    a.path = QStringLiteral("/d/a");
    FileEntry b = a;
    b.name = QStringLiteral("b");
    b.path = QStringLiteral("/d/b");
    FileEntry c = a;
    c.name = QStringLiteral("c");
    c.path = QStringLiteral("/e/c");
    RemoteOperationSessionViewModel three(first, {a, b, c}, std::nullopt, GeneralSettings{}, scheduler_);
    EXPECT_EQ(three.heading(), QStringLiteral("Deleting: 3 items"));
    // The parents of the entries, without repeats and in order of first appearance: /d/a and /d/b
    // give /d, then /e/c gives /e.
    const auto changed = three.changedDirectories();
    ASSERT_EQ(changed.size(), 2); // /d once, /e once
    EXPECT_EQ(changed.at(0).second, QStringLiteral("/d"));
    EXPECT_EQ(changed.at(1).second, QStringLiteral("/e"));

    TransferRequest request;
    request.sourceFileSystem = first;
    request.entries = {a};
    request.targetFileSystem = second;
    request.targetDirectory = QStringLiteral("/in");
    request.targetOverride = QStringLiteral("/in/sub");
    auto between = RemoteOperationSessionViewModel::forTransfer(request, GeneralSettings{}, scheduler_);
    EXPECT_EQ(between->connectionText(), QStringLiteral("SFTP: 127.0.0.1 \u2192 SFTP: localhost"));
    EXPECT_FALSE(between->request()->askTarget);
    QStringList paths;
    for (const auto& [fileSystem, path] : between->changedDirectories())
        paths.append(path);
    // The source's parent comes first, then the target directory, then the override, which is
    // listed besides the target directory and does not replace it.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/d"), QStringLiteral("/in"), QStringLiteral("/in/sub")}));
}

} // namespace
} // namespace qb
