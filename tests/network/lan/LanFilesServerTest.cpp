/*
 * Runs the LAN file server against temporary folders and checks both what a client hears and what
 * ends up on disk. Most tests fill the shared folders, call start(), send one request over a
 * loopback connection and compare the recorded steps, entries and error kind with what is
 * expected. The roots list, the sharing flag and the cancellation source belong to the fixture and
 * are read by the running server through callbacks, so a test can change the switch midway. Two
 * tests need no server: they check how drives become roots and how a shared path maps to a local
 * one.
 */
#include "network/lan/LanFilesServer.h"

#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "network/lan/LanFileRoot.h"
#include "network/lan/LanFilesWire.h"
#include "network/lan/LanServerTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace qb {
namespace {

using test::lan::ServerFixture;

// What a client saw of one file request: the greeting, each reply in short form
// ("file_entry", "data 131072", "end", "error frame", "closed"), and what the replies held.
struct FileReply {
    // Anything but "welcome" means no request was sent, and the other members stay empty.
    QString greeting;
    // A run of data frames is one "data" step, so expected lists do not depend on how the server
    // cuts up a file.
    QStringList steps;
    QList<FileEntry> entries;
    // Holds the replies that arrive as whole messages, file_entry included. An error frame inside
    // a data stream is not added here; it shows up only in steps, kind and disabled.
    QList<LanMessage> messages;
    // The payloads of the data frames joined in order, without the marker byte that starts each
    // frame.
    QByteArray data;
    // Set by a file_error message or by an error frame, and empty when neither came, so comparing
    // it with a number also proves that an error was reported.
    std::optional<int> kind;
    // Comes with kind: true when the refusal is due to the sharing switch, false for other
    // refusals.
    std::optional<bool> disabled;
};

// Shares two folders under the base fixture's temporary directory and keeps a third one unshared,
// as a place that links can point to.
class LanFilesServerTest : public ServerFixture {
protected:
    LanFilesServerTest() {
        share = dir.path() + QStringLiteral("/share");
        data = dir.path() + QStringLiteral("/data");
        outside = dir.path() + QStringLiteral("/outside");
        for (const QString& folder : {share, data, outside})
            QDir().mkpath(folder);
        // The second root has an id that differs from its display name, so a test can tell which
        // of the two a reply uses. The id is fixed rather than hashed from the temporary path,
        // which lets tests spell out paths such as /disk_0011223344556677/b.txt.
        roots = {{QStringLiteral("root"), QStringLiteral("root"), share},
                 {QStringLiteral("disk_0011223344556677"), QStringLiteral("Data"), data}};
    }

    // Called by a test once its files are in place and after any change to what the context is
    // built from, such as pairingMode, because the context is copied here.
    void start() {
        LanFilesServer::Options options;
        // The roots and the switch are passed as callbacks, so the server asks for the current
        // value rather than keeping the one from the start.
        options.roots = [this] { return roots; };
        options.sharing = [this] {
            // Counting the reads tells the write test how far the server has got.
            sharingReads.fetch_add(1);
            return sharing.load();
        };
        options.sharingToken = [this] {
            // The server asks for a token while the test thread may be replacing the source in
            // switchSharingOff, so both hold the mutex.
            std::lock_guard lock(sharingMutex);
            return sharingSource.token();
        };
        options.peers = store();
        options.files = std::make_shared<LocalFileSystem>();
        options.log = log.get();
        // A copy is extended with the file server, which leaves the context the fixture handed out
        // as it was.
        auto withFiles = std::make_shared<LanServerContext>(*context());
        withFiles->files = std::make_shared<LanFilesServer>(options);
        server = LanServer::start(LanAddress::loopback(), {0}, withFiles);
    }

    void switchSharingOff() {
        // The flag goes down before the cancel, so work that the cancel interrupts already finds
        // sharing off and can report the switch as the cause.
        sharing.store(false);
        std::lock_guard lock(sharingMutex);
        sharingSource.cancel();
        // A cancelled source stays cancelled, so later callers get tokens from a new one and are
        // turned away by the flag instead.
        sharingSource = CancellationSource();
    }

    // Builds a file_request from the three fields these requests share plus the ones the operation
    // needs. The path and operation are not checked, and the version can be changed, so a test can
    // also send requests the server must refuse.
    static LanMessage request(const QString& operation, const QString& path,
                              std::vector<LanMessage::Field> fields = {}, qint64 version = 1) {
        std::vector<LanMessage::Field> all{{QStringLiteral("file_version"), version},
                                           {QStringLiteral("operation"), operation},
                                           {QStringLiteral("path"), path}};
        all.insert(all.end(), fields.begin(), fields.end());
        return LanMessage::create(QStringLiteral("file_request"), all);
    }

    // Sends one request and reads every reply until the server ends the connection.
    // onFrame runs after each reply, with the connection, for tests that act midway.
    FileReply talkFiles(const LanMessage& message, const std::optional<QByteArray>& upload = {},
                        const std::shared_ptr<DeviceIdentity>& identity = nullptr,
                        const std::function<void(LanConnection&, const FileReply&)>& onFrame = {}) {
        FileReply reply;
        // Without an identity of its own the request comes from the paired computer.
        std::unique_ptr<LanConnection> connection = connectClient(identity ? identity : paired);
        reply.greeting = greetingOf(*connection);
        if (reply.greeting != QLatin1String("welcome"))
            return reply;
        connection->send(message.raw(), LanTimeouts::seconds(10), {});
        // The first byte of a frame is a marker only between file_data and the end or error frame.
        // Outside that stretch the whole frame is a message, so the same byte must not be read as
        // a marker.
        bool inData = false;
        try {
            // The loop ends when receive returns nothing, or through the catch below when the
            // connection breaks. Both count as "closed", so tests do not depend on how the server
            // hangs up.
            while (const auto frame =
                       connection->receive(LanFilesWire::dataFrameLimit, LanTimeouts::seconds(30), {})) {
                // Marker 0 carries file bytes, and what follows the marker is payload.
                if (inData && frame->at(0) == 0) {
                    reply.data += frame->mid(1);
                    if (!reply.steps.isEmpty() && reply.steps.last().startsWith(QLatin1String("data")))
                        reply.steps.last() = QStringLiteral("data");
                    else
                        reply.steps.append(QStringLiteral("data"));
                } else if (inData && frame->at(0) == 1 && frame->size() == 1) {
                    // Marker 1, alone in its frame, ends the data. Later frames are read as
                    // messages again.
                    reply.steps.append(QStringLiteral("end"));
                    inData = false;
                } else if (inData && frame->at(0) == 2) {
                    // Marker 2 is followed by a complete message with the reason. It is how a
                    // failure is told once the data has begun and a plain file_error no longer
                    // fits.
                    const LanMessage error = LanMessage::parse(frame->mid(1));
                    reply.steps.append(QStringLiteral("error frame"));
                    reply.kind = int(error.integer(QStringLiteral("kind"), 0, 6));
                    reply.disabled = error.boolean(QStringLiteral("disabled"));
                    inData = false;
                } else {
                    const LanMessage answer = LanMessage::parse(*frame);
                    reply.messages.append(answer);
                    reply.steps.append(answer.type());
                    if (answer.type() == QLatin1String("file_entry"))
                        reply.entries.append(LanFilesWire::parseEntry(answer));
                    // Set only after the message itself has been recorded, so the next frame is
                    // the first one read by its marker.
                    if (answer.type() == QLatin1String("file_data"))
                        inData = true;
                    if (answer.type() == QLatin1String("file_error")) {
                        reply.kind = int(answer.integer(QStringLiteral("kind"), 0, 6));
                        reply.disabled = answer.boolean(QStringLiteral("disabled"));
                    }
                    // The upload waits for file_ready, the server's consent to a write. A write
                    // sent without upload bytes gets no data after this point.
                    if (answer.type() == QLatin1String("file_ready") && upload) {
                        const QByteArray bytes = *upload;
                        qint64 at = 0;
                        // sendData pulls the bytes through the callback, which hands out at most
                        // what is left and moves the position on. For 200000 bytes asked for in
                        // pieces of 131072, it gives 131072 and then 68928.
                        LanFilesWire::sendData(*connection,
                                               [&](char* out, qint64 size) {
                                                   const qint64 count = std::min(size, bytes.size() - at);
                                                   std::memcpy(out, bytes.constData() + at,
                                                               std::size_t(count));
                                                   at += count;
                                                   return count;
                                               },
                                               bytes.size(), {}, {}, {});
                    }
                }
                // Runs after the frame has been recorded, so the callback sees its effect in the
                // reply.
                if (onFrame)
                    onFrame(*connection, reply);
            }
            reply.steps.append(QStringLiteral("closed"));
        } catch (const LanSyncException&) {
            reply.steps.append(QStringLiteral("closed"));
        }
        connection->dispose();
        return reply;
    }

    // The common case: the paired client, no upload and no callback midway.
    FileReply files(const QString& operation, const QString& path,
                    std::vector<LanMessage::Field> fields = {}) {
        return talkFiles(request(operation, path, std::move(fields)));
    }

    // ASSERT_TRUE needs a function returning void and leaves only this helper, so after a failed
    // open the test is marked as failed but its body goes on. The bytes are flushed when the QFile
    // goes out of scope.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        // The marker text keeps a file that cannot be opened apart from an empty one, which the
        // zero-length write relies on.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Local folder behind /root.
    QString share;
    // Local folder behind /disk_0011223344556677.
    QString data;
    // Not in roots, so it is reached only through symbolic links that tests create.
    QString outside;
    QList<LanFileRoot> roots;
    // Atomic because the server reads it while the test thread may change it.
    std::atomic<bool> sharing{true};
    std::atomic<int> sharingReads{0};
    // Guards sharingSource, both when a token is taken and when the source is replaced.
    std::mutex sharingMutex;
    CancellationSource sharingSource;
};

QStringList namesOf(const QList<FileEntry>& entries) {
    QStringList names;
    for (const FileEntry& entry : entries)
        names.append(entry.name);
    return names;
}

// The id must depend on the path alone, so that renaming a drive does not change the paths clients
// use for it.
TEST(LanFileRootTest, DrivesBecomeRootsWithStableIdsAndSafeNames) {
    const QString dataPath = QStringLiteral("/media/ala/Dane");
    // The expected id is "disk_" and the first 16 hex digits of the SHA-256 of the path in UTF-8.
    const QString id =
        QStringLiteral("disk_") +
        QString::fromLatin1(
            QCryptographicHash::hash(dataPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    // The second name contains both kinds of slash, each of which must turn into an underscore.
    // The third is nothing but a slash, so no usable name is left and the id takes its place.
    const QList<DriveEntry> withRoot{
        {.path = QStringLiteral("/"), .label = {}, .name = QStringLiteral("System")},
        {.path = dataPath, .label = {}, .name = QStringLiteral("Dane/2024\\kopia")},
        {.path = QStringLiteral("/mnt/x"), .label = {}, .name = QStringLiteral("/")},
    };
    const QList<LanFileRoot> roots = LanFileRoot::fromDrives(withRoot);
    ASSERT_EQ(roots.size(), 3);
    EXPECT_EQ(roots[0], (LanFileRoot{QStringLiteral("root"), QStringLiteral("System"), QStringLiteral("/")}));
    EXPECT_EQ(roots[1], (LanFileRoot{id, QStringLiteral("Dane_2024_kopia"), dataPath}));
    EXPECT_TRUE(roots[2].id.startsWith(QLatin1String("disk_")));
    // Five characters of "disk_" and 16 hex digits.
    EXPECT_EQ(roots[2].id.size(), 21);
    EXPECT_EQ(roots[2].name, roots[2].id);

    // Without "/" among the drives the file-system root comes first, named by its id.
    const QList<LanFileRoot> without = LanFileRoot::fromDrives({withRoot[1]});
    // One drive gives two roots, because the file-system root is added in front.
    ASSERT_EQ(without.size(), 2);
    EXPECT_EQ(without[0], (LanFileRoot{QStringLiteral("root"), QStringLiteral("root"), QStringLiteral("/")}));
    EXPECT_EQ(without[1].id, id);
    // The drives of the machine running the test are unknown, so only the first root can be
    // checked.
    EXPECT_EQ(LanFileRoot::localDrives().first().id, QStringLiteral("root"));
}

// Checks the step from shared path to local path by itself, without a connection.
TEST(LanFilesServerResolve, PathsNeverLeaveTheirRoot) {
    const QList<LanFileRoot> roots{
        {QStringLiteral("root"), QStringLiteral("root"), QStringLiteral("/srv/share")},
        {QStringLiteral("disk_1"), QStringLiteral("D"), QStringLiteral("/media/d")}};
    // The messages are compared with literal Polish texts, so a change of wording or of the
    // language they come out in breaks this test.
    const QString invalid = QStringLiteral("Nieprawidłowa ścieżka.");
    const QString unknown = QStringLiteral("Nieznany albo chroniony korzeń.");
    // Only a whole segment of "." or ".." is refused, so "..x" and "y..z" remain valid names. Ids
    // are matched by case, which makes /Root unknown. An empty segment, a backslash, a NUL
    // character or a missing leading slash is an invalid path.
    const struct {
        QString path;
        // Set for operations that change something. A root may be looked at but not changed, so
        // /root resolves without this flag and is refused with it.
        bool mutating;
        QString local; // empty: refused with message
        QString message;
    } cases[] = {
        {QStringLiteral("/root/a/b c"), true, QStringLiteral("/srv/share/a/b c"), {}},
        {QStringLiteral("/disk_1/..x/y..z"), true, QStringLiteral("/media/d/..x/y..z"), {}},
        {QStringLiteral("/root"), false, QStringLiteral("/srv/share"), {}},
        {QStringLiteral("/root"), true, {}, unknown},
        {QStringLiteral("/nope/a"), false, {}, unknown},
        {QStringLiteral("/Root/a"), false, {}, unknown},
        {QStringLiteral("/root/../etc"), false, {}, invalid},
        {QStringLiteral("/root/a/.."), false, {}, invalid},
        {QStringLiteral("/root/./a"), false, {}, invalid},
        {QStringLiteral("//x"), false, {}, invalid},
        {QStringLiteral("/root/"), false, {}, invalid},
        {QStringLiteral("/root//a"), false, {}, invalid},
        {QStringLiteral("/"), false, {}, invalid},
        {QStringLiteral("root/a"), false, {}, invalid},
        {QStringLiteral(""), false, {}, invalid},
        {QStringLiteral("/root/a\\..\\..\\etc"), false, {}, invalid},
        {QStringLiteral("/root/a") + QChar(0) + QStringLiteral("b"), false, {}, invalid},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path.toStdString() + (each.mutating ? " (mutating)" : ""));
        try {
            // A refused path throws before the comparison. If one were resolved after all, it
            // would be compared with the empty local path and fail.
            EXPECT_EQ(LanFilesServer::resolve(each.path, roots, each.mutating), each.local);
        } catch (const FileSystemException& error) {
            // Catches the opposite mistake: a valid path that was refused has a local path here.
            EXPECT_TRUE(each.local.isEmpty());
            EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
            // The error names the shared path as the client sent it, not a local one.
            EXPECT_EQ(error.path(), each.path);
            EXPECT_EQ(error.message(), each.message);
        }
    }
}

// The directory above the roots exists only in the protocol, so its entries are made from the
// roots list and not read from disk.
TEST_F(LanFilesServerTest, TheVirtualRootListsTheRootsAndStatsAsOneDirectory) {
    start();
    const FileReply listed =
        files(QStringLiteral("list"), QStringLiteral("/"), {{QStringLiteral("hidden"), false}});
    // Entries come first, one message each, and file_done marks the listing as complete.
    EXPECT_EQ(listed.steps, (QStringList{"file_entry", "file_entry", "file_done", "closed"}));
    ASSERT_EQ(listed.entries.size(), 2);
    // Names are for display, while paths are built from ids: the second entry is called Data but
    // is reached by its disk_ id.
    EXPECT_EQ(listed.entries[0].name, QStringLiteral("root"));
    EXPECT_EQ(listed.entries[0].path, QStringLiteral("/root"));
    EXPECT_EQ(listed.entries[1].name, QStringLiteral("Data"));
    EXPECT_EQ(listed.entries[1].path, QStringLiteral("/disk_0011223344556677"));
    for (const FileEntry& entry : listed.entries) {
        EXPECT_EQ(entry.fileType, FileType::Directory);
        // These entries carry no time, unlike the stat of a single root below, which reads the
        // local directory.
        EXPECT_FALSE(entry.modified);
    }

    const FileReply stat = files(QStringLiteral("stat"), QStringLiteral("/"));
    ASSERT_EQ(stat.entries.size(), 1);
    EXPECT_EQ(stat.entries[0].name, QStringLiteral("/"));
    EXPECT_EQ(stat.entries[0].path, QStringLiteral("/"));
    EXPECT_TRUE(stat.entries[0].isDir());

    // A root is stat-ed as its local directory under its display name and shared path.
    const FileReply rootStat = files(QStringLiteral("stat"), QStringLiteral("/disk_0011223344556677"));
    ASSERT_EQ(rootStat.entries.size(), 1);
    EXPECT_EQ(rootStat.entries[0].name, QStringLiteral("Data"));
    EXPECT_EQ(rootStat.entries[0].path, QStringLiteral("/disk_0011223344556677"));
    EXPECT_TRUE(rootStat.entries[0].modified);

    EXPECT_EQ(files(QStringLiteral("stat"), QStringLiteral("/root/none")).steps,
              (QStringList{"file_missing", "closed"}));
}

// Compares a listing with what LocalFileSystem reports for the same folder, and checks that a name
// that cannot be sent is dropped and logged instead of failing the listing.
TEST_F(LanFilesServerTest, ListingsCarryTheLocalEntriesWithSharedPathsAndLeaveOutNamesThatAreNotUtf8) {
    QDir().mkpath(share + QStringLiteral("/dir/sub"));
    writeFile(share + QStringLiteral("/dir/plik zażółć.txt"), "12345");
    writeFile(share + QStringLiteral("/dir/.hidden"), "h");
    // The link target is relative, so it resolves to the sub folder next to the link.
    ASSERT_EQ(::symlink("sub", QFile::encodeName(share + QStringLiteral("/dir/link")).constData()), 0);
    // The byte e9 would start a longer UTF-8 sequence, but nothing follows it, so the name is not
    // valid UTF-8. The file is created with open() because the path has to be passed as raw bytes.
    const QByteArray latin1 = QFile::encodeName(share + QStringLiteral("/dir/")) + "caf\xe9";
    const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Qt cannot name the file to remove it with the temporary folder.
    struct Unlink {
        QByteArray path;
        // Runs when the test body is left, even by a failed ASSERT, and thus before the fixture is
        // destroyed.
        ~Unlink() { ::unlink(path.constData()); }
    } unlinkLatin1{latin1};
    start();

    const FileReply shown =
        files(QStringLiteral("list"), QStringLiteral("/root/dir"), {{QStringLiteral("hidden"), false}});
    EXPECT_EQ(shown.steps.last(), QStringLiteral("closed"));
    EXPECT_EQ(shown.steps[shown.steps.size() - 2], QStringLiteral("file_done"));
    QStringList names = namesOf(shown.entries);
    // Sorted so that the check does not depend on the order of the listing.
    names.sort();
    EXPECT_EQ(names, (QStringList{"link", "plik zażółć.txt", "sub"}));

    const FileReply all =
        files(QStringLiteral("list"), QStringLiteral("/root/dir"), {{QStringLiteral("hidden"), true}});
    const QList<FileEntry> local = LocalFileSystem().list(share + QStringLiteral("/dir"), true, {});
    // The three entries from before and .hidden. The file with the broken name is still left out,
    // since asking for hidden files does not bring it back.
    ASSERT_EQ(all.entries.size(), 4);
    for (const FileEntry& entry : all.entries) {
        const auto same = std::find_if(local.begin(), local.end(),
                                       [&](const FileEntry& each) { return each.name == entry.name; });
        ASSERT_NE(same, local.end()) << entry.name.toStdString();
        // Only the path may differ from the local entry: the shared one replaces it, and the
        // remaining fields have to match.
        FileEntry expected = *same;
        expected.path = QStringLiteral("/root/dir/") + entry.name;
        EXPECT_EQ(entry, expected) << entry.toString().toStdString();
    }
    EXPECT_TRUE(logLines().contains(
        QStringLiteral("file server: 1 entries with names that are not UTF-8 left out of a listing for %1")
            .arg(LanWire::shortForm(paired->fingerprint()))))
        << logLines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LanFilesServerTest, ReadsSendTheAskedRangeAsDataFrames) {
    QByteArray content(300000, Qt::Uninitialized);
    // The shift makes the pattern differ from one 256-byte block to the next: byte 0 is 0 and byte
    // 256 is 1. Data taken from the wrong block would therefore not compare equal.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + (i >> 8));
    writeFile(share + QStringLiteral("/big.bin"), content);
    start();
    const auto read = [&](qint64 offset, qint64 length) {
        return files(QStringLiteral("read"), QStringLiteral("/root/big.bin"),
                     {{QStringLiteral("offset"), offset}, {QStringLiteral("length"), length}});
    };
    // Asks for more than the file holds. The length announced in file_data must be the real
    // 300000, not the length asked for.
    const FileReply whole = read(0, LanFilesWire::maxLength);
    EXPECT_EQ(whole.steps, (QStringList{"file_data", "data", "end", "closed"}));
    EXPECT_EQ(whole.messages[0].integer(QStringLiteral("length"), 0, LanFilesWire::maxLength), 300000);
    EXPECT_EQ(whole.data, content);

    // Bytes 131070 to 131074 lie on both sides of 131072, the chunk size used by the write test
    // further down.
    EXPECT_EQ(read(131070, 5).data, content.mid(131070, 5));
    // Only 10 of the 100 bytes asked for exist, and the read is cut short without an error.
    EXPECT_EQ(read(299990, 100).data, content.mid(299990));
    // Reading at the end or beyond it is no error either: the length is 0 and the end frame
    // follows with no data frame between.
    for (const qint64 offset : {qint64(300000), qint64(400000)}) {
        const FileReply past = read(offset, 10);
        EXPECT_EQ(past.steps, (QStringList{"file_data", "end", "closed"}));
        EXPECT_EQ(past.messages[0].integer(QStringLiteral("length"), 0, LanFilesWire::maxLength), 0);
    }
}

TEST_F(LanFilesServerTest, WritesReplaceTheFileWholeAndKeepItsMode) {
    const QString target = share + QStringLiteral("/notes.txt");
    writeFile(target, "old");
    // Set explicitly, so the mode checked after the write does not depend on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    start();
    QByteArray content(200000, 'x');
    // The content is longer than one chunk of 131072 bytes, and its last byte is different, so a
    // lost or misplaced tail shows up.
    content[199999] = 'y';
    const FileReply written = talkFiles(request(QStringLiteral("write"), QStringLiteral("/root/notes.txt"),
                                                {{QStringLiteral("length"), qint64(content.size())}}),
                                        content);
    EXPECT_EQ(written.steps, (QStringList{"file_ready", "file_done", "closed"}));
    EXPECT_EQ(readFile(target), content);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A length of zero goes through the same exchange: the server still answers file_ready and
    // creates the file. The upload is an empty array rather than no upload, so the sending step
    // still runs.
    const FileReply empty = talkFiles(request(QStringLiteral("write"), QStringLiteral("/root/empty"),
                                              {{QStringLiteral("length"), qint64(0)}}),
                                      QByteArray());
    EXPECT_EQ(empty.steps, (QStringList{"file_ready", "file_done", "closed"}));
    EXPECT_EQ(readFile(share + QStringLiteral("/empty")), QByteArray());
}

TEST_F(LanFilesServerTest, ChangesReachTheDiskAndTheirFailuresComeBackByKind) {
    QDir().mkpath(share + QStringLiteral("/dir"));
    QDir().mkpath(outside + QStringLiteral("/keep"));
    writeFile(outside + QStringLiteral("/keep/file"), "keep");
    // The link leads from the shared tree to a folder that is not shared. The recursive delete
    // below has to remove the link without following it.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(share + QStringLiteral("/dir/out")).constData()),
              0);
    writeFile(share + QStringLiteral("/a.txt"), "a");
    start();

    EXPECT_EQ(files(QStringLiteral("mkdir"), QStringLiteral("/root/new")).steps,
              (QStringList{"file_done", "closed"}));
    EXPECT_TRUE(QFileInfo(share + QStringLiteral("/new")).isDir());
    // An existing directory is fine; a file in the way is not.
    EXPECT_EQ(files(QStringLiteral("mkdir"), QStringLiteral("/root/new")).steps,
              (QStringList{"file_done", "closed"}));
    // Kind 2 is the answer when something that exists is in the way, here and in the rename at the
    // end.
    EXPECT_EQ(files(QStringLiteral("mkdir"), QStringLiteral("/root/a.txt")).kind, 2);

    // The new path is a shared path too and may lie in another root, so this moves the file from
    // one shared folder to the other.
    EXPECT_EQ(files(QStringLiteral("rename"), QStringLiteral("/root/a.txt"),
                    {{QStringLiteral("new_path"), QStringLiteral("/disk_0011223344556677/b.txt")}})
                  .steps,
              (QStringList{"file_done", "closed"}));
    EXPECT_EQ(readFile(data + QStringLiteral("/b.txt")), QByteArray("a"));

    // 2001-09-09T01:46:40Z in ticks.
    const qint64 ticks = 621355968000000000LL + 1000000000LL * 10000000LL;
    EXPECT_EQ(files(QStringLiteral("mtime"), QStringLiteral("/disk_0011223344556677/b.txt"),
                    {{QStringLiteral("modified"), ticks}})
                  .steps,
              (QStringList{"file_done", "closed"}));
    EXPECT_EQ(QFileInfo(data + QStringLiteral("/b.txt")).lastModified().toSecsSinceEpoch(), 1000000000);

    // A tree with a link to a directory outside it goes; what the link points at stays.
    EXPECT_EQ(files(QStringLiteral("delete"), QStringLiteral("/root/dir")).steps,
              (QStringList{"file_done", "closed"}));
    EXPECT_FALSE(QFileInfo::exists(share + QStringLiteral("/dir")));
    EXPECT_EQ(readFile(outside + QStringLiteral("/keep/file")), QByteArray("keep"));

    // Deleting something that does not exist is an error of kind 0, not a quiet success.
    EXPECT_EQ(files(QStringLiteral("delete"), QStringLiteral("/root/gone")).kind, 0);
    // The target directory contains x, and a rename must not replace a directory that is not
    // empty.
    QDir().mkpath(share + QStringLiteral("/full/x"));
    EXPECT_EQ(files(QStringLiteral("rename"), QStringLiteral("/root/new"),
                    {{QStringLiteral("new_path"), QStringLiteral("/root/full")}})
                  .kind,
              2);
}

TEST_F(LanFilesServerTest, GuardsAnswerWithTheTransferEnginesChecks) {
    QDir().mkpath(share + QStringLiteral("/tree/inner"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(share + QStringLiteral("/tree/out")).constData()),
              0);
    start();
    // Returns the problem number from the reply. 99 lies outside the range -1 to 1, so a missing
    // reply cannot pass for a result.
    const auto guard = [&](const QString& source, const QString& target) {
        const FileReply reply =
            files(QStringLiteral("guard"), source, {{QStringLiteral("new_path"), target}});
        EXPECT_EQ(reply.steps.first(), QStringLiteral("file_guard"));
        return reply.messages.isEmpty() ? 99
                                        : int(reply.messages[0].integer(QStringLiteral("problem"), -1, 1));
    };
    // 0 means that source and target are the same place, 1 that the target lies inside the source,
    // and -1 that there is no problem.
    EXPECT_EQ(guard(QStringLiteral("/root/tree"), QStringLiteral("/root/tree")), 0);
    EXPECT_EQ(guard(QStringLiteral("/root/tree"), QStringLiteral("/root/tree/inner/copy")), 1);
    EXPECT_EQ(guard(QStringLiteral("/root/tree"), QStringLiteral("/disk_0011223344556677/copy")), -1);

    // The expanded list holds the real directories already entered on the way. The server keeps no
    // such list between these connections, so the client sends it with the request.
    const auto linkGuard = [&](const QString& target, const QStringList& expanded) {
        return files(QStringLiteral("guard_link"), QStringLiteral("/root/tree/out"),
                     {{QStringLiteral("new_path"), target}, {QStringLiteral("expanded"), expanded}});
    };
    const FileReply first = linkGuard(QStringLiteral(""), {});
    ASSERT_EQ(first.steps.first(), QStringLiteral("file_link_guard"));
    EXPECT_FALSE(first.messages[0].boolean(QStringLiteral("refused")));
    const QString position = first.messages[0].fileText(QStringLiteral("position"));
    // The position is the link's own place with the folders above it resolved, not the place it
    // points to. The canonical path is needed because the temporary directory may itself be behind
    // a link.
    EXPECT_EQ(position, QFileInfo(share).canonicalFilePath() + QStringLiteral("/tree/out"));
    // Where the link leads was entered already.
    const FileReply again =
        linkGuard(QStringLiteral("/root/elsewhere"), {QFileInfo(outside).canonicalFilePath()});
    ASSERT_EQ(again.steps.first(), QStringLiteral("file_link_guard")) << again.kind.value_or(-1);
    // The same link was accepted with an empty list, so the refusal comes from finding its target
    // in expanded, which prevents walking in circles.
    EXPECT_TRUE(again.messages[0].boolean(QStringLiteral("refused")));
}

TEST_F(LanFilesServerTest, UnsafeOrUnknownRequestsGetTheirKind) {
    QDir().mkpath(share + QStringLiteral("/dir"));
    start();
    // Kind 1 stands for a path that may not be used this way, and kind 6 for a request the server
    // does not understand: another version, an unknown operation, or a list without its hidden
    // field.
    const struct {
        const char* name;
        LanMessage message;
        int kind;
    } cases[] = {
        {"dot-dot", request(QStringLiteral("stat"), QStringLiteral("/root/../etc")), 1},
        {"doubled slash",
         request(QStringLiteral("list"), QStringLiteral("//x"), {{QStringLiteral("hidden"), true}}), 1},
        {"trailing slash", request(QStringLiteral("stat"), QStringLiteral("/root/")), 1},
        {"no leading slash", request(QStringLiteral("stat"), QStringLiteral("root/dir")), 1},
        {"backslash", request(QStringLiteral("stat"), QStringLiteral("/root/dir\\..")), 1},
        {"unknown root", request(QStringLiteral("stat"), QStringLiteral("/etc/passwd")), 1},
        {"delete of a root", request(QStringLiteral("delete"), QStringLiteral("/root")), 1},
        {"mkdir of a root", request(QStringLiteral("mkdir"), QStringLiteral("/root")), 1},
        {"mtime of a root",
         request(QStringLiteral("mtime"), QStringLiteral("/root"), {{QStringLiteral("modified"), qint64(1)}}),
         1},
        {"write of a root",
         request(QStringLiteral("write"), QStringLiteral("/root"), {{QStringLiteral("length"), qint64(1)}}),
         1},
        {"rename onto a root",
         request(QStringLiteral("rename"), QStringLiteral("/root/dir"),
                 {{QStringLiteral("new_path"), QStringLiteral("/disk_0011223344556677")}}),
         1},
        {"read of the virtual root",
         request(QStringLiteral("read"), QStringLiteral("/"),
                 {{QStringLiteral("offset"), qint64(0)}, {QStringLiteral("length"), qint64(1)}}),
         1},
        {"delete of the virtual root", request(QStringLiteral("delete"), QStringLiteral("/")), 1},
        {"read of a directory",
         request(QStringLiteral("read"), QStringLiteral("/root"),
                 {{QStringLiteral("offset"), qint64(0)}, {QStringLiteral("length"), qint64(1)}}),
         1},
        {"file version 2", request(QStringLiteral("stat"), QStringLiteral("/root/dir"), {}, 2), 6},
        {"unknown operation", request(QStringLiteral("chmod"), QStringLiteral("/root/dir")), 6},
        {"missing field", request(QStringLiteral("list"), QStringLiteral("/root/dir")), 6},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const FileReply reply = talkFiles(each.message);
        // The error is the only reply, so a refused write never gets as far as file_ready.
        EXPECT_EQ(reply.steps, (QStringList{"file_error", "closed"}));
        EXPECT_EQ(reply.kind, each.kind);
        // The client has to be able to tell these refusals from sharing being switched off.
        EXPECT_EQ(reply.disabled, false);
    }
    // The folder was named in several refused requests, among them a rename, and must still be in
    // its place.
    EXPECT_TRUE(QFileInfo(share + QStringLiteral("/dir")).isDir());
}

TEST_F(LanFilesServerTest, SharingOffOrAnUnpairedPeerIsRefusedWithTheSwitch) {
    // An unpaired computer gets past the greeting only while a pairing window is open.
    pairingMode = std::make_shared<test::lan::FakePairingMode>();
    start();
    // The qualifier is needed because the new variable hides the fixture's identity of the same
    // name, even inside its own initializer.
    const FileReply stranger =
        talkFiles(request(QStringLiteral("stat"), QStringLiteral("/")), {}, this->stranger);
    EXPECT_EQ(stranger.steps, (QStringList{"file_error", "closed"}));
    EXPECT_EQ(stranger.kind, 1);
    // An unpaired computer is refused although sharing is on, so the switch must not be given as
    // the reason.
    EXPECT_EQ(stranger.disabled, false);

    // The server keeps running, so this also shows that the switch takes effect without a restart.
    switchSharingOff();
    const FileReply off =
        files(QStringLiteral("list"), QStringLiteral("/"), {{QStringLiteral("hidden"), true}});
    EXPECT_EQ(off.steps, (QStringList{"file_error", "closed"}));
    EXPECT_EQ(off.kind, 1);
    EXPECT_EQ(off.disabled, true);
}

TEST_F(LanFilesServerTest, SwitchingSharingOffEndsAReadWithAnErrorFrame) {
    const QString big = share + QStringLiteral("/sparse.bin");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Gives the file its length without writing 256 MiB. It has to be this large so that the
        // read is still going on when the switch changes.
        ASSERT_TRUE(file.resize(qint64(256) * 1024 * 1024));
    }
    start();
    bool switched = false;
    const FileReply reply = talkFiles(
        request(QStringLiteral("read"), QStringLiteral("/root/sparse.bin"),
                {{QStringLiteral("offset"), qint64(0)}, {QStringLiteral("length"), LanFilesWire::maxLength}}),
        {}, nullptr, [&](LanConnection&, const FileReply& sofar) {
            // Waits for the first bytes, so that sharing ends during the read and not before it.
            // The flag limits this to one time, as the callback runs after every frame.
            if (!switched && sofar.data.size() > 0) {
                switched = true;
                switchSharingOff();
            }
        });
    // The data has already begun, so the refusal arrives as an error frame and not as a file_error
    // message.
    EXPECT_EQ(reply.steps, (QStringList{"file_data", "data", "error frame", "closed"}));
    EXPECT_EQ(reply.kind, 1);
    EXPECT_EQ(reply.disabled, true);
    // Fewer bytes than the whole file show that the server stopped midway.
    EXPECT_LT(reply.data.size(), qint64(256) * 1024 * 1024);
}

// Drives the connection by hand, because talkFiles would send the whole upload at once and leave
// no moment to change the switch between two frames.
TEST_F(LanFilesServerTest, SwitchingSharingOffDuringAWriteLeavesTheTargetUntouched) {
    const QString target = share + QStringLiteral("/kept.txt");
    writeFile(target, "before");
    start();
    std::unique_ptr<LanConnection> connection = connectClient(paired);
    ASSERT_EQ(greetingOf(*connection), QStringLiteral("welcome"));
    // Announces ten chunks, 1310720 bytes, of which the test sends only two, so the write cannot
    // complete by itself.
    connection->send(request(QStringLiteral("write"), QStringLiteral("/root/kept.txt"),
                             {{QStringLiteral("length"), qint64(10 * 131072)}})
                         .raw(),
                     LanTimeouts::seconds(10), {});
    EXPECT_EQ(LanFilesWire::receive(*connection, QStringLiteral("/root/kept.txt"), {}).type(),
              QStringLiteral("file_ready"));
    // A data frame as the server expects it: marker 0 and then the payload.
    const QByteArray chunk = QByteArray(1, 0) + QByteArray(131072, 'n');
    connection->send(chunk, LanTimeouts::seconds(10), {});
    // The server checks the switch before each frame: once for the request, once before
    // each of the two frames.
    for (int i = 0; i < 1000 && sharingReads.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // At three reads the server has taken the first chunk and gone on to the second frame, so the
    // write is under way. The wait above gives up after 1000 rounds of 5 ms, about 5 seconds.
    switchSharingOff();
    connection->send(chunk, LanTimeouts::seconds(10), {});
    try {
        // The error reply comes out of receive as an exception, so the line after it is reached
        // only when the server did not refuse.
        LanFilesWire::receive(*connection, QStringLiteral("/root/kept.txt"), {});
        ADD_FAILURE() << "no error";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
        EXPECT_EQ(error.message(), Loc::tr(QStringLiteral("lan.files.disabled")));
    }
    connection->dispose();
    EXPECT_EQ(readFile(target), QByteArray("before"));
    // The server may still be clearing up after the client has gone. Waiting up to 2 seconds for
    // its connections to end keeps the folder check from running too early.
    for (int i = 0; i < 200 && server->openConnections() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Hidden files are included, so a partly written file left under a dotted name would be
    // noticed as well.
    EXPECT_EQ(QDir(share).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.txt"});
}

} // namespace
} // namespace qb
