// File sharing between headless LAN services in network namespaces of the test's own
// (tests/support/lan-netns.sh): A shares its drives, B is paired with it and reaches them
// through its LanFileSystem and the transfer engine, C knows A but A does not know C.
// openssl in B's namespace sends the requests the file system never sends. Files live on
// tmpfs. Needs root, which `make test` has on CI; nothing is sent on the machine's own
// interfaces.
#include "core/loc/Loc.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanNodeSupport.h"
#include "network/lan/LanServiceNodeProcess.h"
#include "support/PeerProcesses.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace qb {
namespace {

using namespace test::lan;
namespace peer = test::peer;

// The program every ServiceNodeProcess here runs, its path set at build time through
// QB_LAN_TEST_NODE.
const QString node = QStringLiteral(QB_LAN_TEST_NODE);

// Every test gets fresh node processes, driven by text commands whose answer lines are compared
// whole. The namespaces separate the network but not the file system, so a test can prepare A's
// files and check B's results directly, while the nodes reach each other only over the wire. A
// test names a file on A by passing its local path through remoteOf().
class LanFilesNamespacesTest : public NamespacesTest {
protected:
    LanFilesNamespacesTest() : NamespacesTest(QStringLiteral(QB_LAN_NETNS), u'f') {}

    // Order matters: the identities come first, because the peer entries are made from them, then
    // the peer files, then the processes that run on those folders. A must be sharing and must
    // have printed its roots before remoteOf() can answer.
    void SetUp() override {
        NamespacesTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here; otherwise the nodes would be started in namespaces that may not exist.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(base_.isValid());

        // One key goes into every peer entry.
        const QByteArray discoveryKey = randomBytes(32);
        a_ = writeNode(path("a"), {});
        b_ = writeNode(path("b"), {});
        const NodeFolder cFolder = writeNode(path("c"), {});
        // This entry is written for both B and C, while A's own list holds B alone. That is what
        // makes C a computer that knows A without being known to it.
        LanPeer toA = peerEntry(*a_.identity, QStringLiteral("A"), discoveryKey);
        toA.address = QStringLiteral("192.0.2.1");
        toA.port = 28217;
        LanPeer toB = peerEntry(*b_.identity, QStringLiteral("B"), discoveryKey);
        toB.address = QStringLiteral("192.0.2.2");
        toB.port = 28217;
        writePeers(a_, {toB});
        writePeers(b_, {toA});
        writePeers(cFolder, {toA});
        // Neither folder is registered as a share. A shares whole roots, and share_ is reached
        // through whichever root contains it.
        share_ = path("share");
        local_ = path("local");
        QDir().mkpath(share_);
        QDir().mkpath(local_);

        a.start(node, namespaces_[0], a_.path);
        ASSERT_EQ(a.ask(QStringLiteral("start")), "status Running None serving=on busy=");
        ASSERT_EQ(a.ask(QStringLiteral("share on")), "status Running None serving=on busy=");
        ASSERT_EQ(a.ask(QStringLiteral("roots")), "roots done");
        // Read only once "roots done" has arrived, so that no root line is missed. The fields
        // between the bars are used as the root's element in a remote path, the name a listing
        // shows, and its local folder.
        for (const QString& root : a.seenWith(QStringLiteral("root ")))
            roots_.append(root.split(u'|'));
        b.start(node, namespaces_[1], b_.path);
        ASSERT_EQ(b.ask(QStringLiteral("start")), "status Running None serving=on busy=");
        c.start(node, namespaces_[2], cFolder.path);
        ASSERT_EQ(c.ask(QStringLiteral("start")), "status Running None serving=on busy=");
        bSpace_ = namespaces_[1];
    }
    // Runs after a skipped or failed SetUp as well. The nodes are killed before the base class
    // cleans up, so none is still running in a namespace by then.
    void TearDown() override {
        a.kill();
        b.kill();
        c.kill();
        NamespacesTest::TearDown();
    }

    QString path(const char* name) const { return base_.filePath(QString::fromLatin1(name)); }

    // The path A shares local under: its root with the longest matching folder.
    QString remoteOf(const QString& local) const {
        QString best;
        // Starting at -1 lets a folder of any length win the first match. If no root contains
        // local, the result is an empty string.
        qsizetype bestLength = -1;
        for (const QStringList& root : roots_) {
            const QString& folder = root[2];
            // The added slash keeps /dev/shmem from counting as inside /dev/shm. The root "/"
            // needs its own case, because "/" plus a slash would match nothing.
            const bool inside = folder == QLatin1String("/") || local == folder ||
                                local.startsWith(folder + QLatin1Char('/'));
            if (inside && folder.size() > bestLength) {
                bestLength = folder.size();
                // With roots at "/" and "/dev/shm", the path /dev/shm/x/share matches both; the
                // second wins with 8 characters against 1 and leaves "/x/share" after the root's
                // element. Under "/" the path stays whole, since its leading slash is already the
                // separator.
                best = QLatin1Char('/') + root[0] +
                       (folder == QLatin1String("/") ? local : local.mid(folder.size()));
            }
        }
        return best;
    }

    // The lines of a listing B printed since its last command.
    QStringList listed(ServiceNodeProcess& node, const QString& remote) {
        // seen() keeps growing over the life of the node, so the position is taken before the
        // command and only later lines are read.
        const qsizetype before = node.seen().size();
        EXPECT_EQ(node.ask(QStringLiteral("ls 0 ") + remote), "ls done");
        QStringList entries;
        for (qsizetype i = before; i < node.seen().size(); ++i) {
            if (node.seen()[i].startsWith(QStringLiteral("entry ")))
                entries.append(node.seen()[i].mid(6));
        }
        // Neither this listing nor find promises an order, so callers sort their expected lines in
        // the same way.
        entries.sort();
        return entries;
    }

    // Leaves the hashing of large files to a separate process and keeps the 64 hex digits that
    // precede the file name in its output.
    static QByteArray sha256(const QString& file) {
        QProcess process;
        process.start(QStringLiteral("sha256sum"), {file});
        process.waitForFinished(120000);
        return process.readAllStandardOutput().left(64);
    }

    // Random bytes make a lost, repeated or swapped block show up in the checksum. The path is
    // passed as $0 instead of being put into the script, so it needs no escaping. A failed
    // assertion returns from this helper only, not from the test calling it.
    static void fill(const QString& file, qint64 size) {
        QString error;
        ASSERT_TRUE(peer::run(QStringLiteral("sh"),
                              {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/urandom > \"$0\"").arg(size), file},
                              &error))
            << error.toStdString();
    }

    // Everything named like the two-leg copy's temporary files under folder.
    static QStringList leftovers(const QString& folder) {
        QStringList found;
        // Hidden and System bring dot files and dangling links into the walk, so a temporary file
        // cannot escape the check by its kind. A folder that does not exist gives an empty list.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileName().startsWith(QStringLiteral("QuillBarrow-lan-")))
                found.append(it.filePath());
        }
        return found;
    }

    // One request from B's namespace through openssl with B's identity: the replies'
    // types, and the kind of a "file_error".
    std::pair<QStringList, qint64> request(const LanMessage& message) {
        QProcess process;
        peer::confine(process);
        // The -quiet option also makes s_client ignore the end of its input. It therefore keeps
        // reading replies after the write channel closes, until A ends the connection or the 30
        // seconds run out.
        process.start(QStringLiteral("ip"),
                      {QStringLiteral("netns"), QStringLiteral("exec"), bSpace_, QStringLiteral("openssl"),
                       QStringLiteral("s_client"), QStringLiteral("-connect"), QStringLiteral("192.0.2.1:28217"),
                       QStringLiteral("-cert"), b_.path + QStringLiteral("/cert.pem"), QStringLiteral("-key"),
                       b_.path + QStringLiteral("/key.pem"), QStringLiteral("-quiet")});
        peer::ConfinedStop stop(process, 1000);
        process.write(frame(message.raw()));
        process.closeWriteChannel();
        process.waitForFinished(30000);
        QStringList types;
        // Stays -1 when no "file_error" arrives, a value none of the expected kinds has.
        qint64 kind = -1;
        for (const QByteArray& reply : framesIn(process.readAllStandardOutput())) {
            const LanMessage parsed = LanMessage::parse(reply);
            types.append(parsed.type());
            if (parsed.type() == QLatin1String("file_error")) {
                kind = parsed.integer(QStringLiteral("kind"), 0, 100);
                // Sharing is on whenever this helper is used, so a refusal has to be about the
                // request itself.
                EXPECT_FALSE(parsed.boolean(QStringLiteral("disabled")));
            }
        }
        return {types, kind};
    }

    // Puts the three common fields first and appends those of the operation. The version is a
    // parameter so that a test can claim a newer one than the default 1.
    static LanMessage fileRequest(const QString& operation, const QString& path,
                                  std::vector<LanMessage::Field> fields = {}, qint64 version = 1) {
        std::vector<LanMessage::Field> all{{QStringLiteral("file_version"), version},
                                           {QStringLiteral("operation"), operation},
                                           {QStringLiteral("path"), path}};
        all.insert(all.end(), fields.begin(), fields.end());
        return LanMessage::create(QStringLiteral("file_request"), all);
    }

    // On tmpfs where there is one: the big files never touch a disk.
    QTemporaryDir base_{(QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                             : QDir::tempPath()) +
                        QStringLiteral("/qb-lan-files-XXXXXX")};
    NodeFolder a_;
    NodeFolder b_;
    QString bSpace_;
    QString share_;
    QString local_;
    QList<QStringList> roots_;
    // The processes are declared after base_, so they are destroyed before the temporary folder is
    // removed.
    ServiceNodeProcess a;
    ServiceNodeProcess b;
    ServiceNodeProcess c;
};

TEST_F(LanFilesNamespacesTest, ListsTheRootsAndADirectoryAsFindDoes) {
    QStringList rootNames;
    for (const QStringList& root : roots_)
        rootNames.append(root[1] + QStringLiteral(" 0 d"));
    rootNames.sort();
    EXPECT_EQ(listed(b, QStringLiteral("/")), rootNames);

    const QString folder = share_ + QStringLiteral("/listed");
    QDir().mkpath(folder + QStringLiteral("/sub"));
    ASSERT_TRUE(peer::writeFile(folder + QStringLiteral("/a.txt"), "hello"));
    ASSERT_TRUE(peer::writeFile(folder + QStringLiteral("/.hidden"), "abc"));
    ASSERT_TRUE(peer::writeFile(folder + QStringLiteral("/empty"), ""));
    ASSERT_TRUE(peer::writeFile(folder + QStringLiteral("/zółw.txt"), QByteArray(70000, 'z')));
    // The target is relative and so resolves inside the folder. Its text is 10 bytes in UTF-8,
    // which is the size find prints, while the expected entry is "link 70000 l".
    ASSERT_EQ(::symlink("zółw.txt", QFile::encodeName(folder + QStringLiteral("/link")).constData()), 0);
    QProcess find;
    // The depth limits leave out the folder itself and anything inside sub. The doubled backslash
    // hands \n to find, which turns it into the line break.
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                        QStringLiteral("-maxdepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                                        QStringLiteral("%f %s %y\\n")});
    ASSERT_TRUE(find.waitForFinished(10000));
    // Entries carry sizes as the local file system lists them: 0 for a directory, and for
    // a link the size of what it points to; find shows the directory file's own size and
    // the length of the link's text.
    QStringList expected;
    for (const QString& line : QString::fromUtf8(find.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        // Counting from the end drops the size and type and keeps any spaces in the name: "a.txt 5
        // f" gives "a.txt".
        const QString name = line.section(u' ', 0, -3);
        if (line.endsWith(QStringLiteral(" d")))
            expected.append(name + QStringLiteral(" 0 d"));
        else if (line.endsWith(QStringLiteral(" l")))
            expected.append(name + QStringLiteral(" %1 l").arg(QFileInfo(folder + u'/' + name).size()));
        else
            expected.append(line);
    }
    expected.sort();
    EXPECT_EQ(listed(b, remoteOf(folder)), expected);

    // A name that is not UTF-8 cannot be named on the wire: the listing leaves it out.
    const QString odd = share_ + QStringLiteral("/odd");
    QDir().mkpath(odd);
    ASSERT_TRUE(peer::writeFile(odd + QStringLiteral("/good.txt"), "ok"));
    // The byte 0xff never occurs in UTF-8. The name is built as bytes and opened with the system
    // call because a QString could not carry it unchanged.
    const QByteArray bad = QFile::encodeName(odd) + "/bad\xff.txt";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(listed(b, remoteOf(odd)), QStringList{QStringLiteral("good.txt 2 f")});
    // Removed by its bytes for the same reason, since the clean-up of base_ works with QString
    // names.
    EXPECT_EQ(::unlink(bad.constData()), 0);
}

TEST_F(LanFilesNamespacesTest, LargeFilesCrossBothWaysThroughTheTransferEngineAndKeepTheTargetsMode) {
    const qint64 size = qint64(256) * 1024 * 1024;
    const QString there = share_ + QStringLiteral("/big.bin");
    fill(there, size);
    EXPECT_EQ(b.ask(QStringLiteral("get 0 %1 %2").arg(remoteOf(there), local_ + QStringLiteral("/big.bin")), 180000),
              "get done");
    EXPECT_EQ(QFileInfo(local_ + QStringLiteral("/big.bin")).size(), size);
    EXPECT_EQ(sha256(local_ + QStringLiteral("/big.bin")), sha256(there));
    // Frees 256 MB, which is memory on tmpfs, before the upload needs room for two more files of
    // that size.
    QFile::remove(there);

    const QString up = local_ + QStringLiteral("/up.bin");
    const QString target = share_ + QStringLiteral("/up.bin");
    fill(up, size);
    ASSERT_TRUE(peer::writeFile(target, "old"));
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a target replaced
    // without restoring its mode would be noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    EXPECT_EQ(b.ask(QStringLiteral("put 0 %1 %2").arg(up, remoteOf(target)), 180000), "put done");
    EXPECT_EQ(sha256(target), sha256(up));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask strips the file type bits and leaves the permissions with the setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(LanFilesNamespacesTest, ACopyToMemoryFillsOneBarAndLeavesNoTemporaryFile) {
    const qint64 size = 4 * 1024 * 1024;
    const QString there = share_ + QStringLiteral("/m.bin");
    fill(there, size);
    const qsizetype before = b.seen().size();
    ASSERT_EQ(b.ask(QStringLiteral("tomem 0 ") + remoteOf(there)), QStringLiteral("tomem %1").arg(size).toStdString());
    // Each pair is the bytes done and the total, as B reported them.
    QList<std::pair<qint64, qint64>> progress;
    for (qsizetype i = before; i < b.seen().size(); ++i) {
        const QStringList words = b.seen()[i].split(u' ');
        if (words[0] == QLatin1String("progress"))
            progress.append({words[1].toLongLong(), words[2].toLongLong()});
    }
    ASSERT_GE(progress.size(), 3);
    EXPECT_LE(progress.first().first, 131072) << "the first report comes with the first chunk";
    // Each leg of the copy fills half of the bar, so 2097152 of 4194304 must be reported where the
    // first leg ends and the second begins.
    EXPECT_TRUE(progress.contains(std::pair<qint64, qint64>{size / 2, size}));
    EXPECT_EQ(progress.last(), (std::pair<qint64, qint64>{size, size}));
    for (qsizetype i = 0; i < progress.size(); ++i) {
        // A constant total and a count that never falls show one continuous bar, not one that
        // restarts for the second leg.
        EXPECT_EQ(progress[i].second, size);
        if (i > 0) {
            EXPECT_LE(progress[i - 1].first, progress[i].first);
        }
    }
    EXPECT_TRUE(leftovers(b_.path + QStringLiteral("/tmp")).isEmpty());

    // Failing in the first leg (no such file) and in the second (the target refuses).
    for (const QString& command : {QStringLiteral("tomem 0 %1/none").arg(remoteOf(share_)),
                                   QStringLiteral("tomem 0 %1 refuse").arg(remoteOf(there))}) {
        SCOPED_TRACE(command.toStdString());
        // rfind with position 0 is a test for the prefix; the text of the failure is left open.
        EXPECT_EQ(b.ask(command).rfind("fail tomem ", 0), 0u);
        EXPECT_TRUE(leftovers(b_.path + QStringLiteral("/tmp")).isEmpty())
            << leftovers(b_.path + QStringLiteral("/tmp")).join(u' ').toStdString();
    }

    // Three listings at once: the third waits for one of the two connections.
    QDir().mkpath(share_ + QStringLiteral("/many"));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(peer::writeFile(share_ + QStringLiteral("/many/f%1").arg(i), "x"));
    EXPECT_EQ(b.ask(QStringLiteral("ls3 0 ") + remoteOf(share_ + QStringLiteral("/many"))),
              "ls3 40 40 40");
}

TEST_F(LanFilesNamespacesTest, RefusalsComeBackAsAccessDeniedWithTheirTexts) {
    // Looked up, not spelled out, so rewording a text does not break the test. The nodes have to
    // use the same language as this process.
    const QString failed = Loc::tr(QStringLiteral("lan.files.failed"));
    const QString disabled = Loc::tr(QStringLiteral("lan.files.disabled"));
    // C is not among A's computers.
    EXPECT_EQ(c.ask(QStringLiteral("ls 0 /")), (QStringLiteral("fail ls 1 ") + failed).toStdString());
    // Done after C's request, so that C was refused while sharing was still on. Serving stays on
    // with sharing off, and so B gets an answer with the specific text where C only got the
    // general one.
    ASSERT_EQ(a.ask(QStringLiteral("share off")), "status Running None serving=on busy=");
    EXPECT_EQ(b.ask(QStringLiteral("ls 0 /")), (QStringLiteral("fail ls 1 ") + disabled).toStdString());
}

TEST_F(LanFilesNamespacesTest, SwitchingSharingOffEndsALongReadAndLeavesTheOldTarget) {
    const QString huge = share_ + QStringLiteral("/huge.bin");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing makes a sparse file, so 1 GiB takes almost no room on tmpfs yet is long enough
        // to still be in transfer when sharing goes off.
        ASSERT_TRUE(file.resize(qint64(1024) * 1024 * 1024));
    }
    const QString target = local_ + QStringLiteral("/target.bin");
    ASSERT_TRUE(peer::writeFile(target, "old content"));
    b.send(QStringLiteral("bg get 0 %1 %2").arg(remoteOf(huge), target));
    // Sharing may go off only once data is arriving; any earlier and the request could be refused
    // at the start, which would not test a read cut short.
    ASSERT_TRUE(b.waitFor(QStringLiteral("receiving"), 60000)) << b.seen().join(u'\n').toStdString();
    ASSERT_EQ(a.ask(QStringLiteral("share off")), "status Running None serving=on busy=");
    // Waiting for either ending makes a copy that completed fail the comparison at once, not after
    // the timeout. A timeout gives an empty string, which fails too.
    const QString ended = b.waitForAny({QStringLiteral("fail get"), QStringLiteral("get done")}, 60000).value_or(QString());
    EXPECT_EQ(ended, QStringLiteral("fail get ") + Loc::tr(QStringLiteral("lan.files.disabled")));
    EXPECT_EQ(peer::readFile(target), QByteArray("old content"));
    // Hidden files are included, so a partial download left beside the target would show up.
    EXPECT_EQ(QDir(local_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("target.bin")});
}

TEST_F(LanFilesNamespacesTest, UnsafePathsAndNewerRequestsGetTheirKind) {
    // Kind 1 is the number the file system reports for access denied in the refusals test; a
    // request with a newer file version gets 6 instead.
    const struct {
        const char* name;
        LanMessage message;
        qint64 kind;
    } cases[] = {
        {"dot-dot", fileRequest(QStringLiteral("stat"), QStringLiteral("/root/../etc")), 1},
        {"doubled slash", fileRequest(QStringLiteral("list"), QStringLiteral("//x"), {{QStringLiteral("hidden"), true}}),
         1},
        {"trailing slash", fileRequest(QStringLiteral("stat"), QStringLiteral("/root/")), 1},
        {"mkdir of a root", fileRequest(QStringLiteral("mkdir"), QStringLiteral("/root")), 1},
        {"file version 2", fileRequest(QStringLiteral("stat"), QStringLiteral("/root"), {}, 2), 6},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto [types, kind] = request(each.message);
        // Comparing the whole list also proves that the refusal is the only reply after the
        // welcome.
        EXPECT_EQ(types, (QStringList{QStringLiteral("welcome"), QStringLiteral("file_error")}));
        EXPECT_EQ(kind, each.kind);
    }
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/etc")));
}

TEST_F(LanFilesNamespacesTest, DeletingADirectoryRemovesALinkInItButNotWhatItPointsTo) {
    // Lies beside the shared folder, not in it, so only a deletion that follows the link could
    // reach it.
    const QString keep = path("keep");
    QDir().mkpath(keep);
    ASSERT_TRUE(peer::writeFile(keep + QStringLiteral("/precious.txt"), "precious"));
    const QString victim = share_ + QStringLiteral("/victim");
    QDir().mkpath(victim);
    ASSERT_TRUE(peer::writeFile(victim + QStringLiteral("/x.txt"), "x"));
    ASSERT_EQ(::symlink(QFile::encodeName(keep).constData(), QFile::encodeName(victim + QStringLiteral("/out")).constData()),
              0);
    EXPECT_EQ(b.ask(QStringLiteral("rm 0 ") + remoteOf(victim)), "rm done");
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_EQ(peer::readFile(keep + QStringLiteral("/precious.txt")), QByteArray("precious"));
}

} // namespace
} // namespace qb
