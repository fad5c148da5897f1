// The server and the settings export of a lan_test_node between network namespaces of
// the test's own (tests/support/lan-netns.sh): a paired computer, an unpaired one and
// the server each on a link of their own subnet, with openssl as the client. Needs root,
// which `make test` has on CI; nothing is sent on the machine's own interfaces.
#include "network/lan/LanMessage.h"
#include "network/lan/LanNodeSupport.h"
#include "network/lan/LanServerTestSupport.h"
#include "network/lan/LanTestSupport.h"
#include "support/PeerProcesses.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace qb {
namespace {

using namespace test::lan;
namespace peer = test::peer;

class LanServerNamespacesTest : public NamespacesTest {
protected:
    LanServerNamespacesTest() : NamespacesTest(QStringLiteral(QB_LAN_NETNS), u's') {}

    void TearDown() override {
        if (node_.state() != QProcess::NotRunning)
            peer::stopConfined(node_, 2000);
        NamespacesTest::TearDown();
    }

    // Starts the node of folder in the first namespace on the protocol ports.
    void startNode(const NodeFolder& folder) {
        peer::confine(node_);
        node_.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), namespaces_[0],
                                           QStringLiteral(QB_LAN_TEST_NODE), folder.path});
        ASSERT_TRUE(node_.waitForReadyRead(30000));
        const QByteArray first = node_.readLine().trimmed();
        ASSERT_EQ(first, QByteArray("port 28217")) << node_.readAllStandardError().toStdString();
    }

    QStringList sClient(int fromNode, const NodeFolder& client, const QStringList& extra = {}) const {
        return QStringList{QStringLiteral("netns"),
                           QStringLiteral("exec"),
                           namespaces_[fromNode - 1],
                           QStringLiteral("openssl"),
                           QStringLiteral("s_client"),
                           QStringLiteral("-connect"),
                           QStringLiteral("192.0.2.1:28217"),
                           QStringLiteral("-cert"),
                           client.path + QStringLiteral("/cert.pem"),
                           QStringLiteral("-key"),
                           client.path + QStringLiteral("/key.pem")} +
               extra;
    }

    // openssl in a node's namespace to its end, with input on its standard input.
    ProcessResult talk(int fromNode, const NodeFolder& client, const QByteArray& input = {}) {
        QProcess process;
        peer::confine(process);
        process.start(QStringLiteral("ip"), sClient(fromNode, client, {QStringLiteral("-quiet")}));
        peer::ConfinedStop stop(process, 1000);
        ProcessResult result;
        if (!process.waitForStarted(10000))
            return result;
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
        result.finished = process.waitForFinished(30000);
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    QStringList answers(const ProcessResult& result) const {
        QStringList described;
        for (const QByteArray& frame : framesIn(result.out))
            described.append(frame == "?" ? QStringLiteral("?") : describe(frame));
        return described;
    }

    QProcess node_;
    QTemporaryDir folder_;
};

QByteArray message(const char* type, std::vector<LanMessage::Field> fields = {}) {
    return frame(LanMessage::create(QString::fromLatin1(type), fields).raw());
}

TEST_F(LanServerNamespacesTest, RefusesWhatItCannotServeAndKeepsTheConnectionLimits) {
    const QByteArray discoveryKey = randomBytes(32);
    const NodeFolder b = writeNode(folder_.filePath(QStringLiteral("b")), {});
    const NodeFolder c = writeNode(folder_.filePath(QStringLiteral("c")), {});
    const NodeFolder a = writeNode(folder_.filePath(QStringLiteral("a")),
                                   {peerEntry(*b.identity, QStringLiteral("B"), discoveryKey)});
    startNode(a);
    const QString shortB = LanWire::shortForm(b.identity->fingerprint());

    const ProcessResult stranger = talk(3, c);
    ASSERT_TRUE(stranger.finished);
    EXPECT_EQ(answers(stranger), QStringList{QStringLiteral("error not_paired")}) << stranger.err.constData();

    const ProcessResult hello = talk(2, b, message("hello"));
    EXPECT_EQ(answers(hello), (QStringList{QStringLiteral("welcome"), QStringLiteral("error bad_request")}));
    EXPECT_TRUE(
        lanLogOf(a).contains(QStringLiteral("server: request from %1 refused (bad_request)").arg(shortB)));

    struct Case {
        const char* name;
        QByteArray request;
        const char* code;
    };
    const std::vector<Case> cases{
        {"pair_hello version 2", message("pair_hello", {{QStringLiteral("version"), 2}}),
         "unsupported_version"},
        {"pair_hello without version", message("pair_hello"), "bad_request"},
        {"pair_hello version 1", message("pair_hello", {{QStringLiteral("version"), 1}}), "pairing_closed"},
        {"file_request", message("file_request"), "bad_request"},
    };
    for (const Case& request : cases) {
        SCOPED_TRACE(request.name);
        EXPECT_EQ(answers(talk(2, b, request.request)),
                  (QStringList{QStringLiteral("welcome"),
                               QStringLiteral("error ") + QString::fromLatin1(request.code)}));
    }
    EXPECT_EQ(answers(talk(2, a)), QStringList{QStringLiteral("error same_identity")});

    // Two connections from B wait for their first message; a third from B is closed
    // before the TLS handshake.
    QProcess first;
    QProcess second;
    for (QProcess* open : {&first, &second}) {
        peer::confine(*open);
        open->start(QStringLiteral("ip"), sClient(2, b, {QStringLiteral("-quiet")}));
        ASSERT_TRUE(open->waitForReadyRead(10000)) << "the welcome";
    }
    peer::ConfinedStop stopFirst(first, 500);
    peer::ConfinedStop stopSecond(second, 500);
    QProcess third;
    peer::confine(third);
    third.start(QStringLiteral("ip"), sClient(2, b, {QStringLiteral("-msg")}));
    peer::ConfinedStop stopThird(third, 500);
    third.closeWriteChannel();
    ASSERT_TRUE(third.waitForFinished(10000));
    const QByteArray shown = third.readAllStandardOutput();
    EXPECT_TRUE(shown.contains("ClientHello")) << shown.constData();
    EXPECT_FALSE(shown.contains("ServerHello")) << shown.constData();
}

TEST_F(LanServerNamespacesTest, AnswersASettingsPullAndRemembersWhereThePullerIs) {
    const QByteArray discoveryKey = randomBytes(32);
    const NodeFolder b = writeNode(folder_.filePath(QStringLiteral("b")), {});
    const NodeFolder a = writeNode(folder_.filePath(QStringLiteral("a")),
                                   {peerEntry(*b.identity, QStringLiteral("B"), discoveryKey, false)});
    startNode(a);
    const QByteArray request =
        message("sync_request",
                {{QStringLiteral("version"), 1},
                 {QStringLiteral("want"), QStringList{QStringLiteral("connections"),
                                                      QStringLiteral("passwords"), QStringLiteral("theme")}},
                 {QStringLiteral("name"), QStringLiteral("Laptop B")},
                 {QStringLiteral("port"), 28219}});
    const ProcessResult pulled = talk(2, b, request);
    ASSERT_EQ(answers(pulled), (QStringList{QStringLiteral("welcome"), QStringLiteral("sync_response"),
                                            QStringLiteral("package")}))
        << pulled.err.constData();
    const QList<QByteArray> frames = framesIn(pulled.out);
    const LanMessage response = LanMessage::parse(frames[1]);
    EXPECT_EQ(response.token(QStringLiteral("passwords"), 32), QStringLiteral("not_shared"));
    EXPECT_EQ(response.integer(QStringLiteral("skipped"), 0, 100), 0);

    QProcess python;
    peer::confine(python);
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QStringLiteral("import json,sys,tomllib\n"
                                              "d=tomllib.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                              "print(json.dumps({'categories':d['categories'],"
                                              "'keys':[e['key'] for e in d.get('entries',[])]}))\n")});
    peer::ConfinedStop stopPython(python, 1000);
    python.write(frames[2]);
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    const QJsonObject package = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    QStringList categories;
    for (const QJsonValue& value : package.value(QStringLiteral("categories")).toArray())
        categories.append(value.toString());
    EXPECT_EQ(categories, (QStringList{QStringLiteral("connections"), QStringLiteral("theme")}));
    QStringList keys;
    for (const QJsonValue& value : package.value(QStringLiteral("keys")).toArray())
        keys.append(value.toString());
    EXPECT_TRUE(keys.contains(QStringLiteral("connection/office"))) << keys.join(u' ').toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("connection/backup")));
    EXPECT_TRUE(keys.contains(QStringLiteral("setting/general/theme")));

    // Too soon for the same computer.
    EXPECT_EQ(answers(talk(2, b, request)),
              (QStringList{QStringLiteral("welcome"), QStringLiteral("error busy")}));

    node_.closeWriteChannel();
    ASSERT_TRUE(node_.waitForFinished(10000));
    const std::optional<LanPairingData> stored = pairingFileOf(a);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->peers.size(), 1);
    EXPECT_EQ(stored->peers[0].address, QStringLiteral("192.0.2.2"));
    EXPECT_EQ(stored->peers[0].port, 28219);
    EXPECT_EQ(stored->peers[0].name, QStringLiteral("Laptop B"));
}

} // namespace
} // namespace qb
