#pragma once

#include "app/viewmodels/HexEditorModel.h"
#include "app/views/documents/DocumentViewStyle.h"
#include "app/views/documents/IDocumentScrollable.h"
#include "core/documents/DocumentSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>

namespace qb {

// The drawn hex editor control over a HexEditorModel: an offset column, sixteen bytes as
// hex digits and as characters per row, the selection in both panes, edited bytes in
// their own colour and the caret. It never waits for file data: rows whose pages are not
// in memory are drawn as placeholders and repainted once when the pages arrive on the
// loading thread (one pending repaint, however many pages come). A frame reads at most
// (visible rows + 1) x 16 bytes and draws three texts per row.
class HexDocumentView : public QWidget, public IDocumentScrollable {
    Q_OBJECT

public:
    static constexpr int BlinkIntervalMs = 530;

    struct Hit {
        qint64 offset = 0;
        bool textPane = false;
        bool lowNibble = false;
        bool operator==(const Hit&) const = default;
    };

    // Puts text on the clipboard; false when no clipboard took it.
    using ClipboardWriter = std::function<bool(const QString&)>;
    // Plain text of the clipboard; nothing without one.
    using ClipboardReader = std::function<std::optional<QString>()>;

    explicit HexDocumentView(QWidget* parent = nullptr);
    ~HexDocumentView() override;

    HexEditorModel* model() const { return model_; }
    // The view unhooks from the old model; set none before a model or its document goes.
    void setModel(HexEditorModel* model);
    const DocumentViewStyle& style();

    int visibleRowCount();
    int offsetDigits() const;
    double hexStart();
    double hexX(int column);
    double textStart();
    double textX(int column);
    double totalWidth();
    double horizontalOffset() const { return horizontalOffset_; }
    Hit hitTest(const QPointF& point);

    ScrollState vertical() const override;
    ScrollState horizontal() const override;
    void scrollVertically(double oldValue, double newValue, double smallChange, double largeChange) override;
    void scrollHorizontally(double value) override;

    void copy(bool cut);
    void paste();
    void setClipboardWriter(ClipboardWriter writer) { clipboardWriter_ = std::move(writer); }
    void setClipboardReader(ClipboardReader reader) { clipboardReader_ = std::move(reader); }

    QSize sizeHint() const override;
    // What the last frame drew, one "offset  hex  characters" line per row, for checks
    // that compare the drawing with other tools.
    const QStringList& drawnRows() const { return drawnRows_; }

Q_SIGNALS:
    void scrollStateChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool handleKey(QKeyEvent* event);
    void textInput(const QString& text);
    void onModelChanged();
    void drawCaret(QPainter& painter, qint64 topOffset, int rows);
    double horizontalMaximum();

    QPointer<HexEditorModel> model_;
    std::optional<DocumentViewStyle> style_;
    double horizontalOffset_ = 0;
    bool caretVisible_ = true;
    bool dragging_ = false;
    std::atomic<bool> repaintPending_{false};
    QList<EditedRange> editedRanges_;
    QByteArray rowBuffer_;
    QStringList drawnRows_;
    QTimer blink_;
    ClipboardWriter clipboardWriter_;
    ClipboardReader clipboardReader_;
};

} // namespace qb
