/*
 * Holds the state of a preparation window and raises a change signal when a setter receives a
 * different value. Progress arrives as done and total and becomes either a bar value in
 * thousandths or an indeterminate bar. Log lines go through the buffer, which hands the joined
 * text back to setConversationText. Cancel and close are one-way flags: the first call raises the
 * signal and later calls return early.
 */
#include "app/viewmodels/TransferPreparationViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

namespace qb {

TransferPreparationViewModel::TransferPreparationViewModel(const std::optional<QString>& title,
                                                           bool showConversationLog, QObject* parent)
    : QObject(parent), relay_(std::make_unique<UiThreadRelay>()),
      title_(title.value_or(Loc::tr(QStringLiteral("dialog.transfer_preparation.title")))),
      message_(Loc::tr(QStringLiteral("dialog.transfer_preparation.preparing"))),
      showConversationLog_(showConversationLog) {
    log_ = std::make_unique<ConversationLogBuffer>(
        relay_.get(), [this](const QString& text) { setConversationText(text); });
}

// The buffer refers to the relay; it goes first.
TransferPreparationViewModel::~TransferPreparationViewModel() {
    log_.reset();
}

void TransferPreparationViewModel::setMessage(const QString& message) {
    if (message_ == message)
        return;
    message_ = message;
    Q_EMIT messageChanged();
}

void TransferPreparationViewModel::setDetails(const QString& details) {
    if (details_ == details)
        return;
    // Visibility is derived from details_, so it is read before the assignment and compared after
    // it. Going from "a" to "b" raises one signal, from "a" to empty two.
    const bool wasVisible = detailsVisible();
    details_ = details;
    Q_EMIT detailsChanged();
    if (wasVisible != detailsVisible())
        Q_EMIT detailsVisibleChanged();
}

void TransferPreparationViewModel::setIndeterminate(bool value) {
    if (isIndeterminate_ == value)
        return;
    isIndeterminate_ = value;
    Q_EMIT isIndeterminateChanged();
}

void TransferPreparationViewModel::setProgressValue(int value) {
    if (progressValue_ == value)
        return;
    progressValue_ = value;
    Q_EMIT progressValueChanged();
}

void TransferPreparationViewModel::setCancelEnabled(bool value) {
    if (cancelEnabled_ == value)
        return;
    cancelEnabled_ = value;
    Q_EMIT cancelEnabledChanged();
}

void TransferPreparationViewModel::setConversationText(const QString& text) {
    if (conversationText_ == text)
        return;
    conversationText_ = text;
    Q_EMIT conversationTextChanged();
}

void TransferPreparationViewModel::appendLogLine(const QString& message) {
    if (showConversationLog_)
        log_->append(message);
}

void TransferPreparationViewModel::setProgress(qint64 done, qint64 total) {
    // Progress without a usable total leaves progressValue_ as it was; this also keeps the
    // division below away from zero.
    if (total <= 0) {
        setIndeterminate(true);
        return;
    }
    setIndeterminate(false);
    // Scaled in 128 bits: done * 1000 overflows 64 bits for sizes past 9 PB.
    const auto value = static_cast<__int128>(qMax<qint64>(done, 0)) * 1000 / total;
    // 1 of 3 gives 333; 5 of 4 gives 1250 and is capped at 1000.
    setProgressValue(static_cast<int>(qMin<__int128>(1000, value)));
}

void TransferPreparationViewModel::requestCancel() {
    if (cancelRequested_)
        return;
    // Set before any signal goes out, so a handler that calls back in here returns at once.
    cancelRequested_ = true;
    setCancelEnabled(false);
    setMessage(Loc::tr(QStringLiteral("dialog.transfer_preparation.cancelling")));
    setDetails(QString());
    Q_EMIT cancelRequested();
}

void TransferPreparationViewModel::finish() {
    if (finished_)
        return;
    finished_ = true;
    Q_EMIT closeRequested();
}

} // namespace qb
