/*
 * Shared base for windows that accompany a piece of work and offer to cancel it. setUp() passes on
 * the owner's look and runs build() and bind(); the create helpers make the heading, log and
 * Cancel button, and bindShared() fills and connects them. closing_ separates a real close from a
 * dismissal: until it is set or the work has finished, reject() merely asks for cancellation. Once
 * the dialog finishes, it deletes itself.
 */
#include "app/views/CancellableWorkWindow.h"

#include "app/views/ConversationLog.h"
#include "app/views/DialogWindows.h"
#include "app/views/LanguageChange.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace qb {

// With CustomizeWindowHint the default title bar controls are not added, so there is no close
// button unless a hint asks for one.
CancellableWorkWindow::CancellableWorkWindow(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint) {}

// Takes a flag for the model, so the base class need not know its type.
void CancellableWorkWindow::checkArguments(const QWidget* owner, bool hasViewModel) {
    if (!owner)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!hasViewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
}

void CancellableWorkWindow::setUp(QWidget* owner) {
    setFont(owner->font());
    setPalette(owner->palette());
    build();
    bind();
}

void CancellableWorkWindow::showOver(QWidget* owner, Qt::WindowModality modality) {
    if (workFinished()) {
        // The work ended before anyone saw it: nothing would ever close the window.
        deleteLater();
        return;
    }
    DialogWindows::prepare(owner, this);
    // Modality has to be set before the window is shown to take effect. show() returns at once and
    // does not wait for the work.
    setWindowModality(modality);
    QDialog::show();
}

QLabel* CancellableWorkWindow::createHeading(int bottomMargin) {
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("HeadingLabel"));
    heading_->setWordWrap(true);
    QFont bold = heading_->font();
    bold.setWeight(QFont::DemiBold);
    heading_->setFont(bold);
    heading_->setContentsMargins(0, 0, 0, bottomMargin);
    return heading_;
}

// Needed before bindShared() even if the log stays hidden, because both pointers are used there
// without a check.
void CancellableWorkWindow::createConversation(int labelTopMargin) {
    conversationLabel_ = new QLabel(this);
    conversationLabel_->setObjectName(QStringLiteral("ConversationLabel"));
    conversationLabel_->setContentsMargins(0, labelTopMargin, 0, 0);
    conversation_ = new QPlainTextEdit(this);
    conversation_->setObjectName(QStringLiteral("ConversationBox"));
    conversation_->setReadOnly(true);
    conversation_->setLineWrapMode(QPlainTextEdit::NoWrap);
    conversation_->setMinimumHeight(160);
}

// The stretch pushes the button to the right. The row has no parent yet, so the caller must add it
// to a layout, which then owns it.
QHBoxLayout* CancellableWorkWindow::createCancelRow(int topMargin) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, topMargin, 0, 0);
    row->addStretch();
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setMinimumWidth(90);
    cancel_->setAutoDefault(false);
    row->addWidget(cancel_);
    return row;
}

// Call it after the heading, conversation and cancel row have been created.
void CancellableWorkWindow::bindShared(const QString& title, const QString& heading, bool headingVisible,
                                       bool showLog) {
    setWindowTitle(title);
    heading_->setText(heading);
    heading_->setVisible(headingVisible);
    conversationLabel_->setVisible(showLog);
    conversation_->setVisible(showLog);
    retranslate();
    LanguageChange::follow(this, [this] { retranslate(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { requestCancel(); });
    // Deletion is deferred, so code still running in the window can return first. Pointers to the
    // window become invalid soon after it closes.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

void CancellableWorkWindow::setCancelEnabled(bool enabled) {
    cancel_->setEnabled(enabled);
}

void CancellableWorkWindow::showConversation(const QString& text) {
    conversation_->setPlainText(text);
    ConversationLog::scrollToLastLine(conversation_);
}

void CancellableWorkWindow::closeOnRequest() {
    // Set before close(); otherwise closeEvent() would take this for a dismissal by the user and
    // request a cancel.
    closing_ = true;
    close();
}

void CancellableWorkWindow::retranslate() {
    cancel_->setText(MenuText::strip(Loc::tr(QStringLiteral("common.cancel"))));
    conversationLabel_->setText(Loc::tr(QStringLiteral("dialog.transfer_progress.conversation")));
}

// Escape lands here: while the work runs, the window stays open and just asks for cancellation.
void CancellableWorkWindow::reject() {
    if (!closing_ && !workFinished()) {
        requestCancel();
        return;
    }
    QDialog::reject();
}

void CancellableWorkWindow::closeEvent(QCloseEvent* event) {
    if (!closing_ && !workFinished())
        requestCancel();
    // Unlike Escape, a close event requests the cancel and closes right away.
    // QDialog::closeEvent() calls reject(), which without this flag would request a second cancel
    // and keep the window open.
    closing_ = true;
    QDialog::closeEvent(event);
}

} // namespace qb
