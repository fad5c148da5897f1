#pragma once

#include "app/viewmodels/TextDocumentModel.h"
#include "app/views/documents/DocumentViewStyle.h"
#include "app/views/documents/IDocumentScrollable.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include "app/viewmodels/Task.h"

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
class TextDocumentView : public QWidget, public IDocumentScrollable {
    Q_OBJECT

public:
    static constexpr int BlinkIntervalMs = 530;

    // Puts text on the clipboard; false when no clipboard took it.
    using ClipboardWriter = std::function<bool(const QString&)>;
    // Plain text of the clipboard; nothing without one.
    using ClipboardReader = std::function<std::optional<QString>()>;
    using LineCountSource = std::function<std::optional<qint64>()>;

    explicit TextDocumentView(QWidget* parent = nullptr);
    ~TextDocumentView() override;

    TextDocumentModel* model() const { return model_; }
    // The view unhooks from the old model and drops what was queued for it; set none
    // before a model or its document goes.
    void setModel(TextDocumentModel* model);
    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool wrap);
    bool tabNavigates() const { return tabNavigates_; }
    void setTabNavigates(bool navigates) { tabNavigates_ = navigates; }
    void setLineCountSource(LineCountSource source);
    const DocumentViewStyle& style();

    int visibleRowCount();
    double gutterWidth();
    double textAreaWidth();
    double horizontalOffset() const { return horizontalOffset_; }

    ScrollState vertical() const override;
    ScrollState horizontal() const override;
    void scrollVertically(double oldValue, double newValue, double smallChange, double largeChange) override;
    void scrollHorizontally(double value) override;

    // Runs operation once the pages around the top row and the caret are cached, after
    // everything queued before it. Dropped without a model or when the model is replaced.
    void enqueue(std::function<void()> operation);
    // Whether queued operations are still waiting.
    bool isBusy() const { return draining_ || scrollLoopRunning_; }

    void copy(bool cut);
    void paste();
    void setClipboardWriter(ClipboardWriter writer) { clipboardWriter_ = std::move(writer); }
    void setClipboardReader(ClipboardReader reader) { clipboardReader_ = std::move(reader); }

    QSize sizeHint() const override;
    // What the last frame drew, one "number|text" line per row (the number empty on rows
    // that do not start a line or while it is unknown; the text as shown, with control
    // pictures and tabs as blanks), for checks of the drawing.
    const QStringList& drawnRows() const { return drawnRows_; }
    // How often a thumb drag scrolled the model to an offset.
    int scrollToOffsetCount() const { return scrollToOffsetCount_; }

Q_SIGNALS:
    void scrollStateChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Queued {
        std::function<void()> operation;
        QFuture<void> prefetch;
        QPointer<TextDocumentModel> model;
    };

    Task<void> drainAsync();
    Task<void> scrollToPendingAsync();
    bool handleKey(QKeyEvent* event);
    void textInput(const QString& text);
    void onModelChanged();
    void updateWrapColumns();
    void keepCaretInView();
    double horizontalMaximum() const;
    qint64 hitTest(const QPointF& point) const;
    bool isWrapEnd(qint64 offset, const QPointF& point) const;
    void drawSelection(QPainter& painter, const VisibleTextRow& row, double origin, double y);
    // Draws the characters between the two cells and answers them as shown.
    QString drawRowText(QPainter& painter, const VisibleTextRow& row, double origin, double y,
                        qint64 firstCell, qint64 lastCell);

    QTimer blink_;
    QPointer<TextDocumentModel> model_;
    std::optional<DocumentViewStyle> style_;
    std::deque<Queued> queue_;
    ClipboardWriter clipboardWriter_;
    ClipboardReader clipboardReader_;
    LineCountSource lineCountSource_;
    double horizontalOffset_ = 0;
    bool caretShown_ = true;
    bool dragging_ = false;
    std::atomic<bool> repaintPending_{false};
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
    QStringList drawnRows_;
    ScrollState lastVertical_;
};

} // namespace qb
