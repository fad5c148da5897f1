#pragma once

#include "core/CancellationToken.h"
#include "core/documents/IByteSource.h"
#include "core/documents/PageRun.h"

#include <QFuture>
#include <QObject>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace qb {

// Keeps the most recently used 64 KiB pages of a byte source in memory, so a document
// of any size costs at most capacity x 64 KiB of original bytes. The 64 KiB frames of
// evicted pages (up to capacity of them) are kept for the next loads rather than freed:
// pages are loaded on several pool threads and evicted on others, and memory freed into
// malloc's per-thread arenas would stay resident beside the frames allocated anew. Display reads load
// missing pages at once; prefetch loads runs of up to 16 pages (1 MiB, one read each)
// on the global thread pool ahead of scrolling and tells listeners through pagesLoaded.
//
// One mutex guards the page table, the recency list and the pending table and is never
// held while the source is read: pages are read outside and stored under it. Two loads
// of one page may race; the first stored copy wins. Background runs hold the cache and
// its source by shared ownership, so the cache must be owned by a std::shared_ptr.
class PageCache : public QObject, public std::enable_shared_from_this<PageCache> {
    Q_OBJECT

public:
    static constexpr qint64 PageSize = 65536;
    static constexpr int MinimumCapacity = 4;
    static constexpr int MaximumRunPages = 16;

    using Frame = std::unique_ptr<char[]>;

    // One page as the cache holds it: size bytes at the start of a 64 KiB frame, never
    // changed after loading. Two pages are equal only when they hold the very same frame.
    struct CachedPage {
        qint64 index = 0;
        Frame data;
        qint64 size = 0;
        bool operator==(const CachedPage& other) const {
            return index == other.index && data.get() == other.data.get() && size == other.size;
        }
    };

    // capacity below 4 gives 4 pages. A missing source raises ArgumentNullException.
    PageCache(std::shared_ptr<IByteSource> source, int capacity);
    ~PageCache() override;

    const std::shared_ptr<IByteSource>& source() const { return source_; }
    int capacity() const { return capacity_; }
    // Guards the tables; held by callers of copyCached.
    std::mutex& mutex() const { return mutex_; }

    // Copies from cached pages only, touching them; false when a page is absent.
    bool tryRead(qint64 offset, std::span<char> destination);
    // Whether every page of the range is cached; an empty range is.
    bool isCached(qint64 offset, qint64 length) const;
    // Reads through the cache, loading missing pages on this thread; returns the count
    // read, short at the end of the source. Errors of the source propagate.
    qint32 read(qint64 offset, std::span<char> destination);
    // Starts background loads of the missing pages of the range and returns at once. The
    // future finishes when they are stored (waiting for loads already pending instead
    // of starting new ones), or fails with OperationCanceled when the token is
    // cancelled; the loads themselves go on.
    QFuture<void> prefetch(qint64 offset, qint64 length, const CancellationToken& token);
    // The loads a prefetch of the range waits for, started as needed; the snapshot joins
    // those of several ranges into one future.
    std::vector<std::shared_ptr<PageRun>> startLoads(qint64 offset, qint64 length);
    // Copies count bytes at offset from cached pages; false when a page is absent or too
    // short, possibly with part of destination written. The caller holds mutex().
    bool copyCached(qint64 offset, char* destination, qint64 count, bool touch);

Q_SIGNALS:
    // A background run has stored its pages. Emitted on the pool thread that loaded
    // them, after the lock was released.
    void pagesLoaded();

private:
    using RecencyList = std::list<CachedPage>;

    // count frames, reused where the cache has some to spare.
    std::vector<Frame> takeFrames(qint64 count);
    CachedPage loadPage(qint64 index);
    void loadRun(qint64 first, int count, const std::shared_ptr<PageRun>& run);
    // Under the lock.
    void storePage(CachedPage page);
    // Keeps the frame of a dropped page for the next load, up to capacity frames.
    void keepSpare(Frame frame);
    void touch(RecencyList::iterator entry);

    const std::shared_ptr<IByteSource> source_;
    const int capacity_;
    mutable std::mutex mutex_;
    RecencyList recency_; // most recently used first
    std::unordered_map<qint64, RecencyList::iterator> pages_;
    std::unordered_map<qint64, std::shared_ptr<PageRun>> pending_;
    std::vector<Frame> spareFrames_;
};

} // namespace qb
