/*
 * Turns typing, pasting, deleting, undo and redo into byte-range replacements on the document and
 * puts the caret where each one ends. Text is encoded before any bytes are replaced, so text the
 * codec refuses leaves the document and selection as they were. Successful edits finish in
 * setCaretAfterEdit, which clamps to the new document length and therefore has to run after the
 * replacement. The edit group passed along, and the points where it is closed, decide which edits
 * share an undo step.
 */
#include "app/viewmodels/TextDocumentModel.h"

#include "core/Exception.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/StrictTextEncoding.h"
#include "core/loc/Loc.h"
#include "core/preview/PreviewSizeFormat.h"

#include <algorithm>

namespace qb {

std::optional<QByteArray> TextDocumentModel::encode(const QString& text) {
    try {
        return codec_->encode(text);
    } catch (const TextEncodingException&) {
        Q_EMIT errorRaised(this, Loc::tr(QStringLiteral("error.edit_text_encoding_text"),
                                         {{QStringLiteral("encoding"), codec_->name()}}));
        return std::nullopt;
    }
}

void TextDocumentModel::setCaretAfterEdit(qint64 offset) {
    // The goal cell and wrap side belong to the old caret position. The edit group is left alone
    // here, so consecutive letters can still merge.
    hasGoal_ = false;
    wrapEndAffinity_ = false;
    caret_ = anchor_ = std::clamp<qint64>(offset, 0, length());
    ensureCaretVisible();
    Q_EMIT changed();
}

void TextDocumentModel::replaceSelection(const QByteArray& bytes, EditGroup group) {
    const qint64 start = selectionStart();
    // Without a selection the removed length is 0 and this is a plain insertion. Replacing bytes
    // 10 to 14 with 3 bytes puts the caret at 13.
    document_->replace(start, selectionEnd() - start, bytes, group);
    setCaretAfterEdit(start + bytes.size());
}

void TextDocumentModel::deleteSelection() {
    const qint64 start = selectionStart();
    document_->replace(start, selectionEnd() - start, {}, EditGroup::None);
    // Typing after the deletion starts its own undo step.
    document_->setGroupOpen(false);
    setCaretAfterEdit(start);
}

bool TextDocumentModel::type(const QString& text) {
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    if (readOnly_ || text.isEmpty())
        return false;
    const std::optional<QByteArray> bytes = encode(text);
    if (!bytes)
        return false;
    replaceSelection(*bytes, EditGroup::Typing);
    // A word and the blank after it make one undo step; the next word starts another.
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); }))
        document_->setGroupOpen(false);
    return true;
}

bool TextDocumentModel::newLine() {
    if (readOnly_)
        return false;
    const auto current = snapshot();
    const TextRow row = layout_.rowContaining(*current, caret_);
    QString indentation;
    if (row.startsLine()) {
        // A caret inside the indentation limits what is copied: with four leading spaces and the
        // caret after the second, the new line gets two.
        const qint64 end = std::min(indentEnd(*current, row), selectionStart());
        indentation = decodeRange(*current, row.start, end);
    }
    // Separates the break from the word typed before it; type closes the group again, since a line
    // break is white space.
    document_->setGroupOpen(false);
    return type(lineBreak_ + indentation);
}

bool TextDocumentModel::paste(const QString& text) {
    if (text.isNull())
        throw ArgumentNullException(QStringLiteral("text"));
    if (readOnly_ || text.isEmpty())
        return false;
    QString converted;
    converted.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The pair counts as one break, otherwise it would be doubled: with \n as the model's
        // break, a\r\nb\rc becomes a\nb\nc.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            converted += lineBreak_;
            ++i;
        } else if (c == u'\r' || c == u'\n' || c == 0x0085 || c == 0x000C || c == 0x2028 || c == 0x2029) {
            converted += lineBreak_;
        } else {
            converted += QChar(c);
        }
    }
    const std::optional<QByteArray> bytes = encode(converted);
    if (!bytes)
        return false;
    document_->setGroupOpen(false);
    replaceSelection(*bytes, EditGroup::None);
    return true;
}

void TextDocumentModel::backspace() {
    if (readOnly_)
        return;
    if (hasSelection()) {
        deleteSelection();
        return;
    }
    const auto current = snapshot();
    // Bytes ahead of the text start are kept.
    if (caret_ <= layout_.textStart(*current))
        return;
    const qint64 from = previousCharStart(*current, caret_);
    if (from >= caret_)
        return;
    document_->replace(from, caret_ - from, {}, EditGroup::Deleting);
    setCaretAfterEdit(from);
}

void TextDocumentModel::deleteForward() {
    if (readOnly_)
        return;
    if (hasSelection()) {
        deleteSelection();
        return;
    }
    const auto current = snapshot();
    if (caret_ >= current->length())
        return;
    const qint64 at = caret_;
    const qint64 to = nextCharEnd(*current, at);
    document_->replace(at, to - at, {}, EditGroup::Deleting);
    setCaretAfterEdit(at);
}

void TextDocumentModel::undo() {
    if (readOnly_)
        return;
    // The caret lands after what the returned change inserted: 5 bytes at offset 20 give 25, a
    // pure removal gives its own offset.
    if (const std::optional<DocumentChange> change = document_->undo())
        setCaretAfterEdit(change->offset + change->insertedLength);
}

void TextDocumentModel::redo() {
    if (readOnly_)
        return;
    if (const std::optional<DocumentChange> change = document_->redo())
        setCaretAfterEdit(change->offset + change->insertedLength);
}

std::optional<QString> TextDocumentModel::copyText() {
    if (!hasSelection())
        return std::nullopt;
    const qint64 start = selectionStart();
    const qint64 count = selectionEnd() - start;
    // Counted in document bytes before decoding, so an oversized selection is not decoded; exactly
    // 64 MiB still passes.
    if (count > CopyLimit) {
        Q_EMIT errorRaised(this, Loc::tr(QStringLiteral("error.edit_selection_too_large"),
                                         {{QStringLiteral("limit"), PreviewSizeFormat::format(CopyLimit)}}));
        return std::nullopt;
    }
    return decodeRange(*snapshot(), start, start + count);
}

std::optional<QString> TextDocumentModel::cutText(const std::function<bool(const QString&)>& place) {
    std::optional<QString> text = copyText();
    if (!text || !place || !place(*text))
        return std::nullopt;
    // A read-only model still places and returns the text.
    if (!readOnly_)
        deleteSelection();
    return text;
}

void TextDocumentModel::detectLineBreak() {
    const auto current = snapshot();
    const qint64 start = layout_.textStart(*current);
    const qint64 lineFeed = layout_.firstLineFeed(*current, start, start + LineBreakProbe);
    const int unit = codec_->unitSize();
    // The code unit before the first line feed decides: with two-byte units and the feed at offset
    // 10, that is the one at 8.
    lineBreak_ = lineFeed > start && lineFeed - unit >= start && unitIs(*current, lineFeed - unit, false)
                     ? QStringLiteral("\r\n")
                     : QStringLiteral("\n");
}

void TextDocumentModel::onDocumentChanged(const DocumentChange& change) {
    const auto current = snapshot();
    qint64 top = topRow_.start;
    const qint64 removedEnd = change.offset + change.removedLength;
    // Keeps the view on the same text: with the top at 100, replacing 10 bytes at 40 by 25 moves
    // it to 115. A top inside a removed range of 90 to 110 falls back to 90, and a change starting
    // below the top leaves it.
    if (top < removedEnd) {
        if (change.offset < top)
            top = change.offset;
    } else {
        top += change.insertedLength - change.removedLength;
    }
    const qint64 end = current->length();
    top = std::clamp<qint64>(top, 0, end);
    // The adjusted offset may fall inside a row, so the row is looked up again in the current
    // snapshot.
    topRow_ = rowContaining(*current, top);
    caret_ = std::clamp<qint64>(caret_, 0, end);
    anchor_ = std::clamp<qint64>(anchor_, 0, end);
    Q_EMIT changed();
}

} // namespace qb
