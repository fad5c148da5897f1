#pragma once

#include "core/configuration/SettingsStore.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "core/sync/SettingsSync.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanPairingFile.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanTestSupport.h"
#include "support/PeerProcesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>

namespace qb::test::lan {

// The network of lan-netns.sh (a hub and nodes in namespaces of their own) while it
// lives: the script deletes what it made when its input closes or on SIGTERM, which it
// also gets when this process dies.
class NamespaceNetwork {
public:
    NamespaceNetwork() = default;
    NamespaceNetwork(const NamespaceNetwork&) = delete;
    NamespaceNetwork& operator=(const NamespaceNetwork&) = delete;
    ~NamespaceNetwork() { stop(); }

    // Empty once the network stands, else what the script said.
    QString start(const QString& script, const QString& tag, int nodes) {
        test::peer::confine(process_, SIGTERM);
        process_.start(script, {tag, QString::number(nodes)});
        if (!process_.waitForStarted(10000))
            return QStringLiteral("lan-netns.sh did not start");
        while (!process_.canReadLine() && process_.state() == QProcess::Running)
            process_.waitForReadyRead(30000);
        const QByteArray ready = process_.readLine();
        if (!ready.startsWith("ready "))
            return QString::fromUtf8(ready + process_.readAllStandardError());
        return {};
    }

    // The end of its input lets the script delete the network and end by itself; false
    // when it was not running.
    bool stop(int waitMs = 20000, int graceMs = 5000) {
        if (process_.state() == QProcess::NotRunning)
            return false;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(waitMs))
            test::peer::stopConfined(process_, graceMs);
        return true;
    }

private:
    QProcess process_;
};

// The fixture of the checks between namespaces: a network of lan-netns.sh for each test,
// named after the letter and this process so that parallel test programs keep apart.
// Root only.
class NamespacesTest : public ::testing::Test {
protected:
    NamespacesTest(QString script, QChar letter, int nodes = 3)
        : script_(std::move(script)), letter_(letter), nodes_(nodes) {}

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root (make test runs as root on CI)";
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()) << "iproute2 is missing";
        const QString tag = QStringLiteral("%1%2").arg(letter_).arg(QCoreApplication::applicationPid());
        const QString failure = network_.start(script_, tag, nodes_);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        for (int i = 1; i <= nodes_; ++i)
            namespaces_.append(QStringLiteral("qblan-%1-%2").arg(tag).arg(i));
    }
    void TearDown() override { network_.stop(); }

    NamespaceNetwork network_;
    QStringList namespaces_;

private:
    const QString script_;
    const QChar letter_;
    const int nodes_;
};

// What a test knows of one lan_test_node computer.
struct NodeFolder {
    QString path;
    std::shared_ptr<DeviceIdentity> identity;
    QByteArray syncKey;
};

inline QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    for (char& byte : bytes)
        byte = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}

inline LanPeer peerEntry(const DeviceIdentity& identity, const QString& name, const QByteArray& discoveryKey,
                         bool sharePasswords = false) {
    LanPeer peer;
    peer.keyBytes = identity.fingerprint();
    peer.name = name;
    peer.platform = QStringLiteral("linux");
    peer.pairedAt = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
    peer.discoveryKey = discoveryKey;
    peer.sharePasswords = sharePasswords;
    return peer;
}

// A node's folder: its sync key, its pairing file listing peers, its identity as PEM for
// openssl, and settings with two saved connections and a dark theme.
inline NodeFolder writeNode(const QString& path, const QList<LanPeer>& peers) {
    NodeFolder node;
    node.path = path;
    node.identity = DeviceIdentity::create(&SystemTimeProvider::instance());
    node.syncKey = randomBytes(32);
    QDir().mkpath(path + QStringLiteral("/data"));
    writePrivate(path + QStringLiteral("/sync.key"), node.syncKey.toHex());
    writeIdentity(*node.identity, path);

    LanPairingData data;
    data.created = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    data.certificateDer = node.identity->certificate();
    data.privateKey = node.identity->exportPrivateKey();
    data.peers = peers;
    writePrivate(LanPeerStore::pathIn(path + QStringLiteral("/data")),
                 LanPairingFile::seal(data, node.syncKey));
    data.privateKey.fill('\0');

    SettingsStore settings(path + QStringLiteral("/config"));
    Settings current = settings.load();
    for (const char* name : {"office", "backup"}) {
        FtpConnectionInfo connection;
        connection.name = QString::fromLatin1(name);
        connection.host = connection.name + QStringLiteral(".example");
        connection.username = QStringLiteral("ann");
        current.connections.append(connection);
    }
    current.general.theme = QStringLiteral("dark");
    settings.saveSections(current, SettingsSync::sections());
    return node;
}

// Seals the node's pairing file again with peers, so two nodes written one after the
// other can list each other.
inline void writePeers(const NodeFolder& node, const QList<LanPeer>& peers) {
    LanPairingData data;
    data.created = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    data.certificateDer = node.identity->certificate();
    data.privateKey = node.identity->exportPrivateKey();
    data.peers = peers;
    writePrivate(LanPeerStore::pathIn(node.path + QStringLiteral("/data")),
                 LanPairingFile::seal(data, node.syncKey));
    data.privateKey.fill('\0');
}

// The node's pairing file as it is on disk now.
inline std::optional<LanPairingData> pairingFileOf(const NodeFolder& node) {
    QFile file(LanPeerStore::pathIn(node.path + QStringLiteral("/data")));
    std::optional<LanPairingData> data;
    if (!file.open(QIODevice::ReadOnly))
        return data;
    LanPairingFile::open(file.readAll(), node.syncKey, data);
    return data;
}

inline QByteArray frame(const QByteArray& payload) {
    QByteArray header(4, '\0');
    header[0] = char(payload.size() >> 24);
    header[1] = char(payload.size() >> 16);
    header[2] = char(payload.size() >> 8);
    header[3] = char(payload.size());
    return header + payload;
}

// The frames an outside client printed, each with its payload; a trailing "?" entry when
// the bytes do not end on a frame.
inline QList<QByteArray> framesIn(const QByteArray& out) {
    QList<QByteArray> frames;
    qsizetype at = 0;
    while (at + 4 <= out.size()) {
        const qsizetype length = (qsizetype(uchar(out[at])) << 24) | (qsizetype(uchar(out[at + 1])) << 16) |
                                 (qsizetype(uchar(out[at + 2])) << 8) | qsizetype(uchar(out[at + 3]));
        if (at + 4 + length > out.size())
            break;
        frames.append(out.mid(at + 4, length));
        at += 4 + length;
    }
    if (at != out.size())
        frames.append(QByteArray("?"));
    return frames;
}

// One lan_test_node in a namespace: its printed lines, read in order by waitFor.
class NodeProcess {
public:
    ~NodeProcess() {
        if (process.state() != QProcess::NotRunning)
            test::peer::stopConfined(process, 2000);
    }

    void start(const QString& space, const QString& executable, const NodeFolder& folder,
               const QStringList& extra) {
        test::peer::confine(process);
        process.start(QStringLiteral("ip"),
                      QStringList{QStringLiteral("netns"), QStringLiteral("exec"), space, executable, folder.path} +
                          extra);
    }
    void send(const QString& command) {
        process.write((command + u'\n').toUtf8());
        process.waitForBytesWritten(5000);
    }
    // The next line from the last one found on that starts with prefix; none after
    // timeoutMs.
    std::optional<QString> waitFor(const QString& prefix, int timeoutMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (process.canReadLine())
                lines.append(QString::fromUtf8(process.readLine()).trimmed());
            for (qsizetype i = cursor; i < lines.size(); ++i) {
                if (lines[i].startsWith(prefix)) {
                    cursor = i + 1;
                    return lines[i];
                }
            }
            if (std::chrono::steady_clock::now() > end || process.state() == QProcess::NotRunning)
                return std::nullopt;
            process.waitForReadyRead(200);
        }
    }
    QString printed() const { return lines.join(u'\n'); }
    void stop() {
        process.closeWriteChannel();
        waitFor(QStringLiteral("stopped"), 20000);
        process.waitForFinished(10000);
    }

    QProcess process;
    QStringList lines;
    qsizetype cursor = 0;
};

// The LAN lines of a node's transfer log, without their "[lan] " mark.
inline QStringList lanLogOf(const NodeFolder& folder) {
    QFile file(folder.path + QStringLiteral("/transfers.log"));
    QStringList lines;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype at = line.indexOf("[lan] ");
            if (at >= 0)
                lines.append(QString::fromUtf8(line.mid(at + 6)));
        }
    }
    return lines;
}

} // namespace qb::test::lan
