#pragma once

#include "core/search/SearchHit.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace qb {

// Storage of the result blocks' row and text arrays. Each block fills about 128 KiB of
// fresh memory, and every 4 KiB page of it costs a page fault, which on some virtual
// machines takes 10 microseconds or more: for 200,000 rows that was a tenth of the
// whole search. Arrays of more than 32 KiB therefore come as 64 KiB slabs out of 2 MiB
// chunks that the kernel may back with huge pages (one fault each); a chunk goes back
// to the system when its last slab is released. A huge page is cleared whole at its
// first write, and one the host has not backed yet took 5 ms there, more than a
// 20,000-row search spends on its rows: so the first chunk, while no other is mapped,
// takes 4 KiB pages and faults only what its rows fill; the chunks after it are only
// mapped for a large list, which fills them. Smaller arrays, and larger ones, come from
// the heap. Safe from any thread.
class SearchResultSlabs {
public:
    static constexpr size_t slabBytes = 64 * 1024;
    static constexpr size_t chunkBytes = 2 * 1024 * 1024;

    static bool fits(size_t bytes) { return bytes > slabBytes / 2 && bytes <= slabBytes; }
    static void* allocate(size_t bytes);
    static void release(void* pointer, size_t bytes);
    // Faults in the pages of the slabs that the next allocations hand out (the rest of
    // the chunk they come from, mapped now if there is none), so that a search's worker,
    // which fills them at the pace it finds, does not wait for their faults: called by
    // the thread that starts the search, which waits anyway. A chunk faulted in while it
    // had no slab out stays mapped for the next allocation.
    static void faultInAhead();
    // How many chunks are mapped now.
    static int mappedChunks();
};

template <typename T> struct SearchResultSlabAllocator {
    using value_type = T;
    SearchResultSlabAllocator() = default;
    template <typename U> SearchResultSlabAllocator(const SearchResultSlabAllocator<U>&) {}
    T* allocate(size_t count) { return static_cast<T*>(SearchResultSlabs::allocate(count * sizeof(T))); }
    void deallocate(T* pointer, size_t count) { SearchResultSlabs::release(pointer, count * sizeof(T)); }
    template <typename U> bool operator==(const SearchResultSlabAllocator<U>&) const { return true; }
};

// Where the rows of a file search's result list live (SearchResultListModel): blocks of
// up to a few thousand rows, each with its own path text, filled on the search's worker
// thread and kept by the list as they are, so that a row is written once, where it is
// found, and the UI thread neither converts nor copies it. Memory first written costs a
// page fault per page, which for 200,000 rows weighs more than the conversion itself.
// A row's path is its directory, kept once for the entries listed with it, and the rest
// of the path; its name and relative path are spans of the path (a side record holds
// them only for the rare row where they are not). Not tied to a thread; one thread at a
// time.
class SearchResultBlock {
public:
    static constexpr int rowCapacity = 4096;
    static constexpr int textCapacity = 64 * 1024; // bytes

    enum Flag : quint8 {
        Hidden = 1,
        TargetIsDir = 2,
        Selected = 4,
        FactsKnown = 8,
        HasModified = 16,
        WideText = 32,   // the tail is kept in UTF-16 rather than in Latin-1
        NameIsTail = 64, // the name is the whole tail rather than the tail after its separator
    };
    // Sixteen bytes: 200,000 rows are three megabytes. The name and the relative path are
    // spans of the path unless the side record has them; size and time lie beside the
    // rows, in a table made only when the walk listed them or a row is read.
    struct Row {
        quint32 textOffset = 0; // in bytes, where the path's tail (what follows its directory) starts
        qint32 directory = -1;  // index into the block's directories; -1: the tail is the whole path
        qint32 extra = -1;      // index into the block's side records
        quint16 tailLength = 0; // in characters
        quint8 fileType = 0;
        quint8 flags = 0;
    };
    struct Facts {
        qint64 size = 0;
        qint64 modifiedMs = 0; // since the epoch, when HasModified
    };
    // What does not fit a row's spans: rare in a local search.
    struct Extra {
        std::optional<QString> path; // a tail too long for a row
        std::optional<QString> name;
        std::optional<QString> directoryPath;
        std::optional<QString> relativePath;
        std::optional<QString> linkTarget;
        QString permissions;
        QString owner;
        QString group;
    };
    // The searched root as the rows' relative paths are read from it.
    struct Root {
        QString path;
        QString normalized; // without trailing separators; the separator alone for the top
        QChar separator = QLatin1Char('/');

        static std::shared_ptr<const Root> make(const QString& rootPath, QChar separator);
        // Where the relative path starts in path when it is a span of it, else -1 (the
        // name's length is -1 when the name is not a span either).
        qsizetype relativeStart(QStringView path, qsizetype nameLength) const;
    };

    int count() const { return int(rows_.size()); }
    bool isEmpty() const { return rows_.empty(); }

    // Adds the hit unless the block is full: answers false when a block with rows has no
    // room left for it.
    bool tryAdd(const Root& root, const SearchHit& hit, bool factsListed);

    Row& row(int index) { return rows_[size_t(index)]; }
    const Row& row(int index) const { return rows_[size_t(index)]; }
    bool hasFacts() const { return !facts_.empty(); }
    // A row's size and time; the table is made on the first call.
    Facts& facts(int index);
    QString pathOf(const Row& row) const;
    QString nameOf(const Row& row) const;
    QString relativePathOf(const Root& root, const Row& row, const QString& path) const;
    const QString& directoryOf(const Row& row) const;
    const Extra* extraOf(const Row& row) const { return row.extra >= 0 ? &extras_.at(row.extra) : nullptr; }
    // Rows [first, last) go; their text stays until the block goes.
    void erase(int first, int last);

private:
    QString tailOf(const Row& row) const;

    QStringList directories_;
    std::vector<char, SearchResultSlabAllocator<char>> text_;
    std::vector<Row, SearchResultSlabAllocator<Row>> rows_;
    std::vector<Facts, SearchResultSlabAllocator<Facts>> facts_; // empty, or one per row
    QList<Extra> extras_;
};

// The finds of a search run between two hand-overs to the UI thread, in blocks.
class SearchResultBatch {
public:
    SearchResultBatch() = default;
    // factsListed says whether the hits carry their size and time; rows without them
    // are completed when first read.
    SearchResultBatch(std::shared_ptr<const SearchResultBlock::Root> root, bool factsListed);

    int count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    void add(const SearchHit& hit);
    std::vector<SearchResultBlock> takeBlocks();

private:
    std::shared_ptr<const SearchResultBlock::Root> root_;
    bool factsListed_ = true;
    int count_ = 0;
    std::vector<SearchResultBlock> blocks_;
};

} // namespace qb
