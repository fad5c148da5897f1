/*
 * Tests a file system whose files lie on a paired computer. A call on it passes through a counting
 * wrapper to the file dialer, over a loopback connection to a server and its file service, and
 * comes back as entries, bytes or a FileSystemException. The fixture holds both computers in one
 * process, each with its own peer store, and start has to run before the server, dialer or file
 * system is used. Tests look at the shared folders directly on disk to see what the far side did,
 * and put a scripted service in its place for malformed or hanging replies. The peer slots and the
 * joining of two progress legs are tested without a connection at the end.
 */
#include "network/lan/LanFileSystem.h"

#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferExecutor.h"
#include "network/lan/ILanFilesServer.h"
#include "network/lan/LanFileDialer.h"
#include "network/lan/LanFilesServer.h"
#include "network/lan/LanPeerSlots.h"
#include "network/lan/LanServerTestSupport.h"
#include "support/LanguageScope.h"
#include "support/RefusingWritesFileSystem.h"
#include "support/ScopedEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

namespace qb {
namespace {

using test::lan::ServerFixture;

// The texts are compared word for word in English, which the fixture selects through its language
// scope. This first one is the general text, used for a missing file as well as for a lost
// connection; the other two ask for a step on the other computer.
const QString failedText = QStringLiteral("The file operation on the paired computer failed. Check the "
                                          "connection and that QuillBarrow is running there.");
const QString disabledText = QStringLiteral(
    "On the other computer, enable file sharing with paired computers in Settings → Synchronization.");
const QString versionText = QStringLiteral("Update QuillBarrow on the other computer to access its files.");

// Counts the connections the file system asks for, around the real dial.
class CountingRequests : public ILanFileRequests {
public:
    explicit CountingRequests(std::shared_ptr<ILanFileRequests> inner) : inner_(std::move(inner)) {}
    void fileRequest(const QString& key, const Request& request, const CancellationToken& token) override {
        // Counted before the request is passed on, so one that fails or throws counts too.
        calls.fetch_add(1);
        inner_->fileRequest(key, request, token);
    }
    // Atomic because a test may call the file system from several threads at once.
    std::atomic<int> calls{0};

private:
    std::shared_ptr<ILanFileRequests> inner_;
};

// A memory target that reports its writes whole, as a file system without a stream does.
class ReportingMemoryFileSystem : public test::RefusingWritesFileSystem {
public:
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override {
        test::RefusingWritesFileSystem::writeFile(path, data, progress, token);
        // Reached only if the write returned, so a refused write reports nothing. A good one
        // reports its full size in a single step, with no values in between.
        report(progress, BytesProgress{data.size(), data.size()});
    }
};

// A file server that answers every request with the frames a test gives.
class ScriptedFilesServer : public ILanFilesServer {
public:
    void serve(const std::shared_ptr<LanConnection>& connection, const LanMessage&,
               const CancellationToken& token) override {
        for (const QByteArray& frame : frames)
            connection->send(frame, LanTimeouts::seconds(10), token);
        // With hang set, the connection stays open after the frames until the flag is cleared or
        // the token is cancelled, checked every 10 ms. Otherwise serve returns as soon as the
        // frames are sent, whether or not they make a complete reply.
        while (hang.load() && !token.isCancellationRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QList<QByteArray> frames;
    std::atomic<bool> hang{false};
};

// Computer A ("own", the server fixture's) shares two folders; this computer ("paired")
// reaches it through a file dialer with its own store, in which A is paired at the
// server's loopback address.
class LanFileSystemTest : public ServerFixture {
protected:
    LanFileSystemTest() {
        share = dir.path() + QStringLiteral("/share");
        data = dir.path() + QStringLiteral("/data");
        local = dir.path() + QStringLiteral("/local");
        // The last folder is the one that the tmp member has already put into TMPDIR; it has to
        // exist before a copy creates its temporary file there.
        for (const QString& folder : {share, data, local, dir.path() + QStringLiteral("/tmp")})
            QDir().mkpath(folder);
        // The first part is what paths are made of, the second is the name shown, the third is the
        // folder on disk: the root named Data is reached as /disk_0011223344556677.
        roots = {{QStringLiteral("root"), QStringLiteral("root"), share},
                 {QStringLiteral("disk_0011223344556677"), QStringLiteral("Data"), data}};
    }
    ~LanFileSystemTest() override {
        // Stopped here, while the members it works with still exist. It is null in a test that
        // failed before start built it.
        if (dialer)
            dialer->dispose();
    }

    // Starts computer A and then builds the client side for it. Without arguments A gets the real
    // file service over the two roots; a service passed in takes its place; with withFiles false
    // and no service, A runs as a computer that does not offer its files.
    void start(std::shared_ptr<ILanFilesServer> files = nullptr, bool withFiles = true) {
        if (withFiles && !files) {
            LanFilesServer::Options options;
            // Handed over as functions and not as values, so a change to the members after start,
            // such as switching sharing off, takes effect for the requests that follow.
            options.roots = [this] { return roots; };
            options.sharing = [this] { return sharing.load(); };
            options.peers = store();
            options.files = std::make_shared<LocalFileSystem>();
            files = std::make_shared<LanFilesServer>(options);
        }
        // A copy of the fixture's context, so the file service is set for this server alone. The
        // this-> is needed because the new variable already hides the method of the same name
        // inside its own initialiser.
        auto context = std::make_shared<LanServerContext>(*this->context());
        context->files = files;
        // Port 0 lets the system pick a free port. The client's entry for A needs the real one, so
        // the server has to be running before that entry is filled in.
        server = LanServer::start(LanAddress::loopback(), {0}, context);

        LanPeer a;
        a.keyBytes = own->fingerprint();
        a.name = QStringLiteral("Biurko");
        a.platform = QStringLiteral("linux");
        a.pairedAt = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
        a.discoveryKey = QByteArray(32, '\x11');
        a.address = QStringLiteral("127.0.0.1");
        a.port = server->port();
        LanPairingData clientData;
        clientData.created = a.pairedAt;
        // The client takes the identity that A's store lists as paired, and its own store lists A
        // under A's fingerprint. Each side can then recognise the other, and a test breaks that by
        // removing one of the two entries.
        clientData.certificateDer = paired->certificate();
        clientData.privateKey = paired->exportPrivateKey();
        clientData.peers = {a};
        clientStore = std::make_shared<LanPeerStore>(dir.path() + QStringLiteral("/client"), syncKey,
                                                     clientData, true, time, log.get());
        LanFileDialer::Options options;
        options.identity = paired;
        options.peers = clientStore;
        options.time = time;
        options.slots = slots;
        dialer = std::make_shared<LanFileDialer>(options);
        counting = std::make_shared<CountingRequests>(dialer);
        // Built on the wrapper and not on the dialer itself, so that tests can tell whether a call
        // asked for a connection.
        fs = std::make_shared<LanFileSystem>(counting, a.toInfo());
    }

    static void writeLocal(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        // A failing ASSERT leaves this helper only, not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray readLocal(const QString& path) {
        QFile file(path);
        // A file that cannot be opened gives a marker and not an empty array, so it is not
        // mistaken for an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static QByteArray pattern(qint64 size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 2654435761u) >> 13);
        return bytes;
    }
    QStringList leftovers() const {
        // Hidden and system entries are asked for as well, so that no temporary file or folder
        // escapes the check.
        return QDir(dir.path() + QStringLiteral("/tmp"))
            .entryList({QStringLiteral("QuillBarrow-lan-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // Runs the call and hands back the FileSystemException it threw, or nothing if it went
    // through. Other exception types are not caught here, so they surface as a failure of the
    // test.
    template <class Call> static std::optional<FileSystemException> failure(Call&& call) {
        try {
            call();
        } catch (const FileSystemException& error) {
            return error;
        }
        return std::nullopt;
    }

    const test::LanguageScope english{"en"};
    // Sends temporary files to a folder the tests can search. dir belongs to the base class and is
    // therefore ready when this initialiser runs.
    test::ScopedEnvironment tmp{"TMPDIR", QFile::encodeName(dir.path() + QStringLiteral("/tmp"))};
    QString share;
    QString data;
    QString local;
    QList<LanFileRoot> roots;
    // Atomic because the server side reads it while the test changes it.
    std::atomic<bool> sharing{true};
    std::shared_ptr<LanPeerSlots> slots = LanPeerSlots::create();
    std::shared_ptr<LanPeerStore> clientStore;
    std::shared_ptr<LanFileDialer> dialer;
    std::shared_ptr<CountingRequests> counting;
    std::shared_ptr<LanFileSystem> fs;
};

TEST_F(LanFileSystemTest, ListsTheRootsAndDirectoriesAsTheOtherComputerSeesThem) {
    QDir().mkpath(share + QStringLiteral("/dir/sub"));
    writeLocal(share + QStringLiteral("/dir/a.txt"), "12345");
    writeLocal(share + QStringLiteral("/dir/.hidden"), "h");
    start();

    const QList<FileEntry> rootEntries = fs->list(QStringLiteral("/"), false, {});
    ASSERT_EQ(rootEntries.size(), 2);
    EXPECT_EQ(rootEntries[1].name, QStringLiteral("Data"));
    // The path carries the root's identifier, while the name above it is the display text.
    EXPECT_EQ(rootEntries[1].path, QStringLiteral("/disk_0011223344556677"));
    EXPECT_TRUE(rootEntries[1].isDir());

    QList<qint64> counts;
    const QList<FileEntry> entries =
        fs->list(QStringLiteral("/root/dir"), true, [&](const qint64& count) { counts.append(count); }, {});
    // The expected entries come from a local listing of the same folder. Only the paths are
    // rewritten, since the other computer shows its share folder as /root; sizes, times and the
    // rest have to survive the trip. Compared as sets, because the order is not part of the
    // promise.
    QList<FileEntry> expected = LocalFileSystem().list(share + QStringLiteral("/dir"), true, {});
    for (FileEntry& entry : expected)
        entry.path = QStringLiteral("/root/dir/") + entry.name;
    EXPECT_EQ(QSet<FileEntry>(entries.begin(), entries.end()),
              QSet<FileEntry>(expected.begin(), expected.end()));
    // A running total after each entry: sub, a.txt and .hidden make three. Without hidden files
    // the next line expects two.
    EXPECT_EQ(counts, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(fs->list(QStringLiteral("/root/dir"), false, {}).size(), 2);

    const FileEntry file = fs->stat(QStringLiteral("/root/dir/a.txt"), {});
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.modified, QFileInfo(share + QStringLiteral("/dir/a.txt")).lastModified());
    EXPECT_TRUE(fs->isDirectory(QStringLiteral("/root/dir"), {}));
    EXPECT_FALSE(fs->isDirectory(QStringLiteral("/root/dir/a.txt"), {}));
    EXPECT_FALSE(fs->exists(QStringLiteral("/root/none"), {}));
    EXPECT_EQ(fs->stat(QStringLiteral("/"), {}).name, QStringLiteral("/"));
    EXPECT_EQ(fs->stat(QStringLiteral("/disk_0011223344556677"), {}).name, QStringLiteral("Data"));

    // The path for which exists answers false makes stat fail. The error names the path as the
    // caller wrote it, not the folder on the other computer's disk.
    const auto missing = failure([&] { fs->stat(QStringLiteral("/root/none"), {}); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), FileSystemExceptionKind::NotFound);
    EXPECT_EQ(missing->path(), QStringLiteral("/root/none"));
    EXPECT_EQ(missing->message(), failedText);
}

TEST_F(LanFileSystemTest, ReadsWritesAndChangesGoThroughOneRequestEach) {
    start();
    const QByteArray content = pattern(400000);
    fs->writeFile(QStringLiteral("/root/w.bin"), content, {}, {});
    EXPECT_EQ(readLocal(share + QStringLiteral("/w.bin")), content);
    QList<BytesProgress> progress;
    EXPECT_EQ(
        fs->readFile(QStringLiteral("/root/w.bin"), [&](const BytesProgress& p) { progress.append(p); }, {}),
        content);
    EXPECT_EQ(progress.last(), (BytesProgress{400000, 400000}));
    // Bytes 131000 to 131999, a range in the middle of the file that runs across the 128 KiB mark
    // at 131072.
    EXPECT_EQ(fs->readFileRange(QStringLiteral("/root/w.bin"), 131000, 1000, {}), content.mid(131000, 1000));
    // A negative offset counts as 0 and the length stays, so -5 with 3 gives bytes 0 to 2. In the
    // next line one byte is left after offset 399999 of 400000, so a request for 10 gives 1 and no
    // error.
    EXPECT_EQ(fs->readFileRange(QStringLiteral("/root/w.bin"), -5, 3, {}), content.left(3));
    EXPECT_EQ(fs->readFileRange(QStringLiteral("/root/w.bin"), 399999, 10, {}), content.right(1));

    // A read of zero bytes has to be answered without a connection, so the counter must stand
    // still.
    const int before = counting->calls.load();
    EXPECT_TRUE(fs->readFileRange(QStringLiteral("/root/w.bin"), 0, 0, {}).isEmpty());
    EXPECT_EQ(counting->calls.load(), before);

    fs->createDirectory(QStringLiteral("/root/new"), {});
    fs->rename(QStringLiteral("/root/w.bin"), QStringLiteral("/root/new/moved.bin"), {});
    // The 250 ms are there on purpose: a time cut down to whole seconds on its way would fail the
    // comparison.
    const QDateTime when(QDate(2020, 5, 17), QTime(6, 7, 8, 250), Qt::UTC);
    fs->setModifiedTime(QStringLiteral("/root/new/moved.bin"), when, {});
    EXPECT_EQ(QFileInfo(share + QStringLiteral("/new/moved.bin")).lastModified().toMSecsSinceEpoch(),
              when.toMSecsSinceEpoch());
    // The folder still holds moved.bin, so the delete has to take a folder together with its
    // contents.
    fs->deletePath(QStringLiteral("/root/new"), {});
    EXPECT_FALSE(QFileInfo::exists(share + QStringLiteral("/new")));

    // Creating a root is refused as AccessDenied although the root exists. Below a root, a file in
    // the way gives AlreadyExists, so a caller can tell the two apart by kind; the text is the
    // same.
    const auto exists = failure([&] { fs->createDirectory(QStringLiteral("/disk_0011223344556677"), {}); });
    ASSERT_TRUE(exists);
    EXPECT_EQ(exists->kind(), FileSystemExceptionKind::AccessDenied);
    EXPECT_EQ(exists->message(), failedText);
    writeLocal(share + QStringLiteral("/f"), "x");
    const auto inTheWay = failure([&] { fs->createDirectory(QStringLiteral("/root/f"), {}); });
    ASSERT_TRUE(inTheWay);
    EXPECT_EQ(inTheWay->kind(), FileSystemExceptionKind::AlreadyExists);
    EXPECT_EQ(inTheWay->path(), QStringLiteral("/root/f"));
    EXPECT_EQ(inTheWay->message(), failedText);
}

TEST_F(LanFileSystemTest, TheTransferEngineCopiesBothWaysAndKeepsTheTargetsMode) {
    start();
    // The 17 bytes past 3 MiB make the size odd, so it does not end on the edge of a block of any
    // even size and a lost remainder would show.
    const QByteArray content = pattern(3 * 1024 * 1024 + 17);
    writeLocal(local + QStringLiteral("/up.bin"), content);
    writeLocal(share + QStringLiteral("/up.bin"), "old");
    // The target exists with a mode of its own before the copy. Overwriting has to replace its
    // three bytes but leave 0640 in place, which a target created anew could lose.
    ASSERT_EQ(::chmod(QFile::encodeName(share + QStringLiteral("/up.bin")).constData(), 0640), 0);
    TransferOptions options;
    options.strategy = CopyConflictStrategy::OverwriteAll;
    const auto localFs = std::make_shared<LocalFileSystem>();

    CopyExecutionResult up =
        TransferExecutor::copy(localFs, local + QStringLiteral("/up.bin"), fs, QStringLiteral("/root/up.bin"),
                               options, {}, std::nullopt, {});
    EXPECT_TRUE(up.failedFiles.isEmpty());
    EXPECT_EQ(readLocal(share + QStringLiteral("/up.bin")), content);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(share + QStringLiteral("/up.bin")).constData(), &st), 0);
    // The mask leaves out the bits for the file type that st_mode also carries, and keeps the
    // permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    QDir().mkpath(share + QStringLiteral("/tree/inner"));
    writeLocal(share + QStringLiteral("/tree/inner/b.bin"), content.left(1000));
    writeLocal(share + QStringLiteral("/tree/a.bin"), content);
    CopyExecutionResult down =
        TransferExecutor::copy(fs, QStringLiteral("/root/tree"), localFs, local + QStringLiteral("/tree"),
                               options, {}, std::nullopt, {});
    EXPECT_TRUE(down.failedFiles.isEmpty());
    EXPECT_EQ(readLocal(local + QStringLiteral("/tree/a.bin")), content);
    EXPECT_EQ(readLocal(local + QStringLiteral("/tree/inner/b.bin")), content.left(1000));

    // A copy within the other computer into itself is stopped by its own guard.
    EXPECT_EQ(
        fs->findTargetProblem(QStringLiteral("/root/tree"), *fs, QStringLiteral("/root/tree/inner/x"), {}),
        TransferTargetProblem::IntoItself);
    const int before = counting->calls.load();
    // On disk the two folders are the same, but one is named through the paired computer and the
    // other through the local file system, and these count as different places. The answer comes
    // from that alone, so no connection is asked for.
    EXPECT_FALSE(
        fs->findTargetProblem(QStringLiteral("/root/tree"), *localFs, share + QStringLiteral("/tree"), {}));
    EXPECT_EQ(counting->calls.load(), before);
}

TEST_F(LanFileSystemTest, CopiesToOtherFileSystemsGoThroughAPrivateTemporaryFileOnOneProgressBar) {
    start();
    const QByteArray content = pattern(1000000);
    writeLocal(share + QStringLiteral("/m.bin"), content);
    auto memory = std::make_shared<ReportingMemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/target"));
    QList<BytesProgress> progress;
    fs->copyFileTo(QStringLiteral("/root/m.bin"), *memory, QStringLiteral("/target/m.bin"),
                   [&](const BytesProgress& p) { progress.append(p); }, {});
    EXPECT_EQ(memory->readFile(QStringLiteral("/target/m.bin"), {}, {}), content);
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.first().total, 1000000);
    // Fetching the file and writing it to the target fill half of the bar each. With 1,000,000
    // bytes, the first leg ends at 500,000 and the second goes on from there, so an early report
    // must not be past the half.
    EXPECT_LE(progress.first().transferred, 500000);
    EXPECT_TRUE(progress.contains(BytesProgress{500000, 1000000}));
    EXPECT_EQ(progress.last(), (BytesProgress{1000000, 1000000}));
    // The bar may stand still, as it does between the two legs, but it must not run backwards.
    for (qsizetype i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].transferred, progress[i].transferred);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();

    // The writing leg now fails when the temporary file has already been fetched, so this checks
    // that it is removed on an error as well. The missing source further down fails the leg before
    // it.
    memory->setRefuse(true);
    EXPECT_TRUE(failure([&] {
        fs->copyFileTo(QStringLiteral("/root/m.bin"), *memory, QStringLiteral("/target/n.bin"), {}, {});
    }));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    const auto missing = failure([&] {
        fs->copyFileTo(QStringLiteral("/root/none"), *memory, QStringLiteral("/target/n.bin"), {}, {});
    });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), FileSystemExceptionKind::NotFound);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(LanFileSystemTest, ParallelCallsShareTwoConnectionsPerComputer) {
    QDir().mkpath(share + QStringLiteral("/dir"));
    for (int i = 0; i < 50; ++i)
        writeLocal(share + QStringLiteral("/dir/f%1").arg(i), "x");
    start();
    std::vector<std::future<qsizetype>> listings;
    // Twelve calls at once are more than the places one computer has, so some have to wait. Each
    // still has to end with all 50 entries and no error about being busy.
    for (int i = 0; i < 12; ++i) {
        // launch::async forces a thread for each call; under the default policy the calls could be
        // put off until get and run one after another.
        listings.push_back(std::async(
            std::launch::async, [this] { return fs->list(QStringLiteral("/root/dir"), false, {}).size(); }));
    }
    for (auto& listing : listings)
        EXPECT_EQ(listing.get(), 50);
    // A place that was not given back would be missing for each later call to this computer.
    EXPECT_EQ(slots->inUse(fs->key()), 0);
}

TEST_F(LanFileSystemTest, RefusalsAndLostComputersBecomeFileSystemErrorsWithTheirTexts) {
    start();
    // Switched off while the server runs: the very next request has to notice it. This is the one
    // refusal here with a text that tells the user what to do; the two below give the general
    // text.
    sharing.store(false);
    auto refused = failure([&] { fs->list(QStringLiteral("/"), false, {}); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), FileSystemExceptionKind::AccessDenied);
    EXPECT_EQ(refused->message(), disabledText);
    sharing.store(true);

    // A's store no longer lists this computer: the greeting refuses it.
    store()->remove(QString::fromLatin1(paired->fingerprint().toHex()), {});
    refused = failure([&] { fs->list(QStringLiteral("/"), false, {}); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), FileSystemExceptionKind::AccessDenied);
    EXPECT_EQ(refused->message(), failedText);

    // This computer no longer lists A.
    clientStore->remove(fs->key(), {});
    // Comes last because the client's entry is what the dialer knows A by; with it gone, the two
    // refusals by A above could no longer be brought about.
    refused = failure([&] { fs->list(QStringLiteral("/"), false, {}); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), FileSystemExceptionKind::AccessDenied);
    EXPECT_EQ(refused->message(), failedText);
}

TEST_F(LanFileSystemTest, AComputerWithoutFileSharingAsksForAnUpdateAndAStoppedOneFailsTheConnection) {
    // A accepts the connection but has no file service. That and the stopped server below both end
    // as ConnectionFailed, so only the text tells an outdated computer from one that cannot be
    // reached.
    start(nullptr, false);
    auto failed = failure([&] { fs->list(QStringLiteral("/"), false, {}); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), FileSystemExceptionKind::ConnectionFailed);
    EXPECT_EQ(failed->message(), versionText);

    server->dispose();
    failed = failure([&] { fs->list(QStringLiteral("/"), false, {}); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), FileSystemExceptionKind::ConnectionFailed);
    EXPECT_EQ(failed->message(), failedText);
}

TEST_F(LanFileSystemTest, MalformedRepliesFailTheConnection) {
    auto scripted = std::make_shared<ScriptedFilesServer>();
    start(scripted);
    // Takes name and path separately, so that a case can send a pair that does not belong
    // together.
    const auto entry = [](const QString& name, const QString& path) {
        return LanFilesWire::entry(FileEntry{.name = name, .path = path}).raw();
    };
    const QByteArray done = LanMessage::create(QStringLiteral("file_done"), {}).raw();
    // Replies that must not become entries. A name has to be a single plain component, the path
    // has to be the listed folder plus that name, a root's path may have one component only, each
    // message has to be an entry, and file_done has to close the list. For instance, a with the
    // path /root/other/a is refused when /root/dir was listed.
    const struct {
        const char* name;
        QList<QByteArray> frames;
        QString path;
    } cases[] = {
        {"dot-dot",
         {entry(QStringLiteral(".."), QStringLiteral("/root")), done},
         QStringLiteral("/root/dir")},
        {"slash in a name",
         {entry(QStringLiteral("a/b"), QStringLiteral("/root/dir/a/b")), done},
         QStringLiteral("/root/dir")},
        {"backslash in a name",
         {entry(QStringLiteral("a\\b"), QStringLiteral("/root/dir/a\\b")), done},
         QStringLiteral("/root/dir")},
        {"path that does not match",
         {entry(QStringLiteral("a"), QStringLiteral("/root/other/a")), done},
         QStringLiteral("/root/dir")},
        {"another message",
         {LanMessage::create(QStringLiteral("file_ready"), {}).raw()},
         QStringLiteral("/root/dir")},
        {"root with a path below it",
         {entry(QStringLiteral("R"), QStringLiteral("/root/x")), done},
         QStringLiteral("/")},
        {"cut short",
         {entry(QStringLiteral("a"), QStringLiteral("/root/dir/a"))},
         QStringLiteral("/root/dir")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        scripted->frames = each.frames;
        const auto failed = failure([&] { fs->list(each.path, false, {}); });
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->kind(), FileSystemExceptionKind::ConnectionFailed);
        EXPECT_EQ(failed->message(), failedText);
    }
    // Roots may carry any display name; a listed directory's entries follow its path.
    scripted->frames = {entry(QStringLiteral("Mój dysk"), QStringLiteral("/disk_1")), done};
    EXPECT_EQ(fs->list(QStringLiteral("/"), false, {}).first().name, QStringLiteral("Mój dysk"));
    scripted->frames = {entry(QStringLiteral("a"), QStringLiteral("/root/dir/a")), done};
    // The slash at the end of the request must not count: the entry's path is compared with
    // /root/dir/a, not with /root/dir//a.
    EXPECT_EQ(fs->list(QStringLiteral("/root/dir/"), false, {}).size(), 1);

    // A well-formed message of the wrong type is not taken for a finished delete.
    scripted->frames = {LanMessage::create(QStringLiteral("file_ready"), {}).raw()};
    const auto wrong = failure([&] { fs->deletePath(QStringLiteral("/root/x"), {}); });
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->kind(), FileSystemExceptionKind::ConnectionFailed);
    // The check of names is not limited to listings; a single entry in answer to stat has to pass
    // it too.
    scripted->frames = {entry(QStringLiteral(".."), QStringLiteral("/root/x"))};
    EXPECT_TRUE(failure([&] { fs->stat(QStringLiteral("/root/x"), {}); }));
}

// A paired computer announces the length of a read before its data; more than was asked
// for is refused before anything is reserved or read, less is the end of the file.
TEST_F(LanFileSystemTest, AReadAnnouncedLongerThanAskedForIsRefused) {
    auto scripted = std::make_shared<ScriptedFilesServer>();
    start(scripted);
    // The frame that opens a reply to a read: it states a length and holds no data itself.
    const auto announce = [](qint64 length) {
        return LanMessage::create(QStringLiteral("file_data"), {{QStringLiteral("length"), length}}).raw();
    };
    // A data frame is one marker byte followed by the bytes; the end of the data is a frame with
    // its marker alone.
    const auto chunk = [](const QByteArray& bytes) {
        return QByteArray(1, LanFilesWire::chunkMarker) + bytes;
    };
    const QByteArray end(1, LanFilesWire::endMarker);
    const QByteArray bytes = pattern(8192);
    // read holds the bytes expected for a request of 4096, or nothing where the call has to fail.
    // Announcing 4096 is just allowed, and 100 gives a short result without an error. 8192 is
    // refused even though its data follows, and the two largest lengths come with no data at all,
    // so the announcement alone has to decide.
    const struct {
        const char* name;
        QList<QByteArray> frames;
        std::optional<QByteArray> read;
    } cases[] = {
        {"twice the range, with its data", {announce(8192), chunk(bytes), end}, std::nullopt},
        {"the largest read there is", {announce(LanFileSystem::maxReadLength)}, std::nullopt},
        {"the whole length there is", {announce(LanFilesWire::maxLength)}, std::nullopt},
        {"the range asked for", {announce(4096), chunk(bytes.left(4096)), end}, bytes.left(4096)},
        {"a file that ends early", {announce(100), chunk(bytes.left(100)), end}, bytes.left(100)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A refused read leaves the server still sending the last case's frames.
        waitForConnections(0);
        scripted->frames = each.frames;
        std::optional<QByteArray> read;
        const auto failed =
            failure([&] { read = fs->readFileRange(QStringLiteral("/root/f.bin"), 0, 4096, {}); });
        if (each.read) {
            EXPECT_FALSE(failed);
            EXPECT_EQ(read, each.read);
            continue;
        }
        ASSERT_TRUE(failed) << "read " << (read ? read->size() : 0) << " bytes";
        EXPECT_EQ(failed->kind(), FileSystemExceptionKind::ConnectionFailed);
        EXPECT_EQ(failed->message(), failedText);
        // The outer text is the same general one for many failures. The reason is in the inner
        // exception, and its mention of 4096 shows that the length check refused the read and not,
        // say, a connection that ended early.
        QString cause;
        if (failed->inner()) {
            try {
                // An exception_ptr can only be looked into by throwing it again. With another type
                // the cause stays empty and the check below fails.
                std::rethrow_exception(failed->inner());
            } catch (const LanProtocolException& error) {
                cause = error.message();
            } catch (...) {
            }
        }
        EXPECT_TRUE(cause.contains(QStringLiteral("4096"))) << cause.toStdString();
    }
}

TEST_F(LanFileSystemTest, PathHelpersAndIdentityNeedNoConnection) {
    start();
    const struct {
        QString path;
        QString parent;
    } parents[] = {{QStringLiteral("/"), QStringLiteral("/")},
                   {QStringLiteral("/root"), QStringLiteral("/")},
                   {QStringLiteral("/root/"), QStringLiteral("/")},
                   {QStringLiteral("/root/a/b"), QStringLiteral("/root/a")},
                   {QStringLiteral("/root/a/b//"), QStringLiteral("/root/a")}};
    for (const auto& each : parents)
        EXPECT_EQ(fs->parent(each.path), each.parent) << each.path.toStdString();
    // Parts are joined first and the dots resolved after: /root/a with b gives /root/a/b, and ../c
    // leads from there to /root/a/c.
    EXPECT_EQ(fs->join(QStringLiteral("/root/a"), {QStringLiteral("b"), QStringLiteral("../c")}),
              QStringLiteral("/root/a/c"));
    EXPECT_EQ(fs->displayPath(QStringLiteral("/root/a")), QStringLiteral("Biurko:/root/a"));
    EXPECT_EQ(fs->parseDisplayPath(QStringLiteral("Biurko:/root/a")), QStringLiteral("/root/a"));
    // The computer's name is matched in exact letter case. A text without that prefix comes back
    // unchanged and is not an error.
    EXPECT_EQ(fs->parseDisplayPath(QStringLiteral("biurko:/root/a")), QStringLiteral("biurko:/root/a"));
    EXPECT_EQ(fs->host(), QStringLiteral("Biurko"));
    EXPECT_EQ(fs->port(), 0);
    LanPeerInfo sameKey;
    // The key decides whether two file systems mean the same computer, in either letter case; the
    // changed name must not matter.
    sameKey.key = fs->key().toUpper();
    sameKey.name = QStringLiteral("renamed");
    LanPeerInfo other;
    other.key = QString(64, QLatin1Char('0'));
    EXPECT_TRUE(fs->matchesConnection(LanFileSystem(counting, sameKey)));
    EXPECT_FALSE(fs->matchesConnection(LanFileSystem(counting, other)));
    // Covers the whole test: none of the calls above may have asked for a connection, although the
    // server is running.
    EXPECT_EQ(counting->calls.load(), 0);
}

TEST_F(LanFileSystemTest, StoppingTheRequestsEndsAHungCallAsAFailedConnection) {
    auto scripted = std::make_shared<ScriptedFilesServer>();
    // Set before the server starts, so the first request is already held.
    scripted->hang.store(true);
    start(scripted);
    auto listing = std::async(std::launch::async, [this] {
        return failure([&] { fs->list(QStringLiteral("/root"), false, {}); });
    });
    // Waits up to 5 s until the request has reached the server. Otherwise the stop could come
    // before the call had begun, and the test would not see a hanging call being ended.
    for (int i = 0; i < 500 && server->openConnections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->openConnections(), 1);
    const auto stopping = std::chrono::steady_clock::now();
    dialer->dispose();
    const std::optional<FileSystemException> failed = listing.get();
    // The server still holds the connection at this point, so it is dispose that has to wake the
    // blocked call, and the call has to return with an error and not wait for a time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), FileSystemExceptionKind::ConnectionFailed);
    EXPECT_EQ(failed->message(), failedText);
    // Nothing starts after the stop.
    EXPECT_EQ(failure([&] { fs->stat(QStringLiteral("/"), {}); })->kind(),
              FileSystemExceptionKind::ConnectionFailed);
    // Lets the scripted service leave its loop in case its token has not been cancelled by now.
    scripted->hang.store(false);
}

TEST(LanPeerSlotsTest, AThirdCallWaitsForAPlaceAndCanBeCancelled) {
    auto slots = LanPeerSlots::create(2);
    const QString key = QStringLiteral("AB12");
    auto first = slots->enter(key, {});
    // The same key in other letter case: both calls take places of one computer, which makes two
    // in use and leaves none.
    auto second = slots->enter(QStringLiteral("ab12"), {});
    EXPECT_EQ(slots->inUse(key), 2);
    // Another computer has places of its own.
    EXPECT_TRUE(slots->enter(QStringLiteral("cd34"), {}));

    CancellationSource cancel;
    auto waiting = std::async(std::launch::async, [&] {
        try {
            slots->enter(key, cancel.token());
            return QStringLiteral("entered");
        } catch (const OperationCanceled&) {
            return QStringLiteral("cancelled");
        }
    });
    // No result after 100 ms is taken to mean that the call is waiting. Cancelling then has to end
    // the wait with OperationCanceled, although no place has become free.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    cancel.cancel();
    EXPECT_EQ(waiting.get(), QStringLiteral("cancelled"));

    auto third = std::async(std::launch::async, [&] { return slots->enter(key, {}); });
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Giving back one of the two places lets the waiting call in. The count below is 2 again, now
    // made up of second and held.
    first.reset();
    const auto held = third.get();
    EXPECT_TRUE(held);
    EXPECT_EQ(slots->inUse(key), 2);
    second.reset();
    EXPECT_EQ(slots->inUse(key), 1);
}

TEST(LanFileSystemProgress, TwoLegsFillOneBar) {
    QList<BytesProgress> seen;
    const ProgressSink<BytesProgress> sink = [&](const BytesProgress& p) { seen.append(p); };
    // The flag tells the legs apart: false for the first half of the bar, true for the second.
    const auto first = LanFileSystem::RelayProgress::of(sink, false);
    const auto second = LanFileSystem::RelayProgress::of(sink, true);
    first({0, 7});
    first({7, 7});
    second({0, 7});
    second({3, 7});
    second({7, 7});
    // The first leg counts half of its bytes, rounded down: 7 / 2 is 3. The second counts the
    // total plus its own bytes and then halves: (7 + 0) / 2 is 3, (7 + 3) / 2 is 5 and (7 + 7) / 2
    // is 7. Adding two rounded halves would stop at 6, so an odd total is used here.
    EXPECT_EQ(seen, (QList<BytesProgress>{{0, 7}, {3, 7}, {3, 7}, {5, 7}, {7, 7}}));
    // With no sink to report to, the result is empty as well, so there is nothing to call.
    EXPECT_FALSE(LanFileSystem::RelayProgress::of({}, true));
    QList<BytesProgress> bytes;
    // Drops the path and passes the two numbers on without scaling them.
    LanFileSystem::CopyProgress::of([&](const BytesProgress& p) { bytes.append(p); })(
        TransferProgress{QStringLiteral("/x"), 5, 9});
    EXPECT_EQ(bytes, (QList<BytesProgress>{{5, 9}}));
}

} // namespace
} // namespace qb
