#pragma once

#include "app/views/documents/IAccessibleTextSource.h"
#include "app/views/editor/TextDocument.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointer>
#include <functional>
#include <vector>

namespace qb {

class TextDocument;
class TextMargin;
class TextView;
struct TextChange;

// The editing surface of the text editor control: a scroll area whose viewport is the
// TextView, with the caret and the selection (anchor and caret offsets), keyboard,
// mouse, clipboard and input-method handling, left margins and pointer hooks that see
// a pointer event before the default handling and may take it. In read-only mode it
// still moves the caret, selects and copies, but changes nothing. A screen reader reads
// the lines of its last frame (DocumentTextAccessible).
class TextArea : public QAbstractScrollArea, public IAccessibleTextSource {
    Q_OBJECT
public:
    enum class PointerEventKind { Press, Move, Release, DoubleClick };
    // Returns true to take the event: the area then does nothing with it.
    using PointerHook = std::function<bool(PointerEventKind kind, QMouseEvent& event)>;

    explicit TextArea(QWidget* parent = nullptr);
    ~TextArea() override;

    TextView* textView() const { return view_; }
    TextDocument* document() const { return document_; }
    void setDocument(TextDocument* document);

    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);

    qsizetype caretOffset() const { return caret_; }
    // Moves the caret; with `extend` the anchor stays and the selection grows.
    void setCaretOffset(qsizetype offset, bool extend = false);
    qsizetype selectionStart() const { return std::min(anchor_, caret_); }
    qsizetype selectionEnd() const { return std::max(anchor_, caret_); }
    qsizetype selectionLength() const { return selectionEnd() - selectionStart(); }
    bool hasSelection() const { return anchor_ != caret_; }
    QString selectedText() const;
    void select(qsizetype start, qsizetype length);
    void selectAll();
    // Replaces the selection (or inserts at the caret); ignored when read-only.
    void replaceSelection(const QString& text, bool typing = false);

    void copy();
    void cut();
    void paste();
    void undo();
    void redo();
    void scrollToCaret();

    const std::vector<TextMargin*>& leftMargins() const { return margins_; }
    void insertLeftMargin(int index, TextMargin* margin);
    void removeLeftMargin(TextMargin* margin);
    // Refreshes the margins after their widths or contents changed.
    void updateMargins();

    int addPointerHook(PointerHook hook);
    void removePointerHook(int id);

    // The document lines the last frame showed, with the caret and the selection in them.
    AccessibleTextContent accessibleContent() const override;
    bool isAccessibleReadOnly() const override { return readOnly_; }

Q_SIGNALS:
    void caretPositionChanged();
    void selectionChanged();
    void readOnlyChanged(bool readOnly);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;

private:
    enum class Unit { Character, Word, Line };
    bool runHooks(PointerEventKind kind, QMouseEvent& event);
    bool handleMoveKey(QKeyEvent* event);
    bool handleEditKey(QKeyEvent* event);
    void moveCaret(qsizetype offset, bool extend, bool keepDesiredX = false);
    void moveVertically(qreal distance, bool extend);
    qsizetype nextCaretOffset(qsizetype offset, int direction) const;
    qsizetype nextWordOffset(qsizetype offset) const;
    qsizetype previousWordOffset(qsizetype offset) const;
    std::pair<qsizetype, qsizetype> wordAt(qsizetype offset) const;
    std::pair<qsizetype, qsizetype> lineAt(qsizetype offset) const;
    void extendByUnit(qsizetype offset);
    QString newLineText() const;
    void onDocumentChanged(const TextChange& change);
    void updateScrollBars();
    void syncView();
    void setSelectionRaw(qsizetype anchor, qsizetype caret);

    TextView* view_;
    QPointer<TextDocument> document_;
    bool readOnly_ = false;
    qsizetype anchor_ = 0;
    qsizetype caret_ = 0;
    qreal desiredX_ = -1;
    std::vector<TextMargin*> margins_;
    std::vector<std::pair<int, PointerHook>> hooks_;
    int nextHookId_ = 1;
    // Mouse selection: the unit being dragged and the range first selected.
    Unit dragUnit_ = Unit::Character;
    bool dragging_ = false;
    std::pair<qsizetype, qsizetype> dragOrigin_{0, 0};
    QElapsedTimer lastDoubleClick_;
    QPoint lastDoubleClickPos_;
    QString preedit_;
    // The document range of the lines on screen at the last frame.
    qsizetype shownStart_ = 0;
    qsizetype shownEnd_ = 0;
};

} // namespace qb
