#include "app/viewmodels/SearchResultBlock.h"

#include "core/search/SearchPaths.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include <sys/mman.h>

namespace qb {

namespace {

struct SlabChunk {
    char* base = nullptr;
    size_t handedOut = 0; // slabs taken from the front, released or not
    size_t live = 0;      // slabs not yet released
};

struct SlabPool {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, SlabChunk> chunks; // by base address
    SlabChunk* current = nullptr;                         // the chunk slabs are taken from
};

SlabPool& slabPool() {
    static SlabPool* pool = new SlabPool; // never destroyed: blocks may outlive statics
    return *pool;
}

// A chunk aligned to its size, so that the kernel can map it with one huge page when
// huge is set, else with 4 KiB pages only.
char* mapChunk(bool huge) {
    constexpr size_t size = SearchResultSlabs::chunkBytes;
    void* mapped = mmap(nullptr, size * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + size - 1) & ~std::uintptr_t(size - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (aligned + size < start + size * 2)
        munmap(reinterpret_cast<void*>(aligned + size), start + size * 2 - aligned - size);
    char* chunk = reinterpret_cast<char*>(aligned);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    // Advice only: without huge pages it is 4 KiB pages either way.
    madvise(chunk, size, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
    (void)huge;
#endif
    return chunk;
}

// Under the pool's lock: the chunk the next slab comes from, mapped now when the current
// one is full or there is none; null when no chunk could be mapped.
SlabChunk* chunkWithRoom(SlabPool& pool) {
    if (!pool.current ||
        pool.current->handedOut == SearchResultSlabs::chunkBytes / SearchResultSlabs::slabBytes) {
        char* base = mapChunk(!pool.chunks.empty());
        if (!base)
            return nullptr;
        SlabChunk& chunk = pool.chunks[reinterpret_cast<std::uintptr_t>(base)];
        chunk.base = base;
        pool.current = &chunk;
    }
    return pool.current;
}

// Under the pool's lock: gives a chunk with no slab out back to the system.
void unmapChunk(SlabPool& pool, SlabChunk& chunk) {
    char* base = chunk.base;
    munmap(base, SearchResultSlabs::chunkBytes);
    pool.chunks.erase(reinterpret_cast<std::uintptr_t>(base));
}

// QStringView::startsWith and endsWith, case-sensitive, as one memcmp: Qt's general
// comparison took a quarter of the time a row costs, for the three it makes per row.
bool startsWithUnits(QStringView text, QStringView prefix) {
    if (text.isNull())
        return prefix.isNull();
    return text.size() >= prefix.size() &&
           std::memcmp(text.data(), prefix.data(), size_t(prefix.size()) * sizeof(QChar)) == 0;
}

bool endsWithUnits(QStringView text, QStringView suffix) {
    if (text.isNull())
        return suffix.isNull();
    return text.size() >= suffix.size() &&
           std::memcmp(text.data() + (text.size() - suffix.size()), suffix.data(),
                       size_t(suffix.size()) * sizeof(QChar)) == 0;
}

} // namespace

void* SearchResultSlabs::allocate(size_t bytes) {
    if (!fits(bytes))
        return ::operator new(bytes);
    SlabPool& pool = slabPool();
    std::lock_guard lock(pool.mutex);
    SlabChunk* current = chunkWithRoom(pool);
    if (!current)
        return ::operator new(bytes); // released by its size as well: see release
    SlabChunk& chunk = *current;
    void* slab = chunk.base + chunk.handedOut * slabBytes;
    ++chunk.handedOut;
    ++chunk.live;
    return slab;
}

void SearchResultSlabs::release(void* pointer, size_t bytes) {
    if (!pointer)
        return;
    if (fits(bytes)) {
        SlabPool& pool = slabPool();
        std::lock_guard lock(pool.mutex);
        const auto base = reinterpret_cast<std::uintptr_t>(pointer) & ~std::uintptr_t(chunkBytes - 1);
        const auto found = pool.chunks.find(base);
        if (found != pool.chunks.end()) {
            SlabChunk& chunk = found->second;
            if (--chunk.live == 0) {
                if (pool.current == &chunk)
                    pool.current = nullptr;
                unmapChunk(pool, chunk);
            }
            return;
        }
        // A slab-sized array taken from the heap when no chunk could be mapped.
    }
    ::operator delete(pointer);
}

void SearchResultSlabs::faultInAhead() {
#ifdef MADV_POPULATE_WRITE
    SlabPool& pool = slabPool();
    SlabChunk* chunk = nullptr;
    size_t from = 0;
    {
        std::lock_guard lock(pool.mutex);
        chunk = chunkWithRoom(pool);
        if (!chunk)
            return;
        from = chunk->handedOut * slabBytes;
        // Held like a slab, so that no release unmaps the chunk while its pages are
        // faulted in outside the lock.
        ++chunk->live;
    }
    // Faults the pages in as writes would, without writing: slabs taken meanwhile keep
    // what their owners wrote. Not done (an older kernel) is only slower.
    madvise(chunk->base + from, chunkBytes - from, MADV_POPULATE_WRITE);
    std::lock_guard lock(pool.mutex);
    if (--chunk->live == 0 && pool.current != chunk)
        unmapChunk(pool, *chunk);
#endif
}

int SearchResultSlabs::mappedChunks() {
    SlabPool& pool = slabPool();
    std::lock_guard lock(pool.mutex);
    return int(pool.chunks.size());
}

std::shared_ptr<const SearchResultBlock::Root> SearchResultBlock::Root::make(const QString& rootPath,
                                                                             QChar separator) {
    auto root = std::make_shared<Root>();
    root->path = rootPath;
    root->separator = separator;
    // As SearchPaths::relative reads the root.
    root->normalized = rootPath;
    while (root->normalized.endsWith(separator))
        root->normalized.chop(1);
    if (root->normalized.isEmpty())
        root->normalized = QString(separator);
    return root;
}

qsizetype SearchResultBlock::Root::relativeStart(QStringView path, qsizetype nameLength) const {
    // As SearchPaths::relative reads it; "\\" stays a character of a name where it is
    // not the separator, and that one is left to SearchPaths.
    if (separator == QLatin1Char('\\'))
        return -1;
    qsizetype start = -1;
    if (normalized.size() == 1 && normalized.at(0) == separator) {
        start = 0;
        while (start < path.size() && path.at(start) == separator)
            ++start;
    } else if (path.size() > normalized.size() && startsWithUnits(path, normalized) &&
               path.at(normalized.size()) == separator) {
        start = normalized.size() + 1;
    }
    if (start >= path.size())
        start = -1; // empty: the name stands in
    if (start < 0 && nameLength >= 0)
        start = path.size() - nameLength;
    return start;
}

bool SearchResultBlock::tryAdd(const Root& root, const SearchHit& hit, bool factsListed) {
    const FileEntry& entry = hit.entry;
    const QStringView path(entry.path);
    const bool underDirectory = startsWithUnits(path, hit.directoryPath);
    QStringView tail = underDirectory ? path.mid(hit.directoryPath.size()) : path;
    // A row spans at most 65,535 characters; a longer path goes to the side record whole.
    const bool longTail = tail.size() > 0xffff;
    if (longTail)
        tail = {};
    char16_t units = 0;
    for (QChar c : tail)
        units |= c.unicode();
    const bool narrow = units < 0x100;
    const size_t bytes = narrow ? size_t(tail.size()) : size_t(tail.size()) * 2 + 1;
    if (rows_.empty()) {
        // Reserved whole, so that a block is written once rather than copied as it grows.
        rows_.reserve(rowCapacity);
        text_.reserve(std::max<size_t>(textCapacity, bytes));
        if (factsListed)
            facts_.reserve(rowCapacity);
    } else if (rows_.size() >= size_t(rowCapacity) || text_.size() + bytes > text_.capacity()) {
        return false;
    }
    Row row;
    // Made only for the rare row that needs it, straight in the list: clearing a side
    // record for every row cost a third of the time the row takes, and so did a local
    // std::optional of one, which the compiler clears whole.
    const auto more = [this, &row]() -> Extra& {
        if (row.extra < 0) {
            row.extra = qint32(extras_.size());
            extras_.emplaceBack();
        }
        return extras_.last();
    };
    if (longTail) {
        more().path = entry.path;
    } else if (underDirectory) {
        // The walk hands a directory's entries together, sharing its path.
        if (directories_.isEmpty() ||
            (directories_.constLast().constData() != hit.directoryPath.constData() &&
             directories_.constLast() != hit.directoryPath))
            directories_.append(hit.directoryPath);
        row.directory = qint32(directories_.size() - 1);
    }
    if (!underDirectory || longTail) {
        more().directoryPath = hit.directoryPath;
    }
    if (narrow) {
        const size_t at = text_.size();
        row.textOffset = quint32(at);
        // Within the reserved capacity: no reallocation, one pass the compiler widens.
        text_.resize(at + size_t(tail.size()));
        char* out = text_.data() + at;
        const char16_t* in = tail.utf16();
        for (qsizetype i = 0; i < tail.size(); ++i)
            out[i] = char(in[i]);
    } else {
        row.flags |= WideText;
        if (text_.size() % 2)
            text_.push_back(0);
        row.textOffset = quint32(text_.size());
        const char* units = reinterpret_cast<const char*>(tail.utf16());
        text_.insert(text_.end(), units, units + tail.size() * 2);
    }
    row.tailLength = quint16(tail.size());
    row.fileType = quint8(entry.fileType);
    if (entry.isHidden)
        row.flags |= Hidden;
    if (entry.targetIsDir)
        row.flags |= TargetIsDir;
    if (factsListed) {
        row.flags |= FactsKnown;
        Facts facts;
        facts.size = entry.size;
        if (entry.modified && entry.modified->isValid()) {
            row.flags |= HasModified;
            facts.modifiedMs = entry.modified->toMSecsSinceEpoch();
        }
        facts_.push_back(facts);
    }

    // The name is the tail, or the tail after the separator that starts it.
    qsizetype nameLength = -1;
    if (!entry.name.isEmpty() && endsWithUnits(path, entry.name)) {
        if (entry.name.size() == tail.size()) {
            row.flags |= NameIsTail;
            nameLength = entry.name.size();
        } else if (entry.name.size() + 1 == tail.size()) {
            nameLength = entry.name.size();
        }
    }
    if (nameLength < 0) {
        more().name = entry.name;
    }
    // With the name a span of the path and "/" for the separator, the relative path is a
    // span too (the name stands in where the root is no prefix): no need to look.
    const bool relativeIsSpan =
        (nameLength >= 0 && root.separator == QLatin1Char('/')) || root.relativeStart(path, nameLength) >= 0;
    if (!relativeIsSpan) {
        more().relativePath = SearchPaths::relative(root.path, entry.path, entry.name, root.separator);
    }
    if (entry.linkTarget) {
        more().linkTarget = entry.linkTarget;
    }
    if (!entry.permissions.isEmpty() || !entry.owner.isEmpty() || !entry.group.isEmpty()) {
        Extra& owned = more();
        owned.permissions = entry.permissions;
        owned.owner = entry.owner;
        owned.group = entry.group;
    }
    rows_.push_back(row);
    return true;
}

QString SearchResultBlock::tailOf(const Row& row) const {
    const char* text = text_.data() + row.textOffset;
    if (!(row.flags & WideText))
        return QString::fromLatin1(text, row.tailLength);
    QString tail(row.tailLength, Qt::Uninitialized);
    std::memcpy(tail.data(), text, size_t(row.tailLength) * 2);
    return tail;
}

QString SearchResultBlock::pathOf(const Row& row) const {
    const Extra* extra = extraOf(row);
    if (extra && extra->path)
        return *extra->path;
    return row.directory >= 0 ? directories_.at(row.directory) + tailOf(row) : tailOf(row);
}

QString SearchResultBlock::nameOf(const Row& row) const {
    const Extra* extra = extraOf(row);
    if (extra && extra->name)
        return *extra->name;
    const QString tail = tailOf(row);
    return row.flags & NameIsTail ? tail : tail.mid(1);
}

QString SearchResultBlock::relativePathOf(const Root& root, const Row& row, const QString& path) const {
    const Extra* extra = extraOf(row);
    if (extra && extra->relativePath)
        return *extra->relativePath;
    const qsizetype nameLength = row.flags & NameIsTail ? row.tailLength : row.tailLength - 1;
    return path.mid(root.relativeStart(path, nameLength));
}

SearchResultBlock::Facts& SearchResultBlock::facts(int index) {
    if (facts_.size() < rows_.size())
        facts_.resize(rows_.size());
    return facts_[size_t(index)];
}

const QString& SearchResultBlock::directoryOf(const Row& row) const {
    const Extra* extra = extraOf(row);
    return extra && extra->directoryPath ? *extra->directoryPath : directories_.at(row.directory);
}

void SearchResultBlock::erase(int first, int last) {
    rows_.erase(rows_.begin() + first, rows_.begin() + last);
    if (!facts_.empty())
        facts_.erase(facts_.begin() + first, facts_.begin() + last);
}

SearchResultBatch::SearchResultBatch(std::shared_ptr<const SearchResultBlock::Root> root, bool factsListed)
    : root_(std::move(root)), factsListed_(factsListed) {}

void SearchResultBatch::add(const SearchHit& hit) {
    if (!root_)
        root_ = SearchResultBlock::Root::make(QString(), QLatin1Char('/'));
    if (blocks_.empty() || !blocks_.back().tryAdd(*root_, hit, factsListed_)) {
        blocks_.emplace_back();
        blocks_.back().tryAdd(*root_, hit, factsListed_);
    }
    ++count_;
}

std::vector<SearchResultBlock> SearchResultBatch::takeBlocks() {
    count_ = 0;
    return std::exchange(blocks_, {});
}

} // namespace qb
