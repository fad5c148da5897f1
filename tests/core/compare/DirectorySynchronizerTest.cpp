/*
 * Checks how DirectorySynchronizer plans copies between two trees and deletions in one tree,
 * mostly against in-memory file systems rooted at /L and /R. A test fills the two file systems
 * first and then asks the fixture's helpers for a plan, because planning reads whatever state they
 * hold at that moment. The assertions look at the returned plan: what is to be done, what is
 * skipped or missing, and in which order. The small path and time functions are tested directly,
 * since the plans rest on their ordering and rounding. One test uses real symbolic links on disk,
 * so that link handling is also checked against the operating system.
 */
#include "core/compare/DirectorySynchronizer.h"
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "support/MemoryFileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace qb {
namespace {

// The text carries milliseconds but no zone, so Qt reads it as local time. Both sides of a
// comparison go through here, which keeps their difference independent of the machine's zone.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

class DirectorySynchronizerTest : public ::testing::Test {
protected:
    // The roots have different names so that a planned path such as /R/a shows by itself which
    // side it belongs to.
    DirectorySynchronizerTest() {
        left->addDirectory(QStringLiteral("/L"));
        right->addDirectory(QStringLiteral("/R"));
    }
    // Paths are relative to both roots at once. The last argument is an empty cancellation token,
    // and without a progress argument an empty sink is passed on.
    DirectorySyncPlan sync(const QStringList& paths,
                           const ProgressSink<DirectoryPlanProgress>& progress = {}) {
        return DirectorySynchronizer::planSync(left, QStringLiteral("/L"), right, QStringLiteral("/R"), paths,
                                               progress, {});
    }
    // Deletion works on a single tree, so the right file system plays no part in these plans.
    DirectoryDeletePlan remove(const QStringList& paths) {
        return DirectorySynchronizer::planDelete(left, QStringLiteral("/L"), paths, {}, {});
    }
    // The helpers read these pointers at the time of the call, so a test may replace both file
    // systems and then plan again with the same fixture.
    std::shared_ptr<test::MemoryFileSystem> left = std::make_shared<test::MemoryFileSystem>();
    std::shared_ptr<test::MemoryFileSystem> right = std::make_shared<test::MemoryFileSystem>();
};

TEST_F(DirectorySynchronizerTest, ShallowFirstRemovesDuplicatesAndOrdersByDepthThenOrdinally) {
    // Seven paths go in and six come out, as "b" is given twice. Depth decides first, so "b" comes
    // before "a/a". Within one depth the code units decide, which puts "B" (66) before "a" (97); a
    // locale-aware sort could place them otherwise.
    EXPECT_EQ(DirectorySynchronizer::shallowFirst(
                  {QStringLiteral("a/b/c"), QStringLiteral("b"), QStringLiteral("a/b"), QStringLiteral("B"),
                   QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a/a")}),
              (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b"),
                           QStringLiteral("a/a"), QStringLiteral("a/b"), QStringLiteral("a/b/c")}));
}

TEST_F(DirectorySynchronizerTest, IsUnderAny) {
    const QSet<QString> a{QStringLiteral("a")};
    const QSet<QString> abc{QStringLiteral("a/b/c")};
    // The last argument says whether the path itself counts as lying under a listed one. With
    // false, "a/b/c" is under "a" but not under "a/b/c"; isSameOrUnderAny behaves like true.
    EXPECT_TRUE(DirectorySynchronizer::isUnderAny(QStringLiteral("a/b/c"), a, false));
    EXPECT_FALSE(DirectorySynchronizer::isUnderAny(QStringLiteral("a/b/c"), abc, false));
    EXPECT_TRUE(DirectorySynchronizer::isUnderAny(QStringLiteral("a/b/c"), abc, true));
    EXPECT_TRUE(DirectorySynchronizer::isSameOrUnderAny(QStringLiteral("a"), a));
    // Matching goes by whole path parts: "ab/c" starts with the letter "a", but its parent is
    // "ab". A plain prefix test would wrongly treat it as covered.
    EXPECT_FALSE(DirectorySynchronizer::isUnderAny(QStringLiteral("ab/c"), a, false));
    EXPECT_FALSE(DirectorySynchronizer::isUnderAny(QStringLiteral("/a"), a, false));
    EXPECT_FALSE(DirectorySynchronizer::isUnderAny(QStringLiteral("a"), {}, true));
}

TEST_F(DirectorySynchronizerTest, WholeSecondsRoundDown) {
    EXPECT_EQ(DirectorySynchronizer::wholeSeconds(std::nullopt), std::nullopt);
    // Rounding goes towards the earlier second, also before 1970: 1999 ms gives 1, and -1 ms gives
    // -1. Integer division in C++ truncates towards zero and would give 0 for -1, putting it in
    // the same second as +1 ms.
    EXPECT_EQ(DirectorySynchronizer::wholeSeconds(QDateTime::fromMSecsSinceEpoch(1999, Qt::UTC)), 1);
    EXPECT_EQ(DirectorySynchronizer::wholeSeconds(QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)), -1);
    EXPECT_EQ(DirectorySynchronizer::wholeSeconds(QDateTime::fromMSecsSinceEpoch(-1000, Qt::UTC)), -1);
    // The instant counts, not the zone it is held in.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1700000000900, Qt::LocalTime);
    EXPECT_EQ(DirectorySynchronizer::wholeSeconds(local), DirectorySynchronizer::wholeSeconds(local.toUTC()));
    EXPECT_EQ(DirectorySynchronizer::wholeSeconds(local), 1700000000);
}

TEST_F(DirectorySynchronizerTest, FullPathJoinsPartsAndRefusesDotParts) {
    // Empty parts from doubled or trailing slashes are dropped, so "a//b/" becomes "a/b". An empty
    // relative path stands for the root itself.
    EXPECT_EQ(DirectorySynchronizer::fullPath(*left, QStringLiteral("/L"), QStringLiteral("a//b/")),
              QStringLiteral("/L/a/b"));
    EXPECT_EQ(DirectorySynchronizer::fullPath(*left, QStringLiteral("/L"), QString()), QStringLiteral("/L"));
    // A dot part is refused wherever it stands, even when the result would stay within the root,
    // as "./a" and "a/." would. The paths are rejected, not simplified.
    for (const char* bad : {"..", "a/../../etc", "./a", "a/."}) {
        EXPECT_THROW(DirectorySynchronizer::fullPath(*left, QStringLiteral("/L"), QString::fromLatin1(bad)),
                     InvalidDataException)
            << bad;
    }
    left->addFile(QStringLiteral("/L/ok"), "x");
    // One bad path fails the whole call: "ok" exists and could be planned alone, yet no partial
    // plan comes back.
    EXPECT_THROW(sync({QStringLiteral("ok"), QStringLiteral("../outside")}), InvalidDataException);
    EXPECT_THROW(remove({QStringLiteral("ok"), QStringLiteral("x/..")}), InvalidDataException);
}

TEST_F(DirectorySynchronizerTest, DirectoryOnOneSideCarriesItsSelectedDescendants) {
    left->addDirectory(QStringLiteral("/L/a"));
    left->addFile(QStringLiteral("/L/a/b.txt"), "x");
    QList<DirectoryPlanProgress> reports;
    // The child is listed before its directory on purpose. Shallow paths are examined first, so
    // "a" is planned and then covers "a/b.txt", which would otherwise be copied twice.
    const DirectorySyncPlan plan =
        sync({QStringLiteral("a/b.txt"), QStringLiteral("a")}, [&](const auto& p) { reports.append(p); });
    ASSERT_EQ(plan.items.size(), 1);
    EXPECT_EQ(plan.items.first().relativePath, QStringLiteral("a"));
    EXPECT_EQ(plan.items.first().source, CompareSide::Left);
    EXPECT_EQ(plan.items.first().destinationPath, QStringLiteral("/R/a"));
    EXPECT_FALSE(plan.items.first().replaces);
    EXPECT_TRUE(plan.skipped.isEmpty());
    EXPECT_TRUE(plan.nothingToDo.isEmpty());
    // The total counts both selected paths, but the covered child gives no report. The progress
    // therefore ends at 1 of 2, and a consumer must not wait for the count to reach the total.
    EXPECT_EQ(reports, (QList<DirectoryPlanProgress>{{1, 2, QStringLiteral("a")}}));
    EXPECT_EQ(plan.from(CompareSide::Left).size(), 1);
    EXPECT_TRUE(plan.from(CompareSide::Right).isEmpty());
}

TEST_F(DirectorySynchronizerTest, NewerFileByWholeSecondsWins) {
    // Times are cut to whole seconds before they are compared. In the first row .900 and .100 fall
    // in the same second, so neither side wins; in the second row the values are also 900 ms apart
    // or less, but they lie in different seconds, so the left wins. A time missing on either side
    // gives no winner, even if the other side has one.
    const struct {
        const char* leftTime;
        const char* rightTime;
        std::optional<CompareSide> winner;
    } cases[] = {
        {"2024-03-01T10:00:00.900", "2024-03-01T10:00:00.100", std::nullopt},
        {"2024-03-01T10:00:01.000", "2024-03-01T10:00:00.100", CompareSide::Left},
        {"2024-03-01T09:00:00.000", "2024-03-01T10:00:00.000", CompareSide::Right},
        {nullptr, "2024-03-01T10:00:00.000", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // Fresh file systems for each row keep the file and time of the previous row from
        // influencing the next one.
        left = std::make_shared<test::MemoryFileSystem>();
        right = std::make_shared<test::MemoryFileSystem>();
        left->addDirectory(QStringLiteral("/L"));
        right->addDirectory(QStringLiteral("/R"));
        // Sizes play no part.
        left->addFile(QStringLiteral("/L/f"), "short",
                      c.leftTime ? std::optional(at(c.leftTime)) : std::nullopt);
        right->addFile(QStringLiteral("/R/f"), "longer one",
                       c.rightTime ? std::optional(at(c.rightTime)) : std::nullopt);
        const DirectorySyncPlan plan = sync({QStringLiteral("f")});
        if (!c.winner) {
            EXPECT_TRUE(plan.items.isEmpty());
            EXPECT_EQ(plan.skipped, (QList<DirectorySyncSkip>{
                                        {QStringLiteral("f"), DirectorySyncSkipReason::NoNewerVersion}}));
            continue;
        }
        ASSERT_EQ(plan.items.size(), 1);
        EXPECT_EQ(plan.items.first().source, *c.winner);
        EXPECT_TRUE(plan.items.first().replaces);
        // The destination is the path on the side that lost, which already holds a file there;
        // hence replaces is true.
        EXPECT_EQ(plan.items.first().destinationPath,
                  *c.winner == CompareSide::Left ? QStringLiteral("/R/f") : QStringLiteral("/L/f"));
    }
}

TEST_F(DirectorySynchronizerTest, TypeClashIsSkippedAndItsDescendantsStillExamined) {
    // "x" is a file on the left and a directory on the right, while "both" is a directory on both
    // sides. The children exist on the right only, and "gone" exists nowhere.
    left->addFile(QStringLiteral("/L/x"), "x");
    right->addDirectory(QStringLiteral("/R/x"));
    right->addFile(QStringLiteral("/R/x/y"), "y");
    left->addDirectory(QStringLiteral("/L/both"));
    right->addDirectory(QStringLiteral("/R/both"));
    right->addFile(QStringLiteral("/R/both/z"), "z");
    const DirectorySyncPlan plan = sync({QStringLiteral("x"), QStringLiteral("x/y"), QStringLiteral("both"),
                                         QStringLiteral("both/z"), QStringLiteral("gone")});
    // A clash does not cover what lies below it: "x" is skipped, yet "x/y" is still examined and
    // planned, unlike the child of a directory that is itself copied.
    EXPECT_EQ(plan.skipped,
              (QList<DirectorySyncSkip>{{QStringLiteral("x"), DirectorySyncSkipReason::TypeMismatch}}));
    // A directory present on both sides needs no copy of its own, and a path absent from both
    // leaves nothing to copy. Neither counts as skipped.
    EXPECT_EQ(plan.nothingToDo, (QStringList{QStringLiteral("both"), QStringLiteral("gone")}));
    ASSERT_EQ(plan.items.size(), 2);
    EXPECT_EQ(plan.items.at(0).relativePath, QStringLiteral("both/z"));
    EXPECT_EQ(plan.items.at(0).source, CompareSide::Right);
    EXPECT_EQ(plan.items.at(0).destinationPath, QStringLiteral("/L/both/z"));
    EXPECT_EQ(plan.items.at(1).relativePath, QStringLiteral("x/y"));
}

TEST_F(DirectorySynchronizerTest, DeletePlanCoversDescendantsAndMissingPaths) {
    left->addDirectory(QStringLiteral("/L/d"));
    left->addFile(QStringLiteral("/L/d/e.txt"), "e");
    left->addFile(QStringLiteral("/L/f"), "f");
    // After sorting, the order is "d", "f", "m", "d/e.txt", "m/n", with the second "f" gone. "d"
    // covers "d/e.txt", and the missing "m" covers "m/n", so a missing parent is reported once and
    // not again for its children.
    const DirectoryDeletePlan plan =
        remove({QStringLiteral("d/e.txt"), QStringLiteral("m/n"), QStringLiteral("d"), QStringLiteral("m"),
                QStringLiteral("f"), QStringLiteral("f")});
    ASSERT_EQ(plan.items.size(), 2);
    EXPECT_EQ(plan.items.at(0).relativePath, QStringLiteral("d"));
    EXPECT_EQ(plan.items.at(1).relativePath, QStringLiteral("f"));
    EXPECT_EQ(plan.missing, QStringList{QStringLiteral("m")});
}

TEST_F(DirectorySynchronizerTest, DeleteNeverReachesThroughALink) {
    // The memory file system answers for a path below a link as a disk does when a
    // status call follows the link: the target's file is found there.
    left->addLink(QStringLiteral("/L/l"), QStringLiteral("/outside"), true);
    left->addFile(QStringLiteral("/L/l/x"), "x");
    left->addLink(QStringLiteral("/L/k"), QStringLiteral("/outside"), true);
    left->addFile(QStringLiteral("/L/k/deep/er"), "x");
    left->addDirectory(QStringLiteral("/L/k/deep"));
    // "l" is selected itself, so the link is planned and "l/x" is covered by it. "k" is not
    // selected, so both paths below it are left out: deleting them would remove files in the
    // link's target. They are not listed as missing either, since they can be found through the
    // link.
    const DirectoryDeletePlan plan = remove(
        {QStringLiteral("l"), QStringLiteral("l/x"), QStringLiteral("k/deep/er"), QStringLiteral("k/deep")});
    ASSERT_EQ(plan.items.size(), 1);
    EXPECT_EQ(plan.items.first().relativePath, QStringLiteral("l"));
    EXPECT_EQ(plan.items.first().entry.fileType, FileType::Symlink);
    EXPECT_FALSE(plan.items.first().entry.targetIsDir);
    EXPECT_TRUE(plan.missing.isEmpty());
}

TEST(LocalDirectorySynchronizerTest, DeleteThroughRealLinksIsLeftOut) {
    QTemporaryDir dir;
    // "outside" lies next to "root", not in it. The relative link text is resolved from the
    // directory that holds the link, so "../outside" written in root/link leads there.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("root/real"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("outside"))));
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(dir.filePath(QStringLiteral("outside/precious"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("root/real/f"))).open(QIODevice::WriteOnly);
    ASSERT_EQ(
        ::symlink("../outside", QFile::encodeName(dir.filePath(QStringLiteral("root/link"))).constData()), 0);
    auto fs = std::make_shared<LocalFileSystem>();
    // One path below the link exists and one does not. Neither becomes an item or a missing entry,
    // so the link is noticed before the lookup of its children can matter.
    const DirectoryDeletePlan plan = DirectorySynchronizer::planDelete(
        fs, dir.filePath(QStringLiteral("root")),
        {QStringLiteral("link/precious"), QStringLiteral("real/f"), QStringLiteral("link/none")}, {}, {});
    ASSERT_EQ(plan.items.size(), 1);
    EXPECT_EQ(plan.items.first().relativePath, QStringLiteral("real/f"));
    EXPECT_TRUE(plan.missing.isEmpty());

    // Selecting the link itself is allowed, because deleting it leaves the target alone. Its entry
    // must not report a directory, although the target is one, or a deletion could descend into
    // it.
    const DirectoryDeletePlan linkItself =
        DirectorySynchronizer::planDelete(fs, dir.filePath(QStringLiteral("root")),
                                          {QStringLiteral("link"), QStringLiteral("link/precious")}, {}, {});
    ASSERT_EQ(linkItself.items.size(), 1);
    EXPECT_EQ(linkItself.items.first().entry.fileType, FileType::Symlink);
    EXPECT_FALSE(linkItself.items.first().entry.isDir());
}

TEST_F(DirectorySynchronizerTest, CancellationAndMissingFileSystems) {
    CancellationSource source;
    // The token is cancelled before planning starts. "a" exists on neither side, which would
    // otherwise give an ordinary plan without an exception.
    source.cancel();
    EXPECT_THROW(DirectorySynchronizer::planSync(left, QStringLiteral("/L"), right, QStringLiteral("/R"),
                                                 {QStringLiteral("a")}, {}, source.token()),
                 OperationCanceled);
    EXPECT_THROW(DirectorySynchronizer::planDelete(left, QStringLiteral("/L"), {QStringLiteral("a")}, {},
                                                   source.token()),
                 OperationCanceled);
    // A try block is used here because the parameter name must be checked too, which EXPECT_THROW
    // cannot do. The path list is empty, so the null file system is refused even when there is
    // nothing to look up.
    try {
        DirectorySynchronizer::planSync(left, QStringLiteral("/L"), nullptr, QStringLiteral("/R"), {}, {},
                                        {});
        FAIL();
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("rightFs"));
    }
}

} // namespace
} // namespace qb
