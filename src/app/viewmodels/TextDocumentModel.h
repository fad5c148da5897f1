#pragma once

#include "core/CancellationToken.h"
#include "core/documents/DocumentChange.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/documents/TextCodec.h"
#include "core/documents/TextRow.h"
#include "core/documents/TextRowLayout.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

class ByteDocument;
class LineIndex;

// One drawn row: its decoded text with, per UTF-16 unit plus one, the byte offset of the
// unit's character (relative to the row start) and its first cell on the grid. Both
// arrays are shared between copies and compare by identity.
struct VisibleTextRow {
    TextRow row;
    QString text;
    std::shared_ptr<const std::vector<qint32>> byteOffsets;
    std::shared_ptr<const std::vector<qint32>> cells;
    // Only on rows that start a line, and only when the line index could tell.
    std::optional<qint64> lineNumber;

    qint32 cellCount() const { return cells && !cells->empty() ? cells->back() : 0; }
    bool operator==(const VisibleTextRow& other) const {
        return row == other.row && text == other.text && byteOffsets == other.byteOffsets &&
               cells == other.cells && lineNumber == other.lineNumber;
    }
};

// Where the caret is drawn: the index of its row among the visible rows and its cell.
struct CaretCellPosition {
    int row = 0;
    qint32 cell = 0;
    bool operator==(const CaretCellPosition&) const = default;
};

// The editing model behind the paged text view. It works on a ByteDocument of any size
// and never holds the text: caret, anchor and first visible row are byte offsets, rows
// come from a TextRowLayout (16 KiB rows, 1 MiB blocks) that finds the row of any offset
// by reading a few kilobytes around it, and only the rows drawn or stepped through are
// decoded. Rows for drawing are built only from cached pages (a prefetch is started
// otherwise and dataArrived follows); caret moves and edits read through the cache.
// Every edit is one ByteDocument::replace with an edit group, so typing and deleting
// merge into undo steps until the caret is moved.
//
// Costs: a frame decodes at most visibleRowCount + 1 rows; wrapped rows of up to 64
// layout rows are kept for the current snapshot; copies stop at 64 MiB. UI thread only,
// dataArrived included.
class TextDocumentModel : public QObject {
    Q_OBJECT

public:
    using LinesFunction = std::function<std::shared_ptr<LineIndex>()>;

    static constexpr qint64 RowWidth = 16384;
    static constexpr qint64 BlockSize = 1 << 20;
    static constexpr qint64 PrefetchWindow = 6 << 20;
    static constexpr qint64 CopyLimit = 64 << 20;
    static constexpr qint64 LineBreakProbe = 65536;
    static constexpr int WrapCacheLimit = 64;
    static constexpr int DefaultVisibleRowCount = 30;
    static constexpr int TabWidth = 4;

    // Missing arguments raise ArgumentNullException ("document", "codec", "lines"). The
    // document must outlive the model.
    TextDocumentModel(ByteDocument* document, std::shared_ptr<const TextCodec> codec, LinesFunction lines,
                      bool readOnly, QObject* parent = nullptr);
    ~TextDocumentModel() override;

    ByteDocument* document() const { return document_; }
    std::shared_ptr<const DocumentSnapshot> snapshot() const;
    const std::shared_ptr<const TextCodec>& codec() const { return codec_; }
    TextRowLayout& layout() { return layout_; }
    bool isReadOnly() const { return readOnly_; }
    const QString& lineBreak() const { return lineBreak_; }
    qint64 textStart() const;
    qint64 length() const;

    qint64 caret() const { return caret_; }
    qint64 anchor() const { return anchor_; }
    qint64 selectionStart() const { return std::min(caret_, anchor_); }
    qint64 selectionEnd() const { return std::max(caret_, anchor_); }
    bool hasSelection() const { return caret_ != anchor_; }
    const TextRow& topRow() const { return topRow_; }
    const QList<VisibleTextRow>& visibleRows() const { return visibleRows_; }
    qint32 maxCellCount() const { return maxCellCount_; }
    bool wrapEndAffinity() const { return wrapEndAffinity_; }
    int visibleRowCount() const { return visibleRowCount_; }
    void setVisibleRowCount(int rows);
    int wrapColumns() const { return wrapColumns_; }
    void setWrapColumns(int columns);

    // Rows and hit testing.
    const QList<VisibleTextRow>& getVisibleRows();
    std::optional<CaretCellPosition> caretCell() const;
    qint64 offsetAt(int rowIndex, double cellPosition) const;
    qint64 caretColumn();
    TextRow rowContaining(const DocumentSnapshot& snapshot, qint64 offset);
    std::optional<TextRow> rowBefore(const DocumentSnapshot& snapshot, const TextRow& row);
    std::optional<TextRow> rowAfter(const DocumentSnapshot& snapshot, const TextRow& row);
    TextRow lastPageTop();
    qint64 scrollMaximum() { return lastPageTop().start; }
    // The scroll maximum when the pages at the document end are cached (it is then
    // found without waiting for the disk); otherwise nothing, and those pages are loaded.
    std::optional<qint64> knownScrollMaximum();

    // Caret and selection; extend keeps the anchor.
    void moveTo(qint64 offset, bool extend, bool atWrapEnd = false);
    void select(qint64 anchor, qint64 length);
    void selectAll();
    void selectWordAt(qint64 offset);
    void selectRowAt(qint64 offset);
    void moveLeft(bool extend, bool word);
    void moveRight(bool extend, bool word);
    void moveUp(bool extend, int count = 1);
    void moveDown(bool extend, int count = 1);
    void pageUp(bool extend);
    void pageDown(bool extend);
    void moveToRowStart(bool extend);
    void moveToRowEnd(bool extend);
    void moveToStart(bool extend);
    void moveToEnd(bool extend);

    // Scrolling.
    void scrollRows(qint64 count);
    void scrollToOffset(qint64 offset);
    void ensureCaretVisible();

    // Finish when the 6 MiB windows around the top row and the caret (around offset) are
    // cached; at once when they already are.
    QFuture<void> prefetchAsync();
    QFuture<void> prefetchAroundAsync(qint64 offset);

    // Editing; refused on a read-only model.
    bool type(const QString& text);
    bool newLine();
    bool paste(const QString& text);
    void backspace();
    void deleteForward();
    void undo();
    void redo();
    // The selected text; nothing without a selection or above the copy limit (errorRaised).
    std::optional<QString> copyText();
    // Copies, hands the text to place and deletes the selection only when place took it
    // (a clipboard that holds it), so a cut never loses the text.
    std::optional<QString> cutText(const std::function<bool(const QString&)>& place);

    // Grid helpers shared with the view.
    static bool isWide(char32_t codePoint);
    // 0 letters, digits, underscore and surrogates; 1 white space; 2 anything else.
    static int classOf(char16_t unit);
    static std::vector<qint32> cellsOf(QStringView text);

Q_SIGNALS:
    void changed();
    void dataArrived();
    void errorRaised(QObject* sender, const QString& message);

private:
    VisibleTextRow describe(const DocumentSnapshot& snapshot, const TextRow& row,
                            std::optional<qint64> lineNumber = std::nullopt);
    const std::vector<TextRow>& wrappedRows(const DocumentSnapshot& snapshot, const TextRow& layoutRow);
    static int charIndexAtCell(const VisibleTextRow& row, double cell);
    static int charIndexOfByte(const VisibleTextRow& row, qint64 relative);
    static qint32 cellOf(const VisibleTextRow& row, qint64 offset);
    static qint64 offsetAtCellOf(const VisibleTextRow& row, double cell);
    TextRow rowOfCaret();
    bool caretOnRow(const TextRow& row) const;

    void place(qint64 offset, bool extend, bool keepGoal, bool atWrapEnd);
    qint64 previousCharStart(const DocumentSnapshot& snapshot, qint64 offset);
    qint64 nextCharEnd(const DocumentSnapshot& snapshot, qint64 offset);
    qint64 previousWordStart(const DocumentSnapshot& snapshot, qint64 offset);
    qint64 nextWordEnd(const DocumentSnapshot& snapshot, qint64 offset);
    qint64 indentEnd(const DocumentSnapshot& snapshot, const TextRow& row);
    bool unitIs(const DocumentSnapshot& snapshot, qint64 offset, bool lineFeed) const;
    QString decodeRange(const DocumentSnapshot& snapshot, qint64 from, qint64 to) const;
    void setTopRow(const TextRow& row);

    std::optional<QByteArray> encode(const QString& text);
    void replaceSelection(const QByteArray& bytes, EditGroup group);
    void deleteSelection();
    void setCaretAfterEdit(qint64 offset);
    void detectLineBreak();
    void onDocumentChanged(const DocumentChange& change);

    ByteDocument* document_;
    LinesFunction lines_;
    QList<VisibleTextRow> visibleRows_;
    // The rows of the last frame by start offset, for the current snapshot: a repaint (the
    // caret blinks) or a scroll by a few rows decodes only the rows it has not drawn yet.
    QHash<qint64, VisibleTextRow> describedRows_;
    qint64 describedVersion_ = -1;
    QHash<qint64, std::vector<TextRow>> wrapCache_;
    qint64 wrapCacheVersion_ = -1;
    std::shared_ptr<const TextCodec> codec_;
    TextRowLayout layout_;
    QString lineBreak_ = QStringLiteral("\n");
    qint64 lastPageVersion_ = -1;
    int lastPageRows_ = -1;
    TextRow lastPageTop_;
    qint64 caret_ = 0;
    qint64 anchor_ = 0;
    int visibleRowCount_ = DefaultVisibleRowCount;
    int wrapColumns_ = 0;
    qint32 maxCellCount_ = 0;
    bool wrapEndAffinity_ = false;
    const bool readOnly_;
    TextRow topRow_;
    bool hasGoal_ = false;
    qint64 goalCell_ = 0;
    CancellationSource prefetchSource_;
};

} // namespace qb
