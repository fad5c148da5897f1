// The interface list and discovery's broadcast on real links, in network namespaces of
// the test's own (tests/support/lan-netns.sh); never on the machine's own interfaces.
// Needs root, which `make test` has on CI.
#include "network/lan/LanNodeSupport.h"
#include "support/PeerProcesses.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace peer = qb::test::peer;

namespace {

// exitCode stays -1 until run() has seen a normal exit, so a program that crashed or ran out of
// time cannot pass for one that returned 0.
struct Output {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects both of its streams. The stop guard is declared after
// process, so it is destroyed first, while the QProcess it refers to still exists.
Output run(const QString& program, const QStringList& arguments) {
    QProcess process;
    peer::confine(process);
    process.start(program, arguments);
    peer::ConfinedStop stop(process, 1000);
    Output result;
    // No end within 30 s, or a program that could not be started, gives the default result: -1 and
    // two empty texts.
    if (!process.waitForFinished(30000))
        return result;
    // QProcess::exitCode() means something only after a normal exit, so a crash is turned into -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// `ip ARGUMENTS`, which must succeed.
void ip(const QStringList& arguments) {
    // A failed ASSERT leaves this helper, not the test that called it: the failure is recorded and
    // the caller goes on with its next command.
    const Output result = run(QStringLiteral("ip"), arguments);
    ASSERT_EQ(result.exitCode, 0) << "ip " << arguments.join(u' ').toStdString() << ": "
                                  << result.err.toStdString();
}

// Reads the link's state from inside the namespace, since sysfs shows the links of the namespace
// it was mounted in. The trailing newline is trimmed so that callers can compare with "up"; a
// failed command gives no such text.
QByteArray operstate(const QString& ns, const QString& link) {
    return run(QStringLiteral("ip"),
               {QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("cat"),
                QStringLiteral("/sys/class/net/%1/operstate").arg(link)})
        .out.trimmed();
}

// Polls because a link changes state some time after `ip` has returned. 100 tries with 50 ms
// between them make at least 5 s, plus the time the commands take.
bool waitForUp(const QString& ns, const QString& link) {
    for (int i = 0; i < 100; ++i) {
        if (operstate(ns, link) == "up")
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Gives a test a hub and two nodes. SetUp starts the script and derives the namespace names from
// the tag; TearDown stops the script and then looks for that tag among the namespaces still there.
class LanNamespacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns before the network is started, but TearDown still runs and has to cope
        // with a script that is not running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root (make test runs as root on CI)";
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()) << "iproute2 is missing";
        // Process 4321 gets the tag t4321, and from it the names qblan-t4321-hub, qblan-t4321-1
        // and qblan-t4321-2.
        tag_ = QStringLiteral("t%1").arg(QCoreApplication::applicationPid());
        const QString failure = network_.start(QStringLiteral(QB_LAN_NETNS), tag_, 2);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        hub_ = QStringLiteral("qblan-%1-hub").arg(tag_);
        node1_ = QStringLiteral("qblan-%1-1").arg(tag_);
        node2_ = QStringLiteral("qblan-%1-2").arg(tag_);
    }

    void TearDown() override {
        // stop() returns false when the script was not running, as after a skip, and then there is
        // nothing to check. Otherwise the script has 15 s to clean up once its input closes,
        // before it is stopped with 10 s of grace.
        if (!network_.stop(15000, 10000))
            return;
        const Output left = run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")});
        EXPECT_FALSE(left.out.contains(tag_.toLatin1()))
            << "namespaces left behind: " << left.out.toStdString();
    }

    QString tag_, hub_, node1_, node2_;
    qb::test::lan::NamespaceNetwork network_;
};

} // namespace

TEST_F(LanNamespacesTest, ListsOnlyTheRealLinkAndBroadcastsAnAnnounceOnIt) {
    // Beside lan0 (192.0.2.1/24): a host address (/32) on it, a veth7 on the same subnet
    // and a docker0 bridge, both up, which the virtual-adapter rule must hide.
    ip({QStringLiteral("-n"), node1_, QStringLiteral("address"), QStringLiteral("add"),
        QStringLiteral("192.0.2.9/32"), QStringLiteral("dev"), QStringLiteral("lan0")});
    // The far end, v7hub, is created straight in the hub's namespace, so that it can join the
    // bridge there.
    ip({QStringLiteral("-n"), node1_, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("name"),
        QStringLiteral("veth7"), QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
        QStringLiteral("name"), QStringLiteral("v7hub"), QStringLiteral("netns"), hub_});
    // A veth has carrier only while both its ends are up, so v7hub is raised here and veth7 below.
    ip({QStringLiteral("-n"), hub_, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("v7hub"),
        QStringLiteral("master"), QStringLiteral("br0"), QStringLiteral("up")});
    ip({QStringLiteral("-n"), node1_, QStringLiteral("address"), QStringLiteral("add"),
        QStringLiteral("192.0.2.50/24"), QStringLiteral("dev"), QStringLiteral("veth7")});
    ip({QStringLiteral("-n"), node1_, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("veth7"),
        QStringLiteral("up")});
    ip({QStringLiteral("-n"), node1_, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("name"),
        QStringLiteral("docker0"), QStringLiteral("type"), QStringLiteral("bridge")});
    // A bridge without an active port has no carrier. This pair, with dk0 as the port and dk1 as
    // its raised peer, lets docker0 come up.
    ip({QStringLiteral("-n"), node1_, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("name"),
        QStringLiteral("dk0"), QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
        QStringLiteral("name"), QStringLiteral("dk1")});
    ip({QStringLiteral("-n"), node1_, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dk0"),
        QStringLiteral("master"), QStringLiteral("docker0"), QStringLiteral("up")});
    ip({QStringLiteral("-n"), node1_, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dk1"),
        QStringLiteral("up")});
    ip({QStringLiteral("-n"), node1_, QStringLiteral("address"), QStringLiteral("add"),
        QStringLiteral("172.17.0.1/16"), QStringLiteral("dev"), QStringLiteral("docker0")});
    ip({QStringLiteral("-n"), node1_, QStringLiteral("link"), QStringLiteral("set"),
        QStringLiteral("docker0"), QStringLiteral("up")});
    ASSERT_TRUE(waitForUp(node1_, QStringLiteral("veth7")));
    ASSERT_TRUE(waitForUp(node1_, QStringLiteral("docker0")))
        << "a down bridge would be left out for its state";

    const Output listed =
        run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), node1_,
                                   QStringLiteral(QB_LAN_PROBE), QStringLiteral("interfaces")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    // The whole output is compared, so one more line for the /32 address, veth7 or docker0 fails
    // the test. The fields are link, address, prefix length and broadcast address.
    EXPECT_EQ(listed.out, QByteArray("lan0 192.0.2.1 24 192.0.2.255\n"));

    // A listener written apart, in Python, on the other node.
    const char* listener = R"(
import json, socket, sys, tomllib
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('', 28217))
s.settimeout(20)
print('listening', flush=True)
data, sender = s.recvfrom(4096)
assert data[:8] == b'QBLAN/1\n', data[:8]
print(json.dumps({'size': len(data), 'from': sender[0], 'message': tomllib.loads(data[8:].decode('utf-8'))}))
)";
    // Not started through run(), which waits for the end: the listener has to be alive while the
    // probe sends.
    QProcess python;
    peer::confine(python);
    python.start(QStringLiteral("ip"),
                 {QStringLiteral("netns"), QStringLiteral("exec"), node2_, QStringLiteral("python3"),
                  QStringLiteral("-c"), QString::fromUtf8(listener)});
    // Covers the early returns of the ASSERTs below as well: it is destroyed before python on each
    // way out.
    peer::ConfinedStop stopPython(python, 1000);
    // The script prints "listening" after its bind. A datagram sent earlier would be lost, as UDP
    // does not repeat it.
    ASSERT_TRUE(python.waitForReadyRead(30000)) << python.readAllStandardError().toStdString();
    ASSERT_EQ(python.readLine().trimmed(), QByteArray("listening"));

    const Output sent = run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), node1_,
                                                   QStringLiteral(QB_LAN_PROBE), QStringLiteral("announce"),
                                                   QStringLiteral("192.0.2.255"), QStringLiteral("28217")});
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    // The 512 bytes reported here are the datagram's full size, which the listener must confirm
    // below.
    EXPECT_EQ(sent.out, QByteArray("second: errno 98\nsent 512\n")) << "98 is EADDRINUSE";

    // The listener gives up after 20 s without a datagram, sooner than this wait, so a lost
    // broadcast shows as a non-zero exit code with Python's error text.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QByteArray received = python.readAllStandardOutput();
    // The size includes the 8 bytes of the "QBLAN/1" line, which leaves 504 for the TOML.
    EXPECT_TRUE(received.contains(R"("size": 512)")) << received.toStdString();
    EXPECT_TRUE(received.contains(R"("type": "announce")")) << received.toStdString();
    EXPECT_TRUE(received.contains(R"("name": "Probe \u00e9")")) << received.toStdString();
    EXPECT_TRUE(received.contains(R"("port": 28218)")) << received.toStdString();
    EXPECT_TRUE(received.contains(R"("reply": true)")) << received.toStdString();
    EXPECT_TRUE(received.contains(R"("pad": ")")) << received.toStdString();
    // Just the prefix is compared, since node 1 holds three addresses in this subnet: .1, .9 and
    // .50.
    EXPECT_TRUE(received.contains(R"("from": "192.0.2.)")) << received.toStdString();
}
