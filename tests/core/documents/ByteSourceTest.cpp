/*
 * Checks the two byte sources, one over an array in memory and one over an open file, including
 * what happens when the file changes or the source is disposed during use. The file tests share a
 * fixture that gives each test a temporary directory, a writer and a helper that finds an open
 * descriptor by path. Other programs alter the files, so the changes come from outside the
 * process, as they would in use. The last test holds a read open inside a subclass to make it
 * overlap with dispose() in a fixed order.
 */
#include "core/RuntimeExceptions.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"
#include "core/documents/PageCache.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalPath.h"

#include "core/documents/ScriptedByteSource.h"
#include "core/documents/ToolRunner.h"
#include "support/PeerProcesses.h"
#include "support/ToolOutput.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qb {
namespace {

using test::patternBytes;

TEST(MemoryByteSourceTest, ReadsWithinTheArrayAndKeepsItsOwnCopy) {
    QByteArray data = patternBytes(1000);
    const QByteArray original = data;
    MemoryByteSource source(data);
    data[0] = char(data[0] + 1); // the caller's change detaches the caller's copy only

    struct Case {
        qint64 offset;
        qsizetype size;
        qint32 expected;
    };
    // A read inside the array, one crossing its end (990 to 1000 gives 10), an empty one, one
    // starting exactly at the end and one far beyond it. Starting past the end counts as 0 bytes
    // and is not an error.
    const Case cases[] = {{0, 1000, 1000}, {990, 100, 10}, {500, 0, 0}, {1000, 10, 0}, {5000, 10, 0}};
    for (const Case& c : cases) {
        QByteArray buffer(c.size, '\0');
        EXPECT_EQ(source.read(c.offset, std::span<char>(buffer.data(), size_t(buffer.size()))), c.expected)
            << c.offset;
        EXPECT_EQ(buffer.left(c.expected), original.mid(c.offset, c.expected)) << c.offset;
    }
    EXPECT_EQ(source.length(), 1000);
    // Disposing this source does not end reading: the four bytes still arrive. The file source
    // behaves differently and throws.
    source.dispose();
    QByteArray after(4, '\0');
    EXPECT_EQ(source.read(0, std::span<char>(after.data(), 4)), 4);
}

class FileByteSourceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a directory to write to.
    void SetUp() override { ASSERT_TRUE(directory_.isValid()); }
    // Returns the full path. Writing the same name again replaces the content, which the test that
    // loops over changes depends on.
    QString write(const QString& name, const QByteArray& content) {
        const QString path = directory_.filePath(name);
        EXPECT_TRUE(test::peer::writeFile(path, content));
        return path;
    }
    // Makes a single read() call and cuts the buffer to the count it returned, so a short read
    // shows as a shorter array. If read() throws, count keeps its old value.
    static QByteArray readAll(IByteSource& source, qint64 offset, qint64 size, qint32* count) {
        QByteArray buffer(size, '\0');
        *count = source.read(offset, std::span<char>(buffer.data(), size_t(size)));
        return buffer.left(*count);
    }
    // The descriptor this process holds open on path, or -1.
    static int descriptorOf(const QString& path) {
        // Asks the system which file each descriptor number refers to. A number that is not open
        // makes readlink fail and is passed over; numbers from 1024 up are not looked at.
        for (int fd = 0; fd < 1024; ++fd) {
            char target[4096] = {};
            const QByteArray link = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
            const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
            // readlink does not terminate the target, so its length decides how much is compared.
            // The path is encoded the same way as for opening, as the link holds raw bytes.
            if (length > 0 && QByteArray(target, int(length)) == LocalPath::encode(path))
                return fd;
        }
        return -1;
    }

    QTemporaryDir directory_;
};

TEST_F(FileByteSourceTest, RecordsTheFileAtOpenAndReadsByPosition) {
    const QByteArray content = patternBytes(200000, 3);
    const QString path = write(QStringLiteral("data.bin"), content);
    FileByteSource source(path);
    // The expected values come from a separate stat of the path, not from the source itself.
    struct ::stat st {};
    ASSERT_EQ(::stat(LocalPath::encode(path).constData(), &st), 0);

    EXPECT_EQ(source.path(), path);
    EXPECT_EQ(source.length(), 200000);
    EXPECT_EQ(source.device(), quint64(st.st_dev));
    EXPECT_EQ(source.inode(), quint64(st.st_ino));
    EXPECT_EQ(source.lastWriteTimeUtc().timeSpec(), Qt::UTC);
    // The file system may keep nanoseconds. The source's time is compared in whole milliseconds,
    // with the remainder cut off and not rounded.
    EXPECT_EQ(source.lastWriteTimeUtc().toMSecsSinceEpoch(),
              qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);

    qint32 count = 0;
    EXPECT_EQ(readAll(source, 123456, 5000, &count), content.mid(123456, 5000));
    // Only 200000 - 199990 = 10 bytes are left, so the read is short. Starting exactly at the end
    // then gives 0.
    EXPECT_EQ(readAll(source, 199990, 5000, &count), content.mid(199990));
    EXPECT_EQ(count, 10);
    EXPECT_TRUE(readAll(source, 200000, 10, &count).isEmpty());
    EXPECT_EQ(count, 0);
    // A negative offset is a caller's error and throws, unlike an offset at or past the end.
    EXPECT_THROW(readAll(source, -1, 10, &count), ArgumentOutOfRangeException);

    // Close-on-exec, so that programs the file manager starts never inherit it.
    const int fd = descriptorOf(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(FileByteSourceTest, OpeningFailuresAreFileSystemErrors) {
    try {
        FileByteSource source(directory_.filePath(QStringLiteral("missing")));
        FAIL() << "opened a missing file";
    } catch (const FileSystemException& error) {
        EXPECT_EQ(error.kind(), FileSystemExceptionKind::NotFound);
    }
    // A directory is refused at construction as well, not at the first read.
    EXPECT_THROW(FileByteSource(directory_.path()), FileSystemException);
    if (::geteuid() != 0) { // root reads files whatever their mode
        const QString locked = write(QStringLiteral("locked"), "x");
        ::chmod(LocalPath::encode(locked).constData(), 0);
        try {
            FileByteSource source(locked);
            FAIL() << "opened a file without read access";
        } catch (const FileSystemException& error) {
            EXPECT_EQ(error.kind(), FileSystemExceptionKind::AccessDenied);
        }
    }
}

TEST_F(FileByteSourceTest, AFileShortenedAfterOpeningReadsShortWithoutAnError) {
    const QByteArray content = patternBytes(3 * PageCache::PageSize, 5);
    const QString path = write(QStringLiteral("shrinking.bin"), content);
    FileByteSource source(path);
    QString error;
    // Another process cuts the file to 100000 bytes while the source keeps it open.
    ASSERT_TRUE(test::runTool(
        {QStringLiteral("truncate"), QStringLiteral("-s"), QStringLiteral("100000"), path}, &error))
        << error.toStdString();

    EXPECT_EQ(source.length(), 3 * PageCache::PageSize); // recorded at open
    // The stat tells at once; the reads tell once one meets the new end.
    EXPECT_FALSE(source.isUnchangedOnDisk());
    EXPECT_FALSE(source.hasShrunk());
    qint32 count = -1;
    // This read lies wholly inside the shortened file and comes back full, so the source has no
    // reason yet to notice the new end.
    EXPECT_EQ(readAll(source, 0, 1000, &count), content.left(1000));
    EXPECT_FALSE(source.hasShrunk());
    // Asks for 90000 to 110000 and gets the 10000 bytes up to the new end. A read that stops
    // before the recorded length is what sets hasShrunk().
    EXPECT_EQ(readAll(source, 90000, 20000, &count), content.mid(90000, 10000));
    EXPECT_EQ(count, 10000);
    EXPECT_TRUE(source.hasShrunk());
    EXPECT_TRUE(readAll(source, 150000, 1000, &count).isEmpty());
    EXPECT_EQ(count, 0);
}

TEST_F(FileByteSourceTest, AFileIsUnchangedOnDiskUntilAnotherProgramWritesReplacesOrRemovesIt) {
    const QByteArray content = patternBytes(100000, 3);
    // Each script changes the file in a way that a check of one property could miss. The overwrite
    // keeps the length, and the replacement by mv keeps length and modification time through cp -p
    // but is a different file.
    const struct {
        const char* name;
        const char* script; // run by sh with the file as $1
    } cases[] = {
        {"appended to", "printf x >>\"$1\""},
        {"written in place with the same length",
         "printf y | dd of=\"$1\" bs=1 seek=10 conv=notrunc status=none"},
        {"replaced by mv", "cp -p \"$1\" \"$1.new\" && mv \"$1.new\" \"$1\""},
        {"removed", "rm \"$1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row, since the row before has altered or removed it. The source is
        // opened afterwards, so it records the fresh file.
        const QString path = write(QStringLiteral("changing.bin"), content);
        FileByteSource source(path);
        EXPECT_TRUE(source.isUnchangedOnDisk());
        QString error;
        // In sh -c the first argument after the script becomes $0, so a second "sh" is passed to
        // make the path arrive as $1.
        ASSERT_TRUE(test::runTool({QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(c.script),
                                   QStringLiteral("sh"), path},
                                  &error))
            << error.toStdString();
        EXPECT_FALSE(source.isUnchangedOnDisk());
    }
}

// How many bytes of the file the system's cache holds, as fincore counts them.
qint64 cachedBytes(const QString& path) {
    const auto out =
        test::toolOutput(QStringLiteral("fincore"), {QStringLiteral("-b"), QStringLiteral("-n"),
                                                     QStringLiteral("-o"), QStringLiteral("RES"), path});
    // Gives -1 when the tool cannot be run, which the caller tells apart from a file with nothing
    // cached, 0.
    return out ? out->trimmed().toLongLong() : -1;
}

// The descriptor's random-access advice keeps the system from reading ahead, so a pass
// through the file says which bytes it reads next; they then come into the cache without
// a read. After dispose the hint does nothing.
TEST_F(FileByteSourceTest, PrefetchBringsTheBytesIntoTheSystemsCache) {
    const qint64 size = 2 << 20;
    const QString path = write(QStringLiteral("cold.bin"), patternBytes(size, 7));
    // Empties the cache of this file. The data is flushed first, because the system does not drop
    // pages that still wait to be written.
    const int descriptor = ::open(LocalPath::encode(path).constData(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    ::fdatasync(descriptor);
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    ::close(descriptor);
    // If everything is still cached after the request to drop it, a later rise could not be seen.
    // A result of -1 does not match here and is caught by the next check.
    if (cachedBytes(path) == size)
        GTEST_SKIP() << "this file system keeps the file in memory";
    ASSERT_GE(cachedBytes(path), 0) << "fincore is missing";
    FileByteSource source(path);
    // The range starts in the middle and runs half a file past the end, so at most size / 2 bytes
    // exist to be brought in.
    source.prefetch(size / 2, size);
    // The reading is the system's, after the call: waited for, 30 s at most.
    for (int i = 0; i < 300 && cachedBytes(path) < size / 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(cachedBytes(path), size / 2);
    source.dispose();
    EXPECT_NO_THROW(source.prefetch(0, size));
}

// Holds its reads until the test lets them go, so that dispose() meets a read in flight.
class HeldFileByteSource : public FileByteSource {
public:
    using FileByteSource::FileByteSource;

    // Returns once readAt() has been entered and has its descriptor. The flag is never reset, so a
    // call made after that moment returns at once.
    void waitUntilReading() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reading_; });
    }
    // Releases the held read for good: released_ stays set, and later reads pass straight through.
    void letGo() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int descriptor() const { return descriptor_.load(); }
    QByteArray bytesRead() const {
        std::lock_guard lock(mutex_);
        return bytesRead_;
    }

protected:
    qint64 readAt(int descriptor, char* destination, qint64 count, qint64 offset) override {
        {
            // The lock is given up before the real read, which needs no protection. Waiting on
            // changed_ also frees the mutex, so letGo() can take it while the read is held.
            std::unique_lock lock(mutex_);
            descriptor_ = descriptor;
            reading_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        // Uses the descriptor passed in before the wait. If its number had meanwhile gone to
        // another file, the bytes recorded below would be that file's.
        const qint64 got = FileByteSource::readAt(descriptor, destination, count, offset);
        std::lock_guard lock(mutex_);
        bytesRead_.append(destination, qsizetype(got));
        return got;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool reading_ = false;
    bool released_ = false;
    std::atomic<int> descriptor_{-1};
    QByteArray bytesRead_;
};

TEST_F(FileByteSourceTest, DisposingUnderARunningReadEndsTheRunWithoutReadingAnotherFile) {
    // The two files have the same size and hold only 'A' or only 'B', so the bytes read tell which
    // file they came from.
    const QByteArray first = QByteArray(PageCache::PageSize, 'A');
    const QString firstPath = write(QStringLiteral("first.bin"), first);
    const QString otherPath = write(QStringLiteral("other.bin"), QByteArray(PageCache::PageSize, 'B'));
    auto source = std::make_shared<HeldFileByteSource>(firstPath);
    auto cache = std::make_shared<PageCache>(source, 8);
    std::atomic<int> loaded{0};
    QObject::connect(cache.get(), &PageCache::pagesLoaded, [&] { ++loaded; });

    QFuture<void> run = cache->prefetch(0, PageCache::PageSize, CancellationToken::none());
    // dispose() must come after the read has taken its descriptor and before it uses it; waiting
    // here fixes that order.
    source->waitUntilReading();
    source->dispose();
    // The number of a closed descriptor goes to the next file opened; it must still be
    // the first file's while the read runs.
    const int other = ::open(LocalPath::encode(otherPath).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Had dispose() closed the descriptor at once, its number would have been free for this open
    // to receive.
    EXPECT_NE(other, source->descriptor());
    source->letGo();
    run.waitForFinished(); // ends quietly: no error reaches the waiter

    EXPECT_EQ(source->bytesRead(), first);
    // The read itself succeeded, but the source was disposed by then, so the page is neither
    // announced nor kept in the cache.
    EXPECT_EQ(loaded.load(), 0);
    EXPECT_FALSE(cache->isCached(0, 1));
    EXPECT_EQ(descriptorOf(firstPath), -1); // closed once the read was over
    QByteArray buffer(16, '\0');
    // Only the read already running was allowed to finish; a new one is refused.
    EXPECT_THROW(source->read(0, std::span<char>(buffer.data(), 16)), ObjectDisposedException);
    ::close(other);
}

} // namespace
} // namespace qb
