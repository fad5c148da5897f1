/*
 * Runs the directory compare on trees held in memory and on real local trees, and checks its rows,
 * their order and value texts, the progress reports and the errors. A typical test fills both
 * sides, calls run() and compares the whole list of differences, so a missing, extra or misplaced
 * row fails it. The in-memory file system can run a hook when a path is accessed, to throw an
 * error or to record the access. The local trees cover what needs a real system: pipes, symbolic
 * links, permissions and the thread that reports arrive on.
 */
#include "core/compare/DirectoryComparer.h"
#include "core/Exception.h"
#include "core/compare/DirectoryDifferenceKinds.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "support/MemoryFileSystem.h"
#include "support/Unprivileged.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

using Kind = DirectoryDifferenceKind;

// The texts name no time zone and are read as local time, the same in which the difference rows
// show a time.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// Holds one in-memory file system per side, with the roots /L and /R already in place, so a test
// only adds the entries it is about.
class DirectoryComparerTest : public ::testing::Test {
protected:
    DirectoryComparerTest() {
        left->addDirectory(QStringLiteral("/L"));
        right->addDirectory(QStringLiteral("/R"));
    }

    // The tests lean on the defaults: subdirectories are entered, and sizes and times are compared
    // unless an option turns that off.
    DirectoryCompareResult run(DirectoryCompareOptions options = {}) {
        return DirectoryComparer::compare(left, QStringLiteral("/L"), right, QStringLiteral("/R"), options,
                                          {}, {});
    }

    // The pointers are not const because the table test below replaces both file systems for each
    // of its cases.
    std::shared_ptr<test::MemoryFileSystem> left = std::make_shared<test::MemoryFileSystem>();
    std::shared_ptr<test::MemoryFileSystem> right = std::make_shared<test::MemoryFileSystem>();
};

TEST_F(DirectoryComparerTest, EmptyDirectoriesHaveNoDifferences) {
    const DirectoryCompareResult result = run();
    EXPECT_EQ(result.leftPath, QStringLiteral("/L"));
    EXPECT_EQ(result.rightPath, QStringLiteral("/R"));
    EXPECT_TRUE(result.differences.isEmpty());
}

// Names sort by their upper-case form: "bac" comes before "b_c" because A (0x41) is below the
// underscore (0x5F), whereas lower-case a (0x61) would be above it. README and Readme have the
// same upper-case form, so the exact text decides, and E is below e.
TEST_F(DirectoryComparerTest, PresenceAndTypeRowsInCaseInsensitiveOrder) {
    left->addFile(QStringLiteral("/L/x"), QByteArray(10, 'a'));
    right->addDirectory(QStringLiteral("/R/d"));
    right->addFile(QStringLiteral("/R/d/inner.txt"), "abc");
    left->addFile(QStringLiteral("/L/t"), "1");
    // A file against a directory gives a type row, and what the directory holds is still listed as
    // missing on the other side.
    right->addDirectory(QStringLiteral("/R/t"));
    right->addFile(QStringLiteral("/R/t/under"), "2");
    left->addFile(QStringLiteral("/L/Readme"), "r");
    right->addFile(QStringLiteral("/R/README"), "r");
    left->addFile(QStringLiteral("/L/b_c"), "");
    left->addFile(QStringLiteral("/L/bac"), "");
    const QList<DirectoryDifference> expected{
        {QStringLiteral("bac"), Kind::MissingRight, QStringLiteral("0 B"), QString()},
        {QStringLiteral("b_c"), Kind::MissingRight, QStringLiteral("0 B"), QString()},
        {QStringLiteral("d"), Kind::MissingLeft, QString(), QStringLiteral("directory")},
        {QStringLiteral("d/inner.txt"), Kind::MissingLeft, QString(), QStringLiteral("3 B")},
        {QStringLiteral("README"), Kind::MissingLeft, QString(), QStringLiteral("1 B")},
        {QStringLiteral("Readme"), Kind::MissingRight, QStringLiteral("1 B"), QString()},
        {QStringLiteral("t"), Kind::TypeMismatch, QStringLiteral("file"), QStringLiteral("directory")},
        {QStringLiteral("t/under"), Kind::MissingLeft, QString(), QStringLiteral("1 B")},
        {QStringLiteral("x"), Kind::MissingRight, QStringLiteral("10 B"), QString()},
    };
    // List equality includes the order, so this checks the sorting as well as the rows.
    EXPECT_EQ(run().differences, expected);
}

TEST_F(DirectoryComparerTest, SidesMeetInUpperCaseOrderBeyondAscii) {
    // Upper-case forms: "A" < "A/B" < "A_B" < "F" < "Q" < "Z" < "_X" < U+00C9 < U+00DF
    // (no single upper case) < U+10400 (surrogates, above every other unit here); equal
    // forms fall back to the exact text, so "F" before "f" and U+10400 before U+10428.
    const QString eAcute = QString(QChar(0xE9)), eAcuteUpper = QString(QChar(0xC9));
    const QString sharpS = QString(QChar(0xDF));
    const QString deseretUpper = QString::fromUcs4(U"\U00010400"), deseret = QString::fromUcs4(U"\U00010428");
    left->addDirectory(QStringLiteral("/L/a"));
    left->addFile(QStringLiteral("/L/a/b"), "1");
    for (const QString& name :
         {QStringLiteral("a_b"), QStringLiteral("F"), QStringLiteral("f"), QStringLiteral("z"),
          QStringLiteral("_x"), eAcute, eAcuteUpper, sharpS, deseretUpper, deseret})
        left->addFile(QStringLiteral("/L/") + name, "1");
    // F differs in size, and Q exists on the right only. The small e acute and U+10400 are alike
    // on both sides and must give no row; if the sides were walked in different orders, such a
    // pair would show up as two missing entries.
    right->addFile(QStringLiteral("/R/F"), "22");
    right->addFile(QStringLiteral("/R/") + eAcute, "1");
    right->addFile(QStringLiteral("/R/") + deseretUpper, "1");
    right->addFile(QStringLiteral("/R/Q"), "1");
    // An entry without a partner on the right: its value stands on the left and the right value is
    // empty.
    const auto onlyLeft = [](const QString& path, const char* value) {
        return DirectoryDifference{path, Kind::MissingRight, QString::fromLatin1(value), QString()};
    };
    const QList<DirectoryDifference> expected{
        onlyLeft(QStringLiteral("a"), "directory"),
        onlyLeft(QStringLiteral("a/b"), "1 B"),
        onlyLeft(QStringLiteral("a_b"), "1 B"),
        {QStringLiteral("F"), Kind::SizeMismatch, QStringLiteral("1 B"), QStringLiteral("2 B")},
        onlyLeft(QStringLiteral("f"), "1 B"),
        {QStringLiteral("Q"), Kind::MissingLeft, QString(), QStringLiteral("1 B")},
        onlyLeft(QStringLiteral("z"), "1 B"),
        onlyLeft(QStringLiteral("_x"), "1 B"),
        onlyLeft(eAcuteUpper, "1 B"),
        onlyLeft(sharpS, "1 B"),
        onlyLeft(deseret, "1 B"),
    };
    EXPECT_EQ(run().differences, expected);
}

// The directory d exists on both sides, so its differing content gives no row. The directory e is
// reported, but not the file within it.
TEST_F(DirectoryComparerTest, NonRecursiveComparesSubdirectoriesByPresenceAndTypeOnly) {
    left->addDirectory(QStringLiteral("/L/d"));
    left->addFile(QStringLiteral("/L/d/only-left"), "x");
    right->addDirectory(QStringLiteral("/R/d"));
    right->addDirectory(QStringLiteral("/R/e"));
    right->addFile(QStringLiteral("/R/e/f"), "x");
    const QList<DirectoryDifference> expected{
        {QStringLiteral("e"), Kind::MissingLeft, QString(), QStringLiteral("directory")}};
    EXPECT_EQ(run({.recursive = false}).differences, expected);
}

// Size is tested before time and time before content, and a file gets at most one row, from the
// first test that fails. A file that differs in size and time is therefore reported for its size
// alone.
TEST_F(DirectoryComparerTest, FirstFailingTestDecides) {
    struct Case {
        const char* name;
        QByteArray leftContent;
        QByteArray rightContent;
        // A null time stands for a file without a modification time, and an empty expected for a
        // pair that gives no row.
        const char* leftTime;
        const char* rightTime;
        std::optional<DirectoryDifference> expected;
    };
    // The MD5 digests of "abc" and "abd" in lower-case hex, the form in which a content row shows
    // its values.
    const QString md5Abc = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    const QString md5Abd = QStringLiteral("4911e516e5aa21d327512e0c8b197616");
    // Times count in whole seconds with the fraction cut off: .200 and .700 of one second are
    // equal, while rounding would move .700 to the next second. A missing time equals another
    // missing time, but no real one.
    const Case cases[] = {
        {"same second", "abc", "abc", "2024-03-01T10:00:00.200", "2024-03-01T10:00:00.700", std::nullopt},
        {"next second", "abc", "abc", "2024-03-01T10:00:00.000", "2024-03-01T10:00:01.000",
         DirectoryDifference{QStringLiteral("f"), Kind::ModifiedMismatch,
                             QStringLiteral("2024-03-01 10:00:00"), QStringLiteral("2024-03-01 10:00:01")}},
        {"size before content", "abc", "abcd", "2024-03-01T10:00:00", "2024-03-01T10:00:00",
         DirectoryDifference{QStringLiteral("f"), Kind::SizeMismatch, QStringLiteral("3 B"),
                             QStringLiteral("4 B")}},
        {"size before time", "abc", "abcd", "2024-03-01T10:00:00", "2024-03-01T11:00:00",
         DirectoryDifference{QStringLiteral("f"), Kind::SizeMismatch, QStringLiteral("3 B"),
                             QStringLiteral("4 B")}},
        {"same-size content", "abc", "abd", "2024-03-01T10:00:00", "2024-03-01T10:00:00",
         DirectoryDifference{QStringLiteral("f"), Kind::ContentMismatch, md5Abc, md5Abd}},
        {"time before content", "abc", "abd", "2024-03-01T10:00:00", "2024-03-01T10:00:05",
         DirectoryDifference{QStringLiteral("f"), Kind::ModifiedMismatch,
                             QStringLiteral("2024-03-01 10:00:00"), QStringLiteral("2024-03-01 10:00:05")}},
        {"missing time equals only a missing time", "abc", "abc", nullptr, "2024-03-01T10:00:00",
         DirectoryDifference{QStringLiteral("f"), Kind::ModifiedMismatch, QString(),
                             QStringLiteral("2024-03-01 10:00:00")}},
        {"both without time", "abc", "abc", nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with fresh file systems, so no file of an earlier case is left, and the
        // two roots must be added again.
        left = std::make_shared<test::MemoryFileSystem>();
        right = std::make_shared<test::MemoryFileSystem>();
        left->addDirectory(QStringLiteral("/L"));
        right->addDirectory(QStringLiteral("/R"));
        left->addFile(QStringLiteral("/L/f"), c.leftContent,
                      c.leftTime ? std::optional(at(c.leftTime)) : std::nullopt);
        right->addFile(QStringLiteral("/R/f"), c.rightContent,
                       c.rightTime ? std::optional(at(c.rightTime)) : std::nullopt);
        // Only the content test is named here; the size and time tests run by default, as the rows
        // expected above require.
        const auto differences = run({.compareContent = true}).differences;
        if (c.expected)
            EXPECT_EQ(differences, QList<DirectoryDifference>{*c.expected});
        else
            EXPECT_TRUE(differences.isEmpty()) << differences.value(0).toString().toStdString();
    }
}

TEST_F(DirectoryComparerTest, ContentIsDigestedAcrossChunks) {
    // Two files of more than three local chunks that differ only in their last byte. They
    // get one modification time, so that two writes on either side of a second's turn do
    // not make a time difference the comparer reports first.
    QByteArray big(3 * DirectoryComparer::localChunkSize + 17, 'q');
    auto fs = std::make_shared<LocalFileSystem>();
    QTemporaryDir dir;
    const QDateTime written(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // A failed ASSERT leaves only the lambda; the test itself goes on to the next statement.
    const auto write = [&](const QString& name, const QByteArray& data) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
        // Flushed before the time is set, since data still in the buffer would be written on
        // closing and change the modification time again.
        file.flush();
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    };
    write(QStringLiteral("a"), big);
    big.back() = 'r';
    write(QStringLiteral("b"), big);
    const FileEntry a = fs->stat(dir.filePath(QStringLiteral("a")), {});
    const FileEntry b = fs->stat(dir.filePath(QStringLiteral("b")), {});
    // By now big ends in "r", so the content of the first file is rebuilt from all but its last
    // byte plus "q".
    EXPECT_EQ(DirectoryComparer::contentDigest(*fs, a, {}),
              QString::fromLatin1(
                  QCryptographicHash::hash(big.left(big.size() - 1) + 'q', QCryptographicHash::Md5).toHex()));
    const auto difference = DirectoryComparer::compareFiles(fs, a, fs, b, {.compareContent = true}, {}, {});
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(difference);
    EXPECT_EQ(difference->kind, Kind::ContentMismatch);
    EXPECT_EQ(difference->rightValue,
              QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex()));
}

TEST_F(DirectoryComparerTest, UnreadableLeftFileIsAReadErrorAndTheRightIsNotRead) {
    left->addFile(QStringLiteral("/L/f"), "abc");
    right->addFile(QStringLiteral("/R/f"), "abc");
    // The hook throws when the content is read. The error becomes a row for this file, with the
    // message as the value of the side that failed, and the compare goes on.
    left->failOn(QStringLiteral("/L/f"), [] {
        throw FileSystemException(FileSystemExceptionKind::AccessDenied, QStringLiteral("/L/f"),
                                  QStringLiteral("Permission denied: /L/f"));
    });
    bool rightRead = false;
    // This hook does not throw; it only records an access. After the left side has failed, a
    // digest of the right could not be compared with anything, so the file must stay untouched.
    right->failOn(QStringLiteral("/R/f"), [&] { rightRead = true; });
    const QList<DirectoryDifference> expected{
        {QStringLiteral("f"), Kind::ReadError, QStringLiteral("Permission denied: /L/f"), QString()}};
    EXPECT_EQ(run({.compareContent = true}).differences, expected);
    EXPECT_FALSE(rightRead);
}

TEST_F(DirectoryComparerTest, UnreadableRightFileIsAReadErrorOnTheRight) {
    left->addFile(QStringLiteral("/L/f"), "abc");
    right->addFile(QStringLiteral("/R/f"), "abc");
    right->failOn(QStringLiteral("/R/f"), [] {
        throw FileSystemException(FileSystemExceptionKind::IoError, QStringLiteral("/R/f"),
                                  QStringLiteral("Input/output error"));
    });
    // The left file was read without trouble, yet its value stays empty: a read error row carries
    // only the message, on the side it came from.
    const QList<DirectoryDifference> expected{
        {QStringLiteral("f"), Kind::ReadError, QString(), QStringLiteral("Input/output error")}};
    EXPECT_EQ(run({.compareContent = true}).differences, expected);
}

// Unlike a file that cannot be read, a directory that cannot be listed gives no row. The exception
// leaves compare(), so the caller gets no partial result.
TEST_F(DirectoryComparerTest, AListingErrorEndsTheCompare) {
    right->addDirectory(QStringLiteral("/R/sub"));
    right->failOn(QStringLiteral("/R/sub"), [] {
        throw FileSystemException(FileSystemExceptionKind::AccessDenied, QStringLiteral("/R/sub"),
                                  QStringLiteral("Permission denied"));
    });
    EXPECT_THROW(run(), FileSystemException);
}

// The link counts as a directory, so d gives no type row against the real directory. Its content
// is not listed: the file behind it has no row, and d/f on the right is missing on the left.
TEST_F(DirectoryComparerTest, LinkToDirectoryIsStoredButNotEntered) {
    left->addLink(QStringLiteral("/L/d"), QStringLiteral("/elsewhere"), true);
    left->addFile(QStringLiteral("/L/d/seen-only-through-the-link"), "x");
    right->addDirectory(QStringLiteral("/R/d"));
    right->addFile(QStringLiteral("/R/d/f"), "x");
    const QList<DirectoryDifference> expected{
        {QStringLiteral("d/f"), Kind::MissingLeft, QString(), QStringLiteral("1 B")}};
    EXPECT_EQ(run().differences, expected);
}

TEST_F(DirectoryComparerTest, ProgressPhasesAndCancellation) {
    // Exists on the left only, so the expected reports hold a left scan of it and no right one.
    left->addDirectory(QStringLiteral("/L/a"));
    left->addFile(QStringLiteral("/L/f"), "abc");
    // Has the same size as the left file; with different sizes the content phase would not be
    // reached and its two reports would not come.
    right->addFile(QStringLiteral("/R/f"), "abd");
    QList<DirectoryCompareProgress> reports;
    DirectoryComparer::compare(left, QStringLiteral("/L"), right, QStringLiteral("/R"),
                               {.compareContent = true},
                               [&](const DirectoryCompareProgress& p) { reports.append(p); }, {});
    const QList<DirectoryCompareProgress> expected{
        {DirectoryComparePhase::ScanLeft, QStringLiteral("/L")},
        {DirectoryComparePhase::ScanLeft, QStringLiteral("/L/a")},
        {DirectoryComparePhase::ScanRight, QStringLiteral("/R")},
        {DirectoryComparePhase::Content, QStringLiteral("/L/f")},
        {DirectoryComparePhase::Content, QStringLiteral("/R/f")},
    };
    // The order is part of the check: the whole left scan, then the right one, then the two files
    // of the pair, left first.
    EXPECT_EQ(reports, expected);

    CancellationSource source;
    // The token is cancelled before the call, so compare() must throw and not return an empty
    // result that looks like two equal trees.
    source.cancel();
    EXPECT_THROW(DirectoryComparer::compare(left, QStringLiteral("/L"), right, QStringLiteral("/R"), {}, {},
                                            source.token()),
                 OperationCanceled);
}

// The texts shown in the Left and Right columns, checked without running a compare. A null entry
// stands for a side where the path does not exist and gives an empty text.
TEST_F(DirectoryComparerTest, ValueTexts) {
    FileEntry file;
    // The file type is left at its default, which counts as a file. Sizes are shown as plain bytes
    // and not scaled: 1536 stays "1536 B".
    file.size = 1536;
    FileEntry directory;
    directory.fileType = FileType::Directory;
    FileEntry linkToDirectory;
    linkToDirectory.fileType = FileType::Symlink;
    // With this flag the link is described as a directory and not by its size.
    linkToDirectory.targetIsDir = true;
    EXPECT_EQ(DirectoryComparer::entryValue(nullptr), QString());
    EXPECT_EQ(DirectoryComparer::entryValue(&file), QStringLiteral("1536 B"));
    EXPECT_EQ(DirectoryComparer::entryValue(&linkToDirectory), QStringLiteral("directory"));
    EXPECT_EQ(DirectoryComparer::entryType(nullptr), QString());
    EXPECT_EQ(DirectoryComparer::entryType(&file), QStringLiteral("file"));
    EXPECT_EQ(DirectoryComparer::entryType(&directory), QStringLiteral("directory"));
    EXPECT_EQ(DirectoryComparer::modifiedValue(std::nullopt), QString());
    // The 678 milliseconds do not appear in the text, in line with the comparison by whole
    // seconds.
    const QDateTime local(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::LocalTime);
    EXPECT_EQ(DirectoryComparer::modifiedValue(local), QStringLiteral("2025-01-02 03:04:05"));
    // A time held in UTC is shown in local time as well.
    EXPECT_EQ(DirectoryComparer::modifiedValue(local.toUTC()), QStringLiteral("2025-01-02 03:04:05"));
}

TEST(DirectoryDifferenceKindsTest, KeysAndSides) {
    EXPECT_EQ(DirectoryDifferenceKinds::translationKey(Kind::MissingLeft),
              QStringLiteral("compare.diff.missing_left"));
    EXPECT_EQ(DirectoryDifferenceKinds::translationKey(Kind::ReadError),
              QStringLiteral("compare.diff.read_error"));
    try {
        // The value 7 is expected to lie outside the enum, so the lookup has to throw and not
        // return some key.
        DirectoryDifferenceKinds::translationKey(static_cast<Kind>(7));
        FAIL() << "no error";
    } catch (const ArgumentOutOfRangeException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("kind"));
        EXPECT_EQ(error.message(), QStringLiteral("Nieznany rodzaj różnicy."));
    }
    EXPECT_FALSE(DirectoryDifferenceKinds::isOnBothSides(Kind::MissingLeft));
    EXPECT_FALSE(DirectoryDifferenceKinds::isOnBothSides(Kind::MissingRight));
    EXPECT_TRUE(DirectoryDifferenceKinds::isOnBothSides(Kind::TypeMismatch));
    // A read error arises while a pair of files is being compared, so the path exists on both
    // sides although one value is empty.
    EXPECT_TRUE(DirectoryDifferenceKinds::isOnBothSides(Kind::ReadError));
}

// Local trees: strict listings, special files and links that lead nowhere.
class LocalDirectoryComparerTest : public ::testing::Test {
protected:
    // mkpath creates the missing parents too, so "R/d/e/f" makes four directories in one call. The
    // result is checked with EXPECT because the function returns a value, which rules out ASSERT.
    QString make(const QString& relative) {
        const QString path = dir.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // The directory must exist already, so make() comes first. The data reaches the file when it
    // goes out of scope and is closed.
    void write(const QString& relative, const QByteArray& data) {
        QFile file(dir.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    // Compares L and R below the temporary directory; a test has to create both before calling
    // this.
    DirectoryCompareResult run(DirectoryCompareOptions options = {}) {
        auto fs = std::make_shared<LocalFileSystem>();
        return DirectoryComparer::compare(fs, dir.filePath(QStringLiteral("L")), fs,
                                          dir.filePath(QStringLiteral("R")), options, {}, {});
    }
    QTemporaryDir dir;
};

TEST_F(LocalDirectoryComparerTest, SpecialFilesAreNotOpenedAndDanglingLinksTakePart) {
    make(QStringLiteral("L"));
    make(QStringLiteral("R"));
    // Opening a pipe for reading blocks until a writer opens it. If the compare opened one, the
    // test would hang here and not fail.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("L/pipe"))).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("R/pipe"))).constData(), 0600), 0);
    // The target does not exist, but the link is an entry all the same and is reported like a file
    // of zero bytes.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir.filePath(QStringLiteral("L/dangling"))).constData()),
              0);
    const QList<DirectoryDifference> expected{
        {QStringLiteral("dangling"), Kind::MissingRight, QStringLiteral("0 B"), QString()}};
    // Both FIFOs have the same size and, made within a second, usually the same time;
    // the content test must not block on them.
    const auto differences = run({.compareModified = false, .compareContent = true}).differences;
    EXPECT_EQ(differences, expected);
}

// Two local trees are listed side by side; the reports still come left first, then right,
// on the calling thread, and a reporter that gives up ends the compare.
TEST_F(LocalDirectoryComparerTest, SideBySideListingsReportLeftThenRightOnTheCallingThread) {
    for (const char* relative : {"L/a/b", "L/c", "R/a", "R/d/e/f"})
        make(QString::fromLatin1(relative));
    write(QStringLiteral("R/d/e/f/x"), "x");
    auto fs = std::make_shared<LocalFileSystem>();
    const QString left = dir.filePath(QStringLiteral("L")), right = dir.filePath(QStringLiteral("R"));
    // Filled by the reporter without a lock, which is sound only because the reports come on the
    // calling thread, as checked below.
    QList<DirectoryCompareProgress> reports;
    bool otherThread = false;
    const auto caller = std::this_thread::get_id();
    const auto result =
        DirectoryComparer::compare(fs, left, fs, right, {},
                                   [&](const DirectoryCompareProgress& report) {
                                       // The flag stays set once raised, so a single report from
                                       // another thread is enough to fail the test.
                                       otherThread = otherThread || std::this_thread::get_id() != caller;
                                       reports.append(report);
                                   },
                                   {});
    EXPECT_FALSE(otherThread);
    QStringList leftPaths, rightPaths;
    for (const DirectoryCompareProgress& report : reports) {
        if (report.phase == DirectoryComparePhase::ScanLeft) {
            // A left report that arrives after a right one fails here, so the two scans may not
            // mix in what the caller sees.
            EXPECT_TRUE(rightPaths.isEmpty()) << report.path.toStdString();
            leftPaths << report.path;
        } else {
            EXPECT_EQ(report.phase, DirectoryComparePhase::ScanRight);
            rightPaths << report.path;
        }
    }
    // Sorted first because the order of the directories within one side is not part of what this
    // test fixes.
    leftPaths.sort();
    rightPaths.sort();
    EXPECT_EQ(leftPaths, (QStringList{left, left + QStringLiteral("/a"), left + QStringLiteral("/a/b"),
                                      left + QStringLiteral("/c")}));
    EXPECT_EQ(rightPaths, (QStringList{right, right + QStringLiteral("/a"), right + QStringLiteral("/d"),
                                       right + QStringLiteral("/d/e"), right + QStringLiteral("/d/e/f")}));
    EXPECT_EQ(result.differences.size(), 6); // a/b, c, d, d/e, d/e/f, d/e/f/x

    // Has no base class, so a handler for std::exception would not catch it. The compare must let
    // the reporter's own exception through with its type intact.
    struct GaveUp {};
    EXPECT_THROW(DirectoryComparer::compare(fs, left, fs, right, {},
                                            [](const DirectoryCompareProgress& report) {
                                                // Thrown at the first report of the right side, when
                                                // the reports of the left have been delivered.
                                                if (report.phase == DirectoryComparePhase::ScanRight)
                                                    throw GaveUp();
                                            },
                                            {}),
                 GaveUp);
}

TEST_F(LocalDirectoryComparerTest, LinkToDirectoryAgainstRealDirectory) {
    make(QStringLiteral("L"));
    make(QStringLiteral("target"));
    // The same name and content as R/d/f: if the link were entered, the two would pair up and the
    // expected row would be gone.
    write(QStringLiteral("target/f"), "x");
    make(QStringLiteral("R/d"));
    write(QStringLiteral("R/d/f"), "x");
    // The target is relative to the directory that holds the link, so "../target" seen from L is
    // the directory made above.
    ASSERT_EQ(::symlink("../target", QFile::encodeName(dir.filePath(QStringLiteral("L/d"))).constData()), 0);
    const QList<DirectoryDifference> expected{
        {QStringLiteral("d/f"), Kind::MissingLeft, QString(), QStringLiteral("1 B")}};
    EXPECT_EQ(run().differences, expected);
}

TEST_F(LocalDirectoryComparerTest, UnreadableDirectoryEndsTheCompare) {
    // Permission bits do not stop root from listing a directory, so as root the test is handed to
    // the helper and the rest of this body is skipped.
    if (::geteuid() == 0) {
        test::runCurrentTestUnprivileged();
        return;
    }
    make(QStringLiteral("L/sub"));
    make(QStringLiteral("R/sub"));
    write(QStringLiteral("L/sub/f"), "x");
    write(QStringLiteral("R/sub/f"), "x");
    // Mode 0 takes the right to list and enter the directory from its owner as well. The mode is
    // put back at the end so that the temporary directory can be removed with the file inside.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("R/sub"))).constData(), 0), 0);
    try {
        run();
        // Records the failure without leaving the function, as FAIL would, so the mode is still
        // restored below.
        ADD_FAILURE() << "the compare did not fail";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
    }
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("R/sub"))).constData(), 0700);
}

} // namespace
} // namespace qb
