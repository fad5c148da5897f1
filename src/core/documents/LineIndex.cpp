#include "core/documents/LineIndex.h"

#include "core/Exception.h"
#include "core/documents/BackgroundJobs.h"

#include <QPromise>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

namespace qb {

namespace {

// A 4 MiB block copied out of the system's cache takes well under this even on a busy
// machine; one read from a disk takes longer.
constexpr std::chrono::microseconds CachedBlockTime{1000};

// The build's block starts at a page boundary. The system copies a read out of its cache
// with the processor's string move, which on some processors (AMD Zen 3 among them) runs
// at a quarter of its speed when the destination lies 1 to 31 bytes past the source's
// position in a 4 KiB page; malloc hands out large blocks 16 bytes past a page boundary,
// so a warm build that read into a plain vector ran at a third of wc -l's speed.
// Counting the block afterwards takes far less than that copy.
constexpr size_t BlockAlignment = 4096;

using AlignedBlock = std::unique_ptr<char, decltype(&std::free)>;

AlignedBlock alignedBlock(size_t size) {
    const size_t rounded = (size + BlockAlignment - 1) / BlockAlignment * BlockAlignment;
    void* memory = std::aligned_alloc(BlockAlignment, rounded);
    if (!memory)
        throw std::bad_alloc();
    return AlignedBlock(static_cast<char*>(memory), &std::free);
}

// The segment k when [from, to) is exactly segment k of the source (the last one may be
// shorter); its count then needs no read.
std::optional<qint64> wholeSegment(qint64 from, qint64 to, qint64 sourceLength,
                                   const std::vector<qint64>& segments) {
    const qint64 k = from / LineIndex::SegmentSize;
    if (from != k * LineIndex::SegmentSize || size_t(k + 1) >= segments.size())
        return std::nullopt;
    if (to != std::min((k + 1) * LineIndex::SegmentSize, sourceLength))
        return std::nullopt;
    return k;
}

} // namespace

LineIndex::LineIndex(std::shared_ptr<const TextCodec> codec, QObject* parent)
    : QObject(parent), codec_(std::move(codec)) {
    if (!codec_)
        throw ArgumentNullException(QStringLiteral("codec"));
}

void LineIndex::build(const std::shared_ptr<IByteSource>& source, const std::function<void(double)>& progress,
                      const CancellationToken& token) {
    if (!source)
        throw ArgumentNullException(QStringLiteral("source"));
    if (isReady() || owned_)
        throw InvalidOperationException(QStringLiteral("The line index is built already."));
    const qint64 length = source->length();
    const qint64 segmentCount = (length + SegmentSize - 1) / SegmentSize;
    auto counts = std::make_shared<std::vector<qint64>>(size_t(segmentCount + 1), 0);
    const qint64 blockSize = std::min(BuildBlockSize, std::max<qint64>(length, 1));
    const AlignedBlock block = alignedBlock(size_t(blockSize));
    qint64 done = 0;
    qint64 segment = 0; // the next segment to count
    bool shortened = false;
    bool fromDisk = true;
    while (done < length && !shortened) {
        token.throwIfCancelled();
        // Fill the block so segments stay aligned to the source's offsets.
        const qint64 wanted = std::min(blockSize, length - done);
        // While the file comes from the disk, the next block is read from it meanwhile (a
        // file source's own reads get no read-ahead). Blocks that come as fast as only
        // the system's cache gives them announce nothing: the announcement walks the
        // cached pages and would cost a tenth of such a pass.
        if (fromDisk)
            source->prefetch(done + wanted, blockSize);
        const auto started = std::chrono::steady_clock::now();
        qint64 filled = 0;
        while (filled < wanted) {
            const qint32 got =
                source->read(done + filled, std::span<char>(block.get() + filled, size_t(wanted - filled)));
            if (got < 1) {
                shortened = true;
                break;
            }
            filled += got;
        }
        fromDisk = std::chrono::steady_clock::now() - started > CachedBlockTime;
        for (qint64 at = 0; at < filled; at += SegmentSize, ++segment) {
            const QByteArrayView part(block.get() + at, std::min(SegmentSize, filled - at));
            (*counts)[size_t(segment + 1)] = (*counts)[size_t(segment)] + codec_->countLineFeeds(part);
        }
        done += filled;
        if (progress)
            progress(length == 0 ? 1.0 : double(done) / double(length));
    }
    if (length == 0 && progress)
        progress(1.0);
    // What a shortened file no longer has adds nothing.
    for (qint64 k = segment + 1; k <= segmentCount; ++k)
        (*counts)[size_t(k)] = (*counts)[size_t(k - 1)];
    token.throwIfCancelled();
    owned_ = std::move(counts);
    segments_.store(owned_.get(), std::memory_order_release);
    Q_EMIT ready();
}

qint64 LineIndex::countRange(const TextCodec& codec, const std::vector<qint64>& segments,
                             const DocumentSnapshot& snapshot, qint64 from, qint64 to,
                             SnapshotReadMode mode) {
    if (from >= to)
        return 0;
    if (const auto k = wholeSegment(from, to, snapshot.source()->length(), segments))
        return segments[size_t(*k + 1)] - segments[size_t(*k)];
    std::vector<char> bytes(size_t(to - from));
    const std::span<char> target(bytes.data(), bytes.size());
    const qint32 got = mode == SnapshotReadMode::Direct ? snapshot.readFully(from, target)
                                                        : snapshot.cache()->read(from, target);
    return codec.countLineFeeds(QByteArrayView(bytes.data(), std::max<qint32>(got, 0)));
}

qint64 LineIndex::countInPiece(const TextCodec& codec, const std::vector<qint64>& segments,
                               const DocumentSnapshot& snapshot, const Piece& piece, qint64 count,
                               SnapshotReadMode mode) {
    if (count <= 0)
        return 0;
    if (!piece.isOriginal())
        return codec.countLineFeeds(QByteArrayView(piece.buffer.get() + piece.start, count));
    qint64 a = piece.start;
    const qint64 b = piece.start + count;
    if (codec.isUtf16() && a % 2 != 0)
        ++a;
    if (a >= b)
        return 0;
    const qint64 first = a / SegmentSize;
    const qint64 last = (b - 1) / SegmentSize;
    if (first == last)
        return countRange(codec, segments, snapshot, a, b, mode);
    return countRange(codec, segments, snapshot, a, (first + 1) * SegmentSize, mode) +
           (segments[size_t(last)] - segments[size_t(first + 1)]) +
           countRange(codec, segments, snapshot, last * SegmentSize, b, mode);
}

const LineIndex::Counts& LineIndex::prefixFor(const DocumentSnapshot& snapshot,
                                              const std::vector<qint64>& segments) {
    if (prefix_ && prefixVersion_ == snapshot.version())
        return prefix_;
    const auto& pieces = snapshot.pieces();
    auto prefix = std::make_shared<std::vector<qint64>>(pieces.size() + 1, 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        auto known = pieceCounts_.constFind(piece);
        qint64 count;
        if (known != pieceCounts_.constEnd()) {
            count = *known;
        } else {
            count = countInPiece(*codec_, segments, snapshot, piece, piece.length,
                                 SnapshotReadMode::ThroughCache);
            if (pieceCounts_.size() > PieceCountLimit)
                pieceCounts_.clear();
            pieceCounts_.insert(piece, count);
        }
        (*prefix)[i + 1] = (*prefix)[i] + count;
    }
    prefix_ = std::move(prefix);
    prefixVersion_ = snapshot.version();
    return prefix_;
}

std::optional<qint64> LineIndex::countLineFeedsBefore(const DocumentSnapshot& snapshot, qint64 offset) {
    const Counts segments = segmentCounts();
    if (!segments)
        return std::nullopt;
    const qint64 at = std::clamp<qint64>(offset, 0, snapshot.length());
    const Counts& prefix = prefixFor(snapshot, *segments);
    const qsizetype i = snapshot.findPiece(at);
    if (size_t(i) >= snapshot.pieces().size())
        return prefix->back();
    const Piece& piece = snapshot.pieces()[size_t(i)];
    return (*prefix)[size_t(i)] + countInPiece(*codec_, *segments, snapshot, piece,
                                               at - snapshot.starts()[size_t(i)],
                                               SnapshotReadMode::ThroughCache);
}

std::optional<qint64> LineIndex::lineNumberAt(const DocumentSnapshot& snapshot, qint64 offset) {
    const auto before = countLineFeedsBefore(snapshot, offset);
    if (!before)
        return std::nullopt;
    return *before + 1;
}

std::optional<qint64> LineIndex::lineCount(const DocumentSnapshot& snapshot) {
    return lineNumberAt(snapshot, snapshot.length());
}

QFuture<std::optional<qint64>>
LineIndex::findLineStart(const std::shared_ptr<const DocumentSnapshot>& snapshot, qint64 line,
                         qint64 firstLineStart, const CancellationToken& token) {
    if (!snapshot)
        throw ArgumentNullException(QStringLiteral("snapshot"));
    const Counts segments = segmentCounts();
    if (!segments)
        return QtFuture::makeReadyFuture(std::optional<qint64>());
    const Counts prefix = prefixFor(*snapshot, *segments);
    const std::shared_ptr<const TextCodec> codec = codec_;
    // The pool gets the search through BackgroundJobs, whose hand-off race checkers can see.
    auto shared = std::make_shared<QPromise<std::optional<qint64>>>();
    shared->start();
    QFuture<std::optional<qint64>> future = shared->future();
    BackgroundJobs::start([=] {
        QPromise<std::optional<qint64>>& promise = *shared;
        const auto search = [&]() -> qint64 {
            const qint64 wanted = line - 1;
            if (line <= 1 || wanted < 0)
                return firstLineStart;
            if (prefix->back() < wanted)
                return snapshot->length();
            // The last piece before which fewer than wanted line feeds lie.
            const size_t i =
                size_t(std::lower_bound(prefix->begin(), prefix->end(), wanted) - prefix->begin()) - 1;
            qint64 remaining = wanted - (*prefix)[i];
            const Piece& piece = snapshot->pieces()[i];
            const qint64 pieceStart = snapshot->starts()[i];
            const int unit = codec->unitSize();
            std::optional<qint64> found; // offset of the line feed inside the piece
            if (!piece.isOriginal()) {
                QByteArrayView bytes(piece.buffer.get() + piece.start, piece.length);
                for (qsizetype at = 0; at < bytes.size();) {
                    const qsizetype next = codec->indexOfLineFeed(bytes.sliced(at));
                    if (next < 0)
                        break;
                    if (--remaining == 0) {
                        found = at + next;
                        break;
                    }
                    at += next + unit;
                }
            } else {
                const qint64 end = piece.start + piece.length;
                const qint64 sourceLength = snapshot->source()->length();
                const AlignedBlock buffer = alignedBlock(size_t(SegmentSize));
                qint64 at = piece.start;
                if (unit == 2 && at % 2 != 0)
                    ++at;
                while (at < end && !found) {
                    token.throwIfCancelled();
                    const qint64 k = at / SegmentSize;
                    const qint64 partEnd = std::min(end, (k + 1) * SegmentSize);
                    if (wholeSegment(at, partEnd, sourceLength, *segments)) {
                        const qint64 count = (*segments)[size_t(k + 1)] - (*segments)[size_t(k)];
                        if (count < remaining) {
                            remaining -= count;
                            at = partEnd;
                            continue;
                        }
                    }
                    const qint32 got =
                        snapshot->readFully(at, std::span<char>(buffer.get(), size_t(partEnd - at)));
                    const QByteArrayView bytes(buffer.get(), std::max<qint32>(got, 0));
                    for (qsizetype position = 0; position < bytes.size();) {
                        const qsizetype next = codec->indexOfLineFeed(bytes.sliced(position));
                        if (next < 0)
                            break;
                        if (--remaining == 0) {
                            found = at + position + next - piece.start;
                            break;
                        }
                        position += next + unit;
                    }
                    at = partEnd;
                }
            }
            const qint64 inside = found ? *found : piece.length - unit;
            return pieceStart + inside + unit;
        };
        try {
            promise.addResult(std::optional<qint64>(search()));
        } catch (const OperationCanceled&) {
            promise.future().cancel();
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    });
    return future;
}

} // namespace qb
