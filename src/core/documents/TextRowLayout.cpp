/*
 * Computes rows on demand from a snapshot and a byte offset and stores none of them. rowContaining
 * finds the block's start by walking back over line feeds and forced breaks, divides the distance
 * by the row width and lets rowFrom settle the row's ends; the steps to the next and previous row
 * end in rowFrom as well. Reads share one scratch buffer, so a view must be used up before the
 * next read. Forced-break answers are cached for one snapshot version.
 */
#include "core/documents/TextRowLayout.h"

#include "core/Exception.h"

#include <algorithm>

namespace qb {

namespace {

// Line-feed scans start with FirstRead bytes and double at each step: forward 8192, 16384, 32768,
// backward on to 65536 and 131072. A nearby line feed so costs one small read.
constexpr qint64 FirstRead = 8192;
constexpr qint64 ForwardReadLimit = 32768;
constexpr qint64 BackwardReadLimit = 131072;

} // namespace

TextRowLayout::TextRowLayout(std::shared_ptr<const TextCodec> codec, qint64 rowWidth, qint64 blockSize)
    : codec_(std::move(codec)) {
    if (!codec_)
        throw ArgumentNullException(QStringLiteral("codec"));
    // Clearing the lowest bit makes 81 into 80. Even sizes keep row limits and grid points an even
    // distance from their starting point, so they do not split a two-byte UTF-16 unit.
    rowWidth_ = std::max<qint64>(8, rowWidth & ~qint64(1));
    blockSize_ = std::max(rowWidth_, blockSize & ~qint64(1));
}

QByteArrayView TextRowLayout::read(const DocumentSnapshot& snapshot, qint64 offset, qint64 count) {
    if (count <= 0 || offset < 0)
        return {};
    if (scratch_.size() < count)
        scratch_.resize(std::max<qint64>(count, BackwardReadLimit));
    const qint32 got = snapshot.copy(offset, std::span<char>(scratch_.data(), size_t(count)),
                                     SnapshotReadMode::ThroughCache);
    // A negative count from the snapshot becomes an empty view, which the scans take as nothing
    // found.
    return QByteArrayView(scratch_.constData(), std::max<qint32>(got, 0));
}

qint64 TextRowLayout::textStart(const DocumentSnapshot& snapshot) const {
    // The minimum covers a document shorter than the preamble, whose text then starts at its end.
    return std::min<qint64>(snapshot.length(), codec_->preambleLength());
}

bool TextRowLayout::isBoundary(const DocumentSnapshot& snapshot, qint64 offset) {
    const qint64 start = textStart(snapshot);
    if (offset <= start || offset >= snapshot.length())
        return true;
    // The codec gets up to four bytes before the offset as context, and from tells it where in the
    // document they lie.
    const qint64 from = std::max(start, offset - 4);
    const QByteArrayView bytes = read(snapshot, from, 12);
    // When the read does not reach the offset there is nothing to judge; answering true ends the
    // align loops.
    if (offset - from > bytes.size())
        return true;
    return codec_->isBoundary(bytes, offset - from, from);
}

qint64 TextRowLayout::alignForward(const DocumentSnapshot& snapshot, qint64 offset) {
    const qint64 length = snapshot.length();
    qint64 at = std::max(offset, textStart(snapshot));
    // At most eight offsets are tried, so bytes in which the codec finds no boundary cannot cause
    // a long scan; the result is then eight bytes on, or the document's end.
    for (int tried = 0; tried < 8 && at < length; ++tried, ++at)
        if (isBoundary(snapshot, at))
            return at;
    return std::min(at, length);
}

qint64 TextRowLayout::alignBackward(const DocumentSnapshot& snapshot, qint64 offset) {
    const qint64 start = textStart(snapshot);
    qint64 at = std::min(offset, snapshot.length());
    for (int tried = 0; tried < 8 && at > start; ++tried, --at)
        if (isBoundary(snapshot, at))
            return at;
    return std::max(at, start);
}

qint64 TextRowLayout::nextCharEnd(const DocumentSnapshot& snapshot, qint64 offset) {
    if (offset >= snapshot.length())
        return snapshot.length();
    const QByteArrayView bytes = read(snapshot, offset, 4);
    // At least one byte is added, so a caller stepping by characters moves on even if the codec
    // reports no length.
    return offset + std::max(1, codec_->charLength(bytes));
}

qint64 TextRowLayout::previousCharStart(const DocumentSnapshot& snapshot, qint64 offset) {
    const qint64 start = textStart(snapshot);
    return offset <= start ? start : alignBackward(snapshot, offset - 1);
}

qint64 TextRowLayout::alignUnit(const DocumentSnapshot& snapshot, qint64 offset) const {
    const qint64 at = std::max(offset, textStart(snapshot));
    // UTF-16 scans must begin on a whole unit: offset 7 becomes 8.
    return codec_->isUtf16() && at % 2 != 0 ? at + 1 : at;
}

bool TextRowLayout::isCarriageReturn(const DocumentSnapshot& snapshot, qint64 offset) {
    const int unit = codec_->unitSize();
    if (offset < textStart(snapshot) || offset + unit > snapshot.length())
        return false;
    return codec_->isCarriageReturnAt(read(snapshot, offset, unit), 0);
}

qint64 TextRowLayout::firstLineFeed(const DocumentSnapshot& snapshot, qint64 from, qint64 limit) {
    const qint64 end = std::min(snapshot.length(), limit);
    qint64 size = FirstRead;
    for (qint64 at = alignUnit(snapshot, from); at < end;) {
        const QByteArrayView bytes = read(snapshot, at, std::min(size, end - at));
        if (bytes.isEmpty())
            return -1;
        const qsizetype found = codec_->indexOfLineFeed(bytes);
        if (found >= 0)
            return at + found;
        // An odd last byte of a UTF-16 read is left for the next read. If that byte is all there
        // is, the scan has to stop or it would repeat forever.
        const qint64 advance = codec_->isUtf16() ? bytes.size() & ~qsizetype(1) : bytes.size();
        if (advance == 0)
            return -1;
        at += advance;
        size = std::min(size * 2, ForwardReadLimit);
    }
    return -1;
}

qint64 TextRowLayout::lastLineFeed(const DocumentSnapshot& snapshot, qint64 from, qint64 limit) {
    const qint64 low = alignUnit(snapshot, from);
    qint64 end = std::min(snapshot.length(), limit);
    qint64 size = FirstRead;
    while (end > low) {
        // Each chunk ends where the one after it began, so no byte is searched twice. Rounding up
        // to a unit can reach the end, which leaves nothing to search.
        const qint64 start = alignUnit(snapshot, std::max(from, end - size));
        if (start >= end)
            return -1;
        const QByteArrayView bytes = read(snapshot, start, end - start);
        const qsizetype found = codec_->lastIndexOfLineFeed(bytes);
        if (found >= 0)
            return start + found;
        if (start <= low)
            return -1;
        end = start;
        size = std::min(size * 2, BackwardReadLimit);
    }
    return -1;
}

bool TextRowLayout::isForcedBreak(const DocumentSnapshot& snapshot, qint64 offset) {
    // Offsets mean something else once the content changes, so answers from another version are
    // dropped.
    if (snapshot.version() != forcedBreaksVersion_) {
        forcedBreaks_.clear();
        forcedBreaksVersion_ = snapshot.version();
    }
    const auto known = forcedBreaks_.constFind(offset);
    if (known != forcedBreaks_.constEnd())
        return *known;
    const qint64 start = textStart(snapshot);
    const int unit = codec_->unitSize();
    bool forced = start < offset && offset < snapshot.length();
    // Never between a carriage return and its line feed.
    if (forced && isCarriageReturn(snapshot, offset - unit) &&
        firstLineFeed(snapshot, offset, offset + unit) == offset)
        forced = false;
    if (forced && lastLineFeed(snapshot, std::max(start, offset - blockSize_), offset) >= 0)
        forced = false;
    forcedBreaks_.insert(offset, forced);
    return forced;
}

// Walks back from offset. With text start 0, block size 1000 and offset 2500 it searches 2000 to
// 2500 for a line feed, asks whether 2000 is a forced break, then searches 1000 to 2000. A line
// feed at the offset itself is not counted, as it belongs to the line it ends.
TextRowLayout::BlockStart TextRowLayout::findBlockStart(const DocumentSnapshot& snapshot, qint64 offset) {
    const qint64 start = textStart(snapshot);
    const int unit = codec_->unitSize();
    qint64 at = offset;
    for (;;) {
        if (at <= start)
            return {start, true};
        const qint64 k = (at - start) / blockSize_;
        const qint64 grid = start + k * blockSize_;
        const qint64 inBlock = lastLineFeed(snapshot, grid, at);
        if (inBlock >= 0)
            return {inBlock + unit, true};
        if (k == 0)
            return {start, true};
        // The grid point may fall inside a character, so the block begins at the next boundary.
        if (isForcedBreak(snapshot, grid))
            return {alignForward(snapshot, grid), false};
        const qint64 before = lastLineFeed(snapshot, grid - blockSize_, grid);
        if (before >= 0)
            return {before + unit, true};
        // Reached only when the grid point was refused for another reason than a line feed: it
        // splits a carriage return from its line feed or is the document's end.
        at = grid - blockSize_;
    }
}

TextRow TextRowLayout::rowFrom(const DocumentSnapshot& snapshot, qint64 blockStart, qint64 index,
                               bool blockStartsLine) {
    const qint64 length = snapshot.length();
    const qint64 start0 = textStart(snapshot);
    const int unit = codec_->unitSize();
    // Limits are counted from the block's start, not from the previous row, so a row can be
    // computed alone: at width 80, row 2 of a block at 1000 spans 1160 to 1240, each end moved to
    // a character boundary.
    const qint64 start = index == 0 ? blockStart : alignForward(snapshot, blockStart + index * rowWidth_);
    qint64 contentEnd = std::min(length, alignForward(snapshot, blockStart + (index + 1) * rowWidth_));
    TextRowEnd end = contentEnd == length ? TextRowEnd::EndOfDocument : TextRowEnd::Cap;
    // The first grid point after start; a start exactly on a grid point gets the following one.
    const qint64 grid = start0 + ((start - start0) / blockSize_ + 1) * blockSize_;
    qint64 limit = contentEnd;
    if (grid <= contentEnd && grid < length && isForcedBreak(snapshot, grid)) {
        contentEnd = alignForward(snapshot, grid);
        end = TextRowEnd::Forced;
        limit = contentEnd;
    } else if (end == TextRowEnd::Cap) {
        // Looks two units past the width, so a line break right after a full row joins it instead
        // of making an empty row. With 80 one-byte characters and a carriage return and line feed,
        // content ends at 80 and the next row starts at 82.
        limit = std::min(length, contentEnd + 2 * unit);
    }
    const qint64 found = firstLineFeed(snapshot, start, limit);
    qint64 nextStart = contentEnd;
    if (found >= 0 &&
        (found <= contentEnd || end != TextRowEnd::Cap || isCarriageReturn(snapshot, contentEnd))) {
        // Comparing with start keeps an empty row from ending before it begins.
        contentEnd = found > start && isCarriageReturn(snapshot, found - unit) ? found - unit : found;
        nextStart = found + unit;
        end = TextRowEnd::LineBreak;
    }
    return TextRow{start, contentEnd, nextStart, blockStart, index, blockStartsLine, end};
}

TextRow TextRowLayout::firstRow(const DocumentSnapshot& snapshot) {
    return rowFrom(snapshot, textStart(snapshot), 0, true);
}

TextRow TextRowLayout::rowContaining(const DocumentSnapshot& snapshot, qint64 offset) {
    const qint64 length = snapshot.length();
    // An offset inside a character belongs to the row of the character's start. Taken
    // as it stands, an offset inside a character that straddles a forced break would
    // find the block that begins after that character and no row holding it.
    const qint64 at = alignBackward(snapshot, std::clamp(offset, textStart(snapshot), length));
    const BlockStart block = findBlockStart(snapshot, at);
    qint64 h = (at - block.start) / rowWidth_;
    // Aligning can push a row's start past the offset, which then lies in the row before.
    if (h > 0 && alignForward(snapshot, block.start + h * rowWidth_) > at)
        --h;
    if (h > 0) {
        const TextRow previous = rowFrom(snapshot, block.start, h - 1, block.startsLine);
        // The previous row may own a line break beyond its width, or the document's end: in 80
        // bytes at width 80, offset 80 belongs to row 0.
        if (at < previous.nextStart ||
            (at == length && previous.nextStart == length && !previous.endsWithLineBreak()))
            return previous;
    }
    return rowFrom(snapshot, block.start, h, block.startsLine);
}

std::optional<TextRow> TextRowLayout::rowAfter(const DocumentSnapshot& snapshot, const TextRow& row) {
    switch (row.end) {
    case TextRowEnd::LineBreak:
        // A text that ends in a line feed gets a last, empty row this way.
        return rowFrom(snapshot, row.nextStart, 0, true);
    case TextRowEnd::Forced:
        return rowFrom(snapshot, row.nextStart, 0, false);
    case TextRowEnd::Cap:
        if (row.nextStart < snapshot.length())
            return rowFrom(snapshot, row.blockStart, row.index + 1, row.blockStartsLine);
        return std::nullopt;
    case TextRowEnd::EndOfDocument:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TextRow> TextRowLayout::rowBefore(const DocumentSnapshot& snapshot, const TextRow& row) {
    if (row.start <= textStart(snapshot))
        return std::nullopt;
    if (row.index > 0)
        return rowFrom(snapshot, row.blockStart, row.index - 1, row.blockStartsLine);
    if (row.blockStartsLine)
        return rowContaining(snapshot, row.start - codec_->unitSize());
    return rowContaining(snapshot, previousCharStart(snapshot, row.start));
}

} // namespace qb
