// Links in copies and moves: a copy reports every link a listing cannot describe
// (dangling ones, loops) as a failure with its reason; a move takes links as links onto
// a local file system and leaves them, with the rest of their item, in the source where
// the target cannot hold a link.
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferScanner.h"
#include "support/MemoryFileSystem.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qb;

namespace {

// Gives raw calls such as symlink and lstat the path as bytes. The result is a temporary, so a
// pointer from constData() holds only to the end of the full expression, which is why it is used
// inside the call and not stored.
QByteArray encoded(const QString& path) {
    return LocalPath::encode(path);
}

// Makes the missing parent folders first, so a caller can name a deep path at once. WriteOnly
// truncates a file that is already there. The ASSERT macros return from the function they stand
// in, so a helper using them must return void, and a failure ends the helper rather than the
// calling test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The target text is stored as given and not resolved, which is what allows links to nothing or to
// themselves. If the path already exists symlink fails with EEXIST, so a set of links cannot be
// made twice in the same folder.
void makeLink(const QString& path, const char* target) {
    ASSERT_EQ(::symlink(target, encoded(path).constData()), 0) << path.toStdString();
}

// real.txt, a link to it, a link to nothing, a link to itself, and a file further down.
void makeLinkFolder(const QString& folder) {
    writeBytes(folder + QStringLiteral("/real.txt"), "real");
    writeBytes(folder + QStringLiteral("/sub/deep.txt"), "deep");
    makeLink(folder + QStringLiteral("/goodlink"), "real.txt");
    makeLink(folder + QStringLiteral("/dangling"), "nowhere.txt");
    // A link whose text is its own name makes resolution fail with ELOOP, so stat fails on it
    // while lstat and readlink still work.
    makeLink(folder + QStringLiteral("/loop"), "loop");
}

// Every entry below root as "relative path: what it is", links by their text and
// files by their content: the shape a move must not break.
QStringList shapeOf(const QString& root) {
    // The walk is breadth first: names come sorted within a directory, and its subdirectories wait
    // in the queue. The folder from makeLinkFolder gives dangling, goodlink, loop, real.txt, sub
    // and then sub/deep.txt, and expected lists must follow that order.
    QStringList shape;
    QList<QString> pending{QString()};
    while (!pending.isEmpty()) {
        const QString relative = pending.takeFirst();
        const QString directory = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
        // Without System Qt leaves out dangling links, and without Hidden it leaves out dot files;
        // a lost or extra entry of either kind would then go unseen.
        const QStringList names = QDir(directory).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            const QString path = directory + QLatin1Char('/') + name;
            const QString shown = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            // lstat describes the link itself. With stat, goodlink would show as a file, a link to
            // a directory would be walked into, and a dangling link could not be described.
            struct ::stat st {};
            ::lstat(encoded(path).constData(), &st);
            if (S_ISLNK(st.st_mode)) {
                // readlink writes no terminating zero, so its returned length bounds the text. The
                // buffer takes up to 255 bytes of target.
                char text[256] = {};
                const ssize_t length = ::readlink(encoded(path).constData(), text, sizeof text - 1);
                shape.append(shown + QStringLiteral(": link ") + QString::fromUtf8(text, int(length)));
            } else if (S_ISDIR(st.st_mode)) {
                shape.append(shown + QStringLiteral(": directory"));
                pending.append(shown);
            } else {
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::ReadOnly));
                shape.append(shown + QStringLiteral(": file ") + QString::fromUtf8(file.readAll()));
            }
        }
    }
    return shape;
}

// A tmpfs of the test's own when it may mount one; it goes with the object.
class TmpfsMount {
public:
    // Without root or a valid directory mounted_ stays false and nothing fails, so callers have to
    // ask mounted() before they treat path() as a separate volume.
    TmpfsMount() {
        if (::geteuid() != 0 || !directory_.isValid())
            return;
        mounted_ = ::mount("tmpfs", encoded(directory_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=1m,mode=0700") == 0;
    }
    // The body runs before the member directory_ is destroyed, so the mount is gone when
    // QTemporaryDir removes its directory. MNT_DETACH takes it out of the tree at once, even when
    // something still has it in use.
    ~TmpfsMount() {
        if (mounted_)
            ::umount2(encoded(directory_.path()).constData(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }
    QString path() const { return directory_.path(); }

private:
    QTemporaryDir directory_{QStringLiteral("/tmp/qb-tmpfs-XXXXXX")};
    bool mounted_ = false;
};

// The second file system a move goes to: a local volume of its own (a tmpfs mounted
// here, else /dev/shm when it is one), or an in-memory file system, which every
// machine has.
struct SecondFileSystem {
    QString name;
    FileSystemPtr fileSystem;
    QString root;
    // True when root is a real directory that shapeOf can inspect and that can hold links. When
    // false, the target can be read only through fileSystem, and the tests expect links to be
    // refused.
    bool local = false;
};

// Sorted, so a comparison does not depend on the order of reporting. Duplicates are kept, so a
// source reported twice breaks the comparison.
QStringList failedSources(const CopyExecutionResult& result) {
    QStringList sources;
    for (const FailedTransfer& failure : result.failedFiles)
        sources.append(failure.sourcePath);
    sources.sort();
    return sources;
}

// One text per line, which a failed comparison shows as it is.
std::string lines(const QStringList& list) {
    return list.join(QLatin1Char('\n')).toStdString();
}

// Drops the first two space-separated fields of each line and keeps the rest with its spaces, so
// an entry starts like "[error] failed". A log that cannot be opened gives an empty list, the same
// as one with no lines.
QStringList logLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line).section(QLatin1Char(' '), 2));
    return lines;
}

class TransferExecutorLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        log = std::make_shared<TransferLog>(work.filePath(QStringLiteral("logs/transfers.log")));
        options.log = log;
        // Overwriting without a question means no conflict resolver has to be set.
        options.strategy = CopyConflictStrategy::OverwriteAll;
        options.preserveModifiedTime = true;
        folder = work.filePath(QStringLiteral("links"));
        makeLinkFolder(folder);
    }

    // Gives at most one local volume, first, and the in-memory one last, so a loop over the list
    // runs at least once. A second call may replace shm and with it delete the directory handed
    // out before, so a test calls this once and loops over that result.
    QList<SecondFileSystem> secondFileSystems() {
        QList<SecondFileSystem> result;
        if (tmpfs.mounted()) {
            result.append({QStringLiteral("mounted tmpfs"), local, tmpfs.path(), true});
        } else {
            shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/qb-links-XXXXXX"));
            // Differing device numbers prove the second volume. On the same device a move could be
            // done by a plain rename, and nothing would be learned about carrying links across.
            struct ::stat here {
            }, there{};
            if (shm->isValid() && ::stat(encoded(work.path()).constData(), &here) == 0 &&
                ::stat(encoded(shm->path()).constData(), &there) == 0 && here.st_dev != there.st_dev)
                result.append({QStringLiteral("/dev/shm"), local, shm->path(), true});
        }
        auto memory = std::make_shared<test::MemoryFileSystem>();
        memory->addDirectory(QStringLiteral("/target"));
        result.append({QStringLiteral("memory"), memory, QStringLiteral("/target"), false});
        return result;
    }

    // Reads the entry at the time of the call, so the path must exist by then, and a folder that
    // was rebuilt needs a new item.
    TransferItem item(const QString& path, const QString& destination) {
        return TransferItem{local->stat(path, {}), destination};
    }

    // Members are destroyed in reverse order, so options and log let go of the log before work
    // deletes the directory its file is in. shm is a member so that its directory outlives the
    // list returned by secondFileSystems.
    QTemporaryDir work;
    TmpfsMount tmpfs;
    std::unique_ptr<QTemporaryDir> shm;
    std::shared_ptr<TransferLog> log;
    TransferOptions options;
    std::shared_ptr<LocalFileSystem> local = std::make_shared<LocalFileSystem>();
    QString folder;
};

} // namespace

// The plain listing drops dangling and loop without a word. The strict one gives three entries as
// well, and names the two dropped links with their paths and reasons.
TEST_F(TransferExecutorLinksTest, StrictListingNamesTheLinksThePanelListingLeavesOut) {
    QStringList listed;
    for (const FileEntry& entry : local->list(folder, true, {}))
        listed.append(entry.name);
    listed.sort();
    EXPECT_EQ(listed,
              (QStringList{QStringLiteral("goodlink"), QStringLiteral("real.txt"), QStringLiteral("sub")}));

    const StrictListing strict = local->listStrict(folder, true, {}, {});
    EXPECT_EQ(strict.entries.size(), 3);
    QMap<QString, UnlistedEntry> unlisted;
    for (const UnlistedEntry& entry : strict.unlisted)
        unlisted.insert(entry.name, entry);
    // Must be fatal: operator[] on a QMap inserts an empty entry for a missing name, which would
    // blur the checks below. The keys of a QMap are sorted, so they need no sorting here.
    ASSERT_EQ(unlisted.keys(), (QStringList{QStringLiteral("dangling"), QStringLiteral("loop")}));
    const QString dangling = folder + QStringLiteral("/dangling");
    EXPECT_EQ(unlisted[QStringLiteral("dangling")],
              (UnlistedEntry{QStringLiteral("dangling"), dangling,
                             QStringLiteral("Symbolic link target does not exist: ") + dangling +
                                 QStringLiteral(" -> nowhere.txt")}));
    const QString loop = folder + QStringLiteral("/loop");
    EXPECT_EQ(unlisted[QStringLiteral("loop")].reason,
              QStringLiteral("Symbolic link loop: ") + loop + QStringLiteral(" -> loop"));

    // The hidden rule holds for what is left out as for what is listed.
    makeLink(folder + QStringLiteral("/.hidden-dangling"), "gone");
    // The folder now has three links that cannot be described. Without hidden entries dangling and
    // loop remain; with them the new one makes three.
    EXPECT_EQ(local->listStrict(folder, false, {}, {}).unlisted.size(), 2);
    EXPECT_EQ(local->listStrict(folder, true, {}, {}).unlisted.size(), 3);
}

TEST_F(TransferExecutorLinksTest, CopyReportsEveryLinkItLeavesOut) {
    const QString target = work.filePath(QStringLiteral("copy"));
    const TransferScan scan = TransferScanner::scan(local, {item(folder, target)}, local, {}, {}, {}, {});
    // The folder, sub, real.txt, sub/deep.txt, goodlink, and the two links left out.
    EXPECT_EQ(scan.scannedItems, 7);
    // goodlink counts as a file because a copy follows it; the others are real.txt and
    // sub/deep.txt.
    EXPECT_EQ(scan.files.size(), 3);

    const CopyExecutionResult result = TransferExecutor::execute(
        TransferOperation::Copy, local, {item(folder, target)}, local, options, {}, {});

    EXPECT_EQ(failedSources(result),
              (QStringList{folder + QStringLiteral("/dangling"), folder + QStringLiteral("/loop")}));
    EXPECT_EQ(result.copiedFiles, 3);
    for (const FailedTransfer& failure : result.failedFiles) {
        // The part of the source below the folder is put onto the target: "links/loop" less
        // "links" leaves "/loop", which gives "copy/loop".
        EXPECT_EQ(failure.destinationPath, target + failure.sourcePath.mid(folder.size()));
        const QString reason = failure.sourcePath.endsWith(QStringLiteral("/loop"))
                                   ? QStringLiteral("Symbolic link loop: ")
                                   : QStringLiteral("Symbolic link target does not exist: ");
        EXPECT_TRUE(failure.error.startsWith(reason)) << failure.error.toStdString();
        EXPECT_TRUE(logLines(log->path())
                        .contains(QStringLiteral("[error] failed ") + failure.sourcePath +
                                  QStringLiteral(" -> ") + failure.destinationPath + QStringLiteral(": ") +
                                  failure.error));
    }
    // goodlink arrives as a regular file with the content of real.txt, and neither refused link
    // leaves anything behind.
    EXPECT_EQ(shapeOf(target),
              (QStringList{QStringLiteral("goodlink: file real"), QStringLiteral("real.txt: file real"),
                           QStringLiteral("sub: directory"), QStringLiteral("sub/deep.txt: file deep")}));
}

TEST_F(TransferExecutorLinksTest, MoveOntoAnotherFileSystemLeavesAnItemWithFailuresWhole) {
    // Taken before the move, as the measure for the source afterwards: four names beside sub, sub
    // itself and sub/deep.txt make six.
    const QStringList before = shapeOf(folder);
    ASSERT_EQ(before.size(), 6);
    for (const SecondFileSystem& second : secondFileSystems()) {
        // A local file system takes every link, so nothing fails there.
        if (second.local)
            continue;
        SCOPED_TRACE(second.name.toStdString());
        const QString target = second.fileSystem->join(second.root, {QStringLiteral("links")});
        log->write(QStringLiteral("--- ") + second.name, QStringLiteral("test"));

        const CopyExecutionResult result = TransferExecutor::execute(
            TransferOperation::Move, local, {item(folder, target)}, second.fileSystem, options, {}, {});

        // The links fail; the files copied before stay in the target and are listed
        // as being in both places.
        const QStringList failedLinks{folder + QStringLiteral("/dangling"),
                                      folder + QStringLiteral("/goodlink"), folder + QStringLiteral("/loop")};
        // Five failures: the three links, goodlink included although its file exists, and the two
        // regular files that were copied but whose originals were kept.
        EXPECT_EQ(failedSources(result),
                  (QStringList{folder + QStringLiteral("/dangling"), folder + QStringLiteral("/goodlink"),
                               folder + QStringLiteral("/loop"), folder + QStringLiteral("/real.txt"),
                               folder + QStringLiteral("/sub/deep.txt")}));
        for (const FailedTransfer& failure : result.failedFiles) {
            if (failedLinks.contains(failure.sourcePath))
                EXPECT_TRUE(failure.error.contains(failure.sourcePath)) << failure.error.toStdString();
            else
                EXPECT_EQ(failure.error, Loc::tr(QStringLiteral("error.move_source_kept")));
        }
        // Sources may go only once their whole item has succeeded. If each file were deleted right
        // after its copy, real.txt and sub/deep.txt would be missing here.
        EXPECT_EQ(shapeOf(folder), before);
        // The copies already made stay.
        EXPECT_EQ(second.fileSystem->readFile(target + QStringLiteral("/real.txt"), {}, {}),
                  QByteArray("real"));
        EXPECT_EQ(second.fileSystem->readFile(target + QStringLiteral("/sub/deep.txt"), {}, {}),
                  QByteArray("deep"));
    }
}

TEST_F(TransferExecutorLinksTest, MoveOntoAnotherFileSystemWithoutFailuresTakesTheWholeItem) {
    for (const SecondFileSystem& second : secondFileSystems()) {
        SCOPED_TRACE(second.name.toStdString());
        // A round that succeeds takes the folder away, so the next one needs a new one. In the
        // first round the folder from SetUp is still there, and making its links again would fail.
        if (!QFileInfo::exists(folder))
            makeLinkFolder(folder);
        ASSERT_EQ(::unlink(encoded(folder + QStringLiteral("/dangling")).constData()), 0);
        ASSERT_EQ(::unlink(encoded(folder + QStringLiteral("/loop")).constData()), 0);
        // A target that cannot hold a link gets none to fail on.
        if (!second.local) {
            ASSERT_EQ(::unlink(encoded(folder + QStringLiteral("/goodlink")).constData()), 0);
        }
        const QString target = second.fileSystem->join(second.root, {QStringLiteral("links")});

        const CopyExecutionResult result = TransferExecutor::execute(
            TransferOperation::Move, local, {item(folder, target)}, second.fileSystem, options, {}, {});

        EXPECT_TRUE(result.failedFiles.isEmpty()) << result.toString().toStdString();
        // A local target gets goodlink, real.txt and sub/deep.txt, the link counting as a copied
        // file; the in-memory one gets the two regular files. The two directories are links and
        // sub in both cases.
        EXPECT_EQ(result.copiedFiles, second.local ? 3 : 2);
        EXPECT_EQ(result.createdDirectories, 2);
        EXPECT_FALSE(QFileInfo::exists(folder));
        if (second.local)
            EXPECT_EQ(
                shapeOf(target),
                (QStringList{QStringLiteral("goodlink: link real.txt"), QStringLiteral("real.txt: file real"),
                             QStringLiteral("sub: directory"), QStringLiteral("sub/deep.txt: file deep")}));
        else
            EXPECT_EQ(second.fileSystem->readFile(target + QStringLiteral("/real.txt"), {}, {}),
                      QByteArray("real"));
    }
}

// Every kind of link, in a moved folder and selected on its own, arrives on another local
// file system as the same link, as a rename would leave it; a target that cannot hold a
// link gets none, and each link says so while its item stays whole in the source.
TEST_F(TransferExecutorLinksTest, MoveOntoAnotherFileSystemTakesEveryKindOfLinkAsALink) {
    const QString source = work.filePath(QStringLiteral("kinds"));
    const QString moved = source + QStringLiteral("/links");
    // Link texts are bytes, since a target need not be valid UTF-8: 0xE9 followed by a dot is not.
    // to-file-absolute names the source path, so after the move it points to a file that has gone,
    // just as after a rename.
    const struct {
        QString name;
        QByteArray text;
    } kinds[] = {
        {QStringLiteral("to-file"), "real.txt"},
        {QStringLiteral("to-file-absolute"), encoded(moved + QStringLiteral("/real.txt"))},
        {QStringLiteral("reldir"), "sub"},
        {QStringLiteral("up-and-down"), "../links/sub/deep.txt"},
        {QStringLiteral("dangling"), "nowhere.txt"},
        {QStringLiteral("loop"), "loop"},
        {QStringLiteral("dangling-odd-bytes"), "caf\xe9.txt"},
    };
    const auto makeKinds = [&] {
        writeBytes(moved + QStringLiteral("/real.txt"), "real");
        writeBytes(moved + QStringLiteral("/sub/deep.txt"), "deep");
        for (const auto& kind : kinds)
            makeLink(moved + QLatin1Char('/') + kind.name, kind.text.constData());
        // Lies beside the links folder, so it can be selected as an item of its own. Its relative
        // text leads to real.txt again once both items are under one target root.
        makeLink(source + QStringLiteral("/alone"), "links/real.txt");
    };
    // Reads both entries anew on each call, because makeKinds may have rebuilt them since the last
    // round.
    const auto selected = [&](const QString& targetRoot, IFileSystem& target) {
        return QList<TransferItem>{
            TransferItem{local->stat(moved, {}), target.join(targetRoot, {QStringLiteral("links")})},
            TransferItem{local->stat(source + QStringLiteral("/alone"), {}),
                         target.join(targetRoot, {QStringLiteral("alone")})}};
    };
    makeKinds();
    const QStringList before = shapeOf(source);
    // The twelve are alone, links, the seven kinds, real.txt, sub and sub/deep.txt.
    ASSERT_EQ(before.size(), 12) << lines(before);
    bool movedLocally = false;
    for (const SecondFileSystem& second : secondFileSystems()) {
        SCOPED_TRACE(second.name.toStdString());
        if (!QFileInfo::exists(moved))
            makeKinds();

        const CopyExecutionResult result = TransferExecutor::execute(
            TransferOperation::Move, local, selected(second.root, *second.fileSystem), second.fileSystem,
            options, {}, {});

        if (second.local) {
            movedLocally = true;
            EXPECT_TRUE(result.failedFiles.isEmpty()) << result.toString().toStdString();
            // Compares everything below the target root, so the root has to start empty, and a
            // leftover temporary file would show up too.
            EXPECT_EQ(lines(shapeOf(second.root)), lines(before));
            // Only the two items in source were selected, not source itself, so it stays behind as
            // an empty directory.
            EXPECT_EQ(lines(shapeOf(source)), "");
            continue;
        }
        // One link on its own and seven in the folder make eight; with the two kept files the move
        // has to report ten failures.
        QStringList links{source + QStringLiteral("/alone")};
        for (const auto& kind : kinds)
            links.append(moved + QLatin1Char('/') + kind.name);
        // The files of the folder are copied, and listed as kept in the source too.
        const QStringList kept{moved + QStringLiteral("/real.txt"), moved + QStringLiteral("/sub/deep.txt")};
        QStringList failed = links + kept;
        failed.sort();
        EXPECT_EQ(lines(failedSources(result)), lines(failed));
        for (const FailedTransfer& failure : result.failedFiles) {
            if (kept.contains(failure.sourcePath)) {
                EXPECT_EQ(failure.error, Loc::tr(QStringLiteral("error.move_source_kept")));
                EXPECT_TRUE(second.fileSystem->exists(failure.destinationPath, {}))
                    << failure.destinationPath.toStdString();
                continue;
            }
            EXPECT_EQ(
                failure.error.toStdString(),
                ("Symbolic link not moved, the destination cannot hold it as a link: " + failure.sourcePath)
                    .toStdString());
            // A refused link must not turn into something else at the target, such as a copy of
            // the file it leads to.
            EXPECT_FALSE(second.fileSystem->exists(failure.destinationPath, {}))
                << failure.destinationPath.toStdString();
        }
        EXPECT_EQ(lines(shapeOf(source)), lines(before));
    }
    // Comes last so that the in-memory round has been checked by now; the skip only tells that the
    // local half did not run.
    if (!movedLocally)
        GTEST_SKIP() << "no second local file system: neither a tmpfs of its own (root only) nor /dev/shm";
}
