// The recursive compare with all three tests against diff, rsync and md5sum on two
// generated trees that differ in every way a compare reports.
#include "core/compare/DirectoryComparer.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "support/PeerProcesses.h"
#include "support/SearchTree.h"
#include "support/ToolOutput.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

using Kind = DirectoryDifferenceKind;
using Paths = QSet<QByteArray>;

// file() gives this time unless told otherwise, so two files differ in time only where the fixture
// asks for it.
constexpr time_t baseTime = 1700000000;

// Standard output of a peer whose exit code says "differences" rather than failure.
QByteArray peerOutput(const QString& program, const QStringList& arguments,
                      std::initializer_list<int> accepted) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // With the null device as input, a peer that reads standard input meets its end at once and
    // does not wait.
    process.setStandardInputFile(QProcess::nullDevice());
    test::peer::confine(process);
    // Declared after process and therefore destroyed before it, while the process object still
    // exists.
    test::peer::ConfinedStop stop(process, 1000);
    process.start();
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(120000);
    // EXPECT is used because ASSERT cannot return from a function with a result; after a failure
    // the output read so far is still returned.
    EXPECT_TRUE(finished) << program.toStdString();
    const QByteArray output = process.readAllStandardOutput();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(std::find(accepted.begin(), accepted.end(), process.exitCode()) != accepted.end())
        << program.toStdString() << " exited with " << process.exitCode() << ": "
        << process.readAllStandardError().toStdString();
    return output;
}

// "a\nb\n" splits into "a", "b" and an empty piece after the last line end, which is dropped.
// Empty output splits into one empty piece and so gives an empty list.
QList<QByteArray> lines(const QByteArray& output) {
    QList<QByteArray> result = output.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Builds the left and right trees once per test and turns the comparer's rows and the peers'
// output into sets of relative paths that can be compared directly. Paths are kept as bytes, since
// some names have no valid UTF-8 form.
class DirectoryComparePeersTest : public ::testing::Test {
protected:
    // QTemporaryDir cannot remove the names that are not UTF-8; bytes can.
    void TearDown() override { test::SearchTree::remove(root_); }
    void SetUp() override {
        root_ = LocalPath::encode(dir_.path());
        left_ = root_ + "/L";
        right_ = root_ + "/R";
        mkdir(left_);
        mkdir(right_);
        // Alike on both sides.
        both("same.txt", "unchanged\n", "unchanged\n");
        both("Makefile", "all:\n", "all:\n");
        // One side only: files, a tree, and an empty directory on each side.
        file(left_ + "/only-left.txt", "left\n");
        file(left_ + "/.hidden-left", "h\n");
        file(right_ + "/only-right.txt", "right\n");
        // The comparer gives each entry of this tree its own row, while diff names only onlydir;
        // the diff test has to level that out.
        mkdir(left_ + "/onlydir");
        mkdir(left_ + "/onlydir/sub");
        file(left_ + "/onlydir/sub/f1", "1\n");
        file(left_ + "/onlydir/g", "g\n");
        mkdir(right_ + "/rdir");
        file(right_ + "/rdir/k", "k\n");
        mkdir(left_ + "/empty-left");
        mkdir(right_ + "/empty-right");
        // Size, time only (whole seconds), same-size content, also deeper down.
        both("size.txt", "abc\n", "abcdef\n");
        // Size and content match and the right side is seven seconds later, so the time is the
        // only thing left to report.
        both("time.txt", "same\n", "same\n", baseTime, baseTime + 7);
        // Both texts are eight bytes long and carry the same time, so only reading the content
        // tells them apart.
        both("content.txt", "hello-1\n", "hello-2\n");
        mkdir(left_ + "/deep");
        mkdir(left_ + "/deep/a");
        mkdir(right_ + "/deep");
        mkdir(right_ + "/deep/a");
        both("deep/a/c.txt", "xyz\n", "xyw\n");
        // Here the left side is the later one, so a time difference is covered in both directions.
        both("deep/a/d.txt", "t\n", "t\n", baseTime + 3, baseTime);
        both("deep/a/e.txt", "e\n", "e\n");
        // A file against a directory that holds a file.
        file(left_ + "/clash", "file\n");
        mkdir(right_ + "/clash");
        // clash/inner exists on the right alone, so it has a row of its own besides the type row
        // of clash.
        file(right_ + "/clash/inner", "inner\n");
        // Names that differ only in case, and names that are not UTF-8.
        file(left_ + "/Case.txt", "c\n");
        // Names pair up by exact case: these two must give one row for each side, not a match.
        file(right_ + "/case.txt", "c\n");
        file(left_ + "/caf\xe9.txt", "latin-1 name\n");
        both("n\xff\xfe", "bytes-1\n", "bytes-2\n");
    }

    static void mkdir(const QByteArray& path) {
        // The :: picks the system call, which the member of the same name hides. A failed ASSERT
        // leaves only this helper, not SetUp.
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.constData();
    }

    static void file(const QByteArray& path, const QByteArray& content, time_t modified = baseTime) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
        // The times are set after the content is written and the file closed, because writing
        // would move the modification time again.
        const struct timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    void both(const QByteArray& relative, const QByteArray& leftContent, const QByteArray& rightContent,
              time_t leftTime = baseTime, time_t rightTime = baseTime) {
        file(left_ + '/' + relative, leftContent, leftTime);
        file(right_ + '/' + relative, rightContent, rightTime);
    }

    // Turns on all three file tests and passes neither a progress reporter nor a cancellation
    // token. Both sides share one file system object.
    DirectoryCompareResult compare() const {
        auto fs = std::make_shared<LocalFileSystem>();
        return DirectoryComparer::compare(
            fs, LocalPath::decode(left_), fs, LocalPath::decode(right_),
            {.recursive = true, .compareSize = true, .compareModified = true, .compareContent = true}, {},
            {});
    }

    // The rows of the given kinds, as the bytes of their paths.
    static Paths rows(const DirectoryCompareResult& result, std::initializer_list<Kind> kinds,
                      const std::function<bool(const DirectoryDifference&)>& also = {}) {
        Paths paths;
        for (const DirectoryDifference& difference : result.differences) {
            // An empty also means no further condition. The set drops the order of the rows, so
            // these tests check which rows exist, not how they are sorted.
            if (std::find(kinds.begin(), kinds.end(), difference.kind) != kinds.end() &&
                (!also || also(difference)))
                paths.insert(LocalPath::encode(difference.relativePath));
        }
        return paths;
    }

    // rsync's itemised lines ("%i %n"): the paths of one change kind, trailing "/" removed.
    static Paths rsyncPaths(const QByteArray& output, const QByteArray& itemPrefix) {
        Paths paths;
        for (const QByteArray& line : lines(output)) {
            // The item text takes 11 characters and a blank follows, so the path starts at index
            // 12: ">f+++++++++ only-left.txt" gives "only-left.txt". A line shorter than 13 has no
            // path.
            if (line.size() < 13 || !line.startsWith(itemPrefix))
                continue;
            QByteArray path = line.mid(12);
            // rsync writes a slash after directory names, which the comparer's relative paths do
            // not have.
            if (path.endsWith('/'))
                path.chop(1);
            paths.insert(path);
        }
        return paths;
    }

    QTemporaryDir dir_;
    QByteArray root_;
    QByteArray left_;
    QByteArray right_;
};

TEST_F(DirectoryComparePeersTest, AgreesWithDiffOnPresenceTypeAndDifferingFiles) {
    const DirectoryCompareResult result = compare();
    // Two empty results would agree with each other, so the test stops here if the comparer found
    // nothing.
    ASSERT_FALSE(result.differences.isEmpty());
    // diff names the top-most entry of a missing tree, and does not descend below a type clash.
    Paths covering;
    for (const DirectoryDifference& difference : result.differences) {
        if (difference.kind == Kind::MissingLeft || difference.kind == Kind::MissingRight ||
            difference.kind == Kind::TypeMismatch)
            covering.insert(LocalPath::encode(difference.relativePath));
    }
    // Looks up each parent of the path among the covering entries. For onlydir/sub/f1 the first
    // parent, onlydir, is covered, so the row is left out; for deep/a/c.txt neither deep nor
    // deep/a is, so it stays.
    const auto topMost = [&](const DirectoryDifference& difference) {
        const QByteArray path = LocalPath::encode(difference.relativePath);
        for (qsizetype slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1)) {
            if (covering.contains(path.left(slash)))
                return false;
        }
        return true;
    };

    Paths onlyLeft, onlyRight, differ, typeClash;
    const QByteArray output =
        peerOutput(QStringLiteral("diff"),
                   {QStringLiteral("-rq"), LocalPath::decode(left_), LocalPath::decode(right_)}, {0, 1});
    for (const QByteArray& line : lines(output)) {
        if (line.startsWith("Only in ")) {
            // The line reads "Only in <directory>: <name>", with 8 characters before the
            // directory. The first ": " is taken as its end, so no directory of the fixture may
            // contain that pair.
            const qsizetype colon = line.indexOf(": ");
            ASSERT_GT(colon, 0) << line.constData();
            const QByteArray directory = line.mid(8, colon - 8);
            const QByteArray name = line.mid(colon + 2);
            const bool isLeft = directory == left_ || directory.startsWith(left_ + '/');
            const QByteArray base = isLeft ? left_ : right_;
            // An entry directly in a root is its bare name; one found in deep gets "deep/" in
            // front.
            const QByteArray relative =
                directory == base ? name : directory.mid(base.size() + 1) + '/' + name;
            (isLeft ? onlyLeft : onlyRight).insert(relative);
        } else if (line.startsWith("Files ") && line.endsWith(" differ")) {
            // Cuts the 6 characters of "Files " and the 7 of " differ", which leaves "<left> and
            // <right>".
            const QByteArray middle = line.mid(6, line.size() - 6 - 7);
            // Searching for the right root along with " and " keeps a file name that contains the
            // word from splitting the line too early.
            const qsizetype and_ = middle.indexOf(" and " + right_ + '/');
            ASSERT_GT(and_, 0) << line.constData();
            differ.insert(middle.left(and_).mid(left_.size() + 1));
        } else if (line.startsWith("File ") && line.contains(" while file ")) {
            const QByteArray first = line.mid(5, line.indexOf(" is a ") - 5);
            typeClash.insert(first.mid(left_.size() + 1));
        } else {
            // A line of another form fails the test, so no statement of diff is passed over in
            // silence.
            ADD_FAILURE() << "unexpected diff line: " << line.constData();
        }
    }
    EXPECT_EQ(rows(result, {Kind::MissingRight}, topMost), onlyLeft);
    EXPECT_EQ(rows(result, {Kind::MissingLeft}, topMost), onlyRight);
    // diff does not look at times, so ModifiedMismatch rows are left out of this comparison.
    EXPECT_EQ(rows(result, {Kind::SizeMismatch, Kind::ContentMismatch}), differ);
    EXPECT_EQ(rows(result, {Kind::TypeMismatch}), typeClash);
    // The fixture holds every case.
    EXPECT_TRUE(onlyLeft.contains("caf\xe9.txt"));
    EXPECT_TRUE(onlyLeft.contains("Case.txt") && onlyRight.contains("case.txt"));
    EXPECT_TRUE(onlyLeft.contains("empty-left") && onlyRight.contains("empty-right"));
    EXPECT_TRUE(differ.contains("n\xff\xfe") && differ.contains("deep/a/c.txt") &&
                differ.contains("size.txt"));
    EXPECT_EQ(typeClash, Paths{"clash"});
}

TEST_F(DirectoryComparePeersTest, AgreesWithRsyncOnCopiesDeletionsAndTimeOnlyRows) {
    const QString rsync = test::findTool(QStringLiteral("rsync"));
    if (rsync.isEmpty())
        GTEST_SKIP()
            << "rsync is not installed (scripts/install-deps installs it); the rsync agreement is unchecked";
    const DirectoryCompareResult result = compare();
    // With the slash at the end rsync takes the contents of the directory; without it, the
    // directory L itself would be copied into R.
    const QString from = LocalPath::decode(left_) + QLatin1Char('/');
    const QString to = LocalPath::decode(right_) + QLatin1Char('/');
    const QString format = QStringLiteral("--out-format=%i %n");
    // -8 leaves the bytes of names that are not UTF-8 as they are.
    const QByteArray checksum =
        peerOutput(rsync, {QStringLiteral("-rcni8"), QStringLiteral("--delete"), format, from, to}, {0});
    // Without -c rsync judges files by size and time. Both runs carry -n, so the trees stay as
    // they are. There is no --delete here, so the filled directory clash can stand in the way of
    // the file, and exit code 23, a partial transfer, is accepted.
    const QByteArray quick = peerOutput(rsync, {QStringLiteral("-rni8"), format, from, to}, {0, 23});

    const auto leftIs = [](const char* value) {
        return [value](const DirectoryDifference& d) { return d.leftValue == QLatin1String(value); };
    };
    // A file missing on the right has its size as the left value, such as "5 B", so files are
    // picked as whatever is not "directory".
    Paths copies = rows(result, {Kind::MissingRight}, [](const DirectoryDifference& d) {
        return d.leftValue != QLatin1String("directory");
    });
    copies += rows(result, {Kind::SizeMismatch, Kind::ContentMismatch});
    copies += rows(result, {Kind::TypeMismatch}, leftIs("file"));
    Paths created = rows(result, {Kind::MissingRight}, leftIs("directory"));
    created += rows(result, {Kind::TypeMismatch}, leftIs("directory"));
    // Entries below a right-only directory count one by one, as rsync lists its deletions: rdir
    // and also rdir/k. Of the clash only clash/inner belongs here, since clash itself is among the
    // copies.
    Paths deleted = rows(result, {Kind::MissingLeft});
    deleted += rows(result, {Kind::TypeMismatch}, leftIs("directory"));

    const Paths rsyncCopies = rsyncPaths(checksum, ">f");
    EXPECT_EQ(copies, rsyncCopies);
    EXPECT_EQ(created, rsyncPaths(checksum, "cd"));
    EXPECT_EQ(deleted, rsyncPaths(checksum, "*deleting"));
    EXPECT_TRUE(deleted.contains("clash/inner") && deleted.contains("rdir/k"));

    // What the size-and-time check sends beyond the checksum run is exactly the rows
    // whose time alone differs.
    const Paths timeOnly = rsyncPaths(quick, ">f") - rsyncCopies;
    EXPECT_EQ(rows(result, {Kind::ModifiedMismatch}), timeOnly);
    // Naming the two files keeps the check above from passing on two empty sets.
    EXPECT_EQ(timeOnly, (Paths{"time.txt", "deep/a/d.txt"}));
}

TEST_F(DirectoryComparePeersTest, ContentDigestsAgreeWithMd5sum) {
    const DirectoryCompareResult result = compare();
    // Keyed by full path, so the same relative name on the left and on the right keeps two
    // entries.
    QHash<QByteArray, QString> sums;
    for (const QByteArray& root : {left_, right_}) {
        const QByteArray output = peerOutput(
            QStringLiteral("find"),
            {LocalPath::decode(root), QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-exec"),
             QStringLiteral("md5sum"), QStringLiteral("{}"), QStringLiteral("+")},
            {0});
        // An md5sum line is 32 hex digits, two separator characters and the path, which therefore
        // starts at index 34.
        for (const QByteArray& line : lines(output))
            sums.insert(line.mid(34), QString::fromLatin1(line.left(32)));
    }
    int checked = 0;
    for (const DirectoryDifference& difference : result.differences) {
        if (difference.kind != Kind::ContentMismatch)
            continue;
        const QByteArray relative = LocalPath::encode(difference.relativePath);
        EXPECT_EQ(difference.leftValue, sums.value(left_ + '/' + relative)) << relative.constData();
        EXPECT_EQ(difference.rightValue, sums.value(right_ + '/' + relative)) << relative.constData();
        ++checked;
    }
    // content.txt, deep/a/c.txt and the name that is not UTF-8. The count fails if the loop skips
    // rows and so checks too little.
    EXPECT_EQ(checked, 3);
}

} // namespace
} // namespace qb
