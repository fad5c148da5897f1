/*
 * Tests the RemoteFileSystems helpers, which accept local, in-memory, remote and null file system
 * pointers and decide whether a call goes on to a connection, together with the normalising and
 * text form of RemoteTransferOptions. No network is used: a fake that is both an in-memory file
 * system and an IRemoteFileSystem carries a chosen protocol, host, port and TLS flag, counts its
 * connects and disconnects, and keeps the options it last received. The tests pass such fakes next
 * to other file systems, then read the counters or compare pointers to see whether a call was
 * forwarded.
 */
#include "core/Exception.h"
#include "core/configuration/GeneralSettings.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

namespace qb {
namespace {

// A remote file system as the facade sees it: a protocol, a connection identity and
// counters for what was forwarded to it.
class FakeRemoteFileSystem : public test::MemoryFileSystem, public IRemoteFileSystem {
public:
    using test::MemoryFileSystem::list;

    // The port defaults to 22 for FTP and Lan as well, so two fakes for one host differ only in
    // what a test sets on purpose.
    FakeRemoteFileSystem(RemoteProtocol protocol, QString host, int port = 22, bool tls = false)
        : protocol_(protocol), host_(std::move(host)), port_(port), tls_(tls) {}

    RemoteProtocol remoteProtocol() const override { return protocol_; }
    bool usesTls() const override { return tls_; }
    QString connectionName() const override { return QStringLiteral("conn-") + host_; }
    QString host() const override { return host_; }
    int port() const override { return port_; }
    // Compares host, port and TLS but not the protocol. An SFTP and an FTP fake for host "a" on
    // port 22 therefore match here, and the mismatch expected of fileSystemsMatch has to come from
    // its own look at the protocol.
    bool matchesConnection(const IRemoteFileSystem& other) const override {
        return other.host() == host_ && other.port() == port_ && other.usesTls() == tls_;
    }
    void connect(const CancellationToken&) override { ++connects; }
    void disconnect() override { ++disconnects; }
    // Lan yields an empty pointer. A clone helper that passed this result on would fail the
    // forwarding test, which expects the original Lan pointer back.
    FileSystemPtr cloneConnection(const CancellationToken&) override {
        if (protocol_ == RemoteProtocol::Lan)
            return {};
        // Copies the connection identity only: the clone starts with zero counters and no stored
        // options.
        return std::make_shared<FakeRemoteFileSystem>(protocol_, host_, port_, tls_);
    }
    QString currentDirectory(const CancellationToken&) override { return QStringLiteral("/home/user"); }
    // Normalises on receipt, as the facade hands options over unchanged; -2 retries are stored as
    // 0.
    void setTransferOptions(const RemoteTransferOptions& options) override { stored = options.normalized(); }

    int connects = 0;
    int disconnects = 0;
    // Empty until setTransferOptions is called, which lets a test tell "never forwarded" from
    // "forwarded with default values".
    std::optional<RemoteTransferOptions> stored;

private:
    RemoteProtocol protocol_;
    QString host_;
    int port_;
    bool tls_;
};

// Returns the concrete type rather than FileSystemPtr, so that tests can still read the counters
// and stored options.
std::shared_ptr<FakeRemoteFileSystem> remote(RemoteProtocol protocol, const char* host, int port = 22,
                                             bool tls = false) {
    return std::make_shared<FakeRemoteFileSystem>(protocol, QString::fromLatin1(host), port, tls);
}

TEST(RemoteTransferOptionsTest, NormalisesRetriesAndSeconds) {
    struct Case {
        qint32 retries;
        double seconds;
        qint32 expectedRetries;
        double expectedSeconds;
    };
    // Each row gives the raw retries and seconds, then the expected ones. Negative retries become
    // 0 and seconds below 0.5 rise to 0.5, but NaN becomes the default of 3 seconds, not the lower
    // limit.
    const Case cases[] = {
        {3, 3.0, 3, 3.0},
        {-4, 0.1, 0, 0.5},
        {0, std::numeric_limits<double>::quiet_NaN(), 0, 3.0},
        {7, 5000.0, 7, 5000.0}, // no upper bound here; the settings reader holds one
        {1, -2.0, 1, 0.5},
    };
    for (const auto& c : cases) {
        // Both flags are the opposite of their defaults, so normalising that reset either of them
        // would show.
        const RemoteTransferOptions options{false, c.retries, c.seconds, true};
        const auto normal = options.normalized();
        EXPECT_EQ(normal.timeoutRetries, c.expectedRetries) << c.retries;
        EXPECT_DOUBLE_EQ(normal.timeoutSeconds, c.expectedSeconds) << c.seconds;
        EXPECT_FALSE(normal.retryOnTimeout);
        EXPECT_TRUE(normal.verifyIntegrity);
    }
    // timeout() normalises again, so a raw value never reaches a socket.
    EXPECT_EQ(RemoteTransferOptions({true, 3, 0.2, false}).timeout().count(), 500);
    // NaN is replaced by 3 seconds before the conversion to milliseconds, hence 3000.
    EXPECT_EQ(RemoteTransferOptions({true, 3, std::numeric_limits<double>::quiet_NaN(), false}).timeout().count(), 3000);
}

TEST(RemoteTransferOptionsTest, TextFormShowsEveryMemberAndTheSpan) {
    const test::LanguageScope english("en");
    EXPECT_EQ(RemoteTransferOptions::defaults().toString(),
              QStringLiteral("RemoteTransferOptions { RetryOnTimeout = True, TimeoutRetries = 3, TimeoutSeconds = 3, "
                             "VerifyIntegrity = False, Timeout = 00:00:03 }"));
    // 90.25 seconds are 1 minute and 30.25 seconds. A fraction is written with seven digits, while
    // the whole 3 seconds above have none.
    EXPECT_TRUE(RemoteTransferOptions({true, 0, 90.25, true}).toString().endsWith(
        QStringLiteral("Timeout = 00:01:30.2500000 }")));
}

TEST(RemoteFileSystemsTest, RemotenessAndMatching) {
    auto local = std::make_shared<LocalFileSystem>();
    auto otherLocal = std::make_shared<LocalFileSystem>();
    auto memory = std::make_shared<test::MemoryFileSystem>(); // an archive-like, neither local nor remote
    auto sftpA = remote(RemoteProtocol::Sftp, "a");
    auto sftpA2 = remote(RemoteProtocol::Sftp, "a");
    auto sftpB = remote(RemoteProtocol::Sftp, "b");
    auto ftpA = remote(RemoteProtocol::Ftp, "a");
    auto ftpsA = remote(RemoteProtocol::Ftp, "a", 22, true);

    EXPECT_FALSE(RemoteFileSystems::isRemote(FileSystemPtr()));
    EXPECT_FALSE(RemoteFileSystems::isRemote(local));
    EXPECT_FALSE(RemoteFileSystems::isRemote(memory));
    EXPECT_TRUE(RemoteFileSystems::isRemote(sftpA));
    EXPECT_TRUE(RemoteFileSystems::isRemote(remote(RemoteProtocol::Lan, "peer")));

    // Separate objects are used here and in the next check, so a comparison by pointer would fail:
    // two local instances match, and two SFTP connections match by identity.
    EXPECT_TRUE(RemoteFileSystems::fileSystemsMatch(local, otherLocal));
    EXPECT_TRUE(RemoteFileSystems::fileSystemsMatch(sftpA, sftpA2));
    EXPECT_FALSE(RemoteFileSystems::fileSystemsMatch(sftpA, sftpB));
    EXPECT_FALSE(RemoteFileSystems::fileSystemsMatch(sftpA, ftpA)); // same host, other protocol
    // These two differ in the TLS flag alone; protocol, host and port are equal.
    EXPECT_FALSE(RemoteFileSystems::fileSystemsMatch(ftpA, ftpsA));
    EXPECT_FALSE(RemoteFileSystems::fileSystemsMatch(local, sftpA));
    EXPECT_FALSE(RemoteFileSystems::fileSystemsMatch(memory, memory)); // only local counts as "both local"
    // Each round leaves out one argument and expects the exception to name it. ADD_FAILURE records
    // a missing exception without ending the test, so the second round still runs.
    for (const auto& [first, second, name] : {std::tuple{FileSystemPtr(), FileSystemPtr(local), "first"},
                                              std::tuple{FileSystemPtr(local), FileSystemPtr(), "second"}}) {
        try {
            RemoteFileSystems::fileSystemsMatch(first, second);
            ADD_FAILURE() << "a missing " << name << " was accepted";
        } catch (const ArgumentNullException& error) {
            EXPECT_EQ(error.paramName(), QString::fromLatin1(name));
        }
    }

    const test::LanguageScope english("en");
    // FTPS is no protocol value of its own here: the label comes from Ftp with the TLS flag set.
    EXPECT_EQ(RemoteFileSystems::protocolLabel(ftpsA), QStringLiteral("FTPS"));
    EXPECT_EQ(RemoteFileSystems::protocolLabel(ftpA), QStringLiteral("FTP"));
    EXPECT_EQ(RemoteFileSystems::protocolLabel(sftpA), QStringLiteral("SFTP"));
    // Messages about a connection always name a protocol: plain FTP for the rest.
    EXPECT_EQ(RemoteFileSystems::protocolLabel(local), QStringLiteral("FTP"));
    EXPECT_EQ(RemoteFileSystems::protocolLabel(FileSystemPtr()), QStringLiteral("FTP"));
    EXPECT_EQ(RemoteFileSystems::protocolLabel(memory), QStringLiteral("FTP"));
    EXPECT_EQ(RemoteFileSystems::hostOf(sftpB), QStringLiteral("b"));
    EXPECT_EQ(RemoteFileSystems::connectionNameOf(sftpB), QStringLiteral("conn-b"));
}

TEST(RemoteFileSystemsTest, SessionsAndDistinctRemote) {
    FileSystemPtr local = std::make_shared<LocalFileSystem>();
    FileSystemPtr sftp = remote(RemoteProtocol::Sftp, "a");
    FileSystemPtr lan = remote(RemoteProtocol::Lan, "peer");
    FileSystemPtr archive = std::make_shared<test::MemoryFileSystem>();

    // Of the lists tried, only local with SFTP passes. A Lan or in-memory member beside SFTP is
    // enough for a refusal, and so is an empty list.
    EXPECT_TRUE(RemoteFileSystems::canStartIndependentSession({local, sftp}));
    EXPECT_FALSE(RemoteFileSystems::canStartIndependentSession({local, local}));
    EXPECT_FALSE(RemoteFileSystems::canStartIndependentSession({sftp, lan}));
    EXPECT_FALSE(RemoteFileSystems::canStartIndependentSession({sftp, archive}));
    EXPECT_FALSE(RemoteFileSystems::canStartIndependentSession({}));

    // Six pointers go in and two come out: local and in-memory ones are dropped, repeats are
    // removed, and the order of first appearance stays, Lan before SFTP. Lan counts as remote here
    // even though connection work is not forwarded to it.
    const auto distinct = RemoteFileSystems::distinctRemote({local, lan, sftp, lan, archive, sftp});
    ASSERT_EQ(distinct.size(), 2);
    EXPECT_EQ(distinct[0].get(), lan.get());
    EXPECT_EQ(distinct[1].get(), sftp.get());
}

TEST(RemoteFileSystemsTest, ForwardsConnectionWorkOnlyToSftpAndFtp) {
    const auto sftp = remote(RemoteProtocol::Sftp, "a");
    const auto lan = remote(RemoteProtocol::Lan, "peer");
    FileSystemPtr local = std::make_shared<LocalFileSystem>();
    const CancellationToken none;

    RemoteFileSystems::connect(sftp, none);
    RemoteFileSystems::connect(lan, none);
    RemoteFileSystems::disconnect(sftp);
    RemoteFileSystems::disconnect(lan);
    RemoteFileSystems::disconnect(local);
    EXPECT_EQ(sftp->connects, 1);
    EXPECT_EQ(sftp->disconnects, 1);
    // Both counters start at 0 and only go up, so a sum of 0 proves that neither call arrived.
    EXPECT_EQ(lan->connects + lan->disconnects, 0);

    // Only the SFTP clone is a new object with the same identity. Lan and local come back as the
    // same pointer, so a caller may be sharing the original, and null stays null.
    const auto sftpClone = RemoteFileSystems::clone(sftp, none);
    EXPECT_NE(sftpClone.get(), sftp.get());
    EXPECT_TRUE(RemoteFileSystems::fileSystemsMatch(sftpClone, sftp));
    EXPECT_EQ(RemoteFileSystems::clone(lan, none).get(), lan.get());
    EXPECT_EQ(RemoteFileSystems::clone(local, none).get(), local.get());
    EXPECT_EQ(RemoteFileSystems::clone(nullptr, none), nullptr);

    EXPECT_EQ(RemoteFileSystems::currentDirectory(sftp, none), QStringLiteral("/home/user"));
    // A file system without a connection to ask answers with the root path.
    EXPECT_EQ(RemoteFileSystems::currentDirectory(local, none), QStringLiteral("/"));

    GeneralSettings general;
    general.ftpTransferTimeoutRetries = -2;
    general.ftpTransferTimeoutSeconds = 12.5;
    general.verifyFtpTransferIntegrity = true;
    const auto options = RemoteFileSystems::transferOptionsOf(general);
    EXPECT_EQ(options.timeoutRetries, -2); // copied unchanged; the file system normalises
    // The raw -2 passes through the facade and is stored as 0 by the fake, while 12.5 seconds lie
    // above the lower limit and stay.
    RemoteFileSystems::setTransferOptions(sftp, options);
    RemoteFileSystems::setTransferOptions(lan, options);
    ASSERT_TRUE(sftp->stored.has_value());
    EXPECT_EQ(sftp->stored->timeoutRetries, 0);
    EXPECT_DOUBLE_EQ(sftp->stored->timeoutSeconds, 12.5);
    EXPECT_FALSE(lan->stored.has_value());
    try {
        // The file system is valid, so the exception can only concern the missing options.
        RemoteFileSystems::setTransferOptions(sftp, nullptr);
        FAIL() << "null options accepted";
    } catch (const ArgumentNullException& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("options")));
    }
}

} // namespace
} // namespace qb
