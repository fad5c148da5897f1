#pragma once

#include "app/viewmodels/ConversationLogBuffer.h"
#include "app/viewmodels/UiThreadRelay.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace qb {

// The model of the small window shown while a remote file is read whole or copied to
// a temporary file for viewing. Byte reports may come from any thread for every
// buffer; they are relayed to the UI thread and at most one per 0.05 s changes the
// texts, except the report that completes the download, which is always shown. The
// percentage is computed in 64 bits and only the bar is clamped, so a server that
// sends more than it announced shows its true figure instead of a wrapped one.
class DownloadProgressViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString fileText READ fileText NOTIFY fileTextChanged)
    Q_PROPERTY(bool isIndeterminate READ isIndeterminate NOTIFY isIndeterminateChanged)
    Q_PROPERTY(int progressValue READ progressValue NOTIFY progressValueChanged)
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY bytesTextChanged)
    Q_PROPERTY(QString statsText READ statsText NOTIFY statsTextChanged)
    Q_PROPERTY(bool showConversationLog READ showConversationLog CONSTANT)
    Q_PROPERTY(QString conversationLabel READ conversationLabel CONSTANT)
    Q_PROPERTY(QString conversationText READ conversationText NOTIFY conversationTextChanged)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY cancelEnabledChanged)

public:
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    // No clock: the steady clock.
    explicit DownloadProgressViewModel(bool showConversationLog, Clock clock = {}, QObject* parent = nullptr);
    // The same window over a read of a local file that takes long (a mount that stopped
    // answering): nothing is downloaded, so it is titled "Loading…", and its bar runs
    // without a length, since such a read reports no progress.
    static std::shared_ptr<DownloadProgressViewModel> forLocalRead(const QString& fileName);
    ~DownloadProgressViewModel() override;

    QString title() const { return title_; }
    QString fileText() const { return fileText_; }
    bool isIndeterminate() const { return isIndeterminate_; }
    int progressValue() const { return progressValue_; }
    QString bytesText() const { return bytesText_; }
    QString statsText() const { return statsText_; }
    bool showConversationLog() const { return showConversationLog_; }
    QString conversationLabel() const { return conversationLabel_; }
    QString conversationText() const { return conversationText_; }
    QString cancelText() const { return cancelText_; }
    bool cancelEnabled() const { return cancelEnabled_; }
    bool isCancelRequested() const { return cancelRequested_; }
    bool isFinished() const { return finished_; }

    // An empty name is an argument error naming "fileName"; a length above 0 makes the bar determinate.
    void start(const QString& fileName, qint64 length);
    // Any thread; a total of 0 or less is unknown.
    void updateProgress(qint64 transferred, qint64 total);
    // Any thread; ignored unless the conversation is shown. An empty message is an
    // argument error naming "message".
    void appendLogLine(const QString& message);
    // Each acts once.
    void requestCancel();
    void finish();

Q_SIGNALS:
    void fileTextChanged();
    void isIndeterminateChanged();
    void progressValueChanged();
    void bytesTextChanged();
    void statsTextChanged();
    void conversationTextChanged();
    void cancelEnabledChanged();
    void cancelRequested();
    void closeRequested();

private:
    void apply(qint64 transferred, qint64 total);
    void setFileText(const QString& value);
    void setIndeterminate(bool value);
    void setProgressValue(int value);
    void setBytesText(const QString& value);
    void setStatsText(const QString& value);
    void setConversationText(const QString& value);
    void setCancelEnabled(bool value);

    Clock clock_;
    std::unique_ptr<UiThreadRelay> relay_;
    std::unique_ptr<ConversationLogBuffer> log_;
    std::shared_ptr<bool> alive_;
    double startTime_ = 0;
    double lastUpdateTime_;
    bool cancelRequested_ = false;
    bool finished_ = false;

    QString title_;
    QString fileText_;
    bool isIndeterminate_ = true;
    int progressValue_ = 0;
    QString bytesText_;
    QString statsText_;
    bool showConversationLog_;
    QString conversationLabel_;
    QString conversationText_;
    QString cancelText_;
    bool cancelEnabled_ = true;
};

} // namespace qb
