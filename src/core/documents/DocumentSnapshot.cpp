/*
 * Maps document offsets onto a list of pieces, each a run of either original source bytes or
 * edited bytes in a buffer. The constructor lays the pieces end to end and records their start
 * offsets; a binary search over these starts finds the piece for an offset. Range queries walk on
 * from there and hand each overlapping part to a callback, while copying runs its own loop because
 * it can stop early. Edited bytes come from memory, original ones from the page cache or the
 * source.
 */
#include "core/documents/DocumentSnapshot.h"

#include "core/Exception.h"

#include <algorithm>
#include <cstring>

namespace qb {

DocumentSnapshot::DocumentSnapshot(std::vector<Piece> pieces, std::shared_ptr<PageCache> cache,
                                   std::shared_ptr<IByteSource> source, qint64 version)
    : pieces_(std::move(pieces)), cache_(std::move(cache)), source_(std::move(source)), version_(version) {
    // The loop must read the member, since the parameter has been moved from. Each start is the
    // length summed before its piece: lengths 10, 15 and 5 give starts 0, 10 and 25 and a total of
    // 30.
    starts_.reserve(pieces_.size());
    for (const Piece& piece : pieces_) {
        starts_.push_back(length_);
        length_ += piece.length;
    }
}

qsizetype DocumentSnapshot::findPiece(qint64 offset) const {
    if (offset >= length_)
        return qsizetype(pieces_.size());
    // The last piece starting at or before offset is the one wanted: with starts 0, 10 and 25,
    // offset 10 finds 25 and steps back to index 1. A negative offset would give -1, hence the
    // clamp to 0.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return std::max<qsizetype>(0, qsizetype(after - starts_.begin()) - 1);
}

template <typename Visit> void DocumentSnapshot::forEachPart(qint64 from, qint64 to, Visit&& visit) const {
    if (from >= to)
        return;
    const qsizetype count = qsizetype(pieces_.size());
    for (qsizetype i = findPiece(std::max<qint64>(from, 0)); i < count && starts_[size_t(i)] < to; ++i) {
        const Piece& piece = pieces_[size_t(i)];
        const qint64 start = starts_[size_t(i)];
        // With pieces of 10 and 15 bytes, the range [8, 12) yields the parts (8, 2) and (10, 2).
        // The run offset adds the distance into the piece to where the piece begins in its own
        // run.
        const qint64 low = std::max(from, start);
        const qint64 high = std::min(start + piece.length, to);
        if (high > low)
            visit(piece, low, high - low, piece.start + (low - start));
    }
}

std::vector<Piece> DocumentSnapshot::piecesOf(qint64 offset, qint64 length) const {
    std::vector<Piece> result;
    if (length <= 0)
        return result;
    forEachPart(offset, offset + length,
                [&](const Piece& piece, qint64, qint64 partLength, qint64 runOffset) {
                    result.push_back(Piece{piece.buffer, runOffset, partLength});
                });
    return result;
}

qint32 DocumentSnapshot::copy(qint64 offset, std::span<char> destination, SnapshotReadMode mode) const {
    if (offset < 0 || offset >= length_ || destination.empty())
        return 0;
    // Capped at INT32_MAX because the count is returned as a qint32; a caller wanting more has to
    // call again.
    const qint64 count = std::min({length_ - offset, qint64(destination.size()), qint64(INT32_MAX)});
    qint64 copied = 0;
    const size_t pieceCount = pieces_.size();
    for (size_t i = size_t(findPiece(offset)); copied < count && i < pieceCount; ++i) {
        const Piece& piece = pieces_[i];
        // Non-zero only for the first piece; after that each part begins exactly at its piece's
        // start.
        const qint64 position = offset + copied - starts_[i];
        const qint64 part = std::min(count - copied, piece.length - position);
        char* target = destination.data() + copied;
        if (!piece.isOriginal()) {
            std::memcpy(target, piece.buffer.get() + piece.start + position, size_t(part));
        } else if (mode == SnapshotReadMode::CachedOnly) {
            // The lock is held for one part at a time. On a miss the result is -1 even if earlier
            // parts already filled the front of destination.
            std::lock_guard lock(cache_->mutex());
            if (!cache_->copyCached(piece.start + position, target, part, true))
                return -1;
        } else {
            const std::span<char> partTarget(target, size_t(part));
            const qint32 read = mode == SnapshotReadMode::ThroughCache
                                    ? cache_->read(piece.start + position, partTarget)
                                    : readFully(piece.start + position, partTarget);
            // Bytes of an incomplete part are not counted, though some may already stand in
            // destination.
            if (read < part)
                return qint32(copied);
        }
        copied += part;
    }
    return qint32(copied);
}

qint32 DocumentSnapshot::readFully(qint64 sourceOffset, std::span<char> destination) const {
    qint64 done = 0;
    const qint64 wanted = std::min(qint64(destination.size()), qint64(INT32_MAX));
    while (done < wanted) {
        const qint32 read =
            source_->read(sourceOffset + done, destination.subspan(size_t(done), size_t(wanted - done)));
        // A short read only leads to another one; zero or a negative result ends the loop, and the
        // bytes read so far are still reported.
        if (read < 1)
            break;
        done += read;
    }
    return qint32(done);
}

void DocumentSnapshot::forEachOriginal(qint64 offset, qint64 length,
                                       const std::function<void(qint64, qint64)>& action) const {
    const qint64 from = std::max<qint64>(offset, 0);
    // A length below 1 makes the range empty, so action is not called.
    const qint64 to = std::min(length < 1 ? offset : offset + length, length_);
    forEachPart(from, to, [&](const Piece& piece, qint64, qint64 partLength, qint64 runOffset) {
        if (piece.isOriginal())
            action(runOffset, partLength);
    });
}

QFuture<void> DocumentSnapshot::prefetch(qint64 offset, qint64 length, const CancellationToken& token) const {
    return prefetch({{offset, length}}, token);
}

QFuture<void> DocumentSnapshot::prefetch(std::initializer_list<std::pair<qint64, qint64>> ranges,
                                         const CancellationToken& token) const {
    std::vector<std::shared_ptr<PageRun>> runs;
    for (const auto& [offset, length] : ranges) {
        // Loads for all ranges are started before anything is waited for; the token goes only to
        // the combined wait.
        forEachOriginal(offset, length, [&](qint64 sourceOffset, qint64 partLength) {
            for (auto& run : cache_->startLoads(sourceOffset, partLength))
                runs.push_back(std::move(run));
        });
    }
    return PageRun::whenAll(runs, token);
}

bool DocumentSnapshot::isCached(qint64 offset, qint64 length) const {
    bool cached = true;
    forEachOriginal(offset, length, [&](qint64 sourceOffset, qint64 partLength) {
        // After the first miss the cache is no longer asked, though the walk goes on. A range
        // without original parts counts as cached.
        cached = cached && cache_->isCached(sourceOffset, partLength);
    });
    return cached;
}

void DocumentSnapshot::collectEditedRanges(qint64 offset, qint64 length, QList<EditedRange>* result) const {
    if (!result)
        throw ArgumentNullException(QStringLiteral("result"));
    // Adds to what the list already holds, and neighbouring edited pieces stay separate ranges.
    forEachPart(offset, offset + length,
                [&](const Piece& piece, qint64 documentOffset, qint64 partLength, qint64) {
                    if (!piece.isOriginal())
                        result->append(EditedRange{documentOffset, partLength});
                });
}

std::vector<EditedSegment> DocumentSnapshot::editedSegments() const {
    std::vector<EditedSegment> segments;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& piece = pieces_[i];
        if (!piece.isOriginal())
            segments.push_back({starts_[i], QByteArrayView(piece.buffer.get() + piece.start, piece.length)});
    }
    return segments;
}

bool DocumentSnapshot::isInPlaceOverwriteOf(qint64 sourceLength) const {
    if (length_ != sourceLength)
        return false;
    // Equal length is not enough: inserting 5 bytes at 10 and deleting 5 at the end keeps it, but
    // the original run from 10 now stands at 15. Edited pieces need no check, as they may stand
    // anywhere.
    for (size_t i = 0; i < pieces_.size(); ++i) {
        if (pieces_[i].isOriginal() && pieces_[i].start != starts_[i])
            return false;
    }
    return true;
}

} // namespace qb
