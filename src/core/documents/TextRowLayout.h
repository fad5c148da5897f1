#pragma once

#include "core/documents/DocumentSnapshot.h"
#include "core/documents/TextCodec.h"
#include "core/documents/TextRow.h"

#include <QByteArray>
#include <QHash>
#include <memory>
#include <optional>

namespace qb {

// Maps byte offsets of a document to visual rows from local reads alone, so the row
// holding any offset of a multi-gigabyte file is found by reading a few kilobytes around
// it. Rows end at line feeds, at the row width (moved to the end of a character cut by
// it), at forced breaks, or at the end. Forced breaks keep lines without line feeds from
// making the search for a row's block start unbounded: every grid point (text start + k
// block sizes) with no line feed in the block before it starts a new block.
//
// Reads go through the snapshot's page cache. The forced-break answers are kept for the
// latest snapshot version. Used from one thread (its model's); not synchronised.
class TextRowLayout {
public:
    struct BlockStart {
        qint64 start = 0;
        bool startsLine = true;
        bool operator==(const BlockStart&) const = default;
    };

    // A missing codec raises ArgumentNullException. The width is rounded down to an even
    // number of at least 8, the block size to an even number of at least the width.
    TextRowLayout(std::shared_ptr<const TextCodec> codec, qint64 rowWidth, qint64 blockSize);

    const TextCodec& codec() const { return *codec_; }
    qint64 rowWidth() const { return rowWidth_; }
    qint64 blockSize() const { return blockSize_; }

    // The first offset after the byte-order mark.
    qint64 textStart(const DocumentSnapshot& snapshot) const;
    TextRow firstRow(const DocumentSnapshot& snapshot);
    TextRow rowContaining(const DocumentSnapshot& snapshot, qint64 offset);
    std::optional<TextRow> rowAfter(const DocumentSnapshot& snapshot, const TextRow& row);
    std::optional<TextRow> rowBefore(const DocumentSnapshot& snapshot, const TextRow& row);

    qint64 alignForward(const DocumentSnapshot& snapshot, qint64 offset);
    qint64 alignBackward(const DocumentSnapshot& snapshot, qint64 offset);
    qint64 nextCharEnd(const DocumentSnapshot& snapshot, qint64 offset);
    qint64 previousCharStart(const DocumentSnapshot& snapshot, qint64 offset);
    // The first (last) line feed in [from, limit), or -1.
    qint64 firstLineFeed(const DocumentSnapshot& snapshot, qint64 from, qint64 limit);
    qint64 lastLineFeed(const DocumentSnapshot& snapshot, qint64 from, qint64 limit);
    bool isForcedBreak(const DocumentSnapshot& snapshot, qint64 offset);
    BlockStart findBlockStart(const DocumentSnapshot& snapshot, qint64 offset);
    TextRow rowFrom(const DocumentSnapshot& snapshot, qint64 blockStart, qint64 index, bool blockStartsLine);
    bool isCarriageReturn(const DocumentSnapshot& snapshot, qint64 offset);
    qint64 alignUnit(const DocumentSnapshot& snapshot, qint64 offset) const;
    bool isBoundary(const DocumentSnapshot& snapshot, qint64 offset);

private:
    // Reads up to count bytes at offset into the scratch buffer; the view is valid until
    // the next read.
    QByteArrayView read(const DocumentSnapshot& snapshot, qint64 offset, qint64 count);

    std::shared_ptr<const TextCodec> codec_;
    qint64 rowWidth_;
    qint64 blockSize_;
    QHash<qint64, bool> forcedBreaks_;
    qint64 forcedBreaksVersion_ = -1;
    QByteArray scratch_;
};

} // namespace qb
