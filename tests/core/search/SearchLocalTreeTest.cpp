/*
 * Compares the search with find and grep on one large generated tree. Each case states a criterion
 * twice, once as search criteria and once as command-line arguments, and expects the same set of
 * raw path bytes from both. A last case compares the engine's scan with a plain walk as ordered
 * lists. The fixture builds the tree once and shares it, so no case may change it.
 */
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/ByteUnits.h"
#include "core/search/SearchMatcher.h"
#include "core/search/SearchScan.h"
#include "core/search/SearchWalker.h"
#include "support/SearchTree.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

// One tree of about 20,000 entries for every case: generating it takes a while.
class SearchLocalTreeTest : public ::testing::Test {
protected:
    // The directory must exist before the tree is generated, as the tree goes below its path. Both
    // are pointers because they are created and destroyed at suite level, outside the life of a
    // fixture object.
    static void SetUpTestSuite() {
        directory_ = new QTemporaryDir();
        tree_ = new test::SearchTree(
            test::SearchTree::create(LocalPath::encode(directory_->path()) + "/T", 830, 20));
    }
    // Removal reads the root path from the tree object, so it comes before the deletes.
    static void TearDownTestSuite() {
        test::SearchTree::remove(tree_->root);
        delete tree_;
        delete directory_;
    }

    // At the detail the criteria need, as a search runs.
    static QSet<QByteArray> ours(const SearchCriteria& criteria) {
        auto fs = std::make_shared<LocalFileSystem>();
        const SearchMatcher matcher(criteria);
        QSet<QByteArray> paths;
        SearchWalker::run(
            fs, LocalPath::decode(tree_->root), criteria.recursive, {},
            [&](const SearchHit& hit) {
                if (matcher.matches(hit.entry, *fs, {}))
                    paths.insert(LocalPath::encode(hit.entry.path));
                return true;
            },
            {}, matcher.neededDetail());
        // A set drops order and repetition. Cases that care about either use inOrder.
        return paths;
    }

    // The finds in order: of the engine's scan, or of one test after the other on the walk.
    static QList<QByteArray> inOrder(const SearchCriteria& criteria, bool scanned) {
        auto fs = std::make_shared<LocalFileSystem>();
        const SearchMatcher matcher(criteria);
        const QString root = LocalPath::decode(tree_->root);
        QList<QByteArray> paths;
        const auto found = [&paths](const SearchHit& hit) {
            paths.append(LocalPath::encode(hit.entry.path));
        };
        if (scanned) {
            SearchScan::run(fs, root, matcher, {}, found, {});
        } else {
            SearchWalker::run(
                fs, root, criteria.recursive, {},
                [&](const SearchHit& hit) {
                    if (matcher.matches(hit.entry, *fs, {}))
                        found(hit);
                    return true;
                },
                {}, matcher.neededDetail());
        }
        return paths;
    }

    // Runs find with -L, so links are judged by their targets as in the search. The -mindepth 1
    // option leaves out the root, which the search does not report either. The expression goes
    // before -print0, so a path is printed only if the tests hold.
    static QSet<QByteArray> find(const QStringList& expression) {
        QStringList arguments{QStringLiteral("-L"), QString::fromLocal8Bit(tree_->root),
                              QStringLiteral("-mindepth"), QStringLiteral("1")};
        arguments += expression;
        arguments << QStringLiteral("-print0");
        return test::runForPaths(QStringLiteral("find"), arguments);
    }

    // Links that lead back into their own ancestors. With -L, find reports these as loops and does
    // not print them, so cases where the search lists them add them to the expected set.
    static QSet<QByteArray> loopLinks() {
        return QSet<QByteArray>(tree_->loopLinks.begin(), tree_->loopLinks.end());
    }

    static QTemporaryDir* directory_;
    static test::SearchTree* tree_;
};

QTemporaryDir* SearchLocalTreeTest::directory_ = nullptr;
test::SearchTree* SearchLocalTreeTest::tree_ = nullptr;

TEST_F(SearchLocalTreeTest, DefaultCriteriaListWhatFindListsPlusTheLoopLinks) {
    ASSERT_GE(tree_->entries, 19000);
    // The lower limits on the sizes make sure that a broken tree or a failed find cannot pass as
    // two small equal sets.
    const QSet<QByteArray> expected = find({}) + loopLinks();
    ASSERT_GE(expected.size(), 19000);
    const QSet<QByteArray> actual = ours(SearchCriteria{});
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    EXPECT_TRUE(actual.contains(tree_->fifos.first()));
}

TEST_F(SearchLocalTreeTest, NameMaskIgnoringCase) {
    SearchCriteria criteria;
    criteria.namePattern = QStringLiteral("*.c");
    const QSet<QByteArray> expected = find({QStringLiteral("-iname"), QStringLiteral("*.c")});
    ASSERT_GT(expected.size(), 1000);
    EXPECT_TRUE(ours(criteria) == expected);
}

// A link to a directory counts as a directory on both sides. That includes the loop links, which
// again have to be added by hand.
TEST_F(SearchLocalTreeTest, DirectoryType) {
    SearchCriteria criteria;
    criteria.type = SearchEntryType::Directory;
    const QSet<QByteArray> expected = find({QStringLiteral("-type"), QStringLiteral("d")}) + loopLinks();
    EXPECT_TRUE(ours(criteria) == expected);
}

TEST_F(SearchLocalTreeTest, SizeLimitWithBinaryKilo) {
    // The kilo setting is global to the process. It is put back right after the search and before
    // the first ASSERT, which could leave the function early and pass the setting on to other
    // tests.
    const bool saved = ByteUnits::useDecimal();
    ByteUnits::setUseDecimal(false);
    SearchCriteria criteria;
    criteria.sizeEnabled = true;
    criteria.sizeValue = 1;
    criteria.sizeUnit = SizeUnit::Kilobytes;
    const QSet<QByteArray> actual = ours(criteria);
    ByteUnits::setUseDecimal(saved);
    // The c suffix makes find compare exact bytes. With k it would round sizes up to whole units
    // first, and a file of 1025 bytes would count as 2. Directories are excluded because the size
    // criterion does not match them.
    const QSet<QByteArray> expected = find({QStringLiteral("!"), QStringLiteral("-type"), QStringLiteral("d"),
                                            QStringLiteral("-size"), QStringLiteral("+1024c")});
    ASSERT_GT(expected.size(), 100);
    EXPECT_TRUE(actual == expected);
}

TEST_F(SearchLocalTreeTest, ModifiedAfter) {
    SearchCriteria criteria;
    criteria.modifiedEnabled = true;
    criteria.modified = QDateTime::fromSecsSinceEpoch(test::SearchTree::baseTime);
    // The -newermt test is strict, so an entry dated exactly at the base time is expected on
    // neither side.
    const QSet<QByteArray> expected =
        find({QStringLiteral("-newermt"), QStringLiteral("@%1").arg(test::SearchTree::baseTime)});
    ASSERT_GT(expected.size(), 1000);
    EXPECT_TRUE(ours(criteria) == expected);
}

TEST_F(SearchLocalTreeTest, ContentAgainstGrep) {
    for (const bool caseSensitive : {true, false}) {
        SearchCriteria criteria;
        criteria.contentEnabled = true;
        criteria.contentPattern = QString::fromLatin1(test::SearchTree::needle);
        criteria.caseSensitive = caseSensitive;
        // With -l and -Z grep prints file names ended by NUL, and -R follows links. -D skip is
        // essential: the tree contains pipes, and grep could wait forever on one. -F takes the
        // needle literally.
        QStringList arguments{caseSensitive ? QStringLiteral("-rlZR") : QStringLiteral("-rliZR"),
                              QStringLiteral("-D"),
                              QStringLiteral("skip"),
                              QStringLiteral("-F"),
                              criteria.contentPattern,
                              QString::fromLocal8Bit(tree_->root)};
        const QSet<QByteArray> expected = test::runForPaths(QStringLiteral("grep"), arguments);
        ASSERT_GT(expected.size(), 100);
        EXPECT_TRUE(ours(criteria) == expected) << "case-sensitive " << caseSensitive;
    }
}

// The content tests run on threads ahead of the walk; the finds still come in the walk's
// order, the same as when every entry is tested in turn. The tree holds many times more
// files than the scan tests ahead.
TEST_F(SearchLocalTreeTest, ScanTestsContentAheadAndKeepsTheWalksOrder) {
    for (const bool caseSensitive : {true, false}) {
        SearchCriteria criteria;
        criteria.contentEnabled = true;
        criteria.contentPattern = QString::fromLatin1(test::SearchTree::needle);
        criteria.caseSensitive = caseSensitive;
        // The plain walk is the reference, since it finishes testing one entry before it moves to
        // the next.
        const QList<QByteArray> expected = inOrder(criteria, false);
        ASSERT_GT(expected.size(), 100);
        EXPECT_EQ(inOrder(criteria, true), expected) << "case-sensitive " << caseSensitive;
    }
    // Without criteria each entry is a find, so the order is also checked over the full tree and
    // not just over the few content matches.
    const QList<QByteArray> every = inOrder(SearchCriteria{}, false);
    ASSERT_GE(every.size(), 19000);
    EXPECT_EQ(inOrder(SearchCriteria{}, true), every);
}

} // namespace
} // namespace qb
