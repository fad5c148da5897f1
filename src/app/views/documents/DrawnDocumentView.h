#pragma once

#include "app/views/documents/DocumentViewStyle.h"
#include "app/views/documents/IAccessibleTextSource.h"
#include "app/views/documents/IDocumentScrollable.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>

class QKeyEvent;
class QPainter;

namespace qb {

// What the drawn document controls (the text view and the hex view) share around their
// own layout and drawing: the focusable I-beam widget with the blinking caret, the style
// made on first use and recoloured with the theme, the horizontal offset in pixels, the
// clipboard hooks, the hook-up to a paged model (its changes repaint and tell the scroll
// host; page arrivals post one repaint, however many come) and the
// input plumbing: keys, typed and composed text, presses and drags with the left button,
// the wheel and Tab are taken here and handed to the view as its own operations. Each
// frame starts here too: the background is filled and drawnRows() emptied, and only with
// a model does the view draw its rows. A view is a QWidget with the IDocumentScrollable
// contract and the scrollStateChanged() signal; a screen reader reads the rows of its last
// frame (DocumentTextAccessible), told after each frame what changed.
class DrawnDocumentView : public QWidget, public IDocumentScrollable, public IAccessibleTextSource {
    Q_OBJECT

public:
    static constexpr int BlinkIntervalMs = 530;

    // Puts text on the clipboard; false when no clipboard took it.
    using ClipboardWriter = std::function<bool(const QString&)>;
    // Plain text of the clipboard; nothing without one.
    using ClipboardReader = std::function<std::optional<QString>()>;

    const DocumentViewStyle& style() const;
    double horizontalOffset() const { return horizontalOffset_; }
    void setClipboardWriter(ClipboardWriter writer) { clipboardWriter_ = std::move(writer); }
    void setClipboardReader(ClipboardReader reader) { clipboardReader_ = std::move(reader); }

    QSize sizeHint() const override;
    // What the last frame drew, one line per row in the form each view gives, for checks
    // of the drawing.
    const QStringList& drawnRows() const { return drawnRows_; }

Q_SIGNALS:
    void scrollStateChanged();

protected:
    explicit DrawnDocumentView(QWidget* parent);

    virtual bool hasModel() const = 0;
    // Draws a frame over the filled background, with a model; adds the drawn rows.
    virtual void drawFrame(QPainter& painter) = 0;
    // Whether this Tab or Backtab press is the view's own rather than a focus move.
    virtual bool takesTab(const QKeyEvent& key) const = 0;
    // A key the view maps to an operation; false leaves it to typing and then to the window.
    virtual bool handleKey(QKeyEvent* event) = 0;
    // Whether a printable key without the command modifier is taken as typing now.
    virtual bool takesTyping() const = 0;
    virtual void textInput(const QString& text) = 0;
    // A left-button press on the view, which has the focus by now; sets dragging_ when
    // moves with the button held should extend.
    virtual void press(QMouseEvent* event) = 0;
    virtual void dragTo(const QPointF& point) = 0;
    // The vertical wheel turned by steps of one notch each, upwards positive.
    virtual void wheelRows(double steps) = 0;
    // The view's size changed; the model hears its new row count here.
    virtual void viewportResized() = 0;
    virtual double horizontalMaximum() const = 0;
    // Pages the model waited for are in: by default the view repaints.
    virtual void pagesArrived();
    // The model changed: the caret shows again, the view repaints and tells its host.
    virtual void onModelChanged();

    // Hooks the view to a model in place of the current one, which is unhooked without a
    // word; false when it is the same.
    template <typename Model> bool replaceModel(QPointer<Model>& current, Model* next) {
        if (current == next)
            return false;
        unhookModel(current);
        current = next;
        if (current) {
            connect(current, &Model::changed, this, &DrawnDocumentView::onModelChanged);
            connect(current, &Model::dataArrived, this, [this] { postPagesArrived(); });
        }
        return true;
    }
    template <typename Model> void unhookModel(QPointer<Model>& current) {
        if (current)
            disconnect(current, nullptr, this, nullptr);
        current = nullptr;
    }
    // Copies or cuts the model's selection to the clipboard; a cut selection goes only
    // once the clipboard holds it.
    template <typename Model> void copyFrom(Model& model, bool cut) const {
        const ClipboardWriter writer = clipboardWriter_;
        if (cut) {
            (void)model.cutText([&writer](const QString& text) { return writer && writer(text); });
            return;
        }
        const std::optional<QString> text = model.copyText();
        if (text && writer)
            writer(*text);
    }
    template <typename Model> void pasteInto(Model& model) const {
        if (!clipboardReader_)
            return;
        const std::optional<QString> text = clipboardReader_();
        if (text && !text->isEmpty())
            model.paste(*text);
    }
    // Clamps the offset to the view's maximum and repaints.
    void setHorizontalOffset(double value);
    bool caretShown() const { return caretShown_; }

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

    double horizontalOffset_ = 0;
    bool dragging_ = false;
    QStringList drawnRows_;

private:
    void postPagesArrived();

    mutable std::optional<DocumentViewStyle> style_;
    QTimer blink_;
    bool caretShown_ = true;
    std::atomic<bool> repaintPending_{false};
    ClipboardWriter clipboardWriter_;
    ClipboardReader clipboardReader_;
};

} // namespace qb
