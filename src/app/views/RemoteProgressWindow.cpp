/*
 * Gives the progress windows over the main window their common frame: the owner's look, the
 * conversation box, the single button and its first focus. A subclass builds its content with
 * addConversation and addButton, then passes itself to open, which shows it or drops it when the
 * work has already ended. Both parts must exist before they are used, since showConversation and
 * showEvent use them unchecked.
 */
#include "app/views/RemoteProgressWindow.h"

#include "app/views/ConversationLog.h"
#include "app/views/DialogButtonRow.h"
#include "app/views/DialogWindows.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qb {

RemoteProgressWindow::RemoteProgressWindow(QWidget* owner, const QString& objectName)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint) {
    setObjectName(objectName);
    setAttribute(Qt::WA_DeleteOnClose);
    if (owner) {
        setFont(owner->font());
        setPalette(owner->palette());
    }
}

// The owner may be null only when ended is true, because the centring reads its geometry.
bool RemoteProgressWindow::open(QWidget* owner, RemoteProgressWindow* window, bool ended) {
    if (ended) {
        window->deleteLater();
        return false;
    }
    DialogWindows::prepare(owner, window);
    // Set before showing, as Qt ignores a modality change on a visible window.
    window->setWindowModality(Qt::WindowModal);
    window->QDialog::show();
    // Centred on the owner.
    const QPoint centre = owner->geometry().center();
    // An owner centred at 500, 400 puts a window of 300 by 200 at 350, 300.
    window->move(centre.x() - window->width() / 2, centre.y() - window->height() / 2);
    return true;
}

void RemoteProgressWindow::addConversation(QVBoxLayout* layout, bool shown, int minimumHeight) {
    conversationLabel_ = new QLabel(this);
    conversationLabel_->setObjectName(QStringLiteral("ConversationLabel"));
    layout->addWidget(conversationLabel_);
    conversation_ = new QPlainTextEdit(this);
    conversation_->setObjectName(QStringLiteral("ConversationBox"));
    conversation_->setReadOnly(true);
    conversation_->setLineWrapMode(QPlainTextEdit::NoWrap);
    conversation_->setMinimumHeight(minimumHeight);
    layout->addWidget(conversation_, 1);
    conversationLabel_->setVisible(shown);
    conversation_->setVisible(shown);
}

void RemoteProgressWindow::showConversation(const QString& text) {
    conversation_->setPlainText(text);
    ConversationLog::scrollToLastLine(conversation_);
}

void RemoteProgressWindow::addButton(QVBoxLayout* layout, int top) {
    auto* row = new DialogButtonRow(this, top, 90);
    button_ = row->add("CancelButton", nullptr);
    layout->addLayout(row);
}

void RemoteProgressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (opened_)
        return;
    opened_ = true;
    opened();
    button_->setFocus();
    // Repeated from the event loop, after events queued by the showing. The button is the context,
    // so the call lapses if it is deleted first.
    QTimer::singleShot(0, button_, [button = button_] { button->setFocus(); });
}

} // namespace qb
