#include "app/views/MessageWindow.h"

#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/MessageIcons.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/platform/PlatformActions.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace qb {

namespace {

// The coloured shape with its white glyph, scaled from the 24 x 24 design space.
class IconPanel : public QWidget {
public:
    IconPanel(const MessageIcons::Description& description, QWidget* parent)
        : QWidget(parent), description_(description) {
        setObjectName(QStringLiteral("IconPanel"));
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(width() / 24.0, height() / 24.0);
        painter.fillPath(description_.shape, description_.fill);
        painter.resetTransform();
        QFont font = painter.font();
        font.setPixelSize(20);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(0, 1, 0, 0), Qt::AlignCenter, description_.glyph);
    }

private:
    MessageIcons::Description description_;
};

// A message often holds a path or a file name with no space in it ("File name too long"
// over a 255-byte name): QLabel breaks lines only at spaces and lets such a word run out
// of the box. This label breaks between words where it can and inside a word where it
// must, so every character stays inside the box; line breaks of the text are kept. Its
// text (what the accessibility interface reads) is the message itself.
class MessageText final : public QLabel {
public:
    MessageText(const QString& text, QWidget* parent) : QLabel(text, parent) {}

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return int(std::ceil(laidOut(width, nullptr).height())); }
    QSize sizeHint() const override {
        const int natural = int(std::ceil(laidOut(QWIDGETSIZE_MAX, nullptr).width()));
        const int width = std::min(natural, preferredWidth);
        return QSize(width, heightForWidth(width));
    }
    // Narrow and one line: the height comes from heightForWidth at the width given.
    QSize minimumSizeHint() const override {
        return QSize(fontMetrics().averageCharWidth() * 8, fontMetrics().height());
    }

    static constexpr int preferredWidth = 360;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        const QSizeF size = laidOut(area.width(), nullptr);
        const qreal top = area.top() + std::max<qreal>(0, (area.height() - size.height()) / 2);
        laidOut(area.width(), &painter, QPointF(area.left(), top));
    }

private:
    // Lays the text out at width, drawing it when a painter is given; returns the width
    // of the widest line and the height of all lines.
    QSizeF laidOut(int width, QPainter* painter, QPointF at = {}) const {
        QString shown = text();
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(shown, font());
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const qreal leading = fontMetrics().leading();
        qreal height = 0;
        qreal widest = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            if (height > 0)
                height += leading;
            line.setPosition(QPointF(0, height));
            height += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        if (painter)
            layout.draw(painter, at);
        return QSizeF(widest, height);
    }
};

} // namespace

MessageWindow::MessageWindow(QWidget* owner) : QDialog(owner) {}

MessageWindow* MessageWindow::create(QWidget* owner, const QString& title, const QString& message,
                                     const QStringList& buttons, int defaultIndex, int cancelIndex,
                                     MessageIcon icon, const std::optional<QString>& linkUrl) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    auto* window = new MessageWindow(owner);
    window->setWindowTitle(title);
    window->setFont(owner->font());
    window->setPalette(owner->palette());
    window->setMinimumWidth(320);
    window->setMaximumWidth(720);
    window->setSizeGripEnabled(false);
    window->icon_ = icon;

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* body = new QHBoxLayout();
    outer->addLayout(body, 1);

    const MessageIcons::Description description = MessageIcons::describe(icon);
    if (description.visible) {
        window->iconPanel_ = new IconPanel(description, window);
        body->addWidget(window->iconPanel_, 0, Qt::AlignTop);
        body->addSpacing(14);
    }

    constexpr int textWidth = MessageText::preferredWidth;
    auto* scroll = new QScrollArea(window);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setMaximumHeight(520);
    auto* stack = new QWidget(scroll);
    auto* stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->setSpacing(10);
    window->messageText_ = new MessageText(message, stack);
    window->messageText_->setObjectName(QStringLiteral("MessageText"));
    window->messageText_->setWordWrap(true);
    window->messageText_->setTextFormat(Qt::PlainText);
    window->messageText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    stackLayout->addWidget(window->messageText_);

    if (linkUrl && !linkUrl->trimmed().isEmpty()) {
        window->link_ = *linkUrl;
        window->linkButton_ = new QPushButton(*linkUrl, stack);
        window->linkButton_->setObjectName(QStringLiteral("LinkButton"));
        window->linkButton_->setFlat(true);
        window->linkButton_->setAutoDefault(false);
        window->linkButton_->setCursor(Qt::PointingHandCursor);
        window->linkButton_->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 0; min-height: 0; text-align: left;"
                           " color: palette(link); background: transparent; }"));
        const QString link = *linkUrl;
        connect(window->linkButton_, &QPushButton::clicked, window,
                [link] { PlatformActions().openWithShell(link); });
        window->linkButton_->installEventFilter(window);
        stackLayout->addWidget(window->linkButton_, 0, Qt::AlignLeft);
    }
    stackLayout->addStretch();
    scroll->setWidget(stack);
    // The scroll area does not size itself to its content; the label's wrapped height
    // up to the maximum is what the box should take, measured at the width the label
    // gets (narrower, the last lines of a long text were cut off behind a scroll bar).
    scroll->setMinimumWidth(textWidth);
    body->addWidget(scroll, 1);

    window->buttonsPanel_ = new QWidget(window);
    window->buttonsPanel_->setObjectName(QStringLiteral("ButtonsPanel"));
    auto* row = new QHBoxLayout(window->buttonsPanel_);
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    outer->addWidget(window->buttonsPanel_);

    QStringList labels = buttons;
    if (labels.isEmpty())
        labels = {Loc::tr(QStringLiteral("common.ok"))};
    const int count = static_cast<int>(labels.size());
    window->defaultIndex_ = std::clamp(defaultIndex, 0, count - 1);
    window->cancelIndex_ = cancelIndex >= 0 && cancelIndex < count ? cancelIndex : -1;
    for (int i = 0; i < count; ++i) {
        auto* button = new QPushButton(labels[i], window->buttonsPanel_);
        button->setMinimumWidth(80);
        button->setAutoDefault(false);
        button->setDefault(i == window->defaultIndex_);
        button->installEventFilter(window);
        connect(button, &QPushButton::clicked, window, [window, i] { window->choose(i); });
        row->addWidget(button);
        window->buttons_.append(button);
    }
    // Measured at the width the text keeps beside a scroll bar: measured wider, a text one
    // line short of room brings the scroll bar, which takes that width away again.
    const int barWidth = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    scroll->setMinimumHeight(std::min(520, window->messageText_->heightForWidth(textWidth - barWidth) + 4));
    return window;
}

Task<int> MessageWindow::showAsync(QWidget* owner, const QString& title, const QString& message,
                                          const QStringList& buttons, int defaultIndex, int cancelIndex,
                                          MessageIcon icon) {
    QPointer<MessageWindow> window =
        create(owner, title, message, buttons, defaultIndex, cancelIndex, icon, std::nullopt);
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    const int chosen = window ? window->chosenIndex() : -1;
    if (window)
        window->deleteLater();
    co_return chosen;
}

Task<void> MessageWindow::showRequestAsync(QWidget* owner, const MessageRequest& request) {
    QPointer<MessageWindow> window =
        create(owner, request.title, request.text, {}, 0, 0, request.icon, request.linkUrl);
    DialogWindows::prepare(owner, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    if (window)
        window->deleteLater();
}

void MessageWindow::choose(int index) {
    chosen_ = index;
    done(index);
}

int MessageWindow::focusedButton() const {
    for (int i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->hasFocus())
            return i;
    }
    return -1;
}

void MessageWindow::focusDefault() {
    if (defaultIndex_ >= 0 && defaultIndex_ < buttons_.size())
        buttons_[defaultIndex_]->setFocus(Qt::OtherFocusReason);
}

void MessageWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focusDefault();
    // Again after the work already queued: the platform may move focus while showing.
    QTimer::singleShot(0, this, [this] { focusDefault(); });
}

bool MessageWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void MessageWindow::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event))
        QDialog::keyPressEvent(event);
}

bool MessageWindow::handleKey(QKeyEvent* event) {
    const int count = static_cast<int>(buttons_.size());
    if (count == 0)
        return false;
    const int focused = focusedButton();
    auto move = [&](int step) {
        const int target = focused < 0 ? defaultIndex_ : (focused + step + count) % count;
        buttons_[target]->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    };
    switch (event->key()) {
    case Qt::Key_Tab:
        return move(event->modifiers().testFlag(Qt::ShiftModifier) ? -1 : 1);
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Up:
        return move(-1);
    case Qt::Key_Right:
    case Qt::Key_Down:
        return move(1);
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        choose(focused >= 0 ? focused : defaultIndex_);
        return true;
    case Qt::Key_Escape:
        // Without a cancel button a choice between answers must not close on Escape: the
        // caller needs an explicit one. A box with one button asks nothing: Escape
        // acknowledges it as its only button does.
        if (cancelIndex_ >= 0)
            choose(cancelIndex_);
        else if (count == 1)
            choose(0);
        return true;
    default:
        return false;
    }
}

} // namespace qb
