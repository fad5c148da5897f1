/*
 * Checks the path from a chosen period to a copy plan: a count and unit become a cutoff instant,
 * the instant selects changed files from a walk, and each selected file gets a destination below a
 * target directory. The cutoff is tested with fixed UTC dates and then against the system's find
 * on a real temporary tree. The planner is tested mostly on an in-memory file system, where the
 * state of each destination can be set up exactly, including one that throws on purpose.
 */
#include "core/search/ChangeCutoff.h"
#include "core/search/SearchChangesPlanner.h"
#include "core/search/SearchPaths.h"
#include "core/search/SearchWalker.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "support/MemoryFileSystem.h"
#include "support/SearchTree.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

// Months count as 30 days and years as 365, whatever the calendar says. Two months back from 31
// March 2024 is 60 days, which lands on 31 January. One year back from 1 March 2024 lands on 2
// March 2023, a day later than the calendar date, because 29 February lies in between.
TEST(ChangeCutoffTest, PeriodsCountFixedDays) {
    const QDateTime march31(QDate(2024, 3, 31), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(ChangeCutoff::compute(2, ChangeUnit::Months, march31),
              QDateTime(QDate(2024, 1, 31), QTime(12, 0), Qt::UTC));
    const QDateTime march1(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(ChangeCutoff::compute(1, ChangeUnit::Years, march1),
              QDateTime(QDate(2023, 3, 2), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(ChangeCutoff::compute(90, ChangeUnit::Minutes, march1), march1.addSecs(-5400));
    EXPECT_EQ(ChangeCutoff::compute(3, ChangeUnit::Hours, march1), march1.addSecs(-3 * 3600));
    EXPECT_EQ(ChangeCutoff::compute(2, ChangeUnit::Days, march1), march1.addDays(-2));
    // Further back than the first representable day: that day, not an error.
    const QDateTime early(QDate(5, 1, 1), QTime(0, 0), Qt::UTC);
    // 9999 years of 365 days reach far below year 1 from a start in year 5, so the result is
    // clamped.
    EXPECT_EQ(ChangeCutoff::compute(9999, ChangeUnit::Years, early),
              QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(ChangeCutoffTest, OnlyRegularFilesWithATimeCount) {
    const QDateTime cutoff(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC);
    FileEntry file;
    file.fileType = FileType::File;
    file.modified = cutoff;
    // The cutoff itself counts as changed. One millisecond earlier does not, so this comparison
    // keeps milliseconds.
    EXPECT_TRUE(ChangeCutoff::isChangedFile(file, cutoff));
    file.modified = cutoff.addMSecs(-1);
    EXPECT_FALSE(ChangeCutoff::isChangedFile(file, cutoff));
    // The time is now well past the cutoff, so the type alone can cause the rejections in the
    // loop.
    file.modified = cutoff.addSecs(10);
    for (FileType type : {FileType::Directory, FileType::Symlink, FileType::Other}) {
        FileEntry other = file;
        other.fileType = type;
        EXPECT_FALSE(ChangeCutoff::isChangedFile(other, cutoff));
    }
    // Without a modification time even a regular file is left out, since there is nothing to
    // compare.
    file.modified.reset();
    EXPECT_FALSE(ChangeCutoff::isChangedFile(file, cutoff));
}

// Sets a modification time in whole seconds since 1970. The -h option changes a symbolic link
// itself and not its target, which the link cases below depend on. The function returns void
// because the ASSERT macros return from the function they stand in.
void touch(const QString& path, qint64 seconds) {
    QProcess process;
    process.start(QStringLiteral("touch"),
                  {QStringLiteral("-h"), QStringLiteral("-d"), QStringLiteral("@%1").arg(seconds), path});
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_EQ(process.exitCode(), 0);
}

// Three directories get the same six ages. Three of the ages (1 minute, 2 hours, 2 hours 59
// minutes) fall inside the period, which gives 3 x 3 = 9 files. The nearest ages keep a minute's
// distance from the limit, because the cutoff and find each read the clock later than the value in
// now.
TEST(ChangeCutoffTest, LastThreeHoursAsFindSeesThem) {
    QTemporaryDir directory;
    const QString root = directory.filePath(QStringLiteral("T"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 ages[] = {60, 2 * 3600, 3 * 3600 - 60, 3 * 3600 + 60, 5 * 3600, 48 * 3600};
    QDir().mkpath(root + QStringLiteral("/sub/deeper"));
    QStringList files;
    int n = 0;
    for (const QString& dir : {root, root + QStringLiteral("/sub"), root + QStringLiteral("/sub/deeper")}) {
        for (qint64 age : ages) {
            const QString file = dir + QStringLiteral("/f%1.txt").arg(n++);
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("x");
            out.close();
            touch(file, now - age);
            files.append(file);
        }
    }
    // Both links are recent by their own time, one to a new file (f0, one minute old) and one to
    // an old file (f4, five hours). Neither may be reported, since a link is not a regular file.
    ASSERT_EQ(::symlink("f0.txt", QFile::encodeName(root + QStringLiteral("/new-link")).constData()), 0);
    touch(root + QStringLiteral("/new-link"), now - 30);
    ASSERT_EQ(::symlink("f4.txt", QFile::encodeName(root + QStringLiteral("/link-to-old")).constData()), 0);
    touch(root + QStringLiteral("/link-to-old"), now - 30);
    // Directory times are set last, because creating entries in a directory updates its time. The
    // recent sub must not be reported itself, and the old deeper still holds recent files, so a
    // walk that skipped directories by age would miss them.
    touch(root + QStringLiteral("/sub"), now - 10);
    touch(root + QStringLiteral("/sub/deeper"), now - 5 * 3600);

    const QDateTime cutoff = ChangeCutoff::compute(3, ChangeUnit::Hours, QDateTime::currentDateTime());
    auto fs = std::make_shared<LocalFileSystem>();
    QSet<QByteArray> ours;
    SearchWalker::run(fs, root, true, {},
                      [&](const SearchHit& hit) {
                          // Paths go back to raw bytes so that they compare directly with what
                          // find prints.
                          if (ChangeCutoff::isChangedFile(hit.entry, cutoff))
                              ours.insert(LocalPath::encode(hit.entry.path));
                          return true;
                      },
                      {});
    QProcess find;
    find.start(QStringLiteral("find"),
               {root, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-newermt"),
                QStringLiteral("-3 hours"), QStringLiteral("-print0")});
    ASSERT_TRUE(find.waitForFinished(30000));
    QSet<QByteArray> expected;
    // With -print0 a NUL follows each path, so the split leaves an empty last part that has to be
    // dropped.
    for (const QByteArray& part : find.readAllStandardOutput().split('\0'))
        if (!part.isEmpty())
            expected.insert(part);
    // The fixed count keeps two equally wrong sets, such as two empty ones, from passing.
    EXPECT_EQ(expected.size(), 9);
    EXPECT_TRUE(ours == expected);
}

// Builds a change below /src and keeps the relative path exactly as given. Doubled slashes and dot
// parts thus reach the planner unnormalised: "b//n.txt" gets the name "n.txt" but the path
// "/src/b//n.txt".
SearchChangeItem change(const QString& relativePath) {
    SearchChangeItem item;
    item.entry.name = relativePath.section(QLatin1Char('/'), -1);
    item.entry.path = QStringLiteral("/src/") + relativePath;
    item.rootPath = QStringLiteral("/src");
    item.relativePath = relativePath;
    return item;
}

// The three changes meet three states: a file already there, a directory in the file's place, and
// a parent directory that does not exist.
TEST(SearchChangesPlannerTest, PlansEachFileBelowTheRootInOrder) {
    auto fs = std::make_shared<test::MemoryFileSystem>();
    fs->addDirectory(QStringLiteral("/dst"));
    fs->addDirectory(QStringLiteral("/dst/a"));
    fs->addFile(QStringLiteral("/dst/a/x.txt"));
    fs->addDirectory(QStringLiteral("/dst/a/d.txt"));
    QList<SearchChangesPlanProgress> reports;
    const QList<SearchChangeCopyPlanItem> plan = SearchChangesPlanner::build(
        {change(QStringLiteral("a/x.txt")), change(QStringLiteral("a/d.txt")),
         change(QStringLiteral("b//n.txt"))},
        fs, QStringLiteral("/dst"), [&](const SearchChangesPlanProgress& p) { reports.append(p); }, {});
    ASSERT_EQ(plan.size(), 3);
    EXPECT_EQ(plan[0].destinationPath, QStringLiteral("/dst/a/x.txt"));
    EXPECT_TRUE(plan[0].destinationExists);
    EXPECT_TRUE(plan[0].destinationParentExists);
    EXPECT_FALSE(plan[1].destinationExists); // a directory stands there
    EXPECT_TRUE(plan[1].destinationIsDirectory);
    EXPECT_FALSE(plan[0].destinationIsDirectory);
    EXPECT_FALSE(plan[2].destinationIsDirectory);
    // The empty part between the two slashes is dropped from the destination, while the change
    // stored in the plan item keeps its original spelling.
    EXPECT_EQ(plan[2].destinationPath, QStringLiteral("/dst/b/n.txt"));
    EXPECT_FALSE(plan[2].destinationExists);
    EXPECT_FALSE(plan[2].destinationParentExists);
    EXPECT_EQ(plan[2].change, change(QStringLiteral("b//n.txt")));
    ASSERT_EQ(reports.size(), 3);
    // Progress carries a position counted from one, the total and the relative path.
    EXPECT_EQ(reports[1], (SearchChangesPlanProgress{2, 3, QStringLiteral("a/d.txt")}));
    EXPECT_EQ(
        SearchChangesPlanner::destinationPathForRelative(*fs, QStringLiteral("/dst"), QStringLiteral("//")),
        QStringLiteral("/dst"));
    // An empty path counts as an existing directory.
    EXPECT_TRUE(SearchChangesPlanner::destinationDirectoryExists(*fs, QString(), {}));
}

// On the local file system a backslash is an ordinary character in a name, so only slashes
// separate parts. "a\b//c.txt" therefore has the two parts "a\b" and "c.txt".
TEST(SearchChangesPlannerTest, NeverPointsOutsideTheDestination) {
    const LocalFileSystem local;
    EXPECT_EQ(SearchChangesPlanner::destinationPathForRelative(local, QStringLiteral("/dst"),
                                                               QStringLiteral("a\\b//c.txt")),
              QStringLiteral("/dst/a\\b/c.txt"));
    // A changed file named with backslashes and dots stays one name in the destination.
    const QString escaping = QStringLiteral("x\\..\\..\\esc");
    const QString relative =
        SearchPaths::relative(QStringLiteral("/src"), QStringLiteral("/src/") + escaping, escaping, u'/');
    EXPECT_EQ(SearchChangesPlanner::destinationPathForRelative(local, QStringLiteral("/dst"), relative),
              QStringLiteral("/dst/x\\..\\..\\esc"));
    // A part that is "." or ".." is refused outright, even in "a/..", which would resolve to the
    // destination itself.
    for (const QString& bad : {QStringLiteral("../esc"), QStringLiteral("a/../../esc"), QStringLiteral("./a"),
                               QStringLiteral("a/..")})
        EXPECT_THROW(SearchChangesPlanner::destinationPathForRelative(local, QStringLiteral("/dst"), bad),
                     InvalidDataException)
            << bad.toStdString();
    auto fs = std::make_shared<test::MemoryFileSystem>();
    fs->addDirectory(QStringLiteral("/dst"));
    // One bad path makes the whole build throw. The valid first item does not yield a partial
    // plan.
    EXPECT_THROW(
        SearchChangesPlanner::build({change(QStringLiteral("ok.txt")), change(QStringLiteral("../esc"))}, fs,
                                    QStringLiteral("/dst"), {}, {}),
        InvalidDataException);
}

TEST(SearchChangesPlannerTest, SecondWayAfterAnUnexpectedStatusError) {
    // Its status query fails for each path, so correct answers must come from another query. The
    // directory query works too, except for one path that is denied.
    class FlakyStat : public test::MemoryFileSystem {
    public:
        std::optional<FileEntry> tryStat(const QString& path, const CancellationToken&) override {
            throw FileSystemException(FileSystemExceptionKind::IoError, path, QStringLiteral("flaky"));
        }
        bool isDirectory(const QString& path, const CancellationToken& token) override {
            if (path == QStringLiteral("/dst/g"))
                throw FileSystemException(FileSystemExceptionKind::AccessDenied, path,
                                          QStringLiteral("denied"));
            return test::MemoryFileSystem::isDirectory(path, token);
        }
    };
    FlakyStat fs;
    fs.addDirectory(QStringLiteral("/dst"));
    fs.addFile(QStringLiteral("/dst/f"));
    EXPECT_TRUE(SearchChangesPlanner::destinationFileExists(fs, QStringLiteral("/dst/f"), {}));
    EXPECT_FALSE(SearchChangesPlanner::destinationFileExists(fs, QStringLiteral("/dst"), {}));
    EXPECT_FALSE(SearchChangesPlanner::destinationFileExists(fs, QStringLiteral("/dst/none"), {}));
    // When the second way fails as well, the error reaches the caller and is not turned into "does
    // not exist".
    EXPECT_THROW(SearchChangesPlanner::destinationDirectoryExists(fs, QStringLiteral("/dst/g"), {}),
                 FileSystemException);
}

} // namespace
} // namespace qb
