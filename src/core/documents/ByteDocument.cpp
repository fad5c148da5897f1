#include "core/documents/ByteDocument.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/documents/FileByteSource.h"
#include "core/filesystems/FileSystemException.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

namespace qb {

// Carries pagesLoaded of the current cache, which arrives on pool threads, to the
// document while it lives. The destructor clears the pointer under the mutex, so it waits
// for an emission in progress and none starts after it. Connections are never cut while
// a run may emit (that would free Qt's slot object under a pool thread's call): a
// replaced cache keeps its connection, and the relay ignores what it sends.
struct ByteDocument::LoadRelay {
    std::mutex mutex;
    ByteDocument* document = nullptr;
    const PageCache* cache = nullptr;
};

namespace {

// Appends piece to list, lengthening the last piece when piece continues it and
// dropping empty pieces, so that no two neighbours of a list could be one piece.
void appendJoined(std::vector<Piece>& list, const Piece& piece) {
    if (piece.length < 1)
        return;
    if (!list.empty() && list.back().isContinuedBy(piece))
        list.back().length += piece.length;
    else
        list.push_back(piece);
}

qint64 totalLength(const std::vector<Piece>& pieces) {
    qint64 total = 0;
    for (const Piece& piece : pieces)
        total += piece.length;
    return total;
}

// first followed by second, joined where they meet: runs of backspaces would otherwise
// keep one piece per byte in their undo step.
std::vector<Piece> concatenated(std::vector<Piece> first, const std::vector<Piece>& second) {
    first.reserve(first.size() + second.size());
    for (const Piece& piece : second)
        appendJoined(first, piece);
    return first;
}

std::vector<Piece> wholeSource(const IByteSource& source) {
    if (source.length() < 1)
        return {};
    return {Piece{nullptr, 0, source.length()}};
}

} // namespace

ByteDocument::ByteDocument(std::shared_ptr<IByteSource> source, int cachePages, QObject* parent)
    : QObject(parent), relay_(std::make_shared<LoadRelay>()), cachePages_(cachePages) {
    if (!source)
        throw ArgumentNullException(QStringLiteral("source"));
    relay_->document = this;
    installSource(std::move(source));
    snapshot_ = std::make_shared<const DocumentSnapshot>(wholeSource(*source_), cache_, source_, nextId());
}

ByteDocument::~ByteDocument() {
    {
        std::lock_guard lock(relay_->mutex);
        relay_->document = nullptr;
    }
    dispose();
}

void ByteDocument::installSource(std::shared_ptr<IByteSource> source) {
    source_ = std::move(source);
    cache_ = std::make_shared<PageCache>(source_, cachePages_);
    const PageCache* cache = cache_.get();
    QObject::connect(cache_.get(), &PageCache::pagesLoaded, [relay = relay_, cache] {
        std::lock_guard lock(relay->mutex);
        if (relay->document && relay->cache == cache)
            Q_EMIT relay->document->dataLoaded();
    });
    std::lock_guard lock(relay_->mutex);
    relay_->cache = cache;
}

DocumentChange ByteDocument::replace(qint64 offset, qint64 length, QByteArrayView bytes, EditGroup group) {
    const qint64 total = snapshot_->length();
    offset = std::clamp<qint64>(offset, 0, total);
    length = std::clamp<qint64>(length, 0, total - offset);
    const qint64 inserted = bytes.size();
    if (length == 0 && inserted == 0)
        return DocumentChange{offset, 0, 0};
    std::vector<Piece> insertedPieces;
    if (inserted > 0)
        insertedPieces.push_back(storeInserted(bytes, group));
    std::vector<Piece> removed = applyReplacement(offset, length, insertedPieces);
    record(offset, length, inserted, std::move(removed), group);
    const DocumentChange change{offset, length, inserted};
    Q_EMIT changed(change);
    return change;
}

Piece ByteDocument::storeInserted(QByteArrayView bytes, EditGroup group) {
    const qint64 count = bytes.size();
    if (group == EditGroup::Typing && count <= ChunkedInsertLimit) {
        if (!chunk_ || ChunkSize - chunkUsed_ < count) {
            // The old chunk lives on in the pieces that point into it.
            chunk_ = std::shared_ptr<char[]>(new char[ChunkSize]);
            chunkUsed_ = 0;
        }
        std::memcpy(chunk_.get() + chunkUsed_, bytes.data(), size_t(count));
        const Piece piece{chunk_, chunkUsed_, count};
        chunkUsed_ += count;
        return piece;
    }
    std::shared_ptr<char[]> buffer(new char[size_t(count)]);
    std::memcpy(buffer.get(), bytes.data(), size_t(count));
    return Piece{std::move(buffer), 0, count};
}

std::vector<Piece> ByteDocument::applyReplacement(qint64 offset, qint64 removedLength,
                                                  const std::vector<Piece>& inserted) {
    const std::vector<Piece>& pieces = snapshot_->pieces();
    const std::vector<qint64>& starts = snapshot_->starts();
    const qint64 rangeEnd = offset + removedLength;
    std::vector<Piece> next;
    next.reserve(pieces.size() + inserted.size() + 2);
    std::vector<Piece> removed;

    // Pieces that end at or before the offset stay as they are; so does a piece that
    // starts right at the offset of a pure insertion, which goes after it.
    size_t index = size_t(snapshot_->findPiece(offset));
    next.insert(next.end(), pieces.begin(), pieces.begin() + qsizetype(index));
    std::optional<Piece> tail;
    for (; index < pieces.size(); ++index) {
        const Piece& piece = pieces[index];
        const qint64 start = starts[index];
        const qint64 end = start + piece.length;
        if (start >= rangeEnd)
            break;
        if (start < offset)
            appendJoined(next, Piece{piece.buffer, piece.start, offset - start});
        const qint64 low = std::max(start, offset);
        const qint64 high = std::min(end, rangeEnd);
        if (high > low)
            removed.push_back(Piece{piece.buffer, piece.start + (low - start), high - low});
        if (rangeEnd < end)
            tail = Piece{piece.buffer, piece.start + (rangeEnd - start), end - rangeEnd};
    }
    for (const Piece& piece : inserted)
        appendJoined(next, piece);
    if (tail)
        appendJoined(next, *tail);
    // Only the first of the pieces after the range can continue what precedes it.
    if (index < pieces.size())
        appendJoined(next, pieces[index++]);
    next.insert(next.end(), pieces.begin() + qsizetype(index), pieces.end());

    snapshot_ = std::make_shared<const DocumentSnapshot>(std::move(next), cache_, source_, nextId());
    return removed;
}

void ByteDocument::record(qint64 offset, qint64 removedLength, qint64 insertedLength,
                          std::vector<Piece> removed, EditGroup group) {
    const qint64 before = state_;
    state_ = nextId();
    redo_.clear();
    if (group != EditGroup::None && groupOpen_ && !undo_.empty() && undo_.back().group == group) {
        EditRecord& top = undo_.back();
        const qint64 first = top.offset;
        const qint64 insertedBefore = totalLength(top.inserted);
        if (first <= offset && offset + removedLength <= first + insertedBefore) {
            // Inside what the step inserted: the step shrinks or grows.
            top.inserted = snapshot_->piecesOf(first, insertedBefore - removedLength + insertedLength);
            top.stateAfter = state_;
            return;
        }
        if (offset == first + insertedBefore) {
            // Continues where the step's insertion ends (typing on, forward delete).
            top.removed = concatenated(std::move(top.removed), removed);
            top.inserted = snapshot_->piecesOf(first, insertedBefore + insertedLength);
            top.stateAfter = state_;
            return;
        }
        if (insertedBefore == 0 && insertedLength == 0 && offset + removedLength == first) {
            // A deletion ending where the step's deletion began (backspace).
            top.offset = offset;
            top.removed = concatenated(std::move(removed), top.removed);
            top.stateAfter = state_;
            return;
        }
    }
    undo_.push_back(EditRecord{offset, std::move(removed), snapshot_->piecesOf(offset, insertedLength), group,
                               before, state_});
    groupOpen_ = group != EditGroup::None;
}

std::optional<DocumentChange> ByteDocument::undo() {
    if (undo_.empty())
        return std::nullopt;
    EditRecord top = std::move(undo_.back());
    undo_.pop_back();
    const qint64 insertedLength = totalLength(top.inserted);
    const qint64 removedLength = totalLength(top.removed);
    applyReplacement(top.offset, insertedLength, top.removed);
    state_ = top.stateBefore;
    groupOpen_ = false;
    const DocumentChange change{top.offset, insertedLength, removedLength};
    redo_.push_back(std::move(top));
    Q_EMIT changed(change);
    return change;
}

std::optional<DocumentChange> ByteDocument::redo() {
    if (redo_.empty())
        return std::nullopt;
    EditRecord top = std::move(redo_.back());
    redo_.pop_back();
    const qint64 insertedLength = totalLength(top.inserted);
    const qint64 removedLength = totalLength(top.removed);
    applyReplacement(top.offset, removedLength, top.inserted);
    state_ = top.stateAfter;
    groupOpen_ = false;
    const DocumentChange change{top.offset, removedLength, insertedLength};
    undo_.push_back(std::move(top));
    Q_EMIT changed(change);
    return change;
}

void ByteDocument::rebase(std::shared_ptr<IByteSource> source) {
    if (!source)
        throw ArgumentNullException(QStringLiteral("source"));
    const qint64 oldLength = snapshot_->length();
    installSource(std::move(source));
    snapshot_ = std::make_shared<const DocumentSnapshot>(wholeSource(*source_), cache_, source_, nextId());
    undo_.clear();
    redo_.clear();
    groupOpen_ = false;
    state_ = nextId();
    savedState_ = state_;
    Q_EMIT changed(DocumentChange{0, oldLength, source_->length()});
}

void ByteDocument::replaceSource(std::shared_ptr<IByteSource> source) {
    if (!source)
        throw ArgumentNullException(QStringLiteral("source"));
    installSource(std::move(source));
    snapshot_ = std::make_shared<const DocumentSnapshot>(snapshot_->pieces(), cache_, source_, nextId());
}

QByteArray ByteDocument::toArray() const {
    const std::shared_ptr<const DocumentSnapshot> current = snapshot_;
    return arrayOf(*current);
}

QByteArray ByteDocument::arrayOf(const DocumentSnapshot& snapshot) {
    const DocumentSnapshot* current = &snapshot;
    const qint64 length = current->length();
    if (length > qint64(INT32_MAX))
        throw OverflowException(
            QStringLiteral("The document of %1 bytes is too large to be held in one array.").arg(length));
    QByteArray result(length, Qt::Uninitialized);
    const qint32 copied =
        current->copy(0, std::span<char>(result.data(), size_t(length)), SnapshotReadMode::Direct);
    if (copied < length) {
        // Half an array must never reach a save.
        const auto* file = dynamic_cast<const FileByteSource*>(current->source().get());
        const QString path = file ? file->path() : QString();
        throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                  QStringLiteral("The file is shorter than when it was opened: ") + path);
    }
    return result;
}

void ByteDocument::dispose() {
    source_->dispose();
}

} // namespace qb
