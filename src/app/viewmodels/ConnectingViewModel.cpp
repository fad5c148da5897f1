/*
 * Moves the connecting window between its states (under way, cancelling, failed) through
 * requestCancel and showError, with a signal for each text or flag that changes. Log lines travel
 * from appendLogLine through the buffer and its relay to setConversationText. Closing has two
 * steps: closeRequested is raised at once, while closed follows from the event loop and resumes
 * whoever awaits closedAsync, so completion needs a running loop on this object's thread.
 */
#include "app/viewmodels/ConnectingViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"

#include <QMetaObject>
#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace qb {

ConnectingViewModel::ConnectingViewModel(const QString& host, int port, const QString& protocolLabel,
                                         bool showConversationLog, QObject* parent)
    : QObject(parent), host_(host), port_(port), protocol_(protocolLabel),
      showConversationLog_(showConversationLog), relay_(std::make_unique<UiThreadRelay>()) {
    if (host.isEmpty())
        throw ArgumentNullException(QStringLiteral("host"));
    if (protocolLabel.isEmpty())
        throw ArgumentNullException(QStringLiteral("protocolLabel"));
    // Built after the relay, whose pointer it takes. Its callback writes to this object, so the
    // buffer must not outlive it.
    log_ = std::make_unique<ConversationLogBuffer>(
        relay_.get(), [this](const QString& text) { setConversationText(text); });
    applyTexts();
}

// The buffer refers to the relay; it goes first.
ConnectingViewModel::~ConnectingViewModel() {
    log_.reset();
}

QString ConnectingViewModel::title() const {
    return Loc::tr(QStringLiteral("dialog.ftp_connecting.title"), {{QStringLiteral("protocol"), protocol_}});
}

void ConnectingViewModel::applyTexts() {
    const QString protocol = QStringLiteral("protocol");
    // Failure outranks cancelling: an attempt that was cancelled and then reports an error shows
    // the failed text.
    if (isCloseMode_)
        setMessage(Loc::tr(QStringLiteral("dialog.ftp_connecting.failed"), {{protocol, protocol_}}));
    else if (cancelRequested_)
        setMessage(Loc::tr(QStringLiteral("dialog.ftp_connecting.cancelling"), {{protocol, protocol_}}));
    else
        setMessage(Loc::tr(QStringLiteral("dialog.ftp_connecting.message"),
                           {{protocol, protocol_},
                            {QStringLiteral("host"), host_},
                            {QStringLiteral("port"), QString::number(port_)}}));
    const QString label =
        Loc::tr(QStringLiteral("dialog.ftp_connecting.conversation"), {{protocol, protocol_}});
    if (label != conversationLabel_) {
        conversationLabel_ = label;
        Q_EMIT conversationLabelChanged();
    }
    setButtonText(Loc::tr(isCloseMode_ ? QStringLiteral("common.ok") : QStringLiteral("common.cancel")));
}

void ConnectingViewModel::setMessage(const QString& text) {
    if (message_ == text)
        return;
    message_ = text;
    Q_EMIT messageChanged();
}

void ConnectingViewModel::setButtonText(const QString& text) {
    if (buttonText_ == text)
        return;
    buttonText_ = text;
    Q_EMIT buttonTextChanged();
}

void ConnectingViewModel::setConversationText(const QString& text) {
    if (conversationText_ == text)
        return;
    conversationText_ = text;
    Q_EMIT conversationTextChanged();
}

void ConnectingViewModel::appendLogLine(const QString& message) {
    if (showConversationLog_)
        log_->append(message);
}

void ConnectingViewModel::requestCancel() {
    if (isCloseMode_) {
        requestClose();
        return;
    }
    // A further press is ignored, so cancelRequested is raised at most once.
    if (cancelRequested_)
        return;
    cancelRequested_ = true;
    cancelEnabled_ = false;
    Q_EMIT cancelEnabledChanged();
    setMessage(Loc::tr(QStringLiteral("dialog.ftp_connecting.cancelling"),
                       {{QStringLiteral("protocol"), protocol_}}));
    // Listeners hear of the cancel before the close, so they can react to it before a flow
    // awaiting closedAsync goes on.
    Q_EMIT cancelRequested();
    requestClose();
}

void ConnectingViewModel::showError(const QString& errorText) {
    // Null is refused, but an empty text passes; on a first error it equals the initial details_,
    // so detailsChanged is not raised.
    if (errorText.isNull())
        throw ArgumentNullException(QStringLiteral("errorText"));
    if (!isCloseMode_) {
        isCloseMode_ = true;
        Q_EMIT isCloseModeChanged();
    }
    if (isIndeterminate_) {
        isIndeterminate_ = false;
        Q_EMIT isIndeterminateChanged();
    }
    setMessage(
        Loc::tr(QStringLiteral("dialog.ftp_connecting.failed"), {{QStringLiteral("protocol"), protocol_}}));
    if (details_ != errorText) {
        details_ = errorText;
        Q_EMIT detailsChanged();
    }
    // An earlier cancel disabled the button; it now serves as OK and must be pressable again.
    if (!cancelEnabled_) {
        cancelEnabled_ = true;
        Q_EMIT cancelEnabledChanged();
    }
    setButtonText(Loc::tr(QStringLiteral("common.ok")));
}

// closeRequested is raised on every call, while the completion is queued on the first alone.
// closed_ is read after the signal, so a handler must not delete this object directly.
void ConnectingViewModel::requestClose() {
    Q_EMIT closeRequested();
    if (closed_)
        return;
    closed_ = true;
    // Completed from the queue, so a flow awaiting it never runs inside the window's
    // own close handling; queued to this model, so a model gone by then drops it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Set before the signal, so closedAsync called from a handler of closed returns at
            // once.
            closedCompleted_ = true;
            Q_EMIT closed();
        },
        Qt::QueuedConnection);
}

Task<void> ConnectingViewModel::closedAsync() {
    // closed is raised just once, so waiting for it after that would never end.
    if (closedCompleted_)
        co_return;
    co_await qCoro(this, &ConnectingViewModel::closed);
}

} // namespace qb
