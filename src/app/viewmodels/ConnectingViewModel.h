#pragma once

#include "app/viewmodels/ConversationLogBuffer.h"
#include "app/viewmodels/UiThreadRelay.h"

#include <QObject>
#include <QString>
#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

// The small window shown while a panel connects to a saved server: what is happening,
// a Cancel that asks once, the live protocol conversation when the setting shows it,
// and, after a failure, the error with an OK button. Made on the UI thread, which owns
// every property; appendLogLine alone may be called from any thread (the file system's
// workers), and its lines reach the window through one buffer. Texts are taken from
// the language current when the window opens.
class ConnectingViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString details READ details NOTIFY detailsChanged)
    Q_PROPERTY(bool detailsAreaVisible READ detailsAreaVisible NOTIFY detailsChanged)
    Q_PROPERTY(bool showConversationLog READ showConversationLog CONSTANT)
    Q_PROPERTY(QString conversationLabel READ conversationLabel NOTIFY conversationLabelChanged)
    Q_PROPERTY(QString conversationText READ conversationText NOTIFY conversationTextChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY buttonTextChanged)
    Q_PROPERTY(bool isIndeterminate READ isIndeterminate NOTIFY isIndeterminateChanged)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY cancelEnabledChanged)
    Q_PROPERTY(bool isCloseMode READ isCloseMode NOTIFY isCloseModeChanged)

public:
    // Empty host or protocol label: argument errors naming "host" and "protocolLabel".
    ConnectingViewModel(const QString& host, int port, const QString& protocolLabel, bool showConversationLog,
                        QObject* parent = nullptr);
    ~ConnectingViewModel() override;

    QString title() const;
    const QString& message() const { return message_; }
    const QString& details() const { return details_; }
    bool detailsAreaVisible() const { return !details_.isEmpty() || !showConversationLog_; }
    bool showConversationLog() const { return showConversationLog_; }
    const QString& conversationLabel() const { return conversationLabel_; }
    const QString& conversationText() const { return conversationText_; }
    const QString& buttonText() const { return buttonText_; }
    bool isIndeterminate() const { return isIndeterminate_; }
    bool cancelEnabled() const { return cancelEnabled_; }
    bool isCloseMode() const { return isCloseMode_; }
    bool isCancelRequested() const { return cancelRequested_; }
    bool isClosed() const { return closed_; }

    // Any thread; dropped unless the conversation is shown. This is the log callback
    // the connect flow gives the file system.
    void appendLogLine(const QString& message);
    // The button: in close mode it closes; otherwise the first press asks to cancel and
    // closes the window at once, while the attempt winds down behind it.
    void requestCancel();
    // Switches to the error state: the text shows, the button says OK and closes.
    void showError(const QString& errorText);
    // Raises closeRequested, then completes closedAsync (once, never inline).
    void requestClose();
    // Completes when the window closed or closing was asked for.
    Task<void> closedAsync();

Q_SIGNALS:
    void messageChanged();
    void detailsChanged();
    void conversationLabelChanged();
    void conversationTextChanged();
    void buttonTextChanged();
    void isIndeterminateChanged();
    void cancelEnabledChanged();
    void isCloseModeChanged();
    void cancelRequested();
    void closeRequested();
    void closed();

private:
    void applyTexts();
    void setMessage(const QString& text);
    void setButtonText(const QString& text);
    void setConversationText(const QString& text);

    QString host_;
    int port_;
    QString protocol_;
    bool showConversationLog_;
    std::unique_ptr<UiThreadRelay> relay_;
    std::unique_ptr<ConversationLogBuffer> log_;
    QString message_;
    QString details_;
    QString conversationLabel_;
    QString conversationText_;
    QString buttonText_;
    bool isIndeterminate_ = true;
    bool cancelEnabled_ = true;
    bool isCloseMode_ = false;
    bool cancelRequested_ = false;
    bool closed_ = false;
    bool closedCompleted_ = false;
};

} // namespace qb
