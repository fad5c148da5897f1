/*
 * Turns the byte reports of one download into the texts and bar value of a progress window. start
 * sets the time base and first texts, updateProgress passes each report through the relay to
 * apply, and apply writes through setters that signal only when a value differs. Cancelling and
 * finishing set flags that apply reads first, so reports still queued by then change nothing. Log
 * lines go through the conversation buffer, which shares the relay. A model serves one download,
 * as neither flag is ever cleared.
 */
#include "app/viewmodels/DownloadProgressViewModel.h"

#include "core/Exception.h"
#include "core/drives/DriveList.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferFormats.h"

#include <chrono>
#include <limits>

namespace qb {

namespace {

constexpr double repaintInterval = 0.05;

double steadySeconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1e9;
}

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

QString size(qint64 bytes) {
    return DriveList::formatDriveSize(qMax<qint64>(bytes, 0));
}

// transferred × 100 / total without overflow for any pair of 64-bit counts.
qint64 percentOf(qint64 transferred, qint64 total) {
    // The product needs the wider type, since 100 times a count above about 9.2e16 no longer fits
    // in 64 bits. The division drops the fraction: 3 of 8 gives 300 / 8 = 37. total must not be 0;
    // apply calls this only for a total above 0.
    const __int128 value = static_cast<__int128>(transferred) * 100 / total;
    if (value > std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    if (value < std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

} // namespace

// Until start runs, the last update lies at minus infinity, so the throttle in apply holds no
// report back. The relay is created before the log, which is given its raw pointer.
DownloadProgressViewModel::DownloadProgressViewModel(bool showConversationLog, Clock clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock(steadySeconds)),
      alive_(std::make_shared<bool>(true)), lastUpdateTime_(-std::numeric_limits<double>::infinity()),
      title_(loc("dialog.download_progress.title")), showConversationLog_(showConversationLog),
      conversationLabel_(loc("dialog.transfer_progress.conversation")),
      cancelText_(loc("dialog.button.cancel")) {
    relay_ = std::make_unique<UiThreadRelay>();
    log_ = std::make_unique<ConversationLogBuffer>(
        relay_.get(), [this](const QString& text) { setConversationText(text); });
}

std::shared_ptr<DownloadProgressViewModel> DownloadProgressViewModel::forLocalRead(const QString& fileName) {
    auto model = std::make_shared<DownloadProgressViewModel>(false);
    model->title_ = loc("dialog.preview.loading");
    model->start(fileName, 0);
    return model;
}

// Clearing the flag turns reports still queued in the relay into no-ops. The log goes here because
// its callback writes conversationText_, which is declared after log_ and would otherwise be
// destroyed first.
DownloadProgressViewModel::~DownloadProgressViewModel() {
    *alive_ = false;
    log_.reset();
}

void DownloadProgressViewModel::start(const QString& fileName, qint64 length) {
    if (fileName.isEmpty())
        throw ArgumentNullException(QStringLiteral("fileName"));
    startTime_ = clock_();
    // Counts as an update: a report less than 0.05 s after the start is dropped, and the starting
    // text stays, unless that report completes the download.
    lastUpdateTime_ = startTime_;
    setFileText(loc("dialog.download_progress.file", {{QStringLiteral("name"), fileName}}));
    if (length > 0) {
        setIndeterminate(false);
        setProgressValue(0);
    }
    setBytesText(loc("dialog.transfer_progress.starting"));
    setStatsText(QString());
}

void DownloadProgressViewModel::updateProgress(qint64 transferred, qint64 total) {
    // The queued call holds only a weak reference to the flag and tests it before touching this,
    // so a report that outlives the model does nothing.
    std::weak_ptr<bool> alive = alive_;
    relay_->post([this, alive, transferred, total] {
        const auto flag = alive.lock();
        if (flag && *flag)
            apply(transferred, total);
    });
}

void DownloadProgressViewModel::apply(qint64 transferred, qint64 total) {
    if (cancelRequested_ || finished_)
        return;
    const double now = clock_();
    const bool complete = total > 0 && transferred >= total;
    // With incomplete reports 0.03, 0.06 and 0.10 s after the start, only the one at 0.06 is
    // shown; the last comes just 0.04 s after it.
    if (now - lastUpdateTime_ < repaintInterval && !complete)
        return;
    lastUpdateTime_ = now;
    if (total > 0) {
        const qint64 percent = percentOf(transferred, total);
        setIndeterminate(false);
        setProgressValue(static_cast<int>(qBound(qint64(0), percent, qint64(100))));
        setBytesText(loc("dialog.transfer_progress.current_known",
                         {{QStringLiteral("current"), size(transferred)},
                          {QStringLiteral("total"), size(total)},
                          {QStringLiteral("percent"), QString::number(percent)}}));
    } else {
        setIndeterminate(true);
        setBytesText(loc("dialog.transfer_progress.progress_unknown",
                         {{QStringLiteral("current"), size(transferred)}}));
    }
    // The floor keeps the division below defined for a report at the very instant of the start:
    // 1,000 bytes then count as 1,000,000 per second.
    const double elapsed = qMax(now - startTime_, 0.001);
    setStatsText(
        loc("dialog.transfer_progress.stats",
            {{QStringLiteral("speed"),
              TransferFormats::formatBytes(static_cast<double>(qMax<qint64>(transferred, 0)) / elapsed)},
             {QStringLiteral("elapsed"), TransferFormats::formatDuration(elapsed)}}));
}

void DownloadProgressViewModel::appendLogLine(const QString& message) {
    if (message.isNull())
        throw ArgumentNullException(QStringLiteral("message"));
    if (showConversationLog_)
        log_->append(message);
}

void DownloadProgressViewModel::requestCancel() {
    if (cancelRequested_)
        return;
    // Set before the text and the signal, so later reports leave the cancelling text in place and
    // listeners already see the request.
    cancelRequested_ = true;
    setCancelEnabled(false);
    setBytesText(loc("dialog.transfer_progress.cancelling"));
    Q_EMIT cancelRequested();
}

void DownloadProgressViewModel::finish() {
    if (finished_)
        return;
    finished_ = true;
    Q_EMIT closeRequested();
}

void DownloadProgressViewModel::setFileText(const QString& value) {
    if (fileText_ == value)
        return;
    // Stored before the signal, here and in the setters below, so a listener that reads the
    // property back gets the new value.
    fileText_ = value;
    Q_EMIT fileTextChanged();
}

void DownloadProgressViewModel::setIndeterminate(bool value) {
    if (isIndeterminate_ == value)
        return;
    isIndeterminate_ = value;
    Q_EMIT isIndeterminateChanged();
}

void DownloadProgressViewModel::setProgressValue(int value) {
    if (progressValue_ == value)
        return;
    progressValue_ = value;
    Q_EMIT progressValueChanged();
}

void DownloadProgressViewModel::setBytesText(const QString& value) {
    if (bytesText_ == value)
        return;
    bytesText_ = value;
    Q_EMIT bytesTextChanged();
}

void DownloadProgressViewModel::setStatsText(const QString& value) {
    if (statsText_ == value)
        return;
    statsText_ = value;
    Q_EMIT statsTextChanged();
}

void DownloadProgressViewModel::setConversationText(const QString& value) {
    if (conversationText_ == value)
        return;
    conversationText_ = value;
    Q_EMIT conversationTextChanged();
}

void DownloadProgressViewModel::setCancelEnabled(bool value) {
    if (cancelEnabled_ == value)
        return;
    cancelEnabled_ = value;
    Q_EMIT cancelEnabledChanged();
}

} // namespace qb
