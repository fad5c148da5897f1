/*
 * Answers reads from a table of fixed-size pages and fills gaps from the source, either on the
 * calling thread or in background runs. A list ordered by last use owns the pages, and the page
 * table holds iterators into it, so a lookup, a touch and an eviction each work on list nodes
 * without copying page bytes. A background run passes through fixed stages: it is entered as
 * pending, read without the lock, stored, removed from pending, announced, and finished last.
 * Frames travel from spare to page and back to spare when a page is dropped.
 */
#include "core/documents/PageCache.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/documents/BackgroundJobs.h"
#include "core/filesystems/FileSystemException.h"

#include <algorithm>
#include <cstring>

namespace qb {

PageCache::PageCache(std::shared_ptr<IByteSource> source, int capacity)
    : source_(std::move(source)), capacity_(std::max(capacity, MinimumCapacity)) {
    if (!source_)
        throw ArgumentNullException(QStringLiteral("source"));
}

PageCache::~PageCache() = default;

bool PageCache::tryRead(qint64 offset, std::span<char> destination) {
    std::lock_guard lock(mutex_);
    return copyCached(offset, destination.data(), qint64(destination.size()), true);
}

// Looks pages up without touching them, so asking does not change what is evicted next. The end is
// cut to the source length: offset 65000 with length 1000 ends at 66000 and needs pages 0 and 1.
bool PageCache::isCached(qint64 offset, qint64 length) const {
    qint64 end = length < 1 ? offset : offset + length;
    end = std::min(end, source_->length());
    std::lock_guard lock(mutex_);
    for (qint64 index = std::max<qint64>(offset, 0) / PageSize; index * PageSize < end; ++index) {
        if (!pages_.contains(index))
            return false;
    }
    return true;
}

qint32 PageCache::read(qint64 offset, std::span<char> destination) {
    if (offset < 0)
        throw ArgumentOutOfRangeException(QStringLiteral("offset"), QString::number(offset),
                                          QStringLiteral("The offset must not be negative."));
    // An offset past the end makes the first term negative, which the outer maximum turns into 0.
    const qint64 count = std::max<qint64>(
        0, std::min({source_->length() - offset, qint64(destination.size()), qint64(INT32_MAX)}));
    if (count == 0)
        return 0;
    const std::span<char> wanted = destination.first(size_t(count));
    // A failed attempt may already have filled the front of the span. The later copy or source
    // read starts again from the same offset.
    if (tryRead(offset, wanted))
        return qint32(count);
    // The lookup and the store take the lock separately, because the source is read between them.
    // Another thread may store the same page in that gap, and storePage then keeps the earlier
    // copy.
    for (qint64 index = offset / PageSize; index * PageSize < offset + count; ++index) {
        {
            std::lock_guard lock(mutex_);
            if (pages_.contains(index))
                continue;
        }
        CachedPage page = loadPage(index);
        std::lock_guard lock(mutex_);
        storePage(std::move(page));
    }
    {
        std::lock_guard lock(mutex_);
        // This can fail although each page was just present or loaded. With a capacity of 4, a
        // read over five pages evicts the first page when the fifth is stored.
        if (copyCached(offset, wanted.data(), count, true))
            return qint32(count);
    }
    // A page was evicted in between (or came up short): go to the source once instead
    // of loading again.
    return source_->read(offset, wanted);
}

// The token reaches only the wait, not the loads. A range that is fully cached yields no runs, so
// the future is ready at once.
QFuture<void> PageCache::prefetch(qint64 offset, qint64 length, const CancellationToken& token) {
    return PageRun::whenAll(startLoads(offset, length), token);
}

std::vector<std::shared_ptr<PageRun>> PageCache::startLoads(qint64 offset, qint64 length) {
    const qint64 sourceLength = source_->length();
    const qint64 end = std::min(length < 1 ? offset : offset + length, sourceLength);
    const qint64 start = std::max<qint64>(offset, 0);
    if (start >= end)
        return {};
    const std::shared_ptr<PageCache> self = shared_from_this();

    struct Planned {
        qint64 first;
        int count;
        std::shared_ptr<PageRun> run;
    };
    std::vector<Planned> planned;
    std::vector<std::shared_ptr<PageRun>> waits;
    {
        std::lock_guard lock(mutex_);
        const qint64 lastPage = (end - 1) / PageSize;
        // The first page of the run being gathered, or -1 while none is open. With pages 0 to 40
        // all missing, the run closes at index 16, again at 32, and at 41, giving runs of 16, 16
        // and 9 pages.
        qint64 runStart = -1;
        // One index past the last page closes the final run.
        for (qint64 index = start / PageSize; index <= lastPage + 1; ++index) {
            bool missing = false;
            if (index <= lastPage) {
                const auto cached = pages_.find(index);
                if (cached == pages_.end())
                    missing = true;
                else
                    // The range's pages in the cache count as just used: the loads started
                    // here for the rest must not push them out.
                    touch(cached->second);
            }
            if (missing) {
                const auto pending = pending_.find(index);
                if (pending != pending_.end()) {
                    // This drops only adjacent repeats. If page 5 is missing and pages 6 and 7
                    // share a pending run, the list becomes pending, new, pending; the repeat is
                    // harmless because whenAll counts entries, and each entry gets its own
                    // callback.
                    if (waits.empty() || waits.back() != pending->second)
                        waits.push_back(pending->second);
                    missing = false;
                } else if (runStart < 0) {
                    runStart = index;
                }
            }
            if (runStart >= 0 && (!missing || index - runStart >= MaximumRunPages)) {
                auto run = std::make_shared<PageRun>();
                // The pages are entered as pending under the same lock that found them missing, so
                // an overlapping call waits for this run instead of planning the pages again.
                for (qint64 page = runStart; page < index; ++page)
                    pending_[page] = run;
                planned.push_back({runStart, int(index - runStart), run});
                waits.push_back(run);
                runStart = missing ? index : -1;
            }
        }
    }
    // The jobs start after the lock is released, since loadRun takes the same non-recursive mutex.
    for (const Planned& load : planned) {
        BackgroundJobs::start([self, first = load.first, count = load.count, run = load.run] {
            self->loadRun(first, count, run);
        });
    }
    return waits;
}

bool PageCache::copyCached(qint64 offset, char* destination, qint64 count, bool touchPages) {
    if (offset < 0)
        return false;
    qint64 copied = 0;
    while (copied < count) {
        // Each pass copies up to the end of one page. For offset 65530 and count 10 it takes 6
        // bytes from page 0, then 4 bytes from the start of page 1.
        const qint64 position = offset + copied;
        const auto found = pages_.find(position / PageSize);
        if (found == pages_.end())
            return false;
        if (touchPages)
            touch(found->second);
        const CachedPage& page = *found->second;
        const qint64 within = position % PageSize;
        // A page can hold fewer bytes than its frame, and the bytes behind its size were never
        // loaded.
        if (within >= page.size)
            return false;
        const qint64 part = std::min(page.size - within, count - copied);
        std::memcpy(destination + copied, page.data.get() + within, size_t(part));
        copied += part;
    }
    return true;
}

std::vector<PageCache::Frame> PageCache::takeFrames(qint64 count) {
    std::vector<Frame> frames;
    frames.reserve(size_t(count));
    {
        std::lock_guard lock(mutex_);
        while (qint64(frames.size()) < count && !spareFrames_.empty()) {
            frames.push_back(std::move(spareFrames_.back()));
            spareFrames_.pop_back();
        }
    }
    // The rest is allocated outside the lock. New frames are uninitialised and reused ones hold
    // old bytes, so a page's size must tell how much of its frame counts.
    while (qint64(frames.size()) < count)
        frames.push_back(Frame(new char[PageSize]));
    return frames;
}

PageCache::CachedPage PageCache::loadPage(qint64 index) {
    // The last page is usually partial: for a source of 100000 bytes, page 1 asks for 34464. The
    // stored size is the count actually read, which may be lower still.
    const qint64 size = std::clamp<qint64>(source_->length() - index * PageSize, 0, PageSize);
    Frame frame = std::move(takeFrames(1).front());
    const qint32 read = source_->read(index * PageSize, std::span<char>(frame.get(), size_t(size)));
    return CachedPage{index, std::move(frame), read};
}

// Whatever happens while reading or storing, control must reach finish at the end, or the futures
// waiting for this run would never settle.
void PageCache::loadRun(qint64 first, int count, const std::shared_ptr<PageRun>& run) {
    // Each pool thread reads its runs into a buffer of its own, kept for its next run.
    thread_local std::unique_ptr<char[]> runBuffer;
    std::exception_ptr failure;
    bool stored = false;
    try {
        const qint64 base = first * PageSize;
        const qint64 size = std::clamp<qint64>(source_->length() - base, 0, qint64(count) * PageSize);
        std::vector<CachedPage> pages;
        if (count == 1) {
            Frame frame = std::move(takeFrames(1).front());
            const qint32 read = source_->read(base, std::span<char>(frame.get(), size_t(size)));
            if (read > 0)
                pages.push_back(CachedPage{first, std::move(frame), read});
        } else {
            if (!runBuffer)
                runBuffer.reset(new char[MaximumRunPages * PageSize]);
            // One read for the whole run, then cut into pages.
            const qint64 read = source_->read(base, std::span<char>(runBuffer.get(), size_t(size)));
            // Rounded up so that a partial last page gets a frame: 100000 bytes read give two
            // frames, the second filled with 34464 bytes. Nothing read gives no frames and no
            // pages.
            std::vector<Frame> frames = takeFrames((read + PageSize - 1) / PageSize);
            for (size_t i = 0; i < frames.size(); ++i) {
                const qint64 at = qint64(i) * PageSize;
                const qint64 pageSize = std::min(read - at, PageSize);
                std::memcpy(frames[i].get(), runBuffer.get() + at, size_t(pageSize));
                pages.push_back(CachedPage{first + qint64(i), std::move(frames[i]), pageSize});
            }
        }
        std::lock_guard lock(mutex_);
        for (CachedPage& page : pages)
            storePage(std::move(page));
        stored = true;
    } catch (const FileSystemException&) {
        // The file went away or failed to read: the run ends without its pages, and a
        // display read will meet the error itself.
    } catch (const ObjectDisposedException&) {
        // The source was closed under the run: its owner has let go of it.
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        // Pending entries go only after the pages were stored, so startLoads does not find a page
        // neither cached nor pending between the two steps. When the load failed, removing them
        // lets a later prefetch try again.
        for (qint64 page = first; page < first + count; ++page) {
            const auto pending = pending_.find(page);
            if (pending != pending_.end() && pending->second == run)
                pending_.erase(pending);
        }
    }
    if (stored) {
        // A slot called directly may read the cache, since the lock is free here. An exception
        // from a listener becomes the failure of the run, so the waiters still hear of its end.
        try {
            Q_EMIT pagesLoaded();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    run->finish(failure);
}

// A page already present keeps its stored frame and moves to the front, while the new frame
// becomes a spare.
void PageCache::storePage(CachedPage page) {
    const auto found = pages_.find(page.index);
    if (found != pages_.end()) {
        touch(found->second);
        keepSpare(std::move(page.data));
        return;
    }
    const qint64 index = page.index;
    recency_.push_front(std::move(page));
    pages_.emplace(index, recency_.begin());
    while (pages_.size() > size_t(capacity_)) {
        // The table entry goes first, because its key is read from the list node that pop_back
        // destroys.
        pages_.erase(recency_.back().index);
        keepSpare(std::move(recency_.back().data));
        recency_.pop_back();
    }
}

// A frame that is not kept is freed when the parameter goes out of scope. Together, cached and
// spare frames number at most twice the capacity.
void PageCache::keepSpare(Frame frame) {
    if (frame && spareFrames_.size() < size_t(capacity_))
        spareFrames_.push_back(std::move(frame));
}

// Splicing relinks the node in place, so the iterators held in the page table stay valid.
void PageCache::touch(RecencyList::iterator entry) {
    if (entry != recency_.begin())
        recency_.splice(recency_.begin(), recency_, entry);
}

} // namespace qb
