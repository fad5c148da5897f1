// The LAN service's life in a headless lan_test_node between network namespaces of the
// test's own (tests/support/lan-netns.sh), on the program's own ports: a fresh pairing
// window and its end, a pairing and the restart after it, a second process on the same
// folder, unusable pairing files, taken ports, removing the last computer, and disposal
// under a file request that hangs. Needs root, which `make test` has on CI; nothing is
// sent on the machine's own interfaces.
#include "core/configuration/FileLock.h"
#include "network/lan/LanNodeSupport.h"
#include "network/lan/LanServiceNodeProcess.h"
#include "support/PeerProcesses.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <unistd.h>

namespace qb {
namespace {

using namespace test::lan;
namespace peer = test::peer;

const QString node = QStringLiteral(QB_LAN_TEST_NODE);

class LanServiceNamespacesTest : public NamespacesTest {
protected:
    // Asks the base for a pair of namespaces; the tests run nodes in namespaces_[0] and
    // namespaces_[1].
    LanServiceNamespacesTest() : NamespacesTest(QStringLiteral(QB_LAN_NETNS), u'v', 2) {}

    QString folder(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }
    // The node keeps its state in the "data" subfolder of the folder it is started with. The file
    // name comes from LanPeerStore, so these checks follow the program if the name changes.
    static QString pairingFile(const QString& folder) {
        return LanPeerStore::pathIn(folder + QStringLiteral("/data"));
    }

    // A and B, paired with each other beforehand; each knows where the other serves.
    std::pair<NodeFolder, NodeFolder> pairedFolders() {
        // One discovery key goes into both entries, so the two files describe the same pairing.
        // Both nodes can use port 28217 because they differ in address.
        const QByteArray discoveryKey = randomBytes(32);
        NodeFolder a = writeNode(folder("a"), {});
        NodeFolder b = writeNode(folder("b"), {});
        LanPeer toA = peerEntry(*a.identity, QStringLiteral("A"), discoveryKey);
        toA.address = QStringLiteral("192.0.2.1");
        toA.port = 28217;
        LanPeer toB = peerEntry(*b.identity, QStringLiteral("B"), discoveryKey);
        toB.address = QStringLiteral("192.0.2.2");
        toB.port = 28217;
        // The entries are crossed: A's file lists B and B's file lists A. A node that listed
        // itself would have no one to reach.
        writePeers(a, {toB});
        writePeers(b, {toA});
        return {a, b};
    }

    // Deletes the whole tree when the fixture goes. The node processes are locals of the test
    // bodies, so they are killed before their folders disappear.
    QTemporaryDir folder_;
};

TEST_F(LanServiceNamespacesTest, AFreshWindowLeavesNothingAndAPairingSurvivesTheRestart) {
    ServiceNodeProcess a;
    a.start(node, namespaces_[0], folder("a"));
    EXPECT_EQ(a.ask(QStringLiteral("pair")), "pair open");
    // ask() returns just the closing "log done". The log lines before it are kept by the process
    // object, and seenWith() then picks them out and strips the "log " prefix.
    ASSERT_EQ(a.ask(QStringLiteral("log")), "log done");
    QStringList logged = a.seenWith(QStringLiteral("log "));
    EXPECT_TRUE(logged.contains(
        QStringLiteral("service started (new identity in memory, serving on, listening on port 28217)")))
        << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("pairing window opened (port 28217)")));

    EXPECT_EQ(a.ask(QStringLiteral("leave")), "leave done");
    a.ask(QStringLiteral("log"));
    EXPECT_TRUE(a.seenWith(QStringLiteral("log "))
                    .contains(QStringLiteral("pairing window closed without pairings, identity discarded")));
    // The status line gives the state, the problem, the serving switch and the busy ports, which
    // are empty here. Serving stays on although the identity was thrown away.
    EXPECT_EQ(a.ask(QStringLiteral("status")), "status Off None serving=on busy=");
    EXPECT_FALSE(QFile::exists(pairingFile(folder("a"))));

    // A new window on A, B dials it, both scripted users accept and confirm the code.
    ServiceNodeProcess b;
    b.start(node, namespaces_[1], folder("b"));
    ASSERT_EQ(a.ask(QStringLiteral("pair")), "pair open");
    ASSERT_EQ(b.ask(QStringLiteral("pair")), "pair open");
    // "dial started" says only that the dial began. The outcome is a line of its own on each side,
    // and waiting for "failed " as well as "paired " ends the test at once on a refusal instead of
    // after the 30 second timeout.
    ASSERT_EQ(b.ask(QStringLiteral("dial 192.0.2.1:28217")), "dial started");
    ASSERT_TRUE(b.waitForAny({QStringLiteral("paired "), QStringLiteral("failed ")}).value_or(QString())
                    .startsWith(QStringLiteral("paired ")))
        << b.seen().join(u'\n').toStdString();
    ASSERT_TRUE(a.waitForAny({QStringLiteral("paired "), QStringLiteral("failed ")}).value_or(QString())
                    .startsWith(QStringLiteral("paired ")))
        << a.seen().join(u'\n').toStdString();
    EXPECT_EQ(a.ask(QStringLiteral("leave")), "leave done");
    EXPECT_EQ(b.ask(QStringLiteral("leave")), "leave done");
    // The first process must have ended before the next one starts on the same folder, or the
    // newcomer would find the lock held and report NotOwner.
    ASSERT_TRUE(a.stop());
    EXPECT_TRUE(QFile::exists(pairingFile(folder("a"))));

    ServiceNodeProcess again;
    // Same folder, new process: what it knows about B can only come from the pairing file.
    again.start(node, namespaces_[0], folder("a"));
    EXPECT_EQ(again.ask(QStringLiteral("start")), "status Running None serving=on busy=");
    again.ask(QStringLiteral("log"));
    logged = again.seenWith(QStringLiteral("log "));
    EXPECT_TRUE(logged.contains(QStringLiteral("service started (1 paired, serving on, listening on port 28217)")))
        << logged.join(u'\n').toStdString();
    again.ask(QStringLiteral("peers"));
    ASSERT_EQ(again.seenWith(QStringLiteral("peer ")).size(), 1);
    EXPECT_TRUE(again.seenWith(QStringLiteral("peer ")).first().endsWith(QStringLiteral(" b")));

    // Removing the only computer stops the service and deletes the pairing file.
    EXPECT_EQ(again.ask(QStringLiteral("remove 0")),
              "status Off None serving=on busy=");
    EXPECT_FALSE(QFile::exists(pairingFile(folder("a"))));
    again.ask(QStringLiteral("log"));
    EXPECT_TRUE(
        again.seenWith(QStringLiteral("log ")).contains(QStringLiteral("last pairing removed, service stopped")));
    // The handle is a temporary, so the lock taken for this check is let go again at the end of
    // the statement.
    EXPECT_TRUE(FileLock::tryAcquire(folder("a") + QStringLiteral("/data/.sync-lan.lock")).has_value());
}

TEST_F(LanServiceNamespacesTest, ASecondProcessWaitsAndTakesOverOnceTheFirstEnds) {
    pairedFolders();
    ServiceNodeProcess first;
    first.start(node, namespaces_[0], folder("a"));
    ASSERT_EQ(first.ask(QStringLiteral("start")), "status Running None serving=on busy=");
    ServiceNodeProcess second;
    second.start(node, namespaces_[0], folder("a"));
    EXPECT_EQ(second.ask(QStringLiteral("start")), "status Off NotOwner serving=on busy=");
    second.ask(QStringLiteral("log"));
    EXPECT_TRUE(second.seenWith(QStringLiteral("log "))
                    .contains(QStringLiteral("service is run by another QuillBarrow process")));

    // The clock starts after the first process has gone. The second one's retry timer is already
    // running by then, so its next attempt is at most one full interval away.
    ASSERT_TRUE(first.stop());
    QElapsedTimer since;
    since.start();
    std::string status;
    // Polls for longer than the limit checked below. A takeover after 33 seconds then shows up as
    // too slow, not as one that never came.
    while (since.elapsed() < 35000) {
        status = second.ask(QStringLiteral("status"));
        if (status.rfind("status Running", 0) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, "status Running None serving=on busy=");
    // The retry interval of 30 seconds, with half a second for the start itself and the polling
    // step of 100 ms.
    EXPECT_LE(since.elapsed(), 30500);
}

TEST_F(LanServiceNamespacesTest, UnusablePairingFilesKeepTheLockUntilRemoved) {
    const struct {
        const char* name;
        // A function rather than fixed bytes, because the "format 2" case is built from the file
        // that pairedFolders() has just written.
        std::function<QByteArray(const NodeFolder&)> bytes;
        const char* status;
    } cases[] = {
        {"format 2",
         [](const NodeFolder& written) {
             QByteArray newer = peer::readFile(pairingFile(written.path));
             // Only the first 12 bytes are kept, so NewerFile has to be decided from those alone,
             // without the sealed contents that follow them.
             newer[7] = 2;
             newer.truncate(12);
             return newer;
         },
         "status Off NewerFile serving=on busy="},
        {"damaged", [](const NodeFolder&) { return QByteArray(200, 'x'); }, "status Off Broken serving=on busy="},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const NodeFolder a = pairedFolders().first;
        ASSERT_TRUE(peer::writeFile(pairingFile(a.path), each.bytes(a)));
        ServiceNodeProcess service;
        service.start(node, namespaces_[0], a.path);
        EXPECT_EQ(service.ask(QStringLiteral("start")), each.status);
        // A blocked service still owns the folder. If it let the lock go, another process could
        // start on the same unusable file.
        EXPECT_FALSE(FileLock::tryAcquire(a.path + QStringLiteral("/data/.sync-lan.lock")).has_value())
            << "the lock is held";
        EXPECT_EQ(service.ask(QStringLiteral("pair")).rfind("error pair ", 0), 0u);

        // Removing everything is the way out of the block: the file goes, the problem is cleared,
        // and the process can still quit in the normal way.
        EXPECT_EQ(service.ask(QStringLiteral("removeall")),
                  "status Off None serving=on busy=");
        EXPECT_FALSE(QFile::exists(pairingFile(a.path)));
        EXPECT_TRUE(service.stop());
    }
}

TEST_F(LanServiceNamespacesTest, FourTakenPortsLeaveItRunningWithTheBusyPorts) {
    pairedFolders();
    QProcess holder;
    peer::confine(holder);
    holder.start(QStringLiteral("ip"),
                 {QStringLiteral("netns"), QStringLiteral("exec"), namespaces_[0], QStringLiteral("python3"),
                  QStringLiteral("-c"),
                  QStringLiteral("import socket,sys\n"
                                 "held=[]\n"
                                 "for p in (28217,28218,28219,28220):\n"
                                 "    s=socket.socket(); s.bind(('0.0.0.0',p)); s.listen(1); held.append(s)\n"
                                 "print('held',flush=True)\n"
                                 "sys.stdin.read()\n")});
    // Declared after holder, so it is destroyed first and stops the script while the QProcess
    // still exists.
    peer::ConfinedStop stopHolder(holder, 1000);
    // The script prints "held" only once all four sockets are listening, then blocks on its input
    // to keep them. A node started earlier could still win one of the ports.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held"));

    ServiceNodeProcess a;
    a.start(node, namespaces_[0], folder("a"));
    // Having no port is a problem but no reason to stop: the state stays Running, and all four
    // ports are listed in the order they are tried.
    EXPECT_EQ(a.ask(QStringLiteral("start")),
              "status Running PortsBusy serving=on busy=28217,28218,28219,28220");
    a.ask(QStringLiteral("log"));
    EXPECT_TRUE(a.seenWith(QStringLiteral("log "))
                    .contains(QStringLiteral("service started (1 paired, serving on, not listening)")))
        << a.seen().join(u'\n').toStdString();
}

TEST_F(LanServiceNamespacesTest, DisposalUnderAHungFileRequestReturnsWithinFourSeconds) {
    pairedFolders();
    ServiceNodeProcess a;
    a.start(node, namespaces_[0], folder("a"));
    ASSERT_EQ(a.ask(QStringLiteral("start")), "status Running None serving=on busy=");
    ASSERT_EQ(a.ask(QStringLiteral("share on")), "status Running None serving=on busy=");
    ServiceNodeProcess b;
    b.start(node, namespaces_[1], folder("b"));
    ASSERT_EQ(b.ask(QStringLiteral("start")), "status Running None serving=on busy=");
    // A listing that works first shows that pairing, address and sharing are in order, so the hang
    // that follows comes from stopping A.
    ASSERT_EQ(b.ask(QStringLiteral("ls 0 /")), "ls done") << b.seen().join(u'\n').toStdString();

    // A stopped process still accepts connections in its kernel but never answers them.
    ASSERT_EQ(::kill(pid_t(a.pid()), SIGSTOP), 0);
    // Sent without waiting for a reply, and in the background form, so that the node can still
    // read "dispose" while the listing hangs.
    b.send(QStringLiteral("bg ls 0 /"));
    // Any of these lines within 1.5 seconds would mean the request was answered or refused, and
    // the disposal below would no longer be tested against a hanging one.
    EXPECT_FALSE(b.waitForAny({QStringLiteral("ls done"), QStringLiteral("fail ls"), QStringLiteral("error ls")},
                              1500))
        << "the request hangs";
    // The answer is only stored here, and A is continued before it is checked: a failing ASSERT
    // leaves the test at once and would otherwise leave A stopped.
    const QString disposed = QString::fromStdString(b.ask(QStringLiteral("dispose")));
    ::kill(pid_t(a.pid()), SIGCONT);
    ASSERT_TRUE(disposed.startsWith(QStringLiteral("dispose "))) << disposed.toStdString();
    // The part after the first space is the time in milliseconds, so "dispose 2100" gives 2100,
    // which is under the limit.
    EXPECT_LT(disposed.section(u' ', 1).toInt(), 4000);
    // The failure may come before the answer to "dispose", which then read it already.
    const bool failedEarly =
        !b.seenWith(QStringLiteral("fail ls")).isEmpty() || !b.seenWith(QStringLiteral("error ls")).isEmpty();
    EXPECT_TRUE(failedEarly ||
                b.waitForAny({QStringLiteral("fail ls"), QStringLiteral("error ls")}, 10000).has_value())
        << "the hung request ends as a failure";
    EXPECT_TRUE(b.stop());
}

} // namespace
} // namespace qb
