#pragma once

#include "app/viewmodels/ConversationLogBuffer.h"
#include "app/viewmodels/UiThreadRelay.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace qb {

// The cancellable "working" window of long operations: preparation scans, deletes
// with progress, clipboard writes, archive opening and the like. Two text lines, a
// bar that is indeterminate until a total is known, the server conversation when
// asked for, and one cancel request and one close request per model. Members are set
// on the UI thread; only appendLogLine may be called from any thread.
class TransferPreparationViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(bool headingVisible READ headingVisible CONSTANT)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString details READ details WRITE setDetails NOTIFY detailsChanged)
    Q_PROPERTY(bool detailsVisible READ detailsVisible NOTIFY detailsVisibleChanged)
    Q_PROPERTY(bool isIndeterminate READ isIndeterminate NOTIFY isIndeterminateChanged)
    Q_PROPERTY(int progressValue READ progressValue NOTIFY progressValueChanged)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY cancelEnabledChanged)
    Q_PROPERTY(bool showConversationLog READ showConversationLog CONSTANT)
    Q_PROPERTY(QString conversationText READ conversationText NOTIFY conversationTextChanged)

public:
    // No title: "dialog.transfer_preparation.title".
    explicit TransferPreparationViewModel(const std::optional<QString>& title = std::nullopt,
                                          bool showConversationLog = false, QObject* parent = nullptr);
    ~TransferPreparationViewModel() override;

    QString title() const { return title_; }
    QString heading() const { return heading_; }
    // Not notified: set once before the window opens.
    void setHeading(const QString& heading) { heading_ = heading; }
    bool headingVisible() const { return !heading_.isEmpty(); }
    QString message() const { return message_; }
    void setMessage(const QString& message);
    QString details() const { return details_; }
    void setDetails(const QString& details);
    bool detailsVisible() const { return !details_.isEmpty(); }
    bool isIndeterminate() const { return isIndeterminate_; }
    int progressValue() const { return progressValue_; }
    bool cancelEnabled() const { return cancelEnabled_; }
    bool showConversationLog() const { return showConversationLog_; }
    QString conversationText() const { return conversationText_; }

    bool isCancelRequested() const { return cancelRequested_; }
    bool isFinished() const { return finished_; }

    // Any thread. Ignored unless the model shows the conversation.
    void appendLogLine(const QString& message);
    // Thousandths of done / total; a total of 0 or less makes the bar indeterminate.
    void setProgress(qint64 done, qint64 total);
    // The first call only: disables cancel, shows "Cancelling...", raises cancelRequested.
    void requestCancel();
    // The first call only: raises closeRequested.
    void finish();

Q_SIGNALS:
    void messageChanged();
    void detailsChanged();
    void detailsVisibleChanged();
    void isIndeterminateChanged();
    void progressValueChanged();
    void cancelEnabledChanged();
    void conversationTextChanged();
    void cancelRequested();
    void closeRequested();

private:
    void setIndeterminate(bool value);
    void setProgressValue(int value);
    void setCancelEnabled(bool value);
    void setConversationText(const QString& text);

    std::unique_ptr<UiThreadRelay> relay_;
    std::unique_ptr<ConversationLogBuffer> log_;
    QString title_;
    QString heading_;
    QString message_;
    QString details_;
    bool isIndeterminate_ = true;
    int progressValue_ = 0;
    bool cancelEnabled_ = true;
    bool showConversationLog_ = false;
    QString conversationText_;
    bool cancelRequested_ = false;
    bool finished_ = false;
};

} // namespace qb
