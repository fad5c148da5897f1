#pragma once

#include "app/viewmodels/ConversationLogBuffer.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "core/filesystems/RemoteTransferOptions.h"
#include "core/scheduling/IDelayScheduler.h"
#include "core/transfers/TransferRecords.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qb {

// The model of the non-modal progress window of a copy or move: the current file with
// its own bar, totals and the file count when the file list is known up front, speed
// and elapsed time (kept moving by a 0.5 s heartbeat while no data arrives), checksum
// verification of remote copies, the server conversation, and the finishing steps
// that run after the transfer in the same window. Transfer reports arrive already
// throttled on the UI thread; the model repaints a file at most every 0.05 s unless
// it changed or completed. Verification reports and finishing details may come from
// any thread and are relayed.
class TransferProgressViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(bool headingVisible READ headingVisible CONSTANT)
    Q_PROPERTY(QString fileText READ fileText NOTIFY fileTextChanged)
    Q_PROPERTY(
        bool fileProgressIndeterminate READ fileProgressIndeterminate NOTIFY fileProgressIndeterminateChanged)
    Q_PROPERTY(int fileProgressValue READ fileProgressValue NOTIFY fileProgressValueChanged)
    Q_PROPERTY(QString bytesText READ bytesText NOTIFY bytesTextChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY totalTextChanged)
    Q_PROPERTY(bool totalProgressIndeterminate READ totalProgressIndeterminate NOTIFY
                   totalProgressIndeterminateChanged)
    Q_PROPERTY(int totalProgressValue READ totalProgressValue NOTIFY totalProgressValueChanged)
    Q_PROPERTY(QString totalFilesText READ totalFilesText NOTIFY totalFilesTextChanged)
    Q_PROPERTY(int totalFilesValue READ totalFilesValue NOTIFY totalFilesValueChanged)
    Q_PROPERTY(int totalFilesMaximum READ totalFilesMaximum NOTIFY totalFilesMaximumChanged)
    Q_PROPERTY(QString statsText READ statsText NOTIFY statsTextChanged)
    Q_PROPERTY(bool aggregateVisible READ aggregateVisible NOTIFY aggregateVisibleChanged)
    Q_PROPERTY(bool cancelEnabled READ cancelEnabled NOTIFY cancelEnabledChanged)
    Q_PROPERTY(bool showConversationLog READ showConversationLog CONSTANT)
    Q_PROPERTY(QString conversationText READ conversationText NOTIFY conversationTextChanged)

public:
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    // A null scheduler is an argument error naming "scheduler"; it must outlive the model.
    // No title: "dialog.transfer_progress.title_local"; no clock: the steady clock.
    explicit TransferProgressViewModel(IDelayScheduler* scheduler,
                                       const std::optional<QString>& title = std::nullopt, Clock clock = {},
                                       bool showConversationLog = false, QObject* parent = nullptr);
    ~TransferProgressViewModel() override;

    QString title() const { return title_; }
    QString heading() const { return heading_; }
    void setHeading(const QString& heading) { heading_ = heading; }
    bool headingVisible() const { return !heading_.isEmpty(); }
    QString fileText() const { return fileText_; }
    bool fileProgressIndeterminate() const { return fileProgressIndeterminate_; }
    int fileProgressValue() const { return fileProgressValue_; }
    QString bytesText() const { return bytesText_; }
    QString totalText() const { return totalText_; }
    bool totalProgressIndeterminate() const { return totalProgressIndeterminate_; }
    int totalProgressValue() const { return totalProgressValue_; }
    QString totalFilesText() const { return totalFilesText_; }
    int totalFilesValue() const { return totalFilesValue_; }
    int totalFilesMaximum() const { return totalFilesMaximum_; }
    QString statsText() const { return statsText_; }
    bool aggregateVisible() const { return aggregateVisible_; }
    bool cancelEnabled() const { return cancelEnabled_; }
    bool showConversationLog() const { return showConversationLog_; }
    QString conversationText() const { return conversationText_; }
    bool isCancelRequested() const { return cancelRequested_; }
    bool isFinished() const { return finished_; }

    // Restarts the display and the heartbeat over the files in transfer order. Totals
    // are tracked only when asked and the list is not empty.
    void start(const QStringList& filePaths, const std::optional<QHash<QString, qint64>>& sizes,
               bool trackTotals);
    // UI thread, from the throttled transfer progress.
    void reportTransfer(const TransferProgress& progress);
    // Any thread.
    void reportVerification(const TransferVerificationProgress& progress);
    // Any thread; ignored unless the model shows the conversation.
    void appendLogLine(const QString& message);
    void requestCancel();
    // Freezes the elapsed time and stops the heartbeat.
    void endTransfer();
    void beginFinishingStep(const QString& text, const std::optional<QString>& cancelText = std::nullopt);
    // Any thread; at most one detail per 0.05 s reaches the window.
    void reportFinishingDetail(const QString& detail);
    // The first call only: shows the transfer's last per-file texts again and raises closeRequested.
    void finish();

    double elapsedSeconds() const;
    qint64 totalTransferredBytes() const;

Q_SIGNALS:
    void fileTextChanged();
    void fileProgressIndeterminateChanged();
    void fileProgressValueChanged();
    void bytesTextChanged();
    void totalTextChanged();
    void totalProgressIndeterminateChanged();
    void totalProgressValueChanged();
    void totalFilesTextChanged();
    void totalFilesValueChanged();
    void totalFilesMaximumChanged();
    void statsTextChanged();
    void aggregateVisibleChanged();
    void cancelEnabledChanged();
    void conversationTextChanged();
    void cancelRequested();
    void closeRequested();

private:
    struct FileTexts {
        QString fileText;
        bool indeterminate = false;
        int value = 0;
        QString bytesText;
    };

    qint64 knownSize(const QString& path) const;
    qint64 clamped(const QString& path, qint64 count) const;
    void paint(const QString& path, qint64 transferred, qint64 total, double now);
    void paintVerification(const QString& path, int side, qint64 done, qint64 total);
    void paintStats(qint64 bytes, double elapsed);
    void heartbeat();
    void applyInitialTexts();
    void disposeHeartbeat();

    void setFileText(const QString& value);
    void setFileProgressIndeterminate(bool value);
    void setFileProgressValue(int value);
    void setBytesText(const QString& value);
    void setTotalText(const QString& value);
    void setTotalProgressIndeterminate(bool value);
    void setTotalProgressValue(int value);
    void setTotalFilesText(const QString& value);
    void setTotalFilesValue(int value);
    void setTotalFilesMaximum(int value);
    void setStatsText(const QString& value);
    void setAggregateVisible(bool value);
    void setCancelEnabled(bool value);
    void setConversationText(const QString& value);

    IDelayScheduler* scheduler_;
    DelayHandle heartbeat_;
    Clock clock_;
    std::unique_ptr<UiThreadRelay> relay_;
    std::unique_ptr<ConversationLogBuffer> log_;
    std::mutex detailMutex_;
    double lastDetailTime_;
    std::shared_ptr<bool> alive_;

    QString title_;
    QString heading_;
    QString fileText_;
    bool fileProgressIndeterminate_ = false;
    int fileProgressValue_ = 0;
    QString bytesText_;
    QString totalText_;
    bool totalProgressIndeterminate_ = false;
    int totalProgressValue_ = 0;
    QString totalFilesText_;
    int totalFilesValue_ = 0;
    int totalFilesMaximum_ = 1;
    QString statsText_;
    bool aggregateVisible_ = true;
    bool cancelEnabled_ = true;
    bool showConversationLog_ = false;
    QString conversationText_;

    QStringList filePaths_;
    QHash<QString, int> fileNumbers_;
    QHash<QString, qint64> sizes_;
    bool tracksTotals_ = true;
    int fileCount_ = 0;
    qint64 totalBytes_ = 0;

    QString currentPath_;
    qint64 currentLargest_ = 0;
    qint64 completedBytes_ = 0;

    std::optional<double> startTime_;
    double lastPaintTime_;
    double frozenElapsed_ = 0;
    bool frozen_ = false;

    bool verificationShown_ = false;
    int verificationSide_ = 0;
    bool finishingActive_ = false;
    bool finishingAcceptsDetails_ = false;
    bool cancelRequested_ = false;
    bool finished_ = false;
    std::optional<QString> finishingCancelText_;
    std::optional<FileTexts> savedTexts_;
};

} // namespace qb
