/*
 * Turns the reports of a disc burn into ready-to-show text, statistics rows and a log, and
 * announces changes through propertyChanged. Each report refreshes the image size, switches stage
 * if needed, takes a speed sample and then redraws the stage line and rows. Stage times add up in
 * durations_ as stages close and feed the closing summary. The outcomes complete, fail and
 * cancelled share the path through finish, after which reports, ticks and further outcomes change
 * nothing. A cancel request only changes the display and emits a signal; the burn ends here when
 * an outcome method is called.
 */
#include "app/viewmodels/BurnProgressViewModel.h"

#include "core/Exception.h"
#include "core/drives/DriveList.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferFormats.h"

namespace qb {

namespace {

constexpr qsizetype maximumLogLines = 500;
constexpr double sampleWindowSeconds = 30;
const QString dash = QStringLiteral("—");

// Clamps negative sizes to zero before formatting, so a bad estimate shows as an empty size
// instead of a negative one.
QString size(qint64 bytes) {
    return DriveList::formatDriveSize(bytes < 0 ? 0 : bytes);
}

} // namespace

QString BurnStat::toString() const {
    return QStringLiteral("BurnStat { Name = %1, Value = %2 }").arg(name, value);
}

BurnProgressViewModel::BurnProgressViewModel(const QString& label, const QString& driveName,
                                             const QString& mediaType, std::optional<DiscSpeed> speed,
                                             DiscImageEstimate estimate, bool verify, bool eject, Clock clock,
                                             QObject* parent)
    : QObject(parent), label_(label), driveName_(driveName), mediaType_(mediaType), speed_(speed),
      estimate_(estimate), verify_(verify), eject_(eject), clock_(std::move(clock)) {
    // Only null strings are refused; an empty but non-null label, drive name or medium type
    // passes.
    if (label.isNull())
        throw ArgumentNullException(QStringLiteral("label"));
    if (driveName.isNull())
        throw ArgumentNullException(QStringLiteral("driveName"));
    if (mediaType.isNull())
        throw ArgumentNullException(QStringLiteral("mediaType"));
    // The parameter was moved from in the initializer list, so the member has to be tested here.
    // The clock must be in place before the first time stamp and log line below.
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTime(); };
    // The estimate is only a starting value; report replaces it as soon as the burn names a
    // positive size.
    imageBytes_ = estimate_.imageBytes;
    start_ = clock_();
    stageStart_ = start_;
    stageText_ = Loc::tr(QStringLiteral("dialog.burn.progress_check"));
    appendLog(stageText_, true);
    rebuildStats();
}

QString BurnProgressViewModel::title() const {
    return Loc::tr(QStringLiteral("dialog.burn_run.title"), {{QStringLiteral("label"), label_}});
}

// Stores the value before emitting, so a listener that reads the getter in its handler sees the
// new text. Equal values emit nothing, which lets callers set the same text on each report at no
// cost to listeners.
void BurnProgressViewModel::setText(QString& field, const QString& value, const char* name) {
    if (field == value)
        return;
    field = value;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

void BurnProgressViewModel::setFlag(bool& field, bool value, const char* name) {
    if (field == value)
        return;
    field = value;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

// The bar runs from 0 to 1000. The mode and the value are announced separately, each only if it
// changed.
void BurnProgressViewModel::setProgress(bool indeterminate, int value) {
    setFlag(isIndeterminate_, indeterminate, "isIndeterminate");
    if (progressValue_ != value) {
        progressValue_ = value;
        Q_EMIT propertyChanged(QStringLiteral("progressValue"));
    }
}

double BurnProgressViewModel::secondsBetween(const QDateTime& from, const QDateTime& to) {
    return double(from.msecsTo(to)) / 1000.0;
}

QString BurnProgressViewModel::stageStartText(DiscBurnStage stage) {
    switch (stage) {
    case DiscBurnStage::Writing:
        return Loc::tr(QStringLiteral("dialog.burn.progress_writing_start"));
    case DiscBurnStage::Verifying:
        return Loc::tr(QStringLiteral("dialog.burn.progress_verifying_start"));
    case DiscBurnStage::Finishing:
        return Loc::tr(QStringLiteral("dialog.burn.progress_finishing"));
    case DiscBurnStage::Preparing:
        break;
    }
    return Loc::tr(QStringLiteral("dialog.burn.progress_preparing"));
}

// Multiplies before dividing to keep precision: 999 bytes at 50 percent give 49950 / 100 = 499. An
// unknown percentage, held as a negative number, counts as zero bytes.
qint64 BurnProgressViewModel::bytesDone() const {
    return percent_ < 0 ? 0 : imageBytes_ * percent_ / 100;
}

void BurnProgressViewModel::report(const DiscBurnProgress& progress) {
    if (isFinished_)
        return;
    // One time stamp serves the whole report, so the old stage ends at the same instant the new
    // one starts and its first sample is taken.
    const QDateTime now = clock_();
    if (progress.imageBytes > 0)
        imageBytes_ = progress.imageBytes;
    // stage_ starts out as Preparing, so comparing stages alone would miss a first report for that
    // stage; stageBegun_ catches it.
    if (!stageBegun_ || progress.stage != stage_)
        enterStage(progress.stage, now);
    // Repeated reports with the same percentage add no sample, so the samples mark the moments
    // when progress moved. Entering a stage has already reset percent_ to -1, so its first known
    // percentage counts as a change even if it equals the last one of the stage before.
    if (progress.percent != percent_) {
        percent_ = progress.percent;
        if (percent_ >= 0 && (stage_ == DiscBurnStage::Writing || stage_ == DiscBurnStage::Verifying))
            addSample(bytesDone(), now);
    }
    // Stays set for the rest of the burn; cancelled uses it to choose between its two summaries.
    if (stage_ == DiscBurnStage::Writing && percent_ > 0)
        dataWritten_ = true;
    if (progress.outputLine && !progress.outputLine->trimmed().isEmpty())
        appendLog(progress.outputLine->trimmed(), false);
    updateStageDisplay();
    rebuildStats();
}

// The old stage must be closed before stage_ is overwritten, because closeStage books the time
// under stage_. The percentage and the samples are cleared since the byte count restarts with the
// stage; samples left from writing would distort the speed of verifying.
void BurnProgressViewModel::enterStage(DiscBurnStage stage, const QDateTime& at) {
    closeStage(at);
    stageBegun_ = true;
    stage_ = stage;
    stageStart_ = at;
    percent_ = -1;
    samples_.clear();
    appendLog(stageStartText(stage), true);
}

// Adds to the stage's total instead of replacing it, so a stage entered twice keeps both spans.
// Time before the first stage is booked to none. Moving stageStart_ forward keeps a second close
// from counting the same span again.
void BurnProgressViewModel::closeStage(const QDateTime& at) {
    if (stageBegun_)
        durations_[int(stage_)] += secondsBetween(stageStart_, at);
    stageStart_ = at;
}

void BurnProgressViewModel::addSample(qint64 bytes, const QDateTime& at) {
    samples_.push_back({bytes, at});
    // The newest two samples stay even when they are further apart than the window, so a slow burn
    // still has a speed. With samples at 0, 20 and 40 s, the first goes because 40 exceeds 30, and
    // 20 and 40 remain.
    while (samples_.size() > 2 && secondsBetween(samples_.front().time, at) > sampleWindowSeconds)
        samples_.pop_front();
}

std::optional<double> BurnProgressViewModel::currentRate() const {
    if (samples_.size() < 2)
        return std::nullopt;
    const double span = secondsBetween(samples_.front().time, samples_.back().time);
    // Samples with the same time, or a clock that was set back, would give a division by zero or a
    // negative speed, so no rate is returned.
    if (span <= 0)
        return std::nullopt;
    // Takes only the two ends of the window: 100 MB at 0 s and 150 MB at 10 s give 5 MB/s,
    // whatever lies between.
    return double(samples_.back().bytes - samples_.front().bytes) / span;
}

// Divides by 1000 to get decimal kilobytes before comparing with the medium's 1x speed. If that
// speed is 1385, then 11,080,000 bytes per second become 11080 / 1385, shown as "8.0x".
QString BurnProgressViewModel::formatXFactor(double bytesPerSecond, const QString& mediaType) {
    return QString::number(bytesPerSecond / 1000.0 / DiscSpeed::oneXFor(mediaType), 'f', 1) +
           QLatin1Char('x');
}

void BurnProgressViewModel::updateStageDisplay() {
    // After a cancel request the cancelling text and the bar stay as they are, though reports
    // still arrive and still update the log and statistics.
    if (!stageBegun_ || cancelRequested_)
        return;
    const bool measured =
        percent_ >= 0 && (stage_ == DiscBurnStage::Writing || stage_ == DiscBurnStage::Verifying);
    if (measured) {
        const QString key = stage_ == DiscBurnStage::Writing
                                ? QStringLiteral("dialog.burn.progress_writing")
                                : QStringLiteral("dialog.burn.progress_verifying");
        setText(stageText_, Loc::tr(key, {{QStringLiteral("percent"), QString::number(percent_)}}),
                "stageText");
        // Scales percent to the bar's range, so 37 percent becomes 370.
        setProgress(false, percent_ * 1000 / 100);
    } else {
        setText(stageText_, stageStartText(stage_), "stageText");
        setProgress(true, 0);
    }
}

void BurnProgressViewModel::rebuildStats() {
    // Once finished, the stored end time replaces the clock, so the elapsed time stands still
    // however often the rows are rebuilt, for example after a language change.
    const QDateTime now = isFinished_ ? finish_ : clock_();
    QList<BurnStat> rows;
    rows << BurnStat{Loc::tr(QStringLiteral("dialog.burn_run.stat_drive")), driveName_};
    const QString speed = speed_ ? speed_->label() + QStringLiteral(" (") +
                                       size(speed_->kilobytesPerSecond * 1000) + QStringLiteral("/s)")
                                 : Loc::tr(QStringLiteral("dialog.burn.speed_max"));
    rows << BurnStat{Loc::tr(QStringLiteral("dialog.burn_run.stat_disc")),
                     mediaType_ + QStringLiteral(" · ") + speed};
    rows << BurnStat{Loc::tr(QStringLiteral("dialog.burn_run.stat_image")),
                     size(imageBytes_) + QStringLiteral(" (") + ByteUnits::groupDigits(imageBytes_) +
                         QStringLiteral(" B) · ") + Loc::formatFileCount(estimate_.files) +
                         QStringLiteral(", ") + Loc::formatDirectoryCount(estimate_.directories)};
    // Bytes done, speed and time left exist only while writing or verifying, so the number of rows
    // changes with the stage and falls back at the end.
    if (!isFinished_ && stageBegun_ &&
        (stage_ == DiscBurnStage::Writing || stage_ == DiscBurnStage::Verifying)) {
        const qint64 done = bytesDone();
        rows << BurnStat{Loc::tr(stage_ == DiscBurnStage::Writing
                                     ? QStringLiteral("dialog.burn_run.stat_written")
                                     : QStringLiteral("dialog.burn_run.stat_verified")),
                         (percent_ < 0 ? dash : size(done)) + QStringLiteral(" / ") + size(imageBytes_)};
        const std::optional<double> rate = currentRate();
        rows << BurnStat{Loc::tr(QStringLiteral("dialog.burn_run.stat_speed")),
                         rate && *rate > 0 ? TransferFormats::formatBytes(*rate) + QStringLiteral("/s (") +
                                                 formatXFactor(*rate, mediaType_) + QLatin1Char(')')
                                           : dash};
        QString remaining = dash;
        const double seconds = secondsBetween(stageStart_, now);
        // Below one percent the average is zero or means little, so the dash stays. Example: 25
        // percent of 4,000,000,000 bytes after 100 s is 10,000,000 bytes per second, and the
        // remaining 3,000,000,000 bytes give 300 s.
        if (percent_ >= 1 && seconds > 0) {
            const double average = double(done) / seconds;
            // Also covers an image size of zero, where the division below would have no valid
            // result.
            if (average > 0)
                remaining = TransferFormats::formatDuration(double(imageBytes_ - done) / average);
        }
        rows << BurnStat{Loc::tr(QStringLiteral("dialog.burn_run.stat_remaining")), remaining};
    }
    rows << BurnStat{Loc::tr(QStringLiteral("dialog.burn_run.stat_elapsed")),
                     TransferFormats::formatDuration(secondsBetween(start_, now))};
    // Compares names and values row by row, so listeners are told only when some visible text
    // differs.
    if (rows != stats_) {
        stats_ = rows;
        Q_EMIT propertyChanged(QStringLiteral("stats"));
    }
}

// Marked lines carry a triangle and stand for stage changes and outcomes; the plain ones hold burn
// output and error messages, indented to match.
void BurnProgressViewModel::appendLog(const QString& text, bool marked) {
    const QString line = clock_().toString(QStringLiteral("HH:mm:ss")) +
                         (marked ? QStringLiteral("  \u25B6 ") : QStringLiteral("    ")) + text;
    log_ << line;
    // Drops the oldest lines first: the 501st line pushes out the first one.
    if (log_.size() > maximumLogLines)
        log_.remove(0, log_.size() - maximumLogLines);
    setText(logText_, log_.join(QLatin1Char('\n')), "logText");
}

// Lets the elapsed and remaining times move on between reports. Adds no sample, so the current
// speed stays the same.
void BurnProgressViewModel::tick() {
    if (!isFinished_)
        rebuildStats();
}

void BurnProgressViewModel::complete() {
    if (isFinished_)
        return;
    const QDateTime now = clock_();
    // The running stage has to be closed before the durations are read below, or the last stage
    // would be missing from the summary.
    closeStage(now);
    QStringList lines;
    lines << Loc::tr(QStringLiteral("dialog.burn_run.summary_ok"), {{QStringLiteral("label"), label_}});
    lines << Loc::tr(QStringLiteral("dialog.burn_run.summary_data"),
                     {{QStringLiteral("files"), Loc::formatFileCount(estimate_.files)},
                      {QStringLiteral("directories"), Loc::formatDirectoryCount(estimate_.directories)},
                      {QStringLiteral("image"), size(imageBytes_)}});
    const double writing = durations_.value(int(DiscBurnStage::Writing), 0);
    // Without measured writing time there is no average to show, so the line is left out instead
    // of dividing by zero.
    if (writing > 0) {
        const double rate = double(imageBytes_) / writing;
        lines << Loc::tr(QStringLiteral("dialog.burn_run.summary_write"),
                         {{QStringLiteral("time"), TransferFormats::formatDuration(writing)},
                          {QStringLiteral("rate"), TransferFormats::formatBytes(rate)},
                          {QStringLiteral("x"), formatXFactor(rate, mediaType_)}});
    }
    if (verify_) {
        // If verifying was asked for but no such stage was reported, the summary says nothing
        // about it; the skipped line is only for burns that never asked.
        if (durations_.contains(int(DiscBurnStage::Verifying)))
            lines << Loc::tr(QStringLiteral("dialog.burn_run.summary_verify"),
                             {{QStringLiteral("time"), TransferFormats::formatDuration(durations_.value(
                                                           int(DiscBurnStage::Verifying)))}});
    } else {
        lines << Loc::tr(QStringLiteral("dialog.burn_run.summary_verify_skipped"));
    }
    lines << Loc::tr(
        QStringLiteral("dialog.burn_run.summary_total"),
        {{QStringLiteral("time"), TransferFormats::formatDuration(secondsBetween(start_, now))}});
    if (eject_)
        lines << Loc::tr(QStringLiteral("dialog.burn_run.summary_ejected"));
    finish(Loc::tr(QStringLiteral("dialog.burn_run.done")), lines.join(QLatin1Char('\n')), false, true);
}

void BurnProgressViewModel::fail(const QString& message) {
    // A null message throws even after the burn has finished, because this check comes before the
    // finished test. An empty one is accepted.
    if (message.isNull())
        throw ArgumentNullException(QStringLiteral("message"));
    if (isFinished_)
        return;
    const QDateTime now = clock_();
    closeStage(now);
    const QString summary =
        Loc::tr(QStringLiteral("dialog.burn_run.summary_failed"),
                {{QStringLiteral("time"), TransferFormats::formatDuration(secondsBetween(start_, now))}}) +
        QLatin1Char('\n') + message;
    appendLog(message, false);
    finish(Loc::tr(QStringLiteral("dialog.burn_run.failed")), summary, true, false);
}

void BurnProgressViewModel::cancelled() {
    if (isFinished_)
        return;
    const QDateTime now = clock_();
    closeStage(now);
    // A cancel before any writing progress above zero gets its own text, without the elapsed time.
    // Both kinds end with hasError set, as a failure does.
    const QString summary = dataWritten_
                                ? Loc::tr(QStringLiteral("dialog.burn_run.summary_cancelled"),
                                          {{QStringLiteral("time"),
                                            TransferFormats::formatDuration(secondsBetween(start_, now))}})
                                : Loc::tr(QStringLiteral("dialog.burn_run.summary_cancelled_before"));
    finish(Loc::tr(QStringLiteral("dialog.burn_run.cancelled")), summary, true, false);
}

// Common end of all outcomes; callers close the stage and build the summary first. Texts, flags
// and the last log line are set before isFinished_ is announced, so a listener reacting to it
// finds them complete. The rows are rebuilt last because they need isFinished_ to drop the stage
// rows and freeze the time.
void BurnProgressViewModel::finish(const QString& stageText, const QString& summary, bool error,
                                   bool completed) {
    finish_ = clock_();
    setText(stageText_, stageText, "stageText");
    setText(summaryText_, summary, "summaryText");
    setFlag(hasError_, error, "hasError");
    // Success fills the bar. Otherwise a bar without a value is stopped at zero, while one with a
    // value stays where the burn broke off.
    if (completed)
        setProgress(false, 1000);
    else if (isIndeterminate_)
        setProgress(false, 0);
    setFlag(cancelEnabled_, false, "cancelEnabled");
    appendLog(stageText, true);
    isFinished_ = true;
    Q_EMIT propertyChanged(QStringLiteral("isFinished"));
    Q_EMIT propertyChanged(QStringLiteral("isRunning"));
    rebuildStats();
}

// Works once: the flag cleared here blocks a second request. The model stays unfinished, so the
// burn may still end through any of the outcome methods.
void BurnProgressViewModel::requestCancel() {
    if (!cancelEnabled_ || isFinished_)
        return;
    setFlag(cancelEnabled_, false, "cancelEnabled");
    cancelRequested_ = true;
    setText(stageText_, Loc::tr(QStringLiteral("dialog.burn_run.cancelling")), "stageText");
    appendLog(stageText_, true);
    Q_EMIT cancelRequested();
}

void BurnProgressViewModel::requestClose() {
    if (isFinished_)
        Q_EMIT closeRequested();
}

// The title is built on each read, so announcing it is enough. Text already stored in the log and
// the summary keeps the language it was written in.
void BurnProgressViewModel::retranslate() {
    Q_EMIT propertyChanged(QStringLiteral("title"));
    if (!isFinished_)
        updateStageDisplay();
    rebuildStats();
}

} // namespace qb
