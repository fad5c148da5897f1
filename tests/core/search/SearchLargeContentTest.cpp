/*
 * Checks that content search stays within bounds on files that are awkward to read. A sparse file
 * of 3 GiB with its match in the last bytes is searched while the kernel's counters for this
 * process show how far memory grows. A named pipe is then placed in a walked directory to show
 * that the matcher turns it down without waiting for a writer.
 */
#include "core/filesystems/LocalFileSystem.h"
#include "core/search/SearchMatcher.h"
#include "core/search/SearchWalker.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {
namespace {

// Reads one counter of this process in KiB. The key includes its colon: for "VmRSS:" the rest of
// the line is padding, number and unit, and the first word after trimming is the number. Returns
// -1 if the file cannot be opened or has no such line.
qint64 statusKilobytes(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(strlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

TEST(SearchLargeContentTest, NeedleAtTheEndOfASparseFileInConstantMemory) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("sparse.bin"));
    // The LL suffix is needed because 3 << 30 does not fit in a 32-bit int.
    const qint64 size = 3LL << 30;
    {
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Extending the file leaves a hole that takes up no data blocks. Writing 6 bytes at size -
        // 6 then ends exactly at size.
        ASSERT_EQ(::ftruncate(fd, size - 6), 0);
        ASSERT_EQ(::pwrite(fd, "needle", 6, size - 6), 6);
        ::close(fd);
    }
    auto fs = std::make_shared<LocalFileSystem>();
    const FileEntry entry = fs->stat(path, {});
    ASSERT_EQ(entry.size, size);
    SearchCriteria criteria;
    criteria.contentEnabled = true;
    criteria.contentPattern = QStringLiteral("needle");
    criteria.caseSensitive = true;
    const SearchMatcher matcher(criteria);

    // Peak resident size from here on: "5" resets the high-water mark.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    clear.write("5");
    clear.close();
    const qint64 before = statusKilobytes("VmRSS:");
    EXPECT_TRUE(matcher.matches(entry, *fs, {}));
    const qint64 peak = statusKilobytes("VmHWM:");
    // A failed reading is -1 and would make the difference below meaningless.
    ASSERT_GT(before, 0);
    // The bound is 64 MiB against 3 GiB of content, so reading the file whole cannot pass.
    EXPECT_LT(peak - before, 64 * 1024) << "grew by " << (peak - before) << " KiB";

    // Case folding takes the decoding path for the same file, with the same bound.
    criteria.caseSensitive = false;
    criteria.contentPattern = QStringLiteral("NEEDLE");
    // The mark is reset again so that the first search's peak does not count against the second.
    clear.open(QIODevice::WriteOnly);
    clear.write("5");
    clear.close();
    const qint64 before2 = statusKilobytes("VmRSS:");
    EXPECT_TRUE(SearchMatcher(criteria).matches(entry, *fs, {}));
    EXPECT_LT(statusKilobytes("VmHWM:") - before2, 64 * 1024);
}

// Opening a pipe for reading normally waits until a writer appears, and none ever does here. A
// wrong open would therefore hang the test instead of failing an expectation.
TEST(SearchLargeContentTest, FifoNeitherBlocksNorMatches) {
    QTemporaryDir directory;
    const QString fifo = directory.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QFile file(directory.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the needle");
    file.close();
    SearchCriteria criteria;
    criteria.contentEnabled = true;
    criteria.contentPattern = QStringLiteral("needle");
    const SearchMatcher matcher(criteria);
    auto fs = std::make_shared<LocalFileSystem>();
    QStringList found;
    int hits = 0;
    SearchWalker::run(fs, directory.path(), true, {},
                      [&](const SearchHit& hit) {
                          ++hits;
                          if (matcher.matches(hit.entry, *fs, {}))
                              found.append(hit.entry.name);
                          return true;
                      },
                      {});
    // The walk reports both entries, so it is the matcher that rejects the pipe.
    EXPECT_EQ(hits, 2);
    EXPECT_EQ(found, QStringList{QStringLiteral("a.txt")});
    // Even asked directly, with the type test bypassed, the FIFO is not opened.
    FileEntry entry = fs->stat(fifo, {});
    entry.fileType = FileType::File;
    EXPECT_FALSE(matcher.matchesContent(entry, *fs, {}));
}

} // namespace
} // namespace qb
