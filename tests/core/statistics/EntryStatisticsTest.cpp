/*
 * Checks the statistics gathered for directory trees and single files, and the text report made
 * from them. Some tree tests use a MemoryFileSystem, where sizes, times and failures are set
 * exactly; others build a temporary local tree, and one of these compares the numbers with find
 * and du. The local tests need a POSIX system with links, pipes, permissions and fork, and GNU
 * versions of the shell tools. The report test switches the shared byte unit setting and puts it
 * back at its end.
 */
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/ByteUnits.h"
#include "core/statistics/EntryStatistics.h"
#include "core/statistics/EntryStatisticsReport.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qb {
namespace {

// Nothing cancels this token, so the collections that take it run to their end.
const CancellationToken none;

// Only the order of the days matters to the tests, which look for the newest and the oldest file.
QDateTime at(int day) { return QDateTime(QDate(2024, 1, day), QTime(12, 0), Qt::UTC); }

// Paths in the result are relative to the measured directory, so /d/x/y is reported as x/y.
DirectoryStatistics measure(const std::shared_ptr<test::MemoryFileSystem>& fs, const char* path = "/d") {
    return EntryStatistics::collectDirectoryStatistics(fs, QString::fromLatin1(path), QString(), {}, none);
}

// One tree grows in three steps and is measured after each, so a wrong number points to the
// entries added last.
TEST(EntryStatisticsTest, CountsSizesAndExtremesOfATree) {
    auto fs = std::make_shared<test::MemoryFileSystem>();
    fs->addDirectory(QStringLiteral("/d"));
    auto empty = measure(fs);
    EXPECT_EQ(empty.name, QStringLiteral("d"));
    EXPECT_EQ(empty.fileCount + empty.directoryCount + empty.maxDepth, 0);
    EXPECT_TRUE(empty.extensions.isEmpty());
    EXPECT_TRUE(empty.directorySizes.isEmpty());
    EXPECT_FALSE(empty.newestFileTime.has_value());

    fs->addFile(QStringLiteral("/d/a.txt"), QByteArray(10, 'a'), at(2));
    // The upper-case suffix must join the group of a.txt: one extension, .txt, with 2 files and 20
    // bytes.
    fs->addFile(QStringLiteral("/d/b.TXT"), QByteArray(10, 'b'), at(3));
    auto two = measure(fs);
    EXPECT_EQ(two.fileCount, 2);
    EXPECT_EQ(two.totalSize, 20);
    EXPECT_EQ(two.maxDepth, 1);
    EXPECT_EQ(two.largestFile, QStringLiteral("b.TXT")) << "among equal sizes the last one met wins";
    ASSERT_EQ(two.extensions.size(), 1);
    EXPECT_EQ(two.extensions[0], (ExtensionSummary{QStringLiteral(".txt"), 2, 20}));
    EXPECT_EQ(two.newestFile, QStringLiteral("b.TXT"));
    EXPECT_EQ(two.oldestFile, QStringLiteral("a.txt"));

    fs->addDirectory(QStringLiteral("/d/x"));
    fs->addDirectory(QStringLiteral("/d/x/y"));
    fs->addFile(QStringLiteral("/d/x/y/.hidden"), QByteArray(5, 'h'), at(1));
    // The link counts as a symlink and nothing else: the directory count stays at 2, for x and
    // x/y, and the file count at 3.
    fs->addLink(QStringLiteral("/d/big-link"), QStringLiteral("/elsewhere"), true);
    const auto tree = measure(fs);
    EXPECT_EQ(tree.fileCount, 3);
    EXPECT_EQ(tree.directoryCount, 2);
    EXPECT_EQ(tree.directFileCount, 2);
    EXPECT_EQ(tree.directDirectoryCount, 1);
    EXPECT_EQ(tree.symlinkCount, 1);
    EXPECT_EQ(tree.hiddenCount, 1);
    EXPECT_EQ(tree.totalSize, 25) << "a link to a directory adds nothing";
    // Depth is the number of path parts below the root, files included: x/y/.hidden gives 3, while
    // a.txt alone gave 1.
    EXPECT_EQ(tree.maxDepth, 3);
    EXPECT_EQ(tree.oldestFile, QStringLiteral(".hidden"));
    // Sizes include everything below a directory: x has no file of its own but carries the 5 bytes
    // from x/y. The measured root gets no row.
    const QList<DirectorySizeSummary> sizes{{QStringLiteral("x"), 5, true}, {QStringLiteral("x/y"), 5, true}};
    EXPECT_EQ(tree.directorySizes, sizes);
}

TEST(EntryStatisticsTest, ExtensionsKeepTheEightMostCommonWithOrdinalTies) {
    auto fs = std::make_shared<test::MemoryFileSystem>();
    fs->addDirectory(QStringLiteral("/d"));
    // Kind 0 gets nine files, kind 1 eight, and so on down to one for kind 8. With the two files
    // added after the loop there are eleven extensions for eight places.
    for (int kind = 0; kind < 9; ++kind) {
        for (int n = 0; n < 9 - kind; ++n)
            fs->addFile(QStringLiteral("/d/f%1-%2.e%3").arg(kind).arg(n).arg(kind), QByteArray(1, 'x'));
    }
    fs->addFile(QStringLiteral("/d/tie.b1"), {});
    fs->addFile(QStringLiteral("/d/tie.a1"), {});
    const auto statistics = measure(fs);
    ASSERT_EQ(statistics.extensions.size(), 8);
    EXPECT_EQ(statistics.extensions[0].extension, QStringLiteral(".e0"));
    // The last place goes to .e7 with two files. The extensions with a single file, .e8, .a1 and
    // .b1, are cut off.
    EXPECT_EQ(statistics.extensions[7].count, 2);
    QStringList lastThree;
    for (qsizetype i = 5; i < 8; ++i)
        lastThree.append(statistics.extensions[i].extension);
    // Counts 3, 2, 2... after .e5 (count 4); ties in ordinal order of the text.
    EXPECT_EQ(lastThree, (QStringList{QStringLiteral(".e5"), QStringLiteral(".e6"), QStringLiteral(".e7")}));
}

// A directory that cannot be listed does not end the measurement. It is counted once, and the
// doubt about its size passes up to its parent but not across to its sibling.
TEST(EntryStatisticsTest, AnUnreadableRemoteDirectoryMakesItsAncestorsIncomplete) {
    auto fs = std::make_shared<test::MemoryFileSystem>();
    fs->addDirectory(QStringLiteral("/d"));
    fs->addDirectory(QStringLiteral("/d/a"));
    fs->addDirectory(QStringLiteral("/d/a/locked"));
    fs->addDirectory(QStringLiteral("/d/sibling"));
    fs->addFile(QStringLiteral("/d/sibling/f"), QByteArray(3, 'f'));
    fs->failOn(QStringLiteral("/d/a/locked"), [] {
        throw FileSystemException(FileSystemExceptionKind::AccessDenied, QStringLiteral("/d/a/locked"),
                                  QStringLiteral("denied"));
    });
    const auto statistics = measure(fs);
    EXPECT_EQ(statistics.unreadableCount, 1);
    // The flag must be true for "sibling" and false for "a" and "a/locked", whose sizes may lack
    // what could not be read.
    for (const auto& size : statistics.directorySizes)
        EXPECT_EQ(size.isComplete, size.relativePath == QStringLiteral("sibling")) << size.toString().toStdString();
}

// The exit code and error output are not looked at. A tool that is missing gives an empty string,
// which the callers convert to 0 and which then shows up as a mismatch.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The tree mixes hidden and plain names, nested directories, a link to a directory and a named
// pipe, so that each counter has a non-zero answer to compare with.
TEST(EntryStatisticsTest, LocalTreeAgreesWithFindAndDu) {
    QTemporaryDir root;
    const QString base = root.filePath(QStringLiteral("tree"));
    QDir().mkpath(base + QStringLiteral("/sub/deeper"));
    QDir().mkpath(base + QStringLiteral("/.hidden-dir"));
    // The file is closed when the lambda returns, so its full size is on disk before the tools
    // look at it.
    auto write = [&](const QString& relative, qint64 size) {
        QFile file(base + QLatin1Char('/') + relative);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, 'q'));
    };
    write(QStringLiteral("a.bin"), 70000);
    write(QStringLiteral(".dot"), 12);
    write(QStringLiteral("sub/b.txt"), 4097);
    write(QStringLiteral("sub/deeper/c.txt"), 1);
    write(QStringLiteral(".hidden-dir/d"), 100);
    ::symlink("sub", QFile::encodeName(base + QStringLiteral("/link-to-sub")).constData());
    ::mkfifo(QFile::encodeName(base + QStringLiteral("/pipe")).constData(), 0600);

    auto local = std::make_shared<LocalFileSystem>();
    const auto statistics = EntryStatistics::collectDirectoryStatistics(local, base, QString(), {}, none);
    // The path travels as $0 of sh -c and needs no escaping inside the script. The option
    // -mindepth 1 leaves out the starting directory, which the statistics do not count either. By
    // default find does not follow links, so the files in sub are counted once.
    auto count = [&](const char* type) {
        return run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("find \"$0\" -mindepth 1 -type %1 | wc -l").arg(QLatin1String(type)),
                                          base})
            .toInt();
    };
    EXPECT_EQ(statistics.fileCount, count("f"));
    EXPECT_EQ(statistics.directoryCount, count("d"));
    EXPECT_EQ(statistics.symlinkCount, count("l"));
    EXPECT_EQ(statistics.otherCount, count("p"));
    // The pattern matches .dot and .hidden-dir but not the file d inside the hidden directory:
    // being hidden depends on an entry's own name, not on its parent.
    EXPECT_EQ(statistics.hiddenCount,
              run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("find \"$0\" -mindepth 1 -name '.*' | wc -l"),
                                         base})
                  .toInt());
    // Adds up the lengths of regular files only: 70000 + 12 + 4097 + 1 + 100 = 74210. The link and
    // the directories contribute nothing.
    EXPECT_EQ(statistics.totalSize,
              run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                         QStringLiteral("find \"$0\" -type f -printf '%s\\n' | paste -sd+ | bc"), base})
                  .toLongLong());

    FileEntry entry = local->stat(base + QStringLiteral("/a.bin"), none);
    const auto file = EntryStatistics::collectFileStatistics(local, entry, none);
    // The first column of du is the allocated space in units of 512 bytes. Multiplied back it
    // gives bytes, which need not equal the file's length of 70000.
    const qint64 duBlocks = run(QStringLiteral("du"), {QStringLiteral("-B512"), base + QStringLiteral("/a.bin")})
                                .section(QLatin1Char('\t'), 0, 0)
                                .toLongLong();
    EXPECT_EQ(file.diskSize, duBlocks * 512);
    EXPECT_TRUE(file.accessed.has_value());
    EXPECT_EQ(file.extension, QStringLiteral(".bin"));
}

// Root reads every directory, so the unreadable case runs in a child that has given
// up root; as an ordinary user the directory is simply closed to us.
TEST(EntryStatisticsTest, AnUnreadableLocalDirectoryIsCountedNotEmpty) {
    // QTemporaryDir creates a directory that only its owner may enter. The wider mode set next
    // lets the child process reach the tree after it has changed its user.
    QTemporaryDir root;
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const QString base = root.filePath(QStringLiteral("tree"));
    QDir().mkpath(base + QStringLiteral("/closed"));
    // The file has to exist before the mode of its directory drops to 0; after that an ordinary
    // user could no longer create it.
    QFile file(base + QStringLiteral("/closed/f"));
    file.open(QIODevice::WriteOnly);
    file.write("1234");
    file.close();
    ::chmod(QFile::encodeName(base).constData(), 0755);
    ::chmod(QFile::encodeName(base + QStringLiteral("/closed")).constData(), 0);

    // The only row expected is the one for "closed". value(0) returns a default row if the list is
    // empty, where an index would be out of range.
    auto measureHere = [&] {
        auto statistics =
            EntryStatistics::collectDirectoryStatistics(std::make_shared<LocalFileSystem>(), base, QString(), {}, none);
        return std::make_pair(statistics.unreadableCount, statistics.directorySizes.value(0).isComplete);
    };
    std::pair<int, bool> result;
    if (::geteuid() == 0) {
        // Carries two bytes from the child to the parent: the number of unreadable directories and
        // the completeness flag.
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        // The child ends through _exit, so it neither carries on with the remaining tests nor runs
        // the destructor of root, which would try to delete the tree while the parent still needs
        // it.
        if (child == 0) {
            ::close(channel[0]);
            // The group must change first, because after setuid the process has lost the right to
            // do so. If either call fails the child ends without writing, and the parent's read
            // gets fewer than two bytes and fails the test.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            // These starting values fail both final checks, so an exception during the measurement
            // cannot pass for a good result.
            std::pair<int, bool> measured{-1, true};
            try {
                measured = measureHere();
            } catch (...) {
            }
            const char answer[2] = {static_cast<char>(measured.first), static_cast<char>(measured.second)};
            (void)!::write(channel[1], answer, 2);
            ::_exit(0);
        }
        ::close(channel[1]);
        // The parent has closed its own write end by now. Otherwise the read would wait forever if
        // the child ended without an answer.
        char answer[2] = {-1, -1};
        ASSERT_EQ(::read(channel[0], answer, 2), 2);
        ::close(channel[0]);
        ::waitpid(child, nullptr, 0);
        result = {answer[0], answer[1] != 0};
    } else {
        result = measureHere();
    }
    ::chmod(QFile::encodeName(base + QStringLiteral("/closed")).constData(), 0700);
    // The directory got its owner rights back before these checks, so that QTemporaryDir can empty
    // it afterwards. One unreadable directory is expected, with its size marked incomplete instead
    // of passing for an empty one.
    EXPECT_EQ(result.first, 1);
    EXPECT_FALSE(result.second);
}

TEST(EntryStatisticsReportTest, SizesDatesAndRows) {
    const test::LanguageScope english("en");
    const bool decimal = ByteUnits::useDecimal();
    ByteUnits::setUseDecimal(false);
    // Below 1024 the value is shown as whole bytes, above that with two decimals: 1536 / 1024
    // gives 1.50 KB. A negative size stays in bytes. TB is the largest unit used here, so 5 *
    // 1024^5 bytes become 5120.00 TB.
    const std::pair<qint64, const char*> sizes[] = {
        {0, "0 B"},         {1023, "1023 B"},        {1024, "1.00 KB"},
        {1536, "1.50 KB"},  {-5, "-5 B"},            {5LL * 1024 * 1024 * 1024 * 1024 * 1024, "5120.00 TB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(EntryStatisticsReport::formatSize(bytes), QLatin1String(text)) << bytes;
    // 1572864 is 1.5 * 1024 * 1024. The exact count follows in brackets, grouped by thousands, but
    // is left out when the size is already shown in bytes, as for 999.
    EXPECT_EQ(EntryStatisticsReport::formatFullSize(1572864), QStringLiteral("1.50 MB (1 572 864 B)"));
    ByteUnits::setUseDecimal(true);
    EXPECT_EQ(EntryStatisticsReport::formatFullSize(999), QStringLiteral("999 B"));
    EXPECT_EQ(EntryStatisticsReport::formatFullSize(1000), QStringLiteral("1.00 KB (1 000 B)"));
    ByteUnits::setUseDecimal(false);
    EXPECT_EQ(EntryStatisticsReport::formatDate(std::nullopt), QStringLiteral("—"));
    EXPECT_EQ(EntryStatisticsReport::ownerGroup(QStringLiteral("me"), QString()), QStringLiteral("me / —"));

    DirectoryStatistics empty;
    empty.path = QStringLiteral("/data/empty");
    empty.name = QStringLiteral("empty");
    QStringList labels;
    // The labels are compared as a complete ordered list, so a new row that also appears for an
    // empty directory has to be added here.
    for (const auto& row : EntryStatisticsReport::directoryRows(empty))
        labels.append(row.label);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Name"), QStringLiteral("Total size"), QStringLiteral("Files (recursive)"),
                                   QStringLiteral("Directories (recursive)"), QStringLiteral("Direct contents"),
                                   QStringLiteral("Average file size"), QStringLiteral("Maximum depth"),
                                   QStringLiteral("Hidden items"), QStringLiteral("Modified"), QStringLiteral("Path")}));
    // Row 5 is the average file size. Without files there is nothing to divide by, so a dash is
    // shown.
    EXPECT_EQ(EntryStatisticsReport::directoryRows(empty)[5].value, QStringLiteral("—"));

    DirectoryStatistics partial = empty;
    // The size of an incomplete directory is a lower bound, hence "At least" before the 2048
    // bytes. The row also keeps the relative path, and a heading comes before the list.
    partial.directorySizes = {{QStringLiteral("sub"), 2048, false}};
    const auto rows = EntryStatisticsReport::directoryRows(partial);
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows[rows.size() - 2].isHeading);
    EXPECT_EQ(rows.last().value, QStringLiteral("At least 2.00 KB (2 048 B) (incomplete data)"));
    EXPECT_EQ(rows.last().relativePath, QStringLiteral("sub"));

    // With just the path and name set, the remaining rows show how missing values read: "(none)"
    // for the extension, "0 B" for the size and a dash for the date.
    FileStatistics file;
    file.path = QStringLiteral("/data/notes");
    file.name = QStringLiteral("notes");
    const QString title = EntryStatisticsReport::title(file);
    EXPECT_EQ(title, QStringLiteral("File statistics — notes"));
    // The report is the title, the path, a blank line and then one "label: value" line per row.
    // Only its beginning is compared, so rows after "Hidden" are left open, but the text must not
    // end in a line break.
    const QString text = EntryStatisticsReport::reportText(title, file.path, EntryStatisticsReport::fileRows(file));
    EXPECT_TRUE(text.startsWith(QStringLiteral("File statistics — notes\n/data/notes\n\nName: notes\nType: File\n"
                                               "Extension: (none)\nSize: 0 B\nModified: —\nHidden: No\n")))
        << text.toStdString();
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    ByteUnits::setUseDecimal(decimal);
}

} // namespace
} // namespace qb
