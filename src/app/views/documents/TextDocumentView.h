#pragma once

#include "app/viewmodels/Task.h"
#include "app/viewmodels/TextDocumentModel.h"
#include "app/views/documents/PagedModelView.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFuture>
#include <QPointer>
#include <QRawFont>
#include <array>
#include <deque>
#include <functional>
#include <optional>

namespace qb {

// The drawn text control over a TextDocumentModel: a line-number gutter, rows on the
// style's cell grid (tabs as blanks, wide characters on two cells of their own, control
// characters as their pictures), the selection band, a blinking caret and optional
// wrapping at the control's width. It never holds the text and never waits for file data:
// every model operation of a key, a click, the wheel or a scroll bar is queued behind a
// prefetch of the pages it needs and runs on the UI thread once they are cached, in the
// order given. Rows not cached yet are simply not drawn; one repaint is posted when
// pages arrive, however many arrive. Thumb drags are coalesced: only the latest position
// is scrolled to once its pages are in memory.
//
// A frame decodes and draws at most visibleRowCount() + 1 rows, and inside a row only the
// characters between the first and the last visible cell, in runs.
//
// drawnRows() holds one "number|text" line per row (the number empty on rows that do not
// start a line or while it is unknown; the text as shown, with control pictures and tabs
// as blanks).
class TextDocumentView : public PagedModelView<TextDocumentModel> {
    Q_OBJECT

public:
    using LineCountSource = std::function<std::optional<qint64>()>;

    explicit TextDocumentView(QWidget* parent = nullptr);
    ~TextDocumentView() override;

    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool wrap);
    bool tabNavigates() const { return tabNavigates_; }
    void setTabNavigates(bool navigates) { tabNavigates_ = navigates; }
    void setLineCountSource(LineCountSource source);

    int visibleRowCount() const;
    double gutterWidth() const;
    double textAreaWidth() const;

    ScrollState vertical() const override;
    ScrollState horizontal() const override;
    void scrollVertically(double oldValue, double newValue, double smallChange, double largeChange) override;
    void scrollHorizontally(double value) override;

    // Runs operation once the pages around the top row and the caret are cached, after
    // everything queued before it. Dropped without a model or when the model is replaced.
    void enqueue(std::function<void()> operation);
    // Whether queued operations are still waiting.
    bool isBusy() const { return draining_ || scrollLoopRunning_; }

    // How often a thumb drag scrolled the model to an offset.
    int scrollToOffsetCount() const { return scrollToOffsetCount_; }

    // The rows of the last frame, a line each, with the caret and the selection in them.
    AccessibleTextContent accessibleContent() const override;
    bool isAccessibleReadOnly() const override { return !model_ || model_->isReadOnly(); }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Queued {
        std::function<void()> operation;
        QFuture<void> prefetch;
        QPointer<TextDocumentModel> model;
    };
    // The glyphs of printable ASCII in the typeface, for runs drawn at their cells without
    // Qt's text layout (laying out and shaping every run again on each frame took more
    // than half of the frame). Usable only when the layout itself gives one glyph per
    // character at one cell's advance each, as a plain monospace font does; a font with
    // ligatures, kerning or other advances keeps drawText.
    struct AsciiGlyphs {
        QFont font;
        double cellWidth = 0;
        QRawFont raw;
        std::array<quint32, 95> indexes{};
        bool usable = false;
    };

    Task<void> drainAsync();
    Task<void> scrollToPendingAsync();
    void drawFrame(QPainter& painter) override;
    bool takesTab(const QKeyEvent& key) const override;
    bool handleKey(QKeyEvent* event) override;
    bool takesTyping() const override;
    void textInput(const QString& text) override;
    void press(QMouseEvent* event) override;
    void dragTo(const QPointF& point) override;
    void wheelRows(double steps) override;
    void fitModel() override;
    void modelReplaced() override;
    double horizontalMaximum() const override;
    void pagesArrived() override;
    void onModelChanged() override;
    void updateWrapColumns();
    void keepCaretInView();
    qint64 hitTest(const QPointF& point) const;
    bool isWrapEnd(qint64 offset, const QPointF& point) const;
    void drawSelection(QPainter& painter, const VisibleTextRow& row, double origin, double y);
    // Draws the characters between the two cells and answers them as shown.
    QString drawRowText(QPainter& painter, const VisibleTextRow& row, double origin, double y,
                        qint64 firstCell, qint64 lastCell);
    // Draws text of one cell a character with its left end of baseline at position.
    void drawCells(QPainter& painter, const QPointF& position, QStringView text);
    const AsciiGlyphs& asciiGlyphs();

    std::deque<Queued> queue_;
    LineCountSource lineCountSource_;
    bool keepCaret_ = false;
    bool wordWrap_ = false;
    bool tabNavigates_ = false;
    bool scrollPending_ = false;
    bool scrollLoopRunning_ = false;
    bool draining_ = false;
    double pendingScrollTarget_ = 0;
    int scrollToOffsetCount_ = 0;
    int clickCount_ = 0;
    QElapsedTimer lastClick_;
    QPointF lastClickPoint_;
    ScrollState lastVertical_;
    std::optional<AsciiGlyphs> asciiGlyphs_;
    QList<quint32> glyphIndexes_;
    QList<QPointF> glyphPositions_;
};

} // namespace qb
