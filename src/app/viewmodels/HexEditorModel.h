#pragma once

#include "core/CancellationToken.h"
#include "core/documents/DocumentChange.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/documents/TextCodec.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace qb {

class ByteDocument;

// Everything about hex editing of one byte document except drawing: caret and anchor as
// byte offsets, which pane (hex digits or characters) has the keyboard, a half-typed
// byte, insert or overwrite, the first visible row and the clipboard conversions. Every
// change is one ByteDocument::replace with an edit group, so typed runs merge into one
// undo step until the caret is moved. Serves documents of any size: it holds no bytes,
// reads rows for drawing only from cached pages and asks the document to load what the
// view will need next. UI thread only, dataArrived included.
class HexEditorModel : public QObject {
    Q_OBJECT

public:
    static constexpr int BytesPerRow = 16;
    static constexpr int DefaultVisibleRows = 20;
    static constexpr qint64 CopyLimit = 16 * 1024 * 1024;

    // A missing document raises ArgumentNullException ("document"). The document must
    // outlive the model.
    HexEditorModel(ByteDocument* document, bool readOnly, std::shared_ptr<const TextCodec> codec,
                   QObject* parent = nullptr);
    ~HexEditorModel() override;

    ByteDocument* document() const { return document_; }
    std::shared_ptr<const DocumentSnapshot> snapshot() const;
    const std::shared_ptr<const TextCodec>& codec() const { return codec_; }
    qint64 length() const;
    qint64 caret() const { return caret_; }
    qint64 anchor() const { return anchor_; }
    qint64 topRow() const { return topRow_; }
    bool textPaneActive() const { return textPaneActive_; }
    void setTextPaneActive(bool active);
    int visibleRows() const { return visibleRows_; }
    void setVisibleRows(int rows);
    bool isReadOnly() const { return readOnly_; }
    bool lowNibblePending() const { return lowNibblePending_; }
    bool overwrite() const { return overwrite_; }
    qint64 selectionStart() const { return std::min(caret_, anchor_); }
    qint64 selectionEnd() const { return std::max(caret_, anchor_); }
    bool hasSelection() const { return caret_ != anchor_; }
    qint64 maxTopRow() const;
    int offsetDigits() const;
    static int offsetDigitsFor(qint64 length);

    // Navigation; extend keeps the anchor, as with Shift held.
    void moveLeft(bool extend);
    void moveRight(bool extend);
    void moveUp(bool extend, qint64 rows = 1);
    void moveDown(bool extend, qint64 rows = 1);
    void pageUp(bool extend);
    void pageDown(bool extend);
    void moveToRowStart(bool extend);
    void moveToRowEnd(bool extend);
    void selectAll();
    void select(qint64 offset, qint64 length);
    void place(qint64 offset, bool extend, bool lowNibble = false);
    void switchPane();
    void toggleOverwrite();
    void setTopRow(qint64 row);
    void ensureVisible(qint64 offset);

    // Editing; each answers false and changes nothing on a read-only model.
    bool typeHexDigit(QChar character);
    bool typeText(const QString& text);
    bool backspace();
    bool deleteForward();
    bool undo();
    bool redo();
    void deleteSelection();

    // The selection as clipboard text: hex digits or decoded characters by the active
    // pane; nothing for an empty selection or one over the copy limit (errorRaised).
    std::optional<QString> copyText();
    // Copies, hands the text to place and deletes the selection only when place put it
    // where it goes (a clipboard that took it), so the bytes are never lost.
    std::optional<QString> cutText(const std::function<bool(const QString&)>& place);
    bool paste(const QString& text);

    // Reads from 16 x firstRow into buffer from cached pages only; count is the bytes
    // the rows hold. False when some are not cached yet: a prefetch is started then.
    bool tryReadRows(qint64 firstRow, std::span<char> buffer, qint64* count);
    // Loads the rows around the view and the bytes around the caret; finishes when both
    // are cached (at once when they already are).
    QFuture<void> prefetchAsync();
    // One byte read through the cache; 0 past the end.
    uchar byteAt(qint64 offset) const;

    static QString formatHex(QByteArrayView bytes);
    static int hexValue(QChar character);
    QString decodeText(QByteArrayView bytes) const;
    std::optional<QByteArray> encodeText(const QString& text);

Q_SIGNALS:
    void changed();
    void dataArrived();
    void errorRaised(QObject* sender, const QString& message);

private:
    void setCaretAfterEdit(qint64 offset, bool lowNibble);
    void writeBytes(const QByteArray& bytes, EditGroup group);
    void clearMergeNext();
    void onDocumentChanged();
    qint64 clampOffset(qint64 offset) const;

    ByteDocument* document_;
    std::shared_ptr<const TextCodec> codec_;
    CancellationSource prefetchSource_;
    qint64 caret_ = 0;
    qint64 anchor_ = 0;
    qint64 topRow_ = 0;
    bool textPaneActive_ = false;
    int visibleRows_ = DefaultVisibleRows;
    const bool readOnly_;
    bool lowNibblePending_ = false;
    bool overwrite_ = true;
};

} // namespace qb
