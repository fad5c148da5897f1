/*
 * Gives drawn document views their common widget behaviour: painting, caret blinking, input and
 * scroll notices. Events arrive here, are checked against hasModel where they need a document, and
 * go on to functions such as drawFrame, handleKey, textInput, press and wheelRows. Repaints are
 * requested with update and done later in paintEvent. Model changes, resizes and sideways wheel
 * turns also emit scrollStateChanged, so that bars can follow.
 */
#include "app/views/documents/DrawnDocumentView.h"

#include "app/views/documents/DocumentKeys.h"
#include "app/views/documents/DocumentTextAccessible.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

namespace qb {

namespace {

bool defaultClipboardWrite(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    // setText reports no result, so the text is read back to learn whether the clipboard took it.
    return clipboard->text(QClipboard::Clipboard) == text;
}

std::optional<QString> defaultClipboardRead() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // No clipboard is told apart from one without text, which gives an empty string.
    if (!clipboard)
        return std::nullopt;
    return clipboard->text(QClipboard::Clipboard);
}

} // namespace

DrawnDocumentView::DrawnDocumentView(QWidget* parent)
    : QWidget(parent), clipboardWriter_(defaultClipboardWrite), clipboardReader_(defaultClipboardRead) {
    DocumentTextAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt then leaves the background alone, so paintEvent must fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);
    blink_.setInterval(BlinkIntervalMs);
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        update();
    });
    blink_.start();
}

const DocumentViewStyle& DrawnDocumentView::style() const {
    // Built on first use and kept, so fonts are measured once; changeEvent refreshes only its
    // colours.
    if (!style_)
        style_ = DocumentViewStyle::create(this);
    return *style_;
}

QSize DrawnDocumentView::sizeHint() const {
    return QSize(640, 480);
}

void DrawnDocumentView::setHorizontalOffset(double value) {
    // std::clamp needs horizontalMaximum to be zero or more. No scrollStateChanged is sent here; a
    // caller that moves the view on its own emits it, as wheelEvent does.
    horizontalOffset_ = std::clamp(value, 0.0, horizontalMaximum());
    update();
}

void DrawnDocumentView::postPagesArrived() {
    // One repaint is posted, whatever number of pages follows.
    if (repaintPending_.exchange(true))
        return;
    // The queued call runs in the widget's thread, whichever thread posted it, and is dropped if
    // the widget is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so pages that come in during pagesArrived post another
            // repaint rather than being missed.
            repaintPending_ = false;
            pagesArrived();
        },
        Qt::QueuedConnection);
}

void DrawnDocumentView::pagesArrived() {
    update();
}

void DrawnDocumentView::onModelChanged() {
    // The caret shows at once, and restarting the timer gives it a full interval before it blinks
    // off. Without focus the timer is left as it is.
    caretShown_ = true;
    if (hasFocus())
        blink_.start();
    update();
    Q_EMIT scrollStateChanged();
}

void DrawnDocumentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), style().background());
    // Emptied even without a model, so no rows of an earlier frame remain.
    drawnRows_.clear();
    if (hasModel())
        drawFrame(painter);
    // Told after the frame is drawn. A repaint for a blink alone changes neither text nor caret
    // position, so it sends no events.
    DocumentTextAccessible::contentChanged(this);
}

// Input --------------------------------------------------------------------------------

bool DrawnDocumentView::event(QEvent* event) {
    // A Tab the view takes is handled here instead of moving the focus on.
    if (event->type() == QEvent::KeyPress && hasModel()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // QWidget::event tries Tab as a focus change before it calls keyPressEvent, so this check
        // has to come first.
        if (takesTab(*key)) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void DrawnDocumentView::keyPressEvent(QKeyEvent* event) {
    if (!hasModel()) {
        event->ignore();
        return;
    }
    // handleKey has first choice, so a key it takes is not typed as well.
    if (handleKey(event)) {
        event->accept();
        return;
    }
    const QString text = event->text();
    // Control characters, such as those of Tab and Return, are not printable and do not count as
    // typing here.
    const bool printable =
        !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
    if (printable && !DocumentKeys::isCommand(event->modifiers()) && takesTyping()) {
        textInput(text);
        event->accept();
        return;
    }
    event->ignore();
}

void DrawnDocumentView::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is entered; text still being composed is left out.
    if (!event->commitString().isEmpty())
        textInput(event->commitString());
    event->accept();
}

void DrawnDocumentView::mousePressEvent(QMouseEvent* event) {
    if (!hasModel() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    press(event);
    event->accept();
}

void DrawnDocumentView::mouseMoveEvent(QMouseEvent* event) {
    if (!hasModel() || !dragging_) {
        event->ignore();
        return;
    }
    dragTo(event->position());
    event->accept();
}

void DrawnDocumentView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button in the middle of a drag leaves the drag running.
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    event->accept();
}

void DrawnDocumentView::wheelEvent(QWheelEvent* event) {
    if (!hasModel()) {
        event->ignore();
        return;
    }
    // Qt counts 120 for one notch of a common wheel, so finer wheels give fractions: 30 becomes
    // 0.25.
    const QPointF delta = QPointF(event->angleDelta()) / 120.0;
    if (delta.y() != 0)
        wheelRows(delta.y());
    if (delta.x() != 0) {
        // Three characters a notch: with cells 7 wide, one notch moves an offset of 100 to 79 or
        // 121.
        setHorizontalOffset(horizontalOffset_ - 3 * delta.x() * style().charWidth());
        Q_EMIT scrollStateChanged();
    }
    event->accept();
}

void DrawnDocumentView::focusInEvent(QFocusEvent* event) {
    caretShown_ = true;
    blink_.start();
    update();
    QWidget::focusInEvent(event);
}

void DrawnDocumentView::focusOutEvent(QFocusEvent* event) {
    // Without focus no blink repaints are needed; focusInEvent starts the timer again.
    blink_.stop();
    update();
    QWidget::focusOutEvent(event);
}

void DrawnDocumentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    viewportResized();
    // The maximum may have shrunk with the new size: an offset of 300 under a maximum of 120
    // becomes 120.
    horizontalOffset_ = std::clamp(horizontalOffset_, 0.0, horizontalMaximum());
    Q_EMIT scrollStateChanged();
}

void DrawnDocumentView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::StyleChange) {
        // Without a style there is nothing to refresh, as style() reads the current palette when
        // it builds one.
        if (style_)
            style_->updateColors(this);
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace qb
