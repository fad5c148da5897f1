/*
 * Runs TransferScanner over in-memory file systems and checks what the walk counts, which
 * conflicts it reports and how often it lists the destination. The fixture seeds one source tree
 * and an empty /dst; a test adds destination entries before it scans, since conflicts come from
 * what the walk finds there. The last test drives DestinationEntryCache directly, and lets the
 * scanner's static lookups share the same cache object.
 */
#include "core/Exception.h"
#include "core/qbignore/IgnorePredicate.h"
#include "core/transfers/DestinationEntryCache.h"
#include "core/transfers/TransferScanner.h"
#include "core/transfers/TransferTargetException.h"
#include "support/MemoryFileSystem.h"
#include "support/CountingRemoteFileSystem.h"

#include <gtest/gtest.h>

using namespace qb;
using qb::test::CountingRemoteFileSystem;
using qb::test::MemoryFileSystem;

namespace {

class TransferScannerTest : public ::testing::Test {
protected:
    // The expected totals rest on this tree: files of 10, 0 and 5 bytes plus the directories tree
    // and sub, so 5 items and 15 bytes. An entry added here shifts the numbers in several tests.
    void SetUp() override {
        source->addDirectory(QStringLiteral("/src"));
        source->addDirectory(QStringLiteral("/src/tree"));
        source->addFile(QStringLiteral("/src/tree/a.txt"), QByteArray(10, 'a'));
        source->addFile(QStringLiteral("/src/tree/empty.txt"));
        source->addDirectory(QStringLiteral("/src/tree/sub"));
        source->addFile(QStringLiteral("/src/tree/sub/b.log"), QByteArray(5, 'b'));
        target->memory.addDirectory(QStringLiteral("/dst"));
    }
    // The destination is the full path of the item itself, not of the folder it goes into:
    // /src/tree is paired with /dst/tree.
    TransferItem item(const QString& path, const QString& destination) {
        return TransferItem{source->stat(path, token), destination};
    }
    // Both predicates have the same type, so swapping them still compiles; ignore comes before
    // destinationIgnore. An empty predicate leaves nothing out.
    TransferScan scan(const QList<TransferItem>& items, const PathPredicate& ignore = {},
                      const PathPredicate& destinationIgnore = {}) {
        return TransferScanner::scan(source, items, target, {}, ignore, destinationIgnore, token);
    }

    std::shared_ptr<MemoryFileSystem> source = std::make_shared<MemoryFileSystem>();
    std::shared_ptr<CountingRemoteFileSystem> target = std::make_shared<CountingRemoteFileSystem>();
    CancellationToken token;
};

} // namespace

TEST_F(TransferScannerTest, WalksTheTreeCountingFilesDirectoriesAndBytes) {
    QList<TransferScanProgress> reports;
    const TransferScan result =
        TransferScanner::scan(source, {item(QStringLiteral("/src/tree"), QStringLiteral("/dst/tree"))}, target,
                              [&](const TransferScanProgress& p) { reports.append(p); }, {}, {}, token);
    EXPECT_EQ(result.files.size(), 3);
    EXPECT_EQ(result.directories, 2);
    EXPECT_EQ(result.scannedItems, 5);
    EXPECT_EQ(result.totalBytes(), 15);
    EXPECT_TRUE(result.conflicts.isEmpty());
    // One report per scanned item, directories included, so the count equals scannedItems. The
    // selected item is reported before its children.
    EXPECT_EQ(reports.size(), 5);
    EXPECT_EQ(reports.front(), (TransferScanProgress{QStringLiteral("/src/tree"), QStringLiteral("/dst/tree")}));

    const TransferScan none = scan({});
    EXPECT_EQ(none, TransferScan{});
    EXPECT_EQ(none.totalBytes(), 0);
    // The null source is refused even with an empty item list, so the check does not wait for a
    // first item.
    EXPECT_THROW(TransferScanner::scan(nullptr, {}, target, {}, {}, {}, token), ArgumentNullException);
    EXPECT_THROW(TransferScan::concat(std::nullopt), ArgumentNullException);
}

TEST_F(TransferScannerTest, ConflictsFileOverDirectoryIsNoneDirectoryOverFileStopsTheWalk) {
    target->memory.addDirectory(QStringLiteral("/dst/tree"));
    target->memory.addDirectory(QStringLiteral("/dst/tree/a.txt")); // a directory where a file goes
    target->memory.addFile(QStringLiteral("/dst/tree/sub"));         // a file where a directory goes
    const TransferScan result = scan({item(QStringLiteral("/src/tree"), QStringLiteral("/dst/tree"))});
    // The existing directory tree is no conflict for the directory going there, and neither is the
    // directory a.txt for the file. What remains is sub, where a file blocks a directory.
    EXPECT_EQ(result.conflicts,
              QList<CopyConflict>{(CopyConflict{QStringLiteral("/src/tree/sub"), QStringLiteral("/dst/tree/sub")})});
    // The blocked sub is neither counted nor entered, so b.log is missing too. That leaves tree as
    // the one directory, with a.txt and empty.txt.
    EXPECT_EQ(result.directories, 1);
    EXPECT_EQ(result.files.size(), 2);
}

TEST_F(TransferScannerTest, IgnoredEntriesContributeNothing) {
    const PathPredicate logs = IgnorePredicate::build(QStringLiteral("/src"), {QStringLiteral("*.log")},
                                                      QLatin1Char('/'));
    const TransferScan result = scan({item(QStringLiteral("/src/tree"), QStringLiteral("/dst/tree"))}, logs);
    // The pattern removes b.log but not the folder around it: tree, a.txt, empty.txt and sub make
    // 4 items.
    EXPECT_EQ(result.files.size(), 2);
    EXPECT_EQ(result.scannedItems, 4);

    const PathPredicate everything = makePathPredicate([](const QString&) { return true; });
    // The selected item itself: not even the guard is asked, so landing on itself is no error.
    const TransferScan ignored =
        scan({item(QStringLiteral("/src/tree"), QStringLiteral("/dst/tree"))}, {}, everything);
    EXPECT_EQ(ignored, TransferScan{});
}

TEST_F(TransferScannerTest, SelfTargetsFailForSelectedItemsOnly) {
    // Source and target have to be the same object here, because equal paths on two separate file
    // systems are not the same place.
    const auto sameFs = std::static_pointer_cast<IFileSystem>(source);
    try {
        TransferScanner::scan(source, {item(QStringLiteral("/src/tree/a.txt"), QStringLiteral("/src/tree/a.txt"))},
                              sameFs, {}, {}, {}, token);
        FAIL() << "no error";
    } catch (const TransferTargetException& error) {
        EXPECT_EQ(error.problem(), TransferTargetProblem::SameLocation);
    }
    // The target x does not exist; lying below /src/tree is enough to be refused.
    EXPECT_THROW(TransferScanner::scan(source, {item(QStringLiteral("/src/tree"), QStringLiteral("/src/tree/sub/x"))},
                                       sameFs, {}, {}, {}, token),
                 TransferTargetException);
}

TEST_F(TransferScannerTest, OneListingPerDestinationDirectoryPerItem) {
    target->memory.addDirectory(QStringLiteral("/dst/tree"));
    target->memory.addFile(QStringLiteral("/dst/tree/a.txt"));
    target->memory.addDirectory(QStringLiteral("/dst/tree/sub"));
    // The same item twice shows how long listings are kept. Each destination directory is listed
    // twice for two items, so a listing is reused within an item but not carried over to the next.
    // The file a.txt conflicts once per item, giving 2.
    const TransferScan result = scan({item(QStringLiteral("/src/tree"), QStringLiteral("/dst/tree")),
                                      item(QStringLiteral("/src/tree"), QStringLiteral("/dst/tree"))});
    EXPECT_EQ(result.conflicts.size(), 2);
    EXPECT_EQ(target->listings.value(QStringLiteral("/dst")), 2);
    EXPECT_EQ(target->listings.value(QStringLiteral("/dst/tree")), 2);
    EXPECT_EQ(target->listings.value(QStringLiteral("/dst/tree/sub")), 2);
    // Existence is read from the listing of the parent directory, which spares a stat per file.
    EXPECT_EQ(target->stats, 0);
}

TEST(DestinationEntryCache, RootMarksAndFailures) {
    CountingRemoteFileSystem remote;
    remote.memory.addDirectory(QStringLiteral("/d"));
    DestinationEntryCache cache;
    CancellationToken token;

    // The root has no parent whose listing could show it, so the cache answers with a directory
    // without asking the file system.
    const DestinationCacheAnswer root = cache.entryFor(remote, QStringLiteral("///"), token);
    EXPECT_TRUE(root.answered);
    ASSERT_TRUE(root.entry);
    EXPECT_TRUE(root.entry->isDir());
    EXPECT_TRUE(remote.listings.isEmpty());

    // This first question lists /d and finds no such name. The marks below then change the cached
    // listing alone: the remote memory holds neither entry, so the two later answers can come from
    // nowhere but the cache.
    EXPECT_FALSE(TransferScanner::destinationFileExists(remote, QStringLiteral("/d/new"), &cache, token));
    cache.markFile(remote, QStringLiteral("/d/new"));
    cache.markDirectory(remote, QStringLiteral("/d/dir"));
    EXPECT_TRUE(TransferScanner::destinationFileExists(remote, QStringLiteral("/d/new"), &cache, token));
    EXPECT_TRUE(TransferScanner::destinationIsDirectory(remote, QStringLiteral("/d/dir"), &cache, token));
    EXPECT_EQ(remote.listings.value(QStringLiteral("/d")), 1);
    EXPECT_EQ(remote.stats, 0);

    // A listing that fails is not cached: the next question lists again.
    remote.memory.failOn(QStringLiteral("/broken"), [] {
        throw FileSystemException(FileSystemExceptionKind::ConnectionFailed, QStringLiteral("/broken"),
                                  QStringLiteral("lost"));
    });
    // The exception does not reach the caller. An answered of false means that the cache cannot
    // tell, which is different from knowing that the entry is absent.
    EXPECT_FALSE(cache.entryFor(remote, QStringLiteral("/broken/x"), token).answered);
    EXPECT_FALSE(cache.entryFor(remote, QStringLiteral("/broken/x"), token).answered);
    EXPECT_EQ(remote.listings.value(QStringLiteral("/broken")), 2);

    // For this file system the cache gives no answer and does not even try a listing.
    MemoryFileSystem plain;
    EXPECT_FALSE(cache.entryFor(plain, QStringLiteral("/x"), token).answered);
    EXPECT_EQ(plain.listCalls(), 0);
}
