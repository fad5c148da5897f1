#pragma once

#include "core/CancellationToken.h"
#include "core/documents/ByteRun.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/documents/IByteSource.h"
#include "core/documents/TextCodec.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

// Line numbers for documents of any size. One background pass counts the line feeds of
// the original bytes per 64 KiB segment (one 64-bit count per segment, about 128 KiB per
// GiB); afterwards the line feeds before any offset of any snapshot are a sum over its
// pieces, where original pieces take whole segments from the counts and read at most
// two partial segments, and edited pieces are counted in memory. Per-piece counts are
// kept across snapshots, so an edit costs only the pieces it made.
//
// build runs on a worker and publishes the counts with one release store; the line
// questions and the piece tables belong to the thread that asks them (the UI thread).
// findLineStart hands its worker a prefix array that is never changed afterwards.
class LineIndex : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 SegmentSize = 65536;
    static constexpr qint64 BuildBlockSize = 4 << 20;
    static constexpr qsizetype PieceCountLimit = 100000;

    // A missing codec raises ArgumentNullException.
    explicit LineIndex(std::shared_ptr<const TextCodec> codec, QObject* parent = nullptr);

    const std::shared_ptr<const TextCodec>& codec() const { return codec_; }

    // Counts the source's line feeds per segment, reading it in 4 MiB blocks straight
    // from the source; reports fractions to progress (when given) and ends with
    // OperationCanceled when the token is cancelled, storing nothing. A source that
    // shrinks meanwhile ends the reading; the missing segments add nothing. Emits ready
    // on the calling thread. A missing source raises ArgumentNullException; an index is
    // built once (InvalidOperationException for a second build).
    void build(const std::shared_ptr<IByteSource>& source, const std::function<void(double)>& progress,
               const CancellationToken& token);
    bool isReady() const { return segments_.load(std::memory_order_acquire) != nullptr; }
    // Entry k: the line feeds of the source before offset k * SegmentSize; null while
    // not ready.
    std::shared_ptr<const std::vector<qint64>> segmentCounts() const {
        return segments_.load(std::memory_order_acquire) ? owned_ : nullptr;
    }

    // None while not ready.
    std::optional<qint64> countLineFeedsBefore(const DocumentSnapshot& snapshot, qint64 offset);
    std::optional<qint64> lineNumberAt(const DocumentSnapshot& snapshot, qint64 offset);
    std::optional<qint64> lineCount(const DocumentSnapshot& snapshot);
    // The offset where line (1-based) starts: firstLineStart for line 1 or less, the
    // length beyond the last line. A finished future with none while not ready; the
    // search runs on the global pool and ends cancelled when the token is.
    QFuture<std::optional<qint64>> findLineStart(const std::shared_ptr<const DocumentSnapshot>& snapshot,
                                                 qint64 line, qint64 firstLineStart,
                                                 const CancellationToken& token);

    // How many per-piece counts are kept (for tests of the table's limit).
    qsizetype pieceCountEntries() const { return pieceCounts_.size(); }

Q_SIGNALS:
    void ready();

private:
    using Counts = std::shared_ptr<const std::vector<qint64>>;

    // The line feeds in the first count bytes of the piece's run.
    static qint64 countInPiece(const TextCodec& codec, const std::vector<qint64>& segments,
                               const DocumentSnapshot& snapshot, const Piece& piece, qint64 count,
                               SnapshotReadMode mode);
    static qint64 countRange(const TextCodec& codec, const std::vector<qint64>& segments,
                             const DocumentSnapshot& snapshot, qint64 from, qint64 to, SnapshotReadMode mode);
    const Counts& prefixFor(const DocumentSnapshot& snapshot, const std::vector<qint64>& segments);

    std::shared_ptr<const TextCodec> codec_;
    // Written once by build before the release store of segments_, never changed after:
    // a reader that has acquired a non-null segments_ may copy it.
    Counts owned_;
    std::atomic<const std::vector<qint64>*> segments_{nullptr};
    QHash<Piece, qint64> pieceCounts_;
    Counts prefix_;
    qint64 prefixVersion_ = -1;
};

} // namespace qb
