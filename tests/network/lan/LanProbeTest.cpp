/*
 * Checks the LAN protocol's TLS rules between separate processes: which certificates, protocol
 * versions and keys are accepted, and what each end reports. The fixture has the probe program
 * create one identity for a server and one for a client. Most tests then call serve() for a port,
 * connect a client, and use serverLine() to match the server's printed verdict with what the
 * client saw. Two tests put another server in that place: an in-process listener that stays open
 * for a renegotiation request, and an openssl server with a different key.
 */
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanTestSupport.h"
#include "network/lan/LanWire.h"
#include "support/ManualTimeProvider.h"
#include "support/PeerProcesses.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

namespace qb {
namespace {

using test::lan::openssl;

// The probe and openssl on both ends of real TLS connections on 127.0.0.1.
class LanProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("server")));
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("client")));
        serverFingerprint = probeIdentity(serverDir());
        clientFingerprint = probeIdentity(clientDir());
        // probeIdentity() returns an empty array when the probe fails or times out, so this length
        // check stops the test before it uses a missing identity.
        ASSERT_EQ(serverFingerprint.size(), 64);
    }
    // Runs after each test, including those that did not call serve().
    void TearDown() override { test::peer::stopConfined(server, 1000); }

    QString serverDir() const { return folder.filePath(QStringLiteral("server")); }
    QString clientDir() const { return folder.filePath(QStringLiteral("client")); }

    // Besides printing the fingerprint, the identity command leaves cert.pem and key.pem in dir;
    // clientCredentials() later passes those two files to openssl.
    QByteArray probeIdentity(const QString& dir) {
        QProcess process;
        test::peer::confine(process);
        process.start(QStringLiteral(QB_LAN_PROBE), {QStringLiteral("identity"), dir});
        test::peer::ConfinedStop stop(process, 1000);
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return {};
        return process.readAllStandardOutput().trimmed();
    }

    // Starts the probe's greeting server and returns its port.
    int serve() {
        test::peer::confine(server);
        server.start(QStringLiteral(QB_LAN_PROBE), {QStringLiteral("serve"), serverDir()});
        // Output can arrive in pieces, so it is collected until a full line is there. The port is
        // that line's second word: "x 40123" gives 40123. If no output comes for 10 seconds or the
        // process ends first, the result is 0, which callers reject with ASSERT_GT.
        while (server.waitForReadyRead(10000)) {
            serverOutput += server.readAllStandardOutput();
            if (serverOutput.contains('\n'))
                return serverOutput.split(' ').value(1).trimmed().toInt();
        }
        return 0;
    }

    // Waits until the server printed a line that starts with prefix and takes it.
    QByteArray serverLine(const QByteArray& prefix) {
        // Up to 100 rounds of at most 100 ms each, so a missing line costs about 10 seconds and
        // then gives an empty result.
        for (int i = 0; i < 100; ++i) {
            QByteArrayList lines = serverOutput.split('\n');
            // The last element of the split is whatever follows the final newline, either nothing
            // or a line still being printed, so it is not examined. For "a\ngre" only "a" is
            // complete, and "gre" stays until the rest arrives.
            for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
                if (lines[n].startsWith(prefix)) {
                    // Taking the line out lets the next call with the same prefix wait for a new
                    // one instead of finding this one again. Joining the others keeps their order
                    // and the unfinished end.
                    const QByteArray line = lines.takeAt(n);
                    serverOutput = lines.join('\n');
                    return line;
                }
            }
            if (server.waitForReadyRead(100))
                serverOutput += server.readAllStandardOutput();
        }
        return {};
    }

    QStringList clientCredentials() const {
        return {QStringLiteral("-cert"), clientDir() + QStringLiteral("/cert.pem"), QStringLiteral("-key"),
                clientDir() + QStringLiteral("/key.pem")};
    }

    QStringList connectTo(int port) const {
        return {QStringLiteral("s_client"), QStringLiteral("-connect"),
                QStringLiteral("127.0.0.1:%1").arg(port)};
    }

    QTemporaryDir folder;
    QProcess server;
    QByteArray serverOutput;
    QByteArray serverFingerprint;
    QByteArray clientFingerprint;
};

TEST_F(LanProbeTest, OpensslClientWithACertificateIsGreeted) {
    const int port = serve();
    ASSERT_GT(port, 0);
    // With -quiet, s_client leaves out its session report, so standard output holds just the bytes
    // the server sent.
    const auto result = openssl(connectTo(port) << clientCredentials() << QStringLiteral("-quiet"));
    ASSERT_TRUE(result.finished);
    const QByteArray& out = result.out;
    ASSERT_GT(out.size(), 4) << result.err.constData();
    // The greeting is framed by a 4-byte length, highest byte first. The casts to uchar matter
    // where char is signed: a byte of 0x80 or more would otherwise widen to a negative value and
    // spoil the upper bits.
    const quint32 length = (quint32(uchar(out[0])) << 24) | (quint32(uchar(out[1])) << 16) |
                           (quint32(uchar(out[2])) << 8) | quint32(uchar(out[3]));
    // Equality means that exactly one frame arrived: nothing is cut off and nothing follows it.
    EXPECT_EQ(length, quint32(out.size() - 4));
    const LanMessage welcome = LanMessage::parse(out.mid(4));
    EXPECT_EQ(welcome.type(), QStringLiteral("welcome"));
    EXPECT_EQ(welcome.integers(QStringLiteral("versions"), 1, 8, 1, 2147483647), QList<qint64>{1});
    // The server prints the first 8 characters of the fingerprint, which ties the greeting to the
    // certificate this client presented.
    EXPECT_EQ(serverLine("greeted"), QByteArray("greeted ") + clientFingerprint.left(8));
}

TEST_F(LanProbeTest, ClientsWithoutAnAcceptableCertificateAreBadRequests) {
    const int port = serve();
    ASSERT_GT(port, 0);
    // Makes a self-signed certificate. The key arguments either create a key along the way, as
    // newKey() does, or name an existing key file.
    const auto makeCertificate = [&](const QString& name, const QStringList& key) {
        const QString cert = folder.filePath(name + QStringLiteral(".pem"));
        QStringList arguments{QStringLiteral("req"),   QStringLiteral("-x509"),
                              QStringLiteral("-out"),  cert,
                              QStringLiteral("-subj"), QStringLiteral("/CN=intruder"),
                              QStringLiteral("-days"), QStringLiteral("1")};
        EXPECT_EQ(openssl(arguments << key).exitCode, 0) << qPrintable(name);
        return cert;
    };
    // The key lands in name plus ".key" inside the temporary folder, and the client list below
    // must repeat that path. The -nodes option leaves it unencrypted, so openssl does not stop to
    // ask for a passphrase.
    const auto newKey = [&](const QString& algorithm, const QString& option, const QString& name) {
        return QStringList{QStringLiteral("-newkey"),
                           algorithm,
                           QStringLiteral("-pkeyopt"),
                           option,
                           QStringLiteral("-nodes"),
                           QStringLiteral("-keyout"),
                           folder.filePath(name + QStringLiteral(".key"))};
    };
    // This key is on the P-256 curve, but its parameters are written out in full instead of by
    // curve name, so the certificate must be refused for the encoding, not for the curve.
    const QString explicitKey = folder.filePath(QStringLiteral("explicit.key"));
    ASSERT_EQ(openssl({QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
                       QStringLiteral("-param_enc"), QStringLiteral("explicit"), QStringLiteral("-genkey"),
                       QStringLiteral("-noout"), QStringLiteral("-out"), explicitKey})
                  .exitCode,
              0);
    // No certificate, RSA, P-384, and P-256 with explicit parameters: 4 clients over 2 protocol
    // versions make 8 connections, each expected to leave one refusal line.
    const QList<QStringList> clients{
        {},
        {QStringLiteral("-cert"),
         makeCertificate(
             QStringLiteral("rsa"),
             newKey(QStringLiteral("rsa"), QStringLiteral("rsa_keygen_bits:2048"), QStringLiteral("rsa"))),
         QStringLiteral("-key"), folder.filePath(QStringLiteral("rsa.key"))},
        {QStringLiteral("-cert"),
         makeCertificate(
             QStringLiteral("p384"),
             newKey(QStringLiteral("ec"), QStringLiteral("ec_paramgen_curve:P-384"), QStringLiteral("p384"))),
         QStringLiteral("-key"), folder.filePath(QStringLiteral("p384.key"))},
        {QStringLiteral("-cert"),
         makeCertificate(QStringLiteral("explicit"), {QStringLiteral("-key"), explicitKey}),
         QStringLiteral("-key"), explicitKey},
    };
    for (const QStringList& credentials : clients) {
        for (const char* version : {"-tls1_2", "-tls1_3"}) {
            const auto result =
                openssl(connectTo(port) << credentials << QLatin1String(version) << QStringLiteral("-quiet"));
            EXPECT_TRUE(result.finished);
            // The check is on the missing greeting, not on the exit code: in TLS 1.3 a client can
            // complete its side of the handshake before the server rejects its certificate.
            EXPECT_FALSE(result.out.contains("welcome")) << qPrintable(credentials.join(' '));
            EXPECT_EQ(serverLine("refused"), QByteArray("refused: QBLAN/1: BadRequest (127.0.0.1)"))
                << qPrintable(credentials.join(' ')) << version;
        }
    }
}

TEST_F(LanProbeTest, OnlyTls12And13WithoutResumptionOrTickets) {
    const int port = serve();
    ASSERT_GT(port, 0);
    // Security level 0 lets the client offer TLS 1.1 at all. At a stricter level openssl could
    // fail locally, and the server's refusal would not be tested.
    const auto old =
        openssl(connectTo(port) << clientCredentials()
                                << QStringList{QStringLiteral("-tls1_1"), QStringLiteral("-cipher"),
                                               QStringLiteral("DEFAULT:@SECLEVEL=0")});
    EXPECT_TRUE(old.finished);
    EXPECT_NE(old.exitCode, 0);
    EXPECT_TRUE(old.err.contains("protocol version")) << old.err.constData();
    EXPECT_TRUE(serverLine("refused").startsWith("refused: QBLAN/1: Interrupted"));

    const auto again =
        openssl(connectTo(port) << clientCredentials()
                                << QStringList{QStringLiteral("-tls1_2"), QStringLiteral("-reconnect")});
    EXPECT_TRUE(again.finished);
    // With -reconnect, s_client connects once and then 5 more times with the same session, so 6
    // handshakes must all be reported as new. A resumed one would be reported as reused.
    EXPECT_EQ(again.out.count("\nNew, TLSv1.2"), 6) << again.out.constData();
    EXPECT_FALSE(again.out.contains("Reused"));

    const auto thirteen =
        openssl(connectTo(port) << clientCredentials()
                                << QStringList{QStringLiteral("-tls1_3"), QStringLiteral("-msg")});
    EXPECT_TRUE(thirteen.finished);
    // Session tickets would show up in the -msg trace. Finding Finished first proves that the
    // trace was printed and the handshake got that far, so the absence of a ticket means
    // something.
    EXPECT_TRUE(thirteen.out.contains("Finished")) << thirteen.out.constData();
    EXPECT_FALSE(thirteen.out.contains("NewSessionTicket"));
}

TEST_F(LanProbeTest, RenegotiationIsRefused) {
    // A server that greets and then waits for a request, so the request to renegotiate
    // reaches it.
    test::ManualTimeProvider clock;
    auto identity = DeviceIdentity::create(&clock);
    test::lan::Listener listener;
    // Accepting and receiving both block, so the server side runs on its own thread while the test
    // thread drives the client. The lambda returns the error that ended the receive, or Unknown if
    // a message arrived after all.
    auto serving = std::async(std::launch::async, [&] {
        auto connection = LanConnection::accept(listener.accept(), identity, std::chrono::seconds(10), {});
        connection->send(LanWire::welcomeMessage().raw(), std::chrono::seconds(10), {});
        try {
            connection->receive(LanMessage::maxBytes, std::chrono::seconds(20), {});
        } catch (const LanSyncException& error) {
            return error.error();
        }
        return LanError::Unknown;
    });
    QProcess client;
    // The message trace and the status texts may come on different streams; merging them lets one
    // buffer be searched for both.
    client.setProcessChannelMode(QProcess::MergedChannels);
    test::peer::confine(client);
    // TLS 1.2 is forced because TLS 1.3 has no renegotiation. Leaving out -quiet matters too,
    // since s_client then treats an input line that starts with R as the command to renegotiate.
    client.start(QStringLiteral("openssl"),
                 connectTo(listener.port())
                     << clientCredentials()
                     << QStringList{QStringLiteral("-tls1_2"), QStringLiteral("-msg")});
    test::peer::ConfinedStop stop(client, 1000);
    QByteArray out;
    // The word comes from the greeting, so seeing it means the handshake is over and the server is
    // about to wait, or already waiting, for a request.
    while (!out.contains("versions") && client.waitForReadyRead(10000))
        out += client.readAllStandardOutput();
    ASSERT_TRUE(out.contains("versions")) << out.constData();
    client.write("R\n");
    while (!out.contains("no_renegotiation") && client.waitForReadyRead(5000))
        out += client.readAllStandardOutput();
    EXPECT_TRUE(out.contains("RENEGOTIATING")) << out.constData();
    EXPECT_TRUE(out.contains("no_renegotiation")) << out.constData();
    // Stopping the client before get() makes sure the connection is gone, so the server's receive
    // ends as interrupted and does not sit out its 20-second limit.
    test::peer::stopConfined(client, 1000);
    EXPECT_EQ(serving.get(), LanError::Interrupted);
}

TEST_F(LanProbeTest, ProbeClientRefusesAServerWithAnotherKey) {
    const QString key = folder.filePath(QStringLiteral("other.key"));
    const QString cert = folder.filePath(QStringLiteral("other.pem"));
    ASSERT_EQ(openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-subj"),
                       QStringLiteral("/CN=QuillBarrow"), QStringLiteral("-days"), QStringLiteral("1")})
                  .exitCode,
              0);
    const int port = test::peer::freePort();
    QProcess other;
    test::peer::confine(other);
    // This server holds a valid P-256 key of its own, but not the one whose fingerprint the probe
    // is told to expect. The -verify option makes it ask for a client certificate.
    other.start(QStringLiteral("openssl"), {QStringLiteral("s_server"), QStringLiteral("-accept"),
                                            QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-cert"),
                                            cert, QStringLiteral("-key"), key, QStringLiteral("-verify"),
                                            QStringLiteral("1"), QStringLiteral("-quiet")});
    test::peer::ConfinedStop stopOther(other, 1000);
    // Waits for the server to open its port, for at most 100 pauses of 50 ms, about 5 seconds.
    // Starting the probe too early would yield a connection failure instead of the mismatch.
    for (int i = 0; i < 100 && !test::peer::accepting(port); ++i)
        QThread::msleep(50);
    const QString frames = folder.filePath(QStringLiteral("frames"));
    // One frame: a 4-byte length of 2, then two characters. The explicit size of 6 is needed
    // because the leading zero bytes would otherwise end the string at once.
    ASSERT_TRUE(test::peer::writeFile(frames, QByteArray("\x00\x00\x00\x02hi", 6)));
    QProcess probe;
    test::peer::confine(probe);
    probe.start(QStringLiteral(QB_LAN_PROBE), {QStringLiteral("send"), clientDir(), QString::number(port),
                                               QString::fromLatin1(serverFingerprint), frames});
    test::peer::ConfinedStop stopProbe(probe, 1000);
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(),
              QByteArray("failed: QBLAN/1: PinMismatch (127.0.0.1)"));
}

// The counterpart to the mismatch test: with the fingerprint of the server that is really running,
// the same command gets a greeting, and the server in turn reports the client's fingerprint.
TEST_F(LanProbeTest, ProbeClientTalksToTheProbeServer) {
    const int port = serve();
    ASSERT_GT(port, 0);
    const QString frames = folder.filePath(QStringLiteral("frames"));
    ASSERT_TRUE(test::peer::writeFile(frames, QByteArray("\x00\x00\x00\x02hi", 6)));
    QProcess probe;
    test::peer::confine(probe);
    probe.start(QStringLiteral(QB_LAN_PROBE), {QStringLiteral("send"), clientDir(), QString::number(port),
                                               QString::fromLatin1(serverFingerprint), frames});
    test::peer::ConfinedStop stopProbe(probe, 1000);
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_TRUE(probe.readAllStandardOutput().startsWith("greeting welcome"))
        << probe.readAllStandardError().constData();
    EXPECT_EQ(serverLine("greeted"), QByteArray("greeted ") + clientFingerprint.left(8));
}

} // namespace
} // namespace qb
