// The scan over the local disk, where directories are listed ahead on threads of their
// own and files are read for their sizes alone: the result must be the one a plain
// walk in listing order gives, failures of listings made ahead included.
#include "core/filesystems/DirectoryPrefetch.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/qbignore/IgnorePredicate.h"
#include "core/transfers/TransferScanner.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace qb;

namespace {

// Creates missing parent folders first, then a file of exactly the given size. A failed ASSERT
// leaves this helper but not its caller, which carries on with the test marked as failed.
void writeBytes(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
}

// Fails the listing of chosen directories, as a disk that goes away would.
class FailingLocalFileSystem : public LocalFileSystem {
public:
    // Looked up by exact path. Listings may run on the scan's own threads and nothing here locks,
    // so change it just between scans.
    QHash<QString, FileSystemExceptionKind> failing;

    // Overrides the listing made for transfers and leaves listStrict alone, so walk() can still
    // read a directory that the scan is refused.
    StrictListing listForTransfer(const QString& path, const CancellationToken& token) override {
        if (const auto found = failing.constFind(path); found != failing.constEnd())
            throw FileSystemException(*found, path, QStringLiteral("refused: ") + path);
        return LocalFileSystem::listForTransfer(path, token);
    }
};

// What a walk one directory at a time in listing order records, through the full
// strict listing.
struct Walk {
    QList<std::pair<QString, QString>> files; // source, destination
    QList<qint64> sizes;
    // Counts the starting directory as well as those below it.
    qint32 directories = 0;
    // Directories, files and entries the listing could not give, less whatever the rules leave
    // out.
    qint32 scanned = 0;
};

// Goes depth first: a subdirectory's files are recorded before the siblings listed after it. The
// scan must give the same order, however its threads finish.
void walk(LocalFileSystem& fs, const QString& source, const QString& destination, const PathPredicate& ignore,
          Walk& into) {
    ++into.scanned;
    ++into.directories;
    const StrictListing listing = fs.listStrict(source, true, {}, {});
    // Unlisted entries have no place in the file list, but they count as scanned unless ignored.
    for (const UnlistedEntry& entry : listing.unlisted) {
        if (!ignore || !(*ignore)(entry.path))
            ++into.scanned;
    }
    // An ignored directory is skipped before the recursion, so nothing beneath it is counted
    // either.
    for (const FileEntry& entry : listing.entries) {
        if (ignore && (*ignore)(entry.path))
            continue;
        const QString target = destination + QLatin1Char('/') + entry.name;
        if (entry.fileType == FileType::Directory) {
            walk(fs, entry.path, target, ignore, into);
        } else if (entry.isDir()) {
            // Linked directories are entered as well; none in these trees loops.
            walk(fs, entry.path, target, ignore, into);
        } else {
            ++into.scanned;
            into.files.append({entry.path, target});
            into.sizes.append(entry.size);
        }
    }
}

class TransferScannerLocalTest : public ::testing::Test {
protected:
    // Builds 40 directories with 12 flat files, 3 deep ones and an empty folder each, which makes
    // 600 files before the extras at the top. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_TRUE(directory_.isValid());
        root_ = directory_.path() + QStringLiteral("/src");
        // Wide and deep enough that the threads run ahead of the walk and the walk
        // catches up with them.
        for (int d = 0; d < 40; ++d) {
            // Sizes of the flat files are d * 13 + f with f below 12, so no two of them are equal:
            // d1/f0 has 13 bytes and d0/f11 has 11. A size attached to the wrong file would
            // therefore show. Every third file is a ".log", 4 in each directory.
            const QString sub = root_ + QStringLiteral("/d%1").arg(d);
            for (int f = 0; f < 12; ++f)
                writeBytes(sub + QStringLiteral("/f%1.%2").arg(f).arg(f % 3 ? "txt" : "log"), d * 13 + f);
            for (int n = 0; n < 3; ++n)
                writeBytes(sub + QStringLiteral("/n%1/m/deep%1.txt").arg(n), n + 1);
            QDir().mkpath(sub + QStringLiteral("/empty"));
        }
        writeBytes(root_ + QStringLiteral("/top.txt"), 7);
        // Link targets are relative and resolve from the folder holding the link, here root_.
        ASSERT_EQ(::symlink("top.txt", LocalPath::encode(root_ + QStringLiteral("/link.txt")).constData()),
                  0);
        // Leads to a sibling that doesn't contain the link, so following it ends; d1's files are
        // found a second time under this path.
        ASSERT_EQ(::symlink("d1", LocalPath::encode(root_ + QStringLiteral("/linked-dir")).constData()), 0);
        ASSERT_EQ(::symlink("missing", LocalPath::encode(root_ + QStringLiteral("/dangling")).constData()),
                  0);
        // A named pipe brings in a further file type. Opening it for reading would normally block
        // until a writer came, so it has to be sized without being read.
        ASSERT_EQ(::mkfifo(LocalPath::encode(root_ + QStringLiteral("/pipe")).constData(), 0600), 0);
        // Never created, so the scan has nothing to conflict with.
        destination_ = directory_.path() + QStringLiteral("/dst");
    }

    // Scans the whole tree as a single item, with the same file system as source and target.
    TransferScan scan(const std::shared_ptr<LocalFileSystem>& fs, const PathPredicate& ignore = {}) {
        return TransferScanner::scan(fs, {TransferItem{fs->stat(root_, {}), destination_}}, fs, {}, ignore,
                                     {}, {});
    }

    // Compares ordered lists, so the right files in the wrong order fail too. Paths and sizes are
    // kept apart, which shows which of them went wrong.
    void expectWalked(const TransferScan& result, const Walk& expected) {
        QList<std::pair<QString, QString>> files;
        QList<qint64> sizes;
        for (const TransferScanItem& item : result.files) {
            files.append({item.entry.path, item.destinationPath});
            sizes.append(item.entry.size);
        }
        EXPECT_EQ(files, expected.files);
        EXPECT_EQ(sizes, expected.sizes);
        EXPECT_EQ(result.directories, expected.directories);
        EXPECT_EQ(result.scannedItems, expected.scanned);
        EXPECT_TRUE(result.conflicts.isEmpty());
    }

    // Removes the tree when the fixture is destroyed.
    QTemporaryDir directory_;
    QString root_;
    QString destination_;
};

} // namespace

// Runs once with an empty predicate, which filters nothing, and once with rules, so that skipping
// directories and files is compared as well.
TEST_F(TransferScannerLocalTest, FindsWhatAWalkInListingOrderFinds) {
    auto fs = std::make_shared<LocalFileSystem>();
    const PathPredicate logs =
        IgnorePredicate::build(root_, {QStringLiteral("*.log"), QStringLiteral("d3/")}, QLatin1Char('/'));
    for (const PathPredicate& ignore : {PathPredicate{}, logs}) {
        Walk expected;
        walk(*fs, root_, destination_, ignore, expected);
        // Guards against two empty results agreeing. Even without the logs and all of d3, 39
        // directories with 8 + 3 files each leave 429.
        ASSERT_GT(expected.files.size(), 400);
        expectWalked(scan(fs, ignore), expected);
    }
}

// The lighter listing must match the full one entry by entry, in the same order, in the fields
// compared below.
TEST_F(TransferScannerLocalTest, ListingsForTransferGiveTypesSizesAndWhatTheyLeaveOut) {
    LocalFileSystem fs;
    const StrictListing full = fs.listStrict(root_, true, {}, {});
    const StrictListing light = fs.listForTransfer(root_, {});
    // Has to be fatal, since the loop uses one index for both lists.
    ASSERT_EQ(light.entries.size(), full.entries.size());
    EXPECT_EQ(light.unlisted, full.unlisted);
    QSet<QString> kinds;
    for (qsizetype i = 0; i < full.entries.size(); ++i) {
        const FileEntry& a = full.entries[i];
        const FileEntry& b = light.entries[i];
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.path, a.path);
        EXPECT_EQ(b.fileType, a.fileType) << a.path.toStdString();
        EXPECT_EQ(b.isDir(), a.isDir()) << a.path.toStdString();
        EXPECT_EQ(b.size, a.size) << a.path.toStdString();
        EXPECT_EQ(b.linkTarget, a.linkTarget);
        // Collects the distinct types met, so the comparison can't pass by having seen regular
        // files alone.
        kinds.insert(QString::number(int(a.fileType)));
    }
    // Files, directories, links and the pipe were all compared.
    EXPECT_EQ(kinds.size(), 4);
    // The pipe is among the listed entries, which leaves the dangling link as the one left out.
    EXPECT_EQ(light.unlisted.size(), 1);
}

TEST_F(TransferScannerLocalTest, AFailedListingMadeAheadEndsTheScanAsItsOwnWouldHave) {
    auto fs = std::make_shared<FailingLocalFileSystem>();
    // Sits two levels down: d17 itself lists well, and the error must still name the nested
    // folder.
    fs->failing.insert(root_ + QStringLiteral("/d17/n1"), FileSystemExceptionKind::IoError);
    try {
        scan(fs);
        // Returns from the test at once, so the second half runs just when the first scan threw.
        FAIL() << "no error";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::IoError);
        EXPECT_EQ(error.path(), root_ + QStringLiteral("/d17/n1"));
    }

    // A refused directory is counted from the plain listing, as before.
    fs->failing.clear();
    // Access denied is handled apart from an I/O error: the scan goes on and must match the walk,
    // which reads d25 through the full listing.
    fs->failing.insert(root_ + QStringLiteral("/d25"), FileSystemExceptionKind::AccessDenied);
    Walk expected;
    walk(*fs, root_, destination_, {}, expected);
    expectWalked(scan(fs), expected);
}

// Announcing starts listings ahead of need, and take hands over the result for one directory. An
// empty answer means the directory was not announced or was already taken, and the walk has to
// list it itself.
TEST(DirectoryPrefetch, TakesWhatWasAnnouncedAndLeavesTheRestToTheWalk) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString root = directory.path();
    // Each file's size equals its directory's number, so a result handed out for the wrong
    // directory is noticed.
    for (int d = 0; d < 5; ++d)
        writeBytes(root + QStringLiteral("/d%1/f.txt").arg(d), d);
    auto fs = std::make_shared<LocalFileSystem>();
    const auto prefetch = TransferScanner::prefetchChildren(fs, fs, {});
    EXPECT_FALSE(prefetch->take(root + QStringLiteral("/d0")).has_value());
    prefetch->announce({{root + QStringLiteral("/d1"), QStringLiteral("/t/d1")},
                        {root + QStringLiteral("/d2"), QStringLiteral("/t/d2")}});
    prefetch->announce({{root + QStringLiteral("/d3"), QStringLiteral("/t/d3")}});
    // Taken in another order than announced and across both calls, since results are looked up by
    // source path.
    for (int d : {3, 1, 2}) {
        const auto children = prefetch->take(root + QStringLiteral("/d%1").arg(d));
        // Fatal, because the next lines dereference the value and then its first kept item.
        ASSERT_TRUE(children.has_value()) << d;
        ASSERT_EQ(children->kept.size(), 1);
        EXPECT_EQ(children->kept.front().destinationPath, QStringLiteral("/t/d%1/f.txt").arg(d));
        EXPECT_EQ(children->kept.front().entry.size, d);
    }
    // Taken once only; a missing directory fails when it is taken.
    EXPECT_FALSE(prefetch->take(root + QStringLiteral("/d1")).has_value());
    // The error belongs to take: announcing a missing folder must not throw, so the failure
    // surfaces where the walk would have met it.
    prefetch->announce({{root + QStringLiteral("/gone"), QStringLiteral("/t/gone")}});
    EXPECT_THROW(prefetch->take(root + QStringLiteral("/gone")), FileSystemException);
    // Announced and never taken: the destructor waits for nothing it need not.
    prefetch->announce({{root + QStringLiteral("/d4"), QStringLiteral("/t/d4")}});
}
