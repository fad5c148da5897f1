/*
 * Turns keys, clipboard text and scroll requests into caret moves and ByteDocument edits. An edit
 * works out a range and its new bytes, calls replace on the document and ends in
 * setCaretAfterEdit, while most moves end in place. The difference matters for undo: place, select
 * and selectAll close the open edit group, and setCaretAfterEdit leaves it open so that the next
 * typed byte can join. Reads use a snapshot taken at the time of the call; drawing reads what is
 * cached and starts a prefetch for the rest. A view redraws on changed and on dataArrived.
 */
#include "app/viewmodels/HexEditorModel.h"

#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/DocumentSearch.h"
#include "core/documents/StrictTextEncoding.h"
#include "core/loc/Loc.h"
#include "core/preview/PreviewSizeFormat.h"

#include <QFuture>
#include <algorithm>

namespace qb {

HexEditorModel::HexEditorModel(ByteDocument* document, bool readOnly, std::shared_ptr<const TextCodec> codec,
                               QObject* parent)
    : QObject(parent), document_(document), codec_(std::move(codec)), readOnly_(readOnly) {
    // Checked before the first connect, which would otherwise be handed a null sender.
    if (!document_)
        throw ArgumentNullException(QStringLiteral("document"));
    connect(document_, &ByteDocument::changed, this, [this] { onDocumentChanged(); });
    // Comes on the pool thread that loaded the pages and is queued onto ours: Qt makes no
    // direct call from another thread safe against the model's own destruction.
    connect(document_, &ByteDocument::dataLoaded, this, [this] { Q_EMIT dataArrived(); });
}

// Asks prefetches still running to stop, as they were all given a token from this source.
HexEditorModel::~HexEditorModel() {
    prefetchSource_.cancel();
}

std::shared_ptr<const DocumentSnapshot> HexEditorModel::snapshot() const {
    return document_->snapshot();
}

qint64 HexEditorModel::length() const {
    return document_->snapshot()->length();
}

// The length itself is a valid offset: it is the place after the last byte, where typing appends.
qint64 HexEditorModel::clampOffset(qint64 offset) const {
    return std::clamp<qint64>(offset, 0, length());
}

// The added row gives the caret a place after the last byte when the length is a multiple of 16.
// With 320 bytes there are 21 rows, so a view of 20 can scroll to row 1; a short document gives 0.
qint64 HexEditorModel::maxTopRow() const {
    return std::max<qint64>(0, length() / BytesPerRow + 1 - visibleRows_);
}

// Starts at 8 digits and grows in steps of two: 0xFFFFFFFF still fits in 8, 0x100000000 needs 10.
// The test for 16 comes first in the condition, so the shift stays below 64 bits.
int HexEditorModel::offsetDigitsFor(qint64 length) {
    int digits = 8;
    while (digits < 16 && (quint64(length) >> (4 * digits)) != 0)
        digits += 2;
    return digits;
}

int HexEditorModel::offsetDigits() const {
    return offsetDigitsFor(length());
}

void HexEditorModel::setTextPaneActive(bool active) {
    if (textPaneActive_ == active)
        return;
    textPaneActive_ = active;
    lowNibblePending_ = false;
    Q_EMIT changed();
}

// Setting the same top row again applies the new limit, since a taller view lowers maxTopRow. When
// the top row stays as it is, no changed signal is sent.
void HexEditorModel::setVisibleRows(int rows) {
    visibleRows_ = std::max(1, rows);
    setTopRow(topRow_);
}

// Ends the current run of merged edits, so the next replace begins an undo step of its own.
void HexEditorModel::clearMergeNext() {
    document_->setGroupOpen(false);
}

// Navigation ---------------------------------------------------------------------------

void HexEditorModel::moveLeft(bool extend) {
    // After one hex digit the caret still stands on that byte, so Left first gives up the
    // half-typed state without moving. The digit already written stays in the document.
    if (lowNibblePending_ && !extend) {
        lowNibblePending_ = false;
        Q_EMIT changed();
    } else if (!hasSelection() || extend) {
        place(caret_ - 1, extend);
    } else {
        // Without Shift, an arrow key collapses the selection to its edge on that side instead of
        // moving one byte from the caret.
        place(selectionStart(), false);
    }
}

void HexEditorModel::moveRight(bool extend) {
    if (!hasSelection() || extend)
        place(caret_ + 1, extend);
    else
        place(selectionEnd(), false);
}

void HexEditorModel::moveUp(bool extend, qint64 rows) {
    // For a jump of several rows the view scrolls by the same amount first, so the caret keeps its
    // line on the screen where there is room to scroll. place then scrolls again if the caret
    // would be out of view.
    if (rows > 1)
        setTopRow(topRow_ - rows);
    qint64 target = caret_ - BytesPerRow * rows;
    // A jump past the top lands in the first row in the same column: from offset 37, three rows up
    // would be -11, so the caret goes to 5.
    if (target < 0)
        target = caret_ % BytesPerRow;
    place(target, extend);
}

void HexEditorModel::moveDown(bool extend, qint64 rows) {
    if (rows > 1)
        setTopRow(topRow_ + rows);
    // A jump past the end goes to the end of the document and does not keep the column, unlike
    // moveUp at the top.
    place(std::min(length(), caret_ + BytesPerRow * rows), extend);
}

void HexEditorModel::pageUp(bool extend) {
    // One row less than the view, so a row of the old page stays visible; a view of one row still
    // moves by one.
    moveUp(extend, std::max(1, visibleRows_ - 1));
}

void HexEditorModel::pageDown(bool extend) {
    moveDown(extend, std::max(1, visibleRows_ - 1));
}

void HexEditorModel::moveToRowStart(bool extend) {
    place(caret_ - caret_ % BytesPerRow, extend);
}

void HexEditorModel::moveToRowEnd(bool extend) {
    // Goes to the last byte of the row, not behind it: from 18 to 31. In a short last row it goes
    // to the end of the document.
    place(std::min(length(), caret_ + BytesPerRow - 1 - caret_ % BytesPerRow), extend);
}

void HexEditorModel::selectAll() {
    anchor_ = 0;
    caret_ = length();
    lowNibblePending_ = false;
    clearMergeNext();
    ensureVisible(caret_);
    Q_EMIT changed();
}

// Both ends are clamped separately, so select(-4, 10) covers 0 to 6. The view scrolls to the
// anchor rather than the caret, which shows the start of a range longer than the view.
void HexEditorModel::select(qint64 offset, qint64 count) {
    anchor_ = clampOffset(offset);
    caret_ = clampOffset(offset + count);
    lowNibblePending_ = false;
    clearMergeNext();
    ensureVisible(anchor_);
    Q_EMIT changed();
}

void HexEditorModel::place(qint64 offset, bool extend, bool lowNibble) {
    caret_ = clampOffset(offset);
    if (!extend)
        anchor_ = caret_;
    // Waiting for a second digit needs a byte under the caret and no selection being extended, so
    // the request is dropped at the end of the document.
    lowNibblePending_ = lowNibble && !extend && caret_ < length();
    clearMergeNext();
    ensureVisible(caret_);
    Q_EMIT changed();
}

void HexEditorModel::switchPane() {
    textPaneActive_ = !textPaneActive_;
    lowNibblePending_ = false;
    Q_EMIT changed();
}

void HexEditorModel::toggleOverwrite() {
    overwrite_ = !overwrite_;
    Q_EMIT changed();
}

void HexEditorModel::setTopRow(qint64 row) {
    // Returning early when nothing moves keeps the many calls from ensureVisible from starting a
    // prefetch and a redraw each time.
    const qint64 clamped = std::clamp<qint64>(row, 0, maxTopRow());
    if (clamped == topRow_)
        return;
    topRow_ = clamped;
    (void)prefetchAsync();
    Q_EMIT changed();
}

// Scrolls by the least that brings the row into view: with 20 rows from row 0, an offset in row 25
// makes row 6 the top.
void HexEditorModel::ensureVisible(qint64 offset) {
    const qint64 row = offset / BytesPerRow;
    if (row < topRow_)
        setTopRow(row);
    else if (row >= topRow_ + visibleRows_)
        setTopRow(row - visibleRows_ + 1);
}

// Editing ------------------------------------------------------------------------------

void HexEditorModel::setCaretAfterEdit(qint64 offset, bool lowNibble) {
    // Also drops the selection. The edit group is left alone on purpose, as closing it here would
    // make every typed byte its own undo step.
    caret_ = anchor_ = clampOffset(offset);
    lowNibblePending_ = lowNibble && caret_ < length();
    ensureVisible(caret_);
    Q_EMIT changed();
}

// A byte is typed in two calls, the high digit first. Typing A then 5 in insert mode writes 0xA0,
// leaves the caret on it with lowNibblePending_ set, and then turns it into 0xA5 and moves on.
bool HexEditorModel::typeHexDigit(QChar character) {
    if (readOnly_)
        return false;
    const int value = hexValue(character);
    if (value < 0)
        return false;
    if (hasSelection()) {
        // Insert mode replaces the whole selection with the new byte. Overwrite mode removes
        // nothing: it drops the selection and goes on below with the first selected byte.
        if (!overwrite_) {
            const qint64 start = selectionStart();
            const char byte = char(value << 4);
            document_->replace(start, selectionEnd() - start, QByteArrayView(&byte, 1), EditGroup::Typing);
            setCaretAfterEdit(start, true);
            return true;
        }
        place(selectionStart(), false);
    }
    // The second digit replaces one byte in insert mode too, because the first digit has already
    // put that byte into the document.
    if (lowNibblePending_) {
        const uchar old = byteAt(caret_);
        const char byte = char((old & 0xF0) | value);
        const qint64 at = caret_;
        document_->replace(at, 1, QByteArrayView(&byte, 1), EditGroup::Typing);
        setCaretAfterEdit(at + 1, false);
        return true;
    }
    const qint64 at = caret_;
    // Overwriting keeps the low half until the second digit comes: A over 0x3C gives 0xAC. At the
    // end there is nothing to overwrite, so a byte is inserted in either mode.
    if (overwrite_ && at < length()) {
        const uchar old = byteAt(at);
        const char byte = char((value << 4) | (old & 0x0F));
        document_->replace(at, 1, QByteArrayView(&byte, 1), EditGroup::Typing);
    } else {
        const char byte = char(value << 4);
        document_->replace(at, 0, QByteArrayView(&byte, 1), EditGroup::Typing);
    }
    setCaretAfterEdit(at, true);
    return true;
}

bool HexEditorModel::typeText(const QString& text) {
    // A null QString is an error of the caller, while an empty one is simply nothing to type.
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    if (readOnly_ || text.isEmpty())
        return false;
    const std::optional<QByteArray> bytes = encodeText(text);
    if (!bytes)
        return false;
    writeBytes(*bytes, EditGroup::Typing);
    return true;
}

void HexEditorModel::writeBytes(const QByteArray& bytes, EditGroup group) {
    const qint64 count = bytes.size();
    qint64 start = caret_;
    qint64 removed = 0;
    // A selection is replaced whole in either mode. Otherwise overwrite removes as many bytes as
    // it writes, up to the end: 5 bytes at offset 8 of 10 remove 2 and leave the document 13 long.
    if (hasSelection()) {
        start = selectionStart();
        removed = selectionEnd() - start;
    } else if (overwrite_) {
        removed = std::min(length() - caret_, count);
    }
    document_->replace(start, removed, bytes, group);
    setCaretAfterEdit(start + count, false);
}

bool HexEditorModel::backspace() {
    if (readOnly_)
        return false;
    if (hasSelection()) {
        deleteSelection();
        return true;
    }
    // Gives up the half-typed state before any byte is removed, so the first Backspace after a
    // single digit leaves the document as it is.
    if (lowNibblePending_) {
        lowNibblePending_ = false;
        Q_EMIT changed();
        return true;
    }
    if (caret_ <= 0)
        return false;
    // Held in a local because a change signal from the document clamps caret_, possibly before
    // setCaretAfterEdit runs. The byte is removed in overwrite mode as well, and those after it
    // move up.
    const qint64 at = caret_ - 1;
    document_->replace(at, 1, {}, EditGroup::Deleting);
    setCaretAfterEdit(at, false);
    return true;
}

bool HexEditorModel::deleteForward() {
    if (readOnly_)
        return false;
    if (hasSelection()) {
        deleteSelection();
        return true;
    }
    // A half-typed byte gets no special case here: it is removed like any other, and
    // setCaretAfterEdit clears the pending state.
    if (caret_ >= length())
        return false;
    const qint64 at = caret_;
    document_->replace(at, 1, {}, EditGroup::Deleting);
    setCaretAfterEdit(at, false);
    return true;
}

void HexEditorModel::deleteSelection() {
    if (readOnly_ || !hasSelection())
        return;
    const qint64 start = selectionStart();
    // Deleting a selection is no part of a typing or deleting run: it uses no group, and the group
    // is closed after it so that later edits start afresh.
    document_->replace(start, selectionEnd() - start, {}, EditGroup::None);
    clearMergeNext();
    setCaretAfterEdit(start, false);
}

bool HexEditorModel::undo() {
    if (readOnly_)
        return false;
    const std::optional<DocumentChange> change = document_->undo();
    if (!change)
        return false;
    // The caret goes to where the undone change began; redo puts it behind the bytes that came
    // back, so redoing 4 bytes inserted at 10 leaves it at 14.
    setCaretAfterEdit(change->offset, false);
    return true;
}

bool HexEditorModel::redo() {
    if (readOnly_)
        return false;
    const std::optional<DocumentChange> change = document_->redo();
    if (!change)
        return false;
    setCaretAfterEdit(change->offset + change->insertedLength, false);
    return true;
}

// Clipboard ----------------------------------------------------------------------------

std::optional<QString> HexEditorModel::copyText() {
    if (!hasSelection())
        return std::nullopt;
    const qint64 start = selectionStart();
    const qint64 count = selectionEnd() - start;
    // Tested before the buffer is allocated, as hex text takes about three characters for each
    // byte. The limit also keeps the count within the qint32 that copy returns.
    if (count > CopyLimit) {
        Q_EMIT errorRaised(this, Loc::tr(QStringLiteral("error.edit_selection_too_large"),
                                         {{QStringLiteral("limit"), PreviewSizeFormat::format(CopyLimit)}}));
        return std::nullopt;
    }
    QByteArray bytes(count, Qt::Uninitialized);
    const qint32 copied =
        snapshot()->copy(start, std::span<char>(bytes.data(), bytes.size()), SnapshotReadMode::ThroughCache);
    // copy may give fewer bytes than asked or a negative result, so the uninitialized rest is cut
    // off before conversion.
    bytes.truncate(std::max<qint32>(0, copied));
    return textPaneActive_ ? decodeText(bytes) : formatHex(bytes);
}

std::optional<QString> HexEditorModel::cutText(const std::function<bool(const QString&)>& place) {
    std::optional<QString> text = copyText();
    if (!text)
        return std::nullopt;
    if (!place || !place(*text))
        return std::nullopt;
    // On a read-only model the text has been placed by now and is still returned, so cutting acts
    // as copying.
    if (!readOnly_)
        deleteSelection();
    return text;
}

bool HexEditorModel::paste(const QString& text) {
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    if (readOnly_ || text.isEmpty())
        return false;
    std::optional<QByteArray> bytes;
    // The text is converted in full before the document is touched, so a failure leaves the
    // selection and the bytes as they were. encodeText raises its own error, which is why that
    // branch just returns.
    if (textPaneActive_) {
        bytes = encodeText(text);
        if (!bytes)
            return false;
    } else {
        bytes = DocumentSearch::parseHex(text);
        if (!bytes) {
            Q_EMIT errorRaised(this, Loc::tr(QStringLiteral("error.edit_paste_not_hex")));
            return false;
        }
    }
    // Closes a typing run that may still be open, so undoing the paste does not take the typed
    // bytes with it.
    clearMergeNext();
    writeBytes(*bytes, EditGroup::None);
    return true;
}

// Reading ------------------------------------------------------------------------------

bool HexEditorModel::tryReadRows(qint64 firstRow, std::span<char> buffer, qint64* count) {
    // The length and the bytes come from one snapshot, so an edit between the two steps cannot
    // make them disagree.
    const auto current = snapshot();
    const qint64 offset = std::max<qint64>(0, firstRow) * BytesPerRow;
    // Limited by both the document and the buffer: row 2 of a 40-byte document gives 8, and a row
    // past the end gives 0. count is set before the read, so it is valid even when the answer is
    // false.
    const qint64 available = std::clamp<qint64>(current->length() - offset, 0, qint64(buffer.size()));
    if (count)
        *count = available;
    if (available == 0)
        return true;
    // Drawing must not wait for the disk, so a page that is not cached gives a negative result
    // here. The prefetch then loads it, and dataArrived tells the view to try again.
    const qint32 copied =
        current->copy(offset, buffer.first(size_t(available)), SnapshotReadMode::CachedOnly);
    if (copied < 0) {
        (void)prefetchAsync();
        return false;
    }
    return true;
}

QFuture<void> HexEditorModel::prefetchAsync() {
    const auto current = snapshot();
    // Covers about one view above, the view itself and one below. With 20 visible rows and top row
    // 100 it starts at row 79 and spans 63 rows. The caret's surroundings are a range of their own
    // because the caret can be far from the view.
    const qint64 rowsStart = std::max<qint64>(0, BytesPerRow * (topRow_ - (visibleRows_ + 1)));
    const qint64 rowsLength = 3 * BytesPerRow * qint64(visibleRows_ + 1);
    const qint64 caretStart = caret_ < 4096 ? 0 : caret_ - 4096;
    const CancellationToken token = prefetchSource_.token();
    return current->prefetch({{rowsStart, rowsLength}, {caretStart, 8192}}, token);
}

uchar HexEditorModel::byteAt(qint64 offset) const {
    char byte = 0;
    // A failed read gives 0 just as an offset past the end does, so the result alone does not tell
    // a zero byte from a missing one.
    try {
        if (snapshot()->copy(offset, std::span<char>(&byte, 1), SnapshotReadMode::ThroughCache) != 1)
            return 0;
    } catch (const Exception&) {
        return 0;
    }
    return uchar(byte);
}

// Conversions --------------------------------------------------------------------------

QString HexEditorModel::formatHex(QByteArrayView bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The space goes before every byte but the first, so 0x0A and 0xFF give "0A FF" with
        // nothing trailing.
        if (i > 0)
            text += QLatin1Char(' ');
        const uchar byte = uchar(bytes[i]);
        text += QLatin1Char(digits[byte >> 4]);
        text += QLatin1Char(digits[byte & 0x0F]);
    }
    return text;
}

// Takes ASCII digits and letters in either case; -1 marks every other character, since 0 is a real
// digit.
int HexEditorModel::hexValue(QChar character) {
    const char16_t c = character.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

QString HexEditorModel::decodeText(QByteArrayView bytes) const {
    if (codec_)
        return codec_->decode(bytes);
    // Without a codec each byte becomes exactly one character, so positions in the text match byte
    // offsets. Control bytes other than tab, line feed and carriage return turn into ".", so
    // copied text does not bring them back when pasted: 0x01 returns as 0x2E.
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar byte = uchar(bytes[i]);
        text[i] =
            byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r' ? QChar(byte) : QLatin1Char('.');
    }
    return text;
}

std::optional<QByteArray> HexEditorModel::encodeText(const QString& text) {
    if (codec_) {
        try {
            return codec_->encode(text);
        } catch (const TextEncodingException&) {
            Q_EMIT errorRaised(this, Loc::tr(QStringLiteral("error.edit_text_encoding_text"),
                                             {{QStringLiteral("encoding"), codec_->name()}}));
            return std::nullopt;
        }
    }
    QByteArray bytes;
    // Without a codec, a character below 256 becomes the byte of that value and others become
    // UTF-8: é gives E9, € gives E2 82 AC. Going through UCS-4 joins surrogate pairs, so a
    // character outside the basic plane is encoded as one.
    for (const char32_t scalar : text.toUcs4()) {
        if (scalar < 256)
            bytes.append(char(scalar));
        else
            bytes.append(QString::fromUcs4(&scalar, 1).toUtf8());
    }
    return bytes;
}

void HexEditorModel::onDocumentChanged() {
    // The document may have become shorter, also through a change not made here, and every offset
    // must lie within it before a view draws. topRow_ is set directly rather than through
    // setTopRow, so a single changed signal goes out after all three are valid.
    caret_ = clampOffset(caret_);
    anchor_ = clampOffset(anchor_);
    topRow_ = std::clamp<qint64>(topRow_, 0, maxTopRow());
    Q_EMIT changed();
}

} // namespace qb
