#pragma once

#include "core/CancellationToken.h"
#include "core/documents/ByteRun.h"
#include "core/documents/IByteSource.h"
#include "core/documents/PageCache.h"

#include <QByteArrayView>
#include <QFuture>
#include <QList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace qb {

// How a snapshot reads original bytes: only from cached pages (never waits for the
// disk: drawing code shows a placeholder for -1), through the cache loading what is
// missing, or straight from the source for whole-file work on worker threads.
enum class SnapshotReadMode { CachedOnly = 0, ThroughCache = 1, Direct = 2 };

// A part of a range that lies in edited pieces, in document offsets.
struct EditedRange {
    qint64 offset = 0;
    qint64 length = 0;
    bool operator==(const EditedRange&) const = default;
};

// The bytes of one edited piece and where they stand in the document. The view stays
// valid while the snapshot lives.
struct EditedSegment {
    qint64 offset = 0;
    QByteArrayView bytes;
};

// One immutable state of a document's content: the piece list with the start offset of
// every piece. Views, searches, saves and the line index read snapshots, also on worker
// threads, while editing goes on; a snapshot keeps its cache and source alive. Making
// one costs one pass over the pieces; original bytes are never copied into it.
class DocumentSnapshot {
public:
    DocumentSnapshot(std::vector<Piece> pieces, std::shared_ptr<PageCache> cache,
                     std::shared_ptr<IByteSource> source, qint64 version);

    const std::shared_ptr<PageCache>& cache() const { return cache_; }
    const std::shared_ptr<IByteSource>& source() const { return source_; }
    const std::vector<Piece>& pieces() const { return pieces_; }
    const std::vector<qint64>& starts() const { return starts_; }
    qint64 length() const { return length_; }
    // Unique per document; caches of other parts key on it.
    qint64 version() const { return version_; }

    // The index of the piece holding offset; the piece count at or beyond the end.
    qsizetype findPiece(qint64 offset) const;
    // The pieces covering [offset, offset + length), cut to the range.
    std::vector<Piece> piecesOf(qint64 offset, qint64 length) const;
    // Copies bytes at offset into destination and returns the count copied in full
    // parts: short when the source delivers less (a file shortened meanwhile), 0 out of
    // range, -1 in CachedOnly mode when a page of an original part is not cached.
    qint32 copy(qint64 offset, std::span<char> destination, SnapshotReadMode mode) const;
    // Reads the source at sourceOffset until destination is full or a read gives nothing.
    qint32 readFully(qint64 sourceOffset, std::span<char> destination) const;
    // Calls action(source offset, length) for every part of the range in original pieces.
    void forEachOriginal(qint64 offset, qint64 length,
                         const std::function<void(qint64, qint64)>& action) const;
    // Loads the original parts of the range into the cache in the background; see
    // PageCache::prefetch. Returns a finished future when nothing is missing.
    QFuture<void> prefetch(qint64 offset, qint64 length, const CancellationToken& token) const;
    // The same for several ranges (offset, length) at once, their pages asked in the
    // ranges' order, in one wait: Qt's future combinators join waits through
    // continuations, which Qt 6.4 runs a second time when one is attached while a
    // loading thread finishes the future.
    QFuture<void> prefetch(std::initializer_list<std::pair<qint64, qint64>> ranges,
                           const CancellationToken& token) const;
    // Whether every original part of the range is cached (edited bytes always are).
    bool isCached(qint64 offset, qint64 length) const;
    // Appends the parts of the range that lie in edited pieces. A null result raises
    // ArgumentNullException.
    void collectEditedRanges(qint64 offset, qint64 length, QList<EditedRange>* result) const;
    // Every edited piece in document order, as views into its buffer.
    std::vector<EditedSegment> editedSegments() const;
    // Whether every original byte still sits at its own offset and the length is the
    // source's: then a save can write just the edited pieces over the file.
    bool isInPlaceOverwriteOf(qint64 sourceLength) const;

private:
    // Calls visit(piece, document offset of the part, length of the part, offset of the
    // part in the piece's run) for every non-empty part of [from, to).
    template <typename Visit> void forEachPart(qint64 from, qint64 to, Visit&& visit) const;

    const std::vector<Piece> pieces_;
    std::vector<qint64> starts_;
    qint64 length_ = 0;
    const std::shared_ptr<PageCache> cache_;
    const std::shared_ptr<IByteSource> source_;
    const qint64 version_;
};

} // namespace qb
