/*
 * Turns byte offsets in a document into rows of decoded text and keeps a caret, a selection anchor
 * and a scroll position over them. Rows come from layout_ and are cut further by wrappedRows()
 * when wrapColumns_ is above zero. describe() decodes a row and records the byte offset and cell
 * of its UTF-16 units, which hit testing, vertical moves and word searches read. The row caches
 * are checked against the snapshot version, so a document change makes them stale by itself. Caret
 * moves end in place() and scrolling in setTopRow(), which report through changed().
 */
#include "app/viewmodels/TextDocumentModel.h"

#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/LineIndex.h"

#include <QFuture>
#include <algorithm>
#include <cmath>

namespace qb {

namespace {

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

// The initialisers run before the null checks in the body, so layout_ gets a UTF-8 fallback and a
// null codec still reaches its own exception. layout_ reads codec_, not the moved-from parameter,
// so codec_ has to be declared before it.
TextDocumentModel::TextDocumentModel(ByteDocument* document, std::shared_ptr<const TextCodec> codec,
                                     LinesFunction lines, bool readOnly, QObject* parent)
    : QObject(parent), document_(document), lines_(std::move(lines)), codec_(std::move(codec)),
      layout_(codec_ ? codec_ : TextCodec::forName(QStringLiteral("utf-8")), RowWidth, BlockSize),
      readOnly_(readOnly) {
    if (!document_)
        throw ArgumentNullException(QStringLiteral("document"));
    if (!codec_)
        throw ArgumentNullException(QStringLiteral("codec"));
    if (!lines_)
        throw ArgumentNullException(QStringLiteral("lines"));
    const auto current = snapshot();
    topRow_ = layout_.firstRow(*current);
    caret_ = anchor_ = textStart();
    detectLineBreak();
    // Passing this as the context object ends the connection when the model is destroyed, so the
    // lambda can't run on a dead model.
    connect(document_, &ByteDocument::changed, this,
            [this](const DocumentChange& change) { onDocumentChanged(change); });
    // Comes on the pool thread that loaded the pages and is queued onto ours: Qt makes no
    // direct call from another thread safe against the model's own destruction.
    connect(document_, &ByteDocument::dataLoaded, this, [this] { Q_EMIT dataArrived(); });
}

TextDocumentModel::~TextDocumentModel() {
    // Loads started by the prefetch methods carry this source's token, so they are told to stop
    // once nobody waits for them.
    prefetchSource_.cancel();
}

std::shared_ptr<const DocumentSnapshot> TextDocumentModel::snapshot() const {
    return document_->snapshot();
}

qint64 TextDocumentModel::textStart() const {
    return layout_.textStart(*snapshot());
}

qint64 TextDocumentModel::length() const {
    return snapshot()->length();
}

void TextDocumentModel::setVisibleRowCount(int rows) {
    // At least one row is kept, since the paging and scrolling loops count with this number minus
    // one.
    visibleRowCount_ = std::max(1, rows);
}

// Zero means no wrapping, and negative widths count as zero. The wrap cache and the last page are
// keyed by version, not by width, so a new width has to drop them by hand. The goal cell, the wrap
// end flag and the widest row also belong to the old width.
void TextDocumentModel::setWrapColumns(int columns) {
    columns = std::max(0, columns);
    if (columns == wrapColumns_)
        return;
    wrapColumns_ = columns;
    wrapCache_.clear();
    lastPageVersion_ = -1;
    lastPageRows_ = -1;
    wrapEndAffinity_ = false;
    hasGoal_ = false;
    maxCellCount_ = 0;
    const auto current = snapshot();
    // The old top offset may now lie in the middle of a row, so the row containing it becomes the
    // top.
    topRow_ = rowContaining(*current, topRow_.start);
    visibleRows_.clear();
    // Refills visibleRows_ before changed() goes out, so listeners calling caretCell() or
    // offsetAt() meet rows of the new width.
    getVisibleRows();
    Q_EMIT changed();
}

// Cells and classes --------------------------------------------------------------------

bool TextDocumentModel::isWide(char32_t c) {
    // Expects a whole code point: a lone surrogate half lies in none of these ranges and counts as
    // one cell, so callers join pairs first.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

// Returns 0 for word characters, 1 for space and 2 for the rest; the word functions compare these
// numbers to find runs. Surrogates count as word characters, which keeps both halves of a pair in
// the same run.
int TextDocumentModel::classOf(char16_t unit) {
    if (unit == u'_' || QChar::isSurrogate(unit))
        return 0;
    switch (QChar::category(char32_t(unit))) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
        return 0;
    default:
        break;
    }
    return QChar::isSpace(char32_t(unit)) ? 1 : 2;
}

// Entry i is the left edge of UTF-16 unit i, and one extra entry holds the full width, so cells[i
// + 1] exists for each unit. If TabWidth were 4, a tab at column 5 would end at (5 / 4 + 1) * 4 =
// 8, and one at column 4 also at 8.
std::vector<qint32> TextDocumentModel::cellsOf(QStringView text) {
    std::vector<qint32> cells(size_t(text.size()) + 1);
    qint32 column = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        cells[size_t(i)] = column;
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1].unicode())) {
            // The low half shares the cells of the pair.
            cells[size_t(i) + 1] = column;
            column += isWide(QChar::surrogateToUcs4(unit, text[i + 1].unicode())) ? 2 : 1;
            ++i;
            continue;
        }
        if (unit == u'\t')
            column = (column / TabWidth + 1) * TabWidth;
        else
            column += isWide(unit) ? 2 : 1;
    }
    cells.back() = column;
    return cells;
}

// Rows ---------------------------------------------------------------------------------

QString TextDocumentModel::decodeRange(const DocumentSnapshot& current, qint64 from, qint64 to) const {
    if (to <= from)
        return {};
    QByteArray bytes(to - from, Qt::Uninitialized);
    const qint32 got = current.copy(from, std::span<char>(bytes.data(), size_t(bytes.size())),
                                    SnapshotReadMode::ThroughCache);
    // The copy may deliver fewer bytes than asked, so the uninitialised rest is cut off before
    // decoding; a negative count becomes zero.
    bytes.truncate(std::max<qint32>(0, got));
    return codec_->decode(bytes);
}

// Reads the content of a row without its line break and decodes it together with the byte offset
// of each unit, relative to row.start. It also raises maxCellCount_, which grows until
// setWrapColumns() resets it, so even a call made just for a caret move can widen it.
VisibleTextRow TextDocumentModel::describe(const DocumentSnapshot& current, const TextRow& row,
                                           std::optional<qint64> lineNumber) {
    const qint64 count = std::max<qint64>(0, row.contentEnd - row.start);
    QByteArray bytes(count, Qt::Uninitialized);
    qint32 got = 0;
    if (count > 0)
        got = current.copy(row.start, std::span<char>(bytes.data(), size_t(count)),
                           SnapshotReadMode::ThroughCache);
    got = std::max<qint32>(0, got);
    // The buffers are sized from the bytes really read, with spare entries so that zero bytes
    // still give valid arrays. The offsets are then cut to decoded + 1, the last one marking the
    // end of the text.
    std::vector<char16_t> units(size_t(got) + 1);
    auto offsets = std::make_shared<std::vector<qint32>>(size_t(got) + 2);
    const qsizetype decoded =
        codec_->decode(QByteArrayView(bytes.constData(), got), units.data(), offsets->data());
    offsets->resize(size_t(decoded) + 1);
    VisibleTextRow visible;
    visible.row = row;
    visible.text = QString(reinterpret_cast<const QChar*>(units.data()), decoded);
    visible.byteOffsets = std::move(offsets);
    visible.cells = std::make_shared<const std::vector<qint32>>(cellsOf(visible.text));
    visible.lineNumber = lineNumber;
    maxCellCount_ = std::max(maxCellCount_, visible.cellCount());
    return visible;
}

// Cuts one layout row into pieces of at most wrapColumns_ cells. With a width of 4, "abcdef" gives
// "abcd" and "ef": at 'e' the column would become 5, so a piece is closed and 'e' starts the next
// at column 1. The returned reference points into wrapCache_ and holds until the cache is next
// changed, so callers copy the row they need.
const std::vector<TextRow>& TextDocumentModel::wrappedRows(const DocumentSnapshot& current,
                                                           const TextRow& layoutRow) {
    if (current.version() != wrapCacheVersion_) {
        wrapCache_.clear();
        wrapCacheVersion_ = current.version();
    }
    const auto found = wrapCache_.constFind(layoutRow.start);
    if (found != wrapCache_.constEnd())
        return *found;
    // A full cache is emptied as a whole; the pieces are simply worked out again on demand.
    if (wrapCache_.size() >= WrapCacheLimit)
        wrapCache_.clear();
    const VisibleTextRow described = describe(current, layoutRow);
    const QString& text = described.text;
    const std::vector<qint32>& offsets = *described.byteOffsets;
    std::vector<TextRow> rows;
    qsizetype segmentStart = 0;
    qint32 column = 0;
    const auto segmentRow = [&](qsizetype from, qsizetype to) {
        TextRow row = layoutRow;
        row.start = layoutRow.start + offsets[size_t(from)];
        // A piece closed here has no line break of its own, so its content end and the next start
        // are the same offset. That is why caret code needs wrapEndAffinity_ to tell the two sides
        // of a wrap apart.
        row.contentEnd = row.nextStart = layoutRow.start + offsets[size_t(to)];
        row.end = TextRowEnd::Cap;
        // The first piece keeps the layout row's index and later ones get at least 1: a layout
        // index of 0 gives 0, 1, 1, and an index of 3 gives 3, 3, 3.
        if (!rows.empty())
            row.index = std::max<qint64>(layoutRow.index, 1);
        rows.push_back(row);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        qsizetype next = i + 1;
        char32_t codePoint = unit;
        if (isHighSurrogate(unit) && next < text.size() && isLowSurrogate(text[next].unicode())) {
            codePoint = QChar::surrogateToUcs4(unit, text[next].unicode());
            ++next;
        }
        const qint32 after =
            unit == u'\t' ? (column / TabWidth + 1) * TabWidth : column + (isWide(codePoint) ? 2 : 1);
        // The second condition leaves at least one character in a piece. At a width of 1, a
        // two-cell character stands alone and overhangs instead of producing an empty piece before
        // it.
        if (after > wrapColumns_ && i > segmentStart) {
            segmentRow(segmentStart, i);
            segmentStart = i;
            column = unit == u'\t' ? TabWidth : (isWide(codePoint) ? 2 : 1);
        } else {
            column = after;
        }
        // Together with the loop's own increment this steps over the low half of a pair, so a wrap
        // can't fall between the halves.
        i = next - 1;
    }
    // The last piece keeps the layout row's end, next start and end kind, so the line break stays
    // attached to it. Text that fits yields one piece equal to the layout row.
    TextRow last = layoutRow;
    last.start = layoutRow.start + offsets[size_t(segmentStart)];
    if (!rows.empty())
        last.index = std::max<qint64>(layoutRow.index, 1);
    rows.push_back(last);
    return *wrapCache_.insert(layoutRow.start, std::move(rows));
}

TextRow TextDocumentModel::rowContaining(const DocumentSnapshot& current, qint64 offset) {
    const TextRow layoutRow = layout_.rowContaining(current, offset);
    if (wrapColumns_ <= 0 || layoutRow.start == layoutRow.contentEnd)
        return layoutRow;
    const std::vector<TextRow>& rows = wrappedRows(current, layoutRow);
    // Finds the last piece starting at or before the offset. With pieces at 0 and 4, offset 3
    // gives the first and offset 4 the second; an offset inside the line break gives the last
    // piece.
    const auto after = std::upper_bound(rows.begin(), rows.end(), offset,
                                        [](qint64 value, const TextRow& row) { return value < row.start; });
    return after == rows.begin() ? rows.front() : *(after - 1);
}

std::optional<TextRow> TextDocumentModel::rowBefore(const DocumentSnapshot& current, const TextRow& row) {
    if (wrapColumns_ <= 0)
        return layout_.rowBefore(current, row);
    if (row.start <= layout_.textStart(current))
        return std::nullopt;
    // Steps back by one character and asks which row holds it, which works across wraps and line
    // breaks alike. The check below refuses a row that isn't earlier, so callers looping upward
    // make progress or stop.
    const TextRow before = rowContaining(current, layout_.previousCharStart(current, row.start));
    if (before.start >= row.start)
        return std::nullopt;
    return before;
}

std::optional<TextRow> TextDocumentModel::rowAfter(const DocumentSnapshot& current, const TextRow& row) {
    if (wrapColumns_ <= 0)
        return layout_.rowAfter(current, row);
    if (row.end == TextRowEnd::EndOfDocument)
        return std::nullopt;
    // A line break at the very end of the document still has an empty row after it, so this stop
    // applies to the other kinds of row end.
    if (row.end != TextRowEnd::LineBreak && row.nextStart >= current.length())
        return std::nullopt;
    const TextRow after = rowContaining(current, row.nextStart);
    if (after.start <= row.start)
        return std::nullopt;
    return after;
}

// Rebuilds visibleRows_ from topRow_ downward, taking one row more than visibleRowCount_ when the
// document has it. The returned list is the member itself and is replaced by the next call. Hit
// testing and caretCell() work on the rows left here.
const QList<VisibleTextRow>& TextDocumentModel::getVisibleRows() {
    visibleRows_.clear();
    const auto current = snapshot();
    const bool sameSnapshot = describedVersion_ == current->version();
    const std::shared_ptr<LineIndex> lines = lines_();
    std::optional<TextRow> row = topRow_;
    std::optional<qint64> number;
    bool first = true;
    while (row && visibleRows_.size() <= visibleRowCount_) {
        const qint64 from = std::max<qint64>(0, row->start - 8);
        const qint64 span =
            std::min(current->length() - from, row->nextStart - row->start + RowWidth + 16 + 8);
        // Rows whose bytes aren't cached yet end the list early, and a prefetch is started in
        // place of reading them here. The list can therefore be short or empty, and the caller has
        // to ask again after dataArrived().
        if (span > 0 && !current->isCached(from, span)) {
            (void)prefetchAsync();
            break;
        }
        std::optional<qint64> lineNumber;
        if (first) {
            if (lines)
                number = lines->lineNumberAt(*current, row->start);
            first = false;
            if (row->startsLine())
                lineNumber = number;
        } else if (row->startsLine() && number) {
            number = *number + 1;
            lineNumber = number;
        }
        const auto known = describedRows_.constFind(row->start);
        // The start alone isn't enough as a key: setWrapColumns() keeps describedRows_, and a row
        // with the same start may end elsewhere at the new width. The line number is set afresh
        // because it may have been unknown last time.
        if (sameSnapshot && known != describedRows_.constEnd() && known->row == *row) {
            VisibleTextRow again = *known;
            again.lineNumber = lineNumber;
            maxCellCount_ = std::max(maxCellCount_, again.cellCount());
            visibleRows_.append(again);
        } else {
            visibleRows_.append(describe(*current, *row, lineNumber));
        }
        if (row->end == TextRowEnd::EndOfDocument)
            break;
        row = rowAfter(*current, *row);
    }
    // Only the rows of this page are kept for reuse, so the map stays as small as the page.
    describedRows_.clear();
    for (const VisibleTextRow& visible : std::as_const(visibleRows_))
        describedRows_.insert(visible.row.start, visible);
    describedVersion_ = current->version();
    return visibleRows_;
}

// Hit testing --------------------------------------------------------------------------

int TextDocumentModel::charIndexAtCell(const VisibleTextRow& row, double cell) {
    const std::vector<qint32>& cells = *row.cells;
    const int count = int(row.text.size());
    for (int i = 0; i < count; ++i) {
        // The middle of a character decides the side: for cells 0 and 1, position 0.4 gives index
        // 0 and 0.6 gives index 1. Past the last middle, the index is the text length, after the
        // last character.
        const double middle = (cells[size_t(i)] + cells[size_t(i) + 1]) / 2.0;
        if (cell < middle)
            return i;
    }
    return count;
}

int TextDocumentModel::charIndexOfByte(const VisibleTextRow& row, qint64 relative) {
    const std::vector<qint32>& offsets = *row.byteOffsets;
    // Finds the first unit at or after the byte. With offsets 0, 1, 3, byte 2 lies inside the
    // second character and gives index 2, the end of the text. Bytes beyond the row are held to
    // the text length.
    auto at = std::lower_bound(offsets.begin(), offsets.end(), relative);
    const int index = int(at - offsets.begin());
    return std::min(index, int(row.text.size()));
}

qint32 TextDocumentModel::cellOf(const VisibleTextRow& row, qint64 offset) {
    // A caret inside the line break is drawn at the end of the content, and one before the row at
    // its first cell.
    const qint64 relative = std::min(offset, row.row.contentEnd) - row.row.start;
    return (*row.cells)[size_t(charIndexOfByte(row, std::max<qint64>(0, relative)))];
}

qint64 TextDocumentModel::offsetAtCellOf(const VisibleTextRow& row, double cell) {
    return row.row.start + (*row.byteOffsets)[size_t(charIndexAtCell(row, cell))];
}

// Turns a point on screen into a byte offset. Points above the page use the first row, points
// below it the end of the last row's content, and an empty page leaves the caret where it is.
qint64 TextDocumentModel::offsetAt(int rowIndex, double cellPosition) const {
    if (visibleRows_.isEmpty())
        return caret_;
    rowIndex = std::max(0, rowIndex);
    if (rowIndex >= visibleRows_.size())
        return visibleRows_.back().row.contentEnd;
    return offsetAtCellOf(visibleRows_[rowIndex], cellPosition);
}

bool TextDocumentModel::caretOnRow(const TextRow& row) const {
    if (row.start <= caret_ && caret_ < row.nextStart)
        return true;
    // At a wrap, the same offset ends one row and starts the next. The caret belongs to the lower
    // row unless wrapEndAffinity_ is set. At the end of the document there is no lower row, so the
    // last one takes it.
    return caret_ == row.nextStart &&
           (row.end == TextRowEnd::EndOfDocument || (row.end == TextRowEnd::Cap && wrapEndAffinity_));
}

std::optional<CaretCellPosition> TextDocumentModel::caretCell() const {
    for (int i = 0; i < visibleRows_.size(); ++i) {
        if (caretOnRow(visibleRows_[i].row))
            return CaretCellPosition{i, cellOf(visibleRows_[i], caret_)};
    }
    return std::nullopt;
}

TextRow TextDocumentModel::rowOfCaret() {
    const auto current = snapshot();
    // Mirrors caretOnRow(): with the affinity set, the row of the character before the caret is
    // taken, provided it is capped exactly at the caret.
    if (wrapEndAffinity_ && caret_ > layout_.textStart(*current)) {
        const TextRow before = rowContaining(*current, layout_.previousCharStart(*current, caret_));
        if (before.end == TextRowEnd::Cap && before.contentEnd == caret_)
            return before;
    }
    return rowContaining(*current, caret_);
}

qint64 TextDocumentModel::caretColumn() {
    const auto current = snapshot();
    const TextRow row = rowOfCaret();
    const qint64 upTo = std::min(caret_, row.contentEnd);
    // The count starts at blockStart, which wrapped pieces copy from their layout row, so wrapping
    // doesn't restart the column. It is one-based and counts UTF-16 units: five ASCII characters
    // before the caret give 6, a tab counts as one and a surrogate pair as two.
    if (row.blockStart >= upTo)
        return 1;
    return decodeRange(*current, row.blockStart, upTo).size() + 1;
}

// Caret moves --------------------------------------------------------------------------

void TextDocumentModel::place(qint64 offset, bool extend, bool keepGoal, bool atWrapEnd) {
    // Common end of the caret moves. The affinity and the caret are set first because
    // ensureCaretVisible() finds the caret's row from both. Closing the document's group separates
    // later edits from those made before the move. If the view scrolls too, changed() is emitted
    // twice.
    wrapEndAffinity_ = atWrapEnd && wrapColumns_ > 0;
    caret_ = std::clamp(offset, textStart(), length());
    if (!extend)
        anchor_ = caret_;
    if (!keepGoal)
        hasGoal_ = false;
    document_->setGroupOpen(false);
    ensureCaretVisible();
    Q_EMIT changed();
}

void TextDocumentModel::moveTo(qint64 offset, bool extend, bool atWrapEnd) {
    hasGoal_ = false;
    const auto current = snapshot();
    // The offset may come from outside and lie within a character, so it is moved back to a
    // character start first.
    place(layout_.alignBackward(*current, offset), extend, false, atWrapEnd);
}

bool TextDocumentModel::unitIs(const DocumentSnapshot& current, qint64 offset, bool lineFeed) const {
    const int unit = codec_->unitSize();
    if (offset < layout_.textStart(current) || offset + unit > current.length())
        return false;
    // The buffer holds two bytes, so the codec's unit size must be 1 or 2. A unit cut off by the
    // end of the document, or not fully read, counts as no match.
    char bytes[2] = {0, 0};
    if (current.copy(offset, std::span<char>(bytes, size_t(unit)), SnapshotReadMode::ThroughCache) != unit)
        return false;
    const QByteArrayView view(bytes, unit);
    return lineFeed ? codec_->isLineFeedAt(view, 0) : codec_->isCarriageReturnAt(view, 0);
}

// Treats a carriage return and line feed as one step, so the caret doesn't stop between them. With
// the pair at 10 and 11 and one-byte units, going back from 12 finds the line feed at 11 and
// returns 10; nextCharEnd() goes from 10 to 12.
qint64 TextDocumentModel::previousCharStart(const DocumentSnapshot& current, qint64 offset) {
    qint64 start = layout_.previousCharStart(current, offset);
    const int unit = codec_->unitSize();
    if (start - unit >= layout_.textStart(current) && unitIs(current, start, true) &&
        unitIs(current, start - unit, false))
        start -= unit;
    return start;
}

qint64 TextDocumentModel::nextCharEnd(const DocumentSnapshot& current, qint64 offset) {
    qint64 end = layout_.nextCharEnd(current, offset);
    if (unitIs(current, offset, false) && unitIs(current, end, true))
        end += codec_->unitSize();
    return end;
}

// Skips spaces to the left and then one run of a single class. In "foo  bar", index 8 leads to 5
// and index 5 to 0. It works on the layout row, not the wrapped piece, so a wrap doesn't split a
// word. At the row's start it steps over one character or line break instead.
qint64 TextDocumentModel::previousWordStart(const DocumentSnapshot& current, qint64 offset) {
    const TextRow row = layout_.rowContaining(current, offset);
    if (offset <= row.start)
        return previousCharStart(current, offset);
    const VisibleTextRow described = describe(current, row);
    int i = charIndexOfByte(described, std::min(offset, row.contentEnd) - row.start);
    const QString& text = described.text;
    while (i > 0 && classOf(text[i - 1].unicode()) == 1)
        --i;
    if (i > 0) {
        const int kind = classOf(text[i - 1].unicode());
        while (i > 0 && classOf(text[i - 1].unicode()) == kind)
            --i;
    }
    return row.start + (*described.byteOffsets)[size_t(i)];
}

// Goes over the run at the offset and then the spaces behind it, so it lands where the next word
// begins: in "foo  bar", index 0 leads to 5. At the end of the content it steps over the line
// break.
qint64 TextDocumentModel::nextWordEnd(const DocumentSnapshot& current, qint64 offset) {
    const TextRow row = layout_.rowContaining(current, offset);
    if (offset >= row.contentEnd)
        return nextCharEnd(current, offset);
    const VisibleTextRow described = describe(current, row);
    const QString& text = described.text;
    int i = charIndexOfByte(described, offset - row.start);
    const int count = int(text.size());
    if (i < count) {
        const int kind = classOf(text[i].unicode());
        while (i < count && classOf(text[i].unicode()) == kind)
            ++i;
    }
    while (i < count && classOf(text[i].unicode()) == 1)
        ++i;
    return row.start + (*described.byteOffsets)[size_t(i)];
}

void TextDocumentModel::moveLeft(bool extend, bool word) {
    hasGoal_ = false;
    // A plain move with a selection just drops it at its left edge. A word move goes on from the
    // caret, and an extending one keeps the anchor.
    if (hasSelection() && !extend && !word) {
        place(selectionStart(), false, false, false);
        return;
    }
    const auto current = snapshot();
    place(word ? previousWordStart(*current, caret_) : previousCharStart(*current, caret_), extend, false,
          false);
}

void TextDocumentModel::moveRight(bool extend, bool word) {
    hasGoal_ = false;
    if (hasSelection() && !extend && !word) {
        place(selectionEnd(), false, false, false);
        return;
    }
    const auto current = snapshot();
    place(word ? nextWordEnd(*current, caret_) : nextCharEnd(*current, caret_), extend, false, false);
}

// Moves through rows while remembering the wanted cell. With a goal of 10, a row 3 cells wide puts
// the caret at its end, and a longer row after it gets cell 10 again. If there is no row above,
// the caret goes to the start of the text.
void TextDocumentModel::moveUp(bool extend, int count) {
    const auto current = snapshot();
    TextRow row = rowOfCaret();
    const qint64 goal = hasGoal_ ? goalCell_ : cellOf(describe(*current, row), caret_);
    int stepped = 0;
    while (stepped < count) {
        const std::optional<TextRow> before = rowBefore(*current, row);
        if (!before)
            break;
        row = *before;
        ++stepped;
    }
    // Paging scrolls by the rows really stepped before the caret is placed, so the caret tends to
    // keep its height on screen and ensureCaretVisible() has less to correct.
    if (count > 1 && stepped > 0)
        scrollRows(-stepped);
    qint64 target = layout_.textStart(*current);
    bool atWrapEnd = false;
    if (stepped > 0) {
        target = offsetAtCellOf(describe(*current, row), double(goal));
        // Landing on the end of a capped row needs the affinity; otherwise the offset would count
        // as the start of the row below, and the caret would seem not to have moved up far enough.
        atWrapEnd = row.end == TextRowEnd::Cap && target == row.contentEnd;
    }
    place(target, extend, true, atWrapEnd);
    // Set after place(), as the first vertical move has no goal yet. Horizontal moves and
    // selections clear it.
    hasGoal_ = true;
    goalCell_ = goal;
}

// Counterpart of moveUp() with the same goal cell; with no row below, the caret goes to the end of
// the document.
void TextDocumentModel::moveDown(bool extend, int count) {
    const auto current = snapshot();
    TextRow row = rowOfCaret();
    const qint64 goal = hasGoal_ ? goalCell_ : cellOf(describe(*current, row), caret_);
    int stepped = 0;
    while (stepped < count) {
        const std::optional<TextRow> after = rowAfter(*current, row);
        if (!after)
            break;
        row = *after;
        ++stepped;
    }
    if (count > 1 && stepped > 0)
        scrollRows(stepped);
    qint64 target = current->length();
    bool atWrapEnd = false;
    if (stepped > 0) {
        target = offsetAtCellOf(describe(*current, row), double(goal));
        atWrapEnd = row.end == TextRowEnd::Cap && target == row.contentEnd;
    }
    place(target, extend, true, atWrapEnd);
    hasGoal_ = true;
    goalCell_ = goal;
}

void TextDocumentModel::pageUp(bool extend) {
    // One row less than the page, so a row of the old page stays in view as context.
    moveUp(extend, std::max(1, visibleRowCount_ - 1));
}

void TextDocumentModel::pageDown(bool extend) {
    moveDown(extend, std::max(1, visibleRowCount_ - 1));
}

qint64 TextDocumentModel::indentEnd(const DocumentSnapshot& current, const TextRow& row) {
    const VisibleTextRow described = describe(current, row);
    int i = 0;
    while (i < described.text.size() && (described.text[i] == u' ' || described.text[i] == u'\t'))
        ++i;
    return row.start + (*described.byteOffsets)[size_t(i)];
}

void TextDocumentModel::moveToRowStart(bool extend) {
    hasGoal_ = false;
    const auto current = snapshot();
    const TextRow row = rowOfCaret();
    qint64 target = row.start;
    // On a row that starts a line, the first call goes to the end of the indent and a second one
    // to the row start. A wrapped continuation goes straight to its start.
    if (row.startsLine()) {
        const qint64 indent = indentEnd(*current, row);
        target = caret_ == indent ? row.start : indent;
    }
    place(target, extend, false, false);
}

void TextDocumentModel::moveToRowEnd(bool extend) {
    hasGoal_ = false;
    const TextRow row = rowOfCaret();
    // On a capped row, contentEnd is also the start of the next row, so the affinity keeps the
    // caret on this one.
    place(row.contentEnd, extend, false, row.end == TextRowEnd::Cap);
}

void TextDocumentModel::moveToStart(bool extend) {
    hasGoal_ = false;
    place(textStart(), extend, false, false);
}

void TextDocumentModel::moveToEnd(bool extend) {
    hasGoal_ = false;
    place(length(), extend, false, false);
}

// Selections ---------------------------------------------------------------------------

void TextDocumentModel::select(qint64 anchor, qint64 count) {
    // The caret takes the far end, so a negative count selects backward with the caret before the
    // anchor. Both ends are held within the document.
    hasGoal_ = false;
    wrapEndAffinity_ = false;
    const qint64 end = length();
    anchor_ = std::clamp<qint64>(anchor, 0, end);
    caret_ = std::clamp<qint64>(anchor + count, 0, end);
    document_->setGroupOpen(false);
    ensureCaretVisible();
    Q_EMIT changed();
}

void TextDocumentModel::selectAll() {
    hasGoal_ = false;
    wrapEndAffinity_ = false;
    anchor_ = textStart();
    caret_ = length();
    document_->setGroupOpen(false);
    // The view isn't scrolled to the caret here, unlike in select().
    Q_EMIT changed();
}

// Selects the run of one class around the offset, so a hit on a space selects the spaces. In "foo
// bar", index 1 gives 0 to 3 and index 3 gives 3 to 5. An offset at or behind the content's end
// places the caret and selects nothing.
void TextDocumentModel::selectWordAt(qint64 offset) {
    const auto current = snapshot();
    const TextRow row = layout_.rowContaining(*current, offset);
    if (offset >= row.contentEnd) {
        moveTo(offset, false, false);
        return;
    }
    const VisibleTextRow described = describe(*current, row);
    const QString& text = described.text;
    const int count = int(text.size());
    int at = charIndexOfByte(described, std::max<qint64>(0, offset - row.start));
    if (at >= count) {
        moveTo(offset, false, false);
        return;
    }
    const int kind = classOf(text[at].unicode());
    int from = at;
    int to = at;
    while (from > 0 && classOf(text[from - 1].unicode()) == kind)
        --from;
    while (to < count && classOf(text[to].unicode()) == kind)
        ++to;
    const std::vector<qint32>& offsets = *described.byteOffsets;
    select(row.start + offsets[size_t(from)], offsets[size_t(to)] - offsets[size_t(from)]);
}

void TextDocumentModel::selectRowAt(qint64 offset) {
    const auto current = snapshot();
    const TextRow row = rowContaining(*current, offset);
    // Reaches to nextStart, so the line break is part of the selection.
    select(row.start, row.nextStart - row.start);
}

// Scrolling ----------------------------------------------------------------------------

TextRow TextDocumentModel::lastPageTop() {
    // Finds the top row that puts the document's last row at the bottom: with 20 visible rows it
    // steps back 19 times from the end. The result is kept per version and row count, and
    // setWrapColumns() voids it with -1.
    const auto current = snapshot();
    if (lastPageVersion_ == current->version() && lastPageRows_ == visibleRowCount_)
        return lastPageTop_;
    TextRow row = rowContaining(*current, current->length());
    for (int k = 0; k < visibleRowCount_ - 1; ++k) {
        const std::optional<TextRow> before = rowBefore(*current, row);
        if (!before)
            break;
        row = *before;
    }
    lastPageTop_ = row;
    lastPageVersion_ = current->version();
    lastPageRows_ = visibleRowCount_;
    return row;
}

std::optional<qint64> TextDocumentModel::knownScrollMaximum() {
    const auto current = snapshot();
    if (lastPageVersion_ == current->version() && lastPageRows_ == visibleRowCount_)
        return lastPageTop_.start;
    // The last page and the block start searches behind it stay within a few mebibytes.
    const qint64 tail = 3 * BlockSize + RowWidth * (qint64(visibleRowCount_) + 2);
    const qint64 from = std::max<qint64>(0, current->length() - tail);
    // Gives no answer until the tail is cached, as lastPageTop() would otherwise have to read it
    // here. The prefetch brings the pages, and a later call gets the number.
    if (!current->isCached(from, current->length() - from)) {
        (void)current->prefetch(from, current->length() - from, prefetchSource_.token());
        return std::nullopt;
    }
    return lastPageTop().start;
}

void TextDocumentModel::setTopRow(const TextRow& row) {
    if (row == topRow_)
        return;
    topRow_ = row;
    (void)prefetchAsync();
    Q_EMIT changed();
}

void TextDocumentModel::scrollRows(qint64 count) {
    const auto current = snapshot();
    TextRow top = topRow_;
    if (count > 0) {
        // Scrolling down stops at the last page's top row, so the end of the document doesn't rise
        // above the bottom; scrolling up stops when no earlier row is left.
        const qint64 last = lastPageTop().start;
        for (qint64 i = 0; i < count && top.start < last; ++i) {
            const std::optional<TextRow> after = rowAfter(*current, top);
            if (!after)
                break;
            top = *after;
        }
    } else {
        for (qint64 i = 0; i < -count; ++i) {
            const std::optional<TextRow> before = rowBefore(*current, top);
            if (!before)
                break;
            top = *before;
        }
    }
    setTopRow(top);
}

void TextDocumentModel::scrollToOffset(qint64 offset) {
    const auto current = snapshot();
    const TextRow last = lastPageTop();
    setTopRow(offset >= last.start ? last : rowContaining(*current, offset));
}

void TextDocumentModel::ensureCaretVisible() {
    const auto current = snapshot();
    const TextRow caretRow = rowOfCaret();
    // A caret above the page makes its row the new top. Otherwise the rows of the page are walked,
    // and finding the caret's row means nothing has to move.
    if (caretRow.start < topRow_.start) {
        setTopRow(caretRow);
        return;
    }
    std::optional<TextRow> row = topRow_;
    for (int i = 0; i < visibleRowCount_; ++i) {
        if (!row || row->start == caretRow.start)
            return;
        row = rowAfter(*current, *row);
    }
    if (!row)
        return;
    // The caret is below the page, so the top is placed visibleRowCount_ - 1 rows above it, which
    // makes the caret's row the last full one.
    TextRow top = caretRow;
    for (int k = 0; k < visibleRowCount_ - 1; ++k) {
        const std::optional<TextRow> before = rowBefore(*current, top);
        if (!before)
            break;
        top = *before;
    }
    setTopRow(top);
}

// Prefetching --------------------------------------------------------------------------

QFuture<void> TextDocumentModel::prefetchAsync() {
    const auto current = snapshot();
    const CancellationToken token = prefetchSource_.token();
    const auto window = [](qint64 offset) {
        return std::pair<qint64, qint64>(std::max<qint64>(0, offset - PrefetchWindow / 2), PrefetchWindow);
    };
    // The bytes of the rows on screen are asked first: their pages arrive before the rest
    // of the windows, which may be far larger than a screen.
    const qint64 shown = (qint64(visibleRowCount_) + 2) * (RowWidth + 24);
    // The ranges begin a little before the top row, as the cache test in getVisibleRows() also
    // looks 8 bytes back. The caret has a window of its own because it may be far from the page.
    return current->prefetch(
        {{std::max<qint64>(0, topRow_.start - 8), shown}, window(topRow_.start), window(caret_)}, token);
}

QFuture<void> TextDocumentModel::prefetchAroundAsync(qint64 offset) {
    const auto current = snapshot();
    const qint64 start = std::max<qint64>(0, offset - PrefetchWindow / 2);
    QFuture<void> load = current->prefetch(start, PrefetchWindow, prefetchSource_.token());
    // A load that has already finished is swapped for a fresh ready future, so its own outcome,
    // such as an exception, isn't passed on.
    if (load.isFinished())
        return QtFuture::makeReadyFuture();
    return load;
}

} // namespace qb
