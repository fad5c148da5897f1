/*
 * Runs the RemoteFileSystems calls against a live SFTP server and a live FTP server, and checks
 * the servers' logs as well as the client's view. Each test connects one file system, clones it
 * and lists a directory through both. It then counts the login lines the server wrote, so a clone
 * that merely shared the first session would show one login instead of two. Matching is mostly
 * checked with file systems that are built but not connected.
 */
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/logging/TransferLog.h"
#include "network/ftp/FtpFileSystem.h"
#include "network/sftp/SftpTestServer.h"
#include "support/FtpTestServer.h"
#include "support/LanguageScope.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace qb {
namespace {

// The cast to int lets the count be compared with plain literals such as 2 whatever integer type
// the Qt version returns.
int countOf(const QString& text, const QString& needle) {
    return int(text.count(needle));
}

// The facade with the real file systems: a clone is a second session on the server,
// and matching looks at host, port, user (and TLS for FTP), nothing else.
TEST(RemoteFileSystemsServerTest, SftpCloneIsASecondSessionOnTheServer) {
    test::SftpTestServer server;
    QString reason;
    // A server that does not start skips this test; the FTP test below skips only for a missing
    // requirement and fails when the start itself goes wrong.
    if (!server.start(&reason))
        GTEST_SKIP() << reason.toStdString();
    auto original =
        server.fileSystem(server.settings(QString(), QString::fromLatin1(test::SshdServer::password)));
    // The name is set before cloning because the clone is expected to carry it over.
    original->setConnectionName(QStringLiteral("lab"));
    const FileSystemPtr panel = original;
    const auto none = CancellationToken::none();
    RemoteFileSystems::connect(panel, none);
    // The expected path has its symbolic links resolved, since a home below a linked temporary
    // folder would otherwise differ from what the server reports.
    EXPECT_EQ(RemoteFileSystems::currentDirectory(panel, none), QDir(server.sshd.home()).canonicalPath());

    const FileSystemPtr clone = RemoteFileSystems::clone(panel, none);
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.get(), panel.get());
    EXPECT_EQ(RemoteFileSystems::connectionNameOf(clone), QStringLiteral("lab"));
    EXPECT_TRUE(RemoteFileSystems::fileSystemsMatch(panel, clone));
    // Both sessions answer at once.
    EXPECT_NO_THROW(clone->list(server.sshd.home(), true, none));
    EXPECT_NO_THROW(panel->list(server.sshd.home(), true, none));
    // Counted only after both listings, so it does not matter whether the clone logs in when it is
    // made or at its first use.
    EXPECT_EQ(countOf(server.sshd.logText(), QStringLiteral("Accepted password for qbsftp")), 2)
        << server.sshd.logText().toStdString();

    // Another password is still the same place; another user or port is not.
    auto settings = server.settings(QString(), QStringLiteral("other"));
    EXPECT_TRUE(RemoteFileSystems::fileSystemsMatch(panel, server.fileSystem(settings)));
    settings.username = QStringLiteral("someone");
    EXPECT_FALSE(RemoteFileSystems::fileSystemsMatch(panel, server.fileSystem(settings)));
    settings = server.settings();
    // Nothing has to listen on the next port, because this file system is compared and never
    // connected.
    settings.port += 1;
    EXPECT_FALSE(RemoteFileSystems::fileSystemsMatch(panel, server.fileSystem(settings)));
    EXPECT_FALSE(RemoteFileSystems::fileSystemsMatch(panel, std::make_shared<LocalFileSystem>()));

    // The label is compared as English text, so the language is fixed before it is asked for.
    const test::LanguageScope english("en");
    EXPECT_EQ(RemoteFileSystems::protocolLabel(clone), QStringLiteral("SFTP"));
    EXPECT_EQ(RemoteFileSystems::hostOf(clone), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(RemoteFileSystems::portOf(clone), server.sshd.port());

    RemoteFileSystems::disconnect(clone);
    RemoteFileSystems::disconnect(panel);
    // The server sees both sessions end.
    for (int i = 0;
         i < 100 && countOf(server.sshd.logText(), QStringLiteral("Close session: user qbsftp")) < 2; ++i)
        QThread::msleep(50);
    // The wait above gives up after 100 rounds of 50 ms, about 5 seconds, so a missing line fails
    // here instead of hanging the test.
    EXPECT_EQ(countOf(server.sshd.logText(), QStringLiteral("Close session: user qbsftp")), 2)
        << server.sshd.logText().toStdString();
}

TEST(RemoteFileSystemsServerTest, FtpMatchingIgnoresPasswordPassiveAndPathButNotTls) {
    using Kind = test::FtpTestServer::Kind;
    if (const auto missing = test::FtpTestServer::missingReason(Kind::Pyftpdlib))
        GTEST_SKIP() << missing->toStdString();
    test::FtpTestServer server(Kind::Pyftpdlib);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    QTemporaryDir logs;
    // Declared before the file systems that are given its address, so that it is destroyed after
    // them.
    TransferLog log(logs.filePath(QStringLiteral("transfers.log")));
    auto make = [&](const QString& password, bool tls, bool passive) {
        FtpConnectionSettings settings{
            QStringLiteral("127.0.0.1"), server.port(), server.loginName(), password, tls, passive, 10.0};
        auto fileSystem = std::make_shared<FtpFileSystem>(settings, std::nullopt, nullptr, nullptr, &log);
        fileSystem->setConnectionName(QStringLiteral("files"));
        return fileSystem;
    };
    const FileSystemPtr panel = make(server.loginPassword(), false, true);
    EXPECT_TRUE(RemoteFileSystems::fileSystemsMatch(panel, make(QStringLiteral("other"), false, false)));
    // Password and passive mode equal those of the panel here, which leaves TLS as the only
    // difference that can cause the mismatch.
    EXPECT_FALSE(RemoteFileSystems::fileSystemsMatch(panel, make(server.loginPassword(), true, true)));
    {
        const test::LanguageScope english("en");
        EXPECT_EQ(RemoteFileSystems::protocolLabel(make(QString(), true, true)), QStringLiteral("FTPS"));
        EXPECT_EQ(RemoteFileSystems::protocolLabel(panel), QStringLiteral("FTP"));
    }

    const auto none = CancellationToken::none();
    RemoteFileSystems::connect(panel, none);
    const FileSystemPtr clone = RemoteFileSystems::clone(panel, none);
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.get(), panel.get());
    EXPECT_EQ(RemoteFileSystems::connectionNameOf(clone), QStringLiteral("files"));
    EXPECT_TRUE(RemoteFileSystems::fileSystemsMatch(clone, panel));
    EXPECT_NO_THROW(clone->list(server.remoteRoot(), true, none));
    EXPECT_NO_THROW(panel->list(server.remoteRoot(), true, none));
    // One line comes from the panel's login and one from the clone's.
    EXPECT_EQ(countOf(server.logText(),
                      QStringLiteral("USER '") + server.loginName() + QStringLiteral("' logged in")),
              2)
        << server.logText().toStdString();
    RemoteFileSystems::disconnect(clone);
    RemoteFileSystems::disconnect(panel);
}

} // namespace
} // namespace qb
