/*
 * Checks a page cache by the bytes it returns and by the reads it makes on its source. Most tests
 * go through a fixture that joins a scripted source, a cache over it and a counter of its load
 * signals. Prefetches run on other threads, so a test holds a read inside the source, looks at the
 * cache while the load is stuck, then releases it and waits for the future. Signals may arrive
 * after a future has finished, which is why some counts are polled. The last test uses a real file
 * that shrinks after it was opened.
 */
#include "core/documents/PageCache.h"
#include "core/Exception.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"
#include "core/filesystems/FileSystemException.h"

#include "core/documents/ScriptedByteSource.h"
#include "core/documents/ToolRunner.h"
#include "support/PeerProcesses.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>

namespace qb {
namespace {

using test::eventually;
using test::patternBytes;
using test::ScriptedByteSource;
using Read = ScriptedByteSource::Read;
constexpr qint64 Page = PageCache::PageSize;

struct CacheFixture {
    // The default capacity of 64 pages exceeds the 40 pages of the largest prefetch made with it,
    // so eviction plays no part unless a test asks for a smaller cache.
    explicit CacheFixture(QByteArray data, int capacity = 64)
        : source(std::make_shared<ScriptedByteSource>(std::move(data))),
          cache(std::make_shared<PageCache>(source, capacity)) {
        // The count outlives the fixture: a run may still report after a test ends.
        QObject::connect(cache.get(), &PageCache::pagesLoaded, [count = loadedCount] { ++*count; });
    }
    // Cuts the buffer to the count the cache reports, so a short read shows up as a shorter array
    // instead of trailing zeros.
    QByteArray read(qint64 offset, qint64 size, qint32* count = nullptr) {
        QByteArray buffer(size, '\0');
        const qint32 got = cache->read(offset, std::span<char>(buffer.data(), size_t(size)));
        if (count)
            *count = got;
        return buffer.left(got);
    }
    // PageCache::copyCached is called with the cache's mutex held by the caller. It gives a yes or
    // no for the whole range.
    bool copyCached(qint64 offset, qint64 count) {
        QByteArray buffer(count, '\0');
        std::lock_guard lock(cache->mutex());
        return cache->copyCached(offset, buffer.data(), count, false);
    }

    // Must stay declared before cache: members are initialised in declaration order, and the cache
    // is built from this pointer.
    std::shared_ptr<ScriptedByteSource> source;
    std::shared_ptr<PageCache> cache;
    int loaded() const { return loadedCount->load(); }

    // Atomic because a slot connected without a context object runs in the thread that emits the
    // signal. It counts signals, not pages: 40 pages loaded in three runs give 3.
    std::shared_ptr<std::atomic<int>> loadedCount = std::make_shared<std::atomic<int>>(0);
};

TEST(PageCacheTest, CapacityIsAtLeastFourPagesAndASourceIsRequired) {
    const std::pair<int, int> cases[] = {{-3, 4}, {0, 4}, {1, 4}, {4, 4}, {5, 5}, {512, 512}};
    for (const auto& [asked, expected] : cases)
        EXPECT_EQ(PageCache(std::make_shared<MemoryByteSource>(QByteArray("x")), asked).capacity(), expected)
            << asked;
    try {
        PageCache cache(nullptr, 4);
        FAIL() << "built a cache without a source";
    } catch (const ArgumentNullException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("source"));
    }
}

TEST(PageCacheTest, PrefetchOfFortyMissingPagesReadsThreeRuns) {
    CacheFixture f(patternBytes(40 * Page));
    QFuture<void> done = f.cache->prefetch(0, 40 * Page, CancellationToken::none());
    done.waitForFinished();

    // The runs may reach the source in any order, so the recorded reads are sorted before
    // comparing. Forty pages split into runs of at most 16: 16 + 16 + 8.
    std::vector<Read> reads = f.source->reads();
    std::sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) { return a.offset < b.offset; });
    EXPECT_EQ(reads, (std::vector<Read>{{0, 16 * Page}, {16 * Page, 16 * Page}, {32 * Page, 8 * Page}}));
    EXPECT_TRUE(f.cache->isCached(0, 40 * Page));
    EXPECT_TRUE(eventually([&] { return f.loaded() == 3; }));
    EXPECT_EQ(f.read(39 * Page + 5, 10), patternBytes(40 * Page).mid(39 * Page + 5, 10));

    // A cached range needs no load at all.
    QFuture<void> again = f.cache->prefetch(Page, 20 * Page, CancellationToken::none());
    // Checked without waiting: the future has to be finished when prefetch returns.
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(f.source->reads().size(), 3u);
}

TEST(PageCacheTest, PendingPagesAreWaitedForNotReadAgain) {
    CacheFixture f(patternBytes(20 * Page));
    // Only the run starting at 0 is stuck. A held read waits on a condition variable, which frees
    // the source's mutex, so the run at page 16 can pass it.
    f.source->holdReadsWhere([](qint64 offset) { return offset == 0; });
    QFuture<void> first = f.cache->prefetch(0, 16 * Page, CancellationToken::none());
    ASSERT_TRUE(f.source->waitUntilHeld(1));

    QFuture<void> second = f.cache->prefetch(0, 20 * Page, CancellationToken::none());
    ASSERT_TRUE(eventually([&] { return f.cache->isCached(16 * Page, 4 * Page); }));
    EXPECT_FALSE(second.isFinished()); // still waits for the held run
    f.source->release();
    second.waitForFinished();
    first.waitForFinished();

    std::vector<Read> reads = f.source->reads();
    std::sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) { return a.offset < b.offset; });
    // Two reads, not three: the second prefetch asked for pages 0 to 19 but started a run just for
    // 16 to 19, as 0 to 15 were already on their way.
    EXPECT_EQ(reads, (std::vector<Read>{{0, 16 * Page}, {16 * Page, 4 * Page}}));
    EXPECT_TRUE(f.cache->isCached(0, 20 * Page));
}

TEST(PageCacheTest, ACancelledWaitEndsAsCancelledWhileItsLoadsStoreTheirPages) {
    CacheFixture f(patternBytes(4 * Page));
    f.source->holdReadsWhere([](qint64) { return true; });
    CancellationSource cancellation;
    QFuture<void> wait = f.cache->prefetch(0, 2 * Page, cancellation.token());
    ASSERT_TRUE(f.source->waitUntilHeld(1));
    cancellation.cancel();
    // The read is still held here, so the wait ends through the token and not through the load.
    EXPECT_THROW(wait.waitForFinished(), OperationCanceled);
    EXPECT_FALSE(f.cache->isCached(0, 2 * Page));

    f.source->release();
    EXPECT_TRUE(eventually([&] { return f.loaded() == 1; }));
    // Not polled: the test relies on the pages being stored before the signal is emitted.
    EXPECT_TRUE(f.cache->isCached(0, 2 * Page));

    // A token cancelled before the prefetch fails the wait at once; the load still runs.
    CancellationSource early;
    early.cancel();
    // The earlier release() still applies, because only holdReadsWhere resets it, so this read
    // matches the predicate but passes straight through.
    QFuture<void> late = f.cache->prefetch(2 * Page, 2 * Page, early.token());
    EXPECT_THROW(late.waitForFinished(), OperationCanceled);
    EXPECT_TRUE(eventually([&] { return f.cache->isCached(2 * Page, 2 * Page); }));
}

TEST(PageCacheTest, LeastRecentlyUsedPagesAreEvicted) {
    {
        CacheFixture f(patternBytes(10 * Page), 4);
        for (qint64 page = 0; page <= 4; ++page)
            f.read(page * Page, 1);
        EXPECT_FALSE(f.cache->isCached(0, 1));
        EXPECT_TRUE(f.cache->isCached(Page, 4 * Page));
    }
    {
        CacheFixture f(patternBytes(10 * Page), 4);
        for (qint64 page = 0; page <= 3; ++page)
            f.read(page * Page, 1);
        char byte = 0;
        EXPECT_TRUE(f.cache->tryRead(0, std::span<char>(&byte, 1))); // touches page 0
        // Page 0 is now newer than pages 1 to 3, so page 1 is the oldest and makes room for page
        // 4.
        f.read(4 * Page, 1);
        EXPECT_TRUE(f.cache->isCached(0, 1));
        EXPECT_FALSE(f.cache->isCached(Page, 1));
        EXPECT_TRUE(f.cache->isCached(2 * Page, 3 * Page));
    }
}

// A prefetch of pages 1 to 3 with 1 and 3 cached but the least recently used: loading
// page 2 into the full cache must push out another page, not one of the range's own.
TEST(PageCacheTest, APrefetchKeepsTheCachedPagesOfItsRange) {
    CacheFixture f(patternBytes(10 * Page), 4);
    // From oldest to newest the full cache holds 1, 3, 6, 7. Plain eviction would drop page 1 for
    // page 2; the prefetch has to count 1 and 3 as used, which leaves 6 as the victim.
    for (qint64 page : {1, 3, 6, 7})
        f.read(page * Page, 1);
    f.cache->prefetch(Page, 3 * Page, CancellationToken::none()).waitForFinished();
    EXPECT_TRUE(f.cache->isCached(Page, 3 * Page));
    EXPECT_FALSE(f.cache->isCached(6 * Page, 1));
    EXPECT_TRUE(f.cache->isCached(7 * Page, 1));
}

TEST(PageCacheTest, TheLastPageOfASourceIsShort) {
    const QByteArray data = patternBytes(Page + 1);
    CacheFixture f(data);
    qint32 count = 0;
    // Two bytes come from the end of page 0 and one from page 1, which makes 3 of the 10 asked
    // for.
    EXPECT_EQ(f.read(Page - 2, 10, &count), data.mid(Page - 2));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(f.copyCached(Page, 1));
    EXPECT_FALSE(f.copyCached(Page, 2)); // past the end of the 1-byte page
    EXPECT_FALSE(f.copyCached(2 * Page, 1));

    // The source is Page + 1 bytes long, so both reads below start at or past its end. The
    // unchanged count shows that the short last page is not loaded again to find that out.
    const size_t readsBefore = f.source->reads().size();
    EXPECT_TRUE(f.read(Page + 1, 10, &count).isEmpty());
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(f.read(Page + 100, 10).isEmpty());
    EXPECT_EQ(f.source->reads().size(), readsBefore);
    // An empty or negative range counts as cached, even beyond the end of the source.
    EXPECT_TRUE(f.cache->isCached(5 * Page, 0));
    EXPECT_TRUE(f.cache->isCached(3 * Page, -1));
}

TEST(PageCacheTest, TheFirstStoredCopyOfAPageWins) {
    CacheFixture f(QByteArray(2 * Page, 'a'));
    f.source->holdReadsWhere([](qint64) { return true; });
    QFuture<void> run = f.cache->prefetch(0, Page, CancellationToken::none());
    ASSERT_TRUE(f.source->waitUntilHeld(1)); // the run holds its copy of 'a'
    // Clearing the predicate does not wake the held run, since the released flag stays false. New
    // reads now pass.
    f.source->holdReadsWhere(nullptr);
    f.source->setData(QByteArray(2 * Page, 'b'));
    EXPECT_EQ(f.read(10, 4), QByteArray("bbbb")); // this synchronous load stores first...
    f.source->release();
    run.waitForFinished();
    EXPECT_EQ(f.read(10, 4), QByteArray("bbbb")); // ...and the run's later copy is dropped
    // The page was loaded twice, yet one signal was emitted in total.
    EXPECT_EQ(f.loaded(), 1);
}

TEST(PageCacheTest, FailedRunsEndQuietlyForFileErrorsAndFailTheirWaitsOtherwise) {
    CacheFixture f(patternBytes(4 * Page));
    f.source->failReadsWhere(
        [](qint64 offset) { return offset == 0; },
        std::make_exception_ptr(FileSystemException(FileSystemExceptionKind::IoError, QStringLiteral("/x"),
                                                    QStringLiteral("Input/output error"))));
    // waitForFinished rethrows an exception stored in the future, so returning normally is itself
    // part of the check.
    f.cache->prefetch(0, Page, CancellationToken::none()).waitForFinished();
    EXPECT_FALSE(f.cache->isCached(0, 1));
    EXPECT_EQ(f.loaded(), 0);

    f.source->failReadsWhere([](qint64 offset) { return offset == Page; },
                             std::make_exception_ptr(InvalidDataException(QStringLiteral("broken source"))));
    QFuture<void> failed = f.cache->prefetch(Page, Page, CancellationToken::none());
    EXPECT_THROW(failed.waitForFinished(), InvalidDataException);
    EXPECT_EQ(f.loaded(), 0);
    // The failed pages are no longer pending: the next prefetch loads them again.
    f.source->failReadsWhere(nullptr, nullptr);
    f.cache->prefetch(0, 2 * Page, CancellationToken::none()).waitForFinished();
    EXPECT_TRUE(f.cache->isCached(0, 2 * Page));
}

TEST(PageCacheTest, AFileShortenedAfterOpeningLoadsOnlyWhatItStillHas) {
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("shrinking.bin"));
    const QByteArray content = patternBytes(3 * Page, 9);
    ASSERT_TRUE(test::peer::writeFile(path, content));
    auto source = std::make_shared<FileByteSource>(path);
    QString error;
    ASSERT_TRUE(test::runTool(
        {QStringLiteral("truncate"), QStringLiteral("-s"), QStringLiteral("100000"), path}, &error))
        << error.toStdString();

    auto synchronous = std::make_shared<PageCache>(source, 8);
    QByteArray buffer(20000, '\0');
    // The file now ends at 100000, so 10000 of the 20000 bytes asked for at 90000 remain.
    EXPECT_EQ(synchronous->read(90000, std::span<char>(buffer.data(), 20000)), 10000);
    EXPECT_EQ(buffer.left(10000), content.mid(90000, 10000));
    EXPECT_EQ(synchronous->read(150000, std::span<char>(buffer.data(), 1000)), 0);

    // A second cache over the same source starts empty, so the prefetch has to do its own loading.
    auto background = std::make_shared<PageCache>(source, 8);
    background->prefetch(0, 3 * Page, CancellationToken::none()).waitForFinished();
    // isCached works by page: the shortened second page counts up to 2 * Page. copyCached below
    // works by byte and refuses one byte more than the page holds.
    EXPECT_TRUE(background->isCached(0, 2 * Page));
    EXPECT_FALSE(background->isCached(2 * Page, 1));
    QByteArray secondPage(Page, '\0');
    // Declared after the cache, so it unlocks before the cache can be destroyed.
    std::lock_guard lock(background->mutex());
    EXPECT_TRUE(background->copyCached(Page, secondPage.data(), 100000 - Page, false));
    EXPECT_EQ(secondPage.left(100000 - Page), content.mid(Page, 100000 - Page));
    EXPECT_FALSE(background->copyCached(Page, secondPage.data(), 100001 - Page, false));
}

} // namespace
} // namespace qb
