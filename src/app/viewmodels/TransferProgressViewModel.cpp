/*
 * Turns byte counts, verification reports and finishing steps into the texts and bars of a
 * transfer window. start resets the counters and schedules the heartbeat; reportTransfer then
 * keeps the counts and paints at a limited rate, while the heartbeat refreshes speed and elapsed
 * time between reports. beginFinishingStep freezes the elapsed time and borrows the file row for
 * its own text; finish puts the saved row back and asks for the window to close. Verification
 * reports and finishing details are posted through the relay, whereas reportTransfer changes the
 * state directly in the caller's thread.
 */
#include "app/viewmodels/TransferProgressViewModel.h"

#include "core/Exception.h"
#include "core/drives/DriveList.h"
#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferFormats.h"

#include <chrono>
#include <limits>

namespace qb {

namespace {

// In seconds, the unit of clock_. Transfer and verification paints share one time stamp for it;
// finishing details have their own.
constexpr double repaintInterval = 0.05;
constexpr auto heartbeatPeriod = std::chrono::milliseconds(500);
// As the time of the last paint it makes the difference to now infinite, so the next report passes
// the interval test whatever the clock reads.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// The steady clock does not follow changes of the system time, so elapsed times and speeds do not
// jump with them.
double steadySeconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1e9;
}

// The part after the last slash or backslash, with trailing slashes removed first: "a/b/" gives
// "b". Without a separator lastIndexOf returns -1 and the whole string is kept. When nothing is
// left, as for "/", the full path is shown instead.
QString fileNameOf(const QString& path) {
    QString trimmed = path;
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype cut = qMax(trimmed.lastIndexOf(QLatin1Char('/')), trimmed.lastIndexOf(QLatin1Char('\\')));
    const QString name = trimmed.mid(cut + 1);
    return DisplayName::of(name.isEmpty() ? path : name);
}

// Rounds down and stops at 100: 2 of 3 gives 66. The product is taken in 128 bits because part *
// 100 can exceed 64. The whole must not be zero; callers test it or pass at least 1.
int percentOf(qint64 part, qint64 whole) {
    return static_cast<int>(qMin<__int128>(100, static_cast<__int128>(part) * 100 / whole));
}

QString size(qint64 bytes) {
    return DriveList::formatDriveSize(bytes);
}

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

// An empty clock falls back to steadySeconds. Both time stamps start at minus infinity so that the
// first paint and the first finishing detail are not held back.
TransferProgressViewModel::TransferProgressViewModel(IDelayScheduler* scheduler,
                                                     const std::optional<QString>& title, Clock clock,
                                                     bool showConversationLog, QObject* parent)
    : QObject(parent), scheduler_(scheduler), clock_(clock ? std::move(clock) : Clock(steadySeconds)),
      lastDetailTime_(minusInfinity), alive_(std::make_shared<bool>(true)),
      title_(title.value_or(loc("dialog.transfer_progress.title_local"))),
      showConversationLog_(showConversationLog), lastPaintTime_(minusInfinity) {
    // Checked here because start calls the scheduler without a test of its own.
    if (!scheduler)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    relay_ = std::make_unique<UiThreadRelay>();
    log_ = std::make_unique<ConversationLogBuffer>(
        relay_.get(), [this](const QString& text) { setConversationText(text); });
    applyInitialTexts();
}

// Tasks already posted to the relay may still run after this object is gone; they look at the
// alive flag before they touch it. The heartbeat's callback holds a bare this and is therefore
// disposed. The log buffer was given the relay's pointer, so it goes before the relay.
TransferProgressViewModel::~TransferProgressViewModel() {
    *alive_ = false;
    disposeHeartbeat();
    log_.reset();
}

// Prepares the model for a transfer, also for a second one on the same model: counters, flags and
// saved texts are cleared before the texts are rebuilt. Without tracked totals the file numbers
// and sizes stay empty and each file is shown without a number.
void TransferProgressViewModel::start(const QStringList& filePaths,
                                      const std::optional<QHash<QString, qint64>>& sizes, bool trackTotals) {
    filePaths_ = filePaths;
    // An empty list switches totals off even when they were asked for, as there would be no files
    // to count.
    tracksTotals_ = trackTotals && !filePaths.isEmpty();
    fileNumbers_.clear();
    sizes_.clear();
    totalBytes_ = 0;
    if (tracksTotals_) {
        for (qsizetype i = 0; i < filePaths.size(); ++i)
            fileNumbers_.insert(filePaths[i], static_cast<int>(i + 1));
        if (sizes)
            sizes_ = *sizes;
        // The sum runs over the given sizes, not over filePaths. Sizes of 0 or less count as
        // unknown and add nothing: 100, -1 and 300 make 400.
        for (const qint64 value : std::as_const(sizes_)) {
            if (value > 0)
                totalBytes_ += value;
        }
    }
    fileCount_ = tracksTotals_ ? static_cast<int>(filePaths.size()) : 0;
    // Must be empty before applyInitialTexts runs, which resets the file row only when there is no
    // current file.
    currentPath_.clear();
    currentLargest_ = 0;
    completedBytes_ = 0;
    startTime_ = clock_();
    lastPaintTime_ = minusInfinity;
    frozenElapsed_ = 0;
    frozen_ = false;
    verificationShown_ = false;
    verificationSide_ = 0;
    finishingActive_ = false;
    finishingAcceptsDetails_ = false;
    cancelRequested_ = false;
    finished_ = false;
    finishingCancelText_.reset();
    savedTexts_.reset();
    setCancelEnabled(true);
    setAggregateVisible(tracksTotals_);
    applyInitialTexts();
    // A heartbeat left from an earlier start is stopped first, so one timer at a time drives the
    // statistics.
    disposeHeartbeat();
    heartbeat_ = scheduler_->schedulePeriodic(heartbeatPeriod, [this] { heartbeat(); });
}

// 0 stands for unknown: totals not tracked, path not listed, or a listed size of 0 or less.
qint64 TransferProgressViewModel::knownSize(const QString& path) const {
    if (!tracksTotals_)
        return 0;
    const qint64 value = sizes_.value(path, 0);
    return value > 0 ? value : 0;
}

// Keeps a count between 0 and the known size, so one file cannot add more to the overall sum than
// its share. With a known size of 100, 120 becomes 100; with an unknown size it stays 120.
qint64 TransferProgressViewModel::clamped(const QString& path, qint64 count) const {
    const qint64 value = qMax<qint64>(count, 0);
    const qint64 known = knownSize(path);
    return known > 0 ? qMin(value, known) : value;
}

// Counting comes first and painting second: the counters are updated for each report, even one
// that is not painted, so a skipped paint loses no bytes.
void TransferProgressViewModel::reportTransfer(const TransferProgress& progress) {
    const double now = clock_();
    // Makes the next verification report paint at once instead of waiting for the interval.
    verificationShown_ = false;
    const bool changed = progress.sourcePath != currentPath_;
    if (changed) {
        // The file before this one is taken as done with the largest count it reached, and its
        // bytes move to the completed sum. If file A got to 100 and B reports 20, the overall
        // count is 120.
        if (!currentPath_.isEmpty())
            completedBytes_ += clamped(currentPath_, currentLargest_);
        currentPath_ = progress.sourcePath;
        currentLargest_ = 0;
    }
    // The count of a file only grows: after 40, a late report of 30 leaves it at 40.
    currentLargest_ = qMax(currentLargest_, qMax<qint64>(progress.transferred, 0));
    const qint64 known = knownSize(progress.sourcePath);
    // The size given to start wins over the total in the report, so the file's bar and the overall
    // sum use the same figure.
    const qint64 total = known > 0 ? known : qMax<qint64>(progress.total, 0);
    const qint64 transferred = clamped(progress.sourcePath, currentLargest_);
    // Counts above are still kept, but painting now would overwrite the cancelling text or the
    // finishing step's row.
    if (cancelRequested_ || finishingActive_)
        return;
    // A new file and a completed one skip the interval. Otherwise a file's last report could be
    // dropped and its bar would stop short of 100.
    if (changed || now - lastPaintTime_ >= repaintInterval || (total > 0 && transferred >= total)) {
        paint(progress.sourcePath, transferred, total, now);
        lastPaintTime_ = now;
    }
}

// Writes the file row, the overall row, the file counter and the statistics from one set of
// numbers. Expects transferred to be clamped already and leaves lastPaintTime_ to the caller.
void TransferProgressViewModel::paint(const QString& path, qint64 transferred, qint64 total, double now) {
    const auto number = tracksTotals_ ? fileNumbers_.constFind(path) : fileNumbers_.constEnd();
    const bool numbered = tracksTotals_ && number != fileNumbers_.constEnd();
    if (numbered)
        setFileText(loc("dialog.transfer_progress.file", {{QStringLiteral("current"), *number},
                                                          {QStringLiteral("total"), qMax(fileCount_, 1)},
                                                          {QStringLiteral("name"), fileNameOf(path)}}));
    else
        setFileText(
            loc("dialog.transfer_progress.file_unknown", {{QStringLiteral("name"), fileNameOf(path)}}));

    // A total that is missing or already exceeded gives no meaningful percentage, so the bar turns
    // indeterminate and the text shows the current size alone.
    if (total <= 0 || total < transferred) {
        setFileProgressIndeterminate(true);
        setBytesText(loc("dialog.transfer_progress.progress_unknown",
                         {{QStringLiteral("current"), size(transferred)}}));
    } else {
        const int percent = percentOf(transferred, total);
        setFileProgressIndeterminate(false);
        setFileProgressValue(percent);
        setBytesText(
            loc("dialog.transfer_progress.progress_known", {{QStringLiteral("current"), size(transferred)},
                                                            {QStringLiteral("total"), size(total)},
                                                            {QStringLiteral("percent"), percent}}));
    }

    // Finished files plus the current one. With sizes 100 and 300, the first done and the second
    // at 100, this is 200 of 400, or 50 percent.
    const qint64 overall = transferred + completedBytes_;
    if (tracksTotals_) {
        if (totalBytes_ <= 0 || totalBytes_ < overall) {
            setTotalProgressIndeterminate(true);
            setTotalText(loc("dialog.transfer_progress.total_unknown"));
        } else {
            const int percent = percentOf(overall, totalBytes_);
            setTotalProgressIndeterminate(false);
            setTotalProgressValue(percent);
            setTotalText(
                loc("dialog.transfer_progress.total_known", {{QStringLiteral("current"), size(overall)},
                                                             {QStringLiteral("total"), size(totalBytes_)},
                                                             {QStringLiteral("percent"), percent}}));
        }
    }
    if (numbered) {
        const int maximum = qMax(fileCount_, 1);
        const bool complete = total > 0 && transferred >= total;
        // The running file counts once it is complete. File 2 of 4 shows 1 of 4 (25 percent) while
        // it runs and 2 of 4 (50 percent) at its end.
        const int completed = complete ? *number : qMax(*number - 1, 0);
        const int value = qMin(fileCount_, completed);
        setTotalFilesMaximum(maximum);
        setTotalFilesValue(value);
        setTotalFilesText(loc("dialog.transfer_progress.total_files",
                              {{QStringLiteral("current"), value},
                               {QStringLiteral("total"), maximum},
                               {QStringLiteral("percent"), percentOf(completed, maximum)}}));
    }
    // Without a start time the elapsed time would be 0; the floor of a millisecond keeps the
    // speed's division defined.
    paintStats(overall, qMax(now - startTime_.value_or(now), 0.001));
}

void TransferProgressViewModel::paintStats(qint64 bytes, double elapsed) {
    setStatsText(
        loc("dialog.transfer_progress.stats",
            {{QStringLiteral("speed"), TransferFormats::formatBytes(static_cast<double>(bytes) / elapsed)},
             {QStringLiteral("elapsed"), TransferFormats::formatDuration(elapsed)}}));
}

// Recomputes speed and elapsed time from the kept counters, so the speed falls while a transfer
// stalls and no reports come. Verification paints call it too; once the time is frozen they show
// the frozen value.
void TransferProgressViewModel::heartbeat() {
    if (finished_ || !startTime_)
        return;
    paintStats(totalTransferredBytes(), qMax(elapsedSeconds(), 0.001));
}

// Copies the values out of the report, since the posted task may run after the caller's object is
// gone. The weak pointer lets the task notice that the model was destroyed in the meantime.
void TransferProgressViewModel::reportVerification(const TransferVerificationProgress& progress) {
    const QString path = progress.path;
    const int side = progress.side;
    const qint64 done = qMax<qint64>(progress.bytesDone, 0);
    const qint64 total = qMax<qint64>(progress.bytesTotal, 0);
    std::weak_ptr<bool> alive = alive_;
    relay_->post([this, alive, path, side, done, total] {
        const auto flag = alive.lock();
        if (flag && *flag)
            paintVerification(path, side, done, total);
    });
}

// Shows verification in the file row and leaves the overall row and the file counter alone. The
// first report after a transfer report and a change of side paint at once, so a new phase is
// visible without delay; the others keep to the interval.
void TransferProgressViewModel::paintVerification(const QString& path, int side, qint64 done, qint64 total) {
    if (finishingActive_)
        return;
    const double now = clock_();
    const bool forced = !verificationShown_ || side != verificationSide_;
    verificationShown_ = true;
    verificationSide_ = side;
    if (!forced && now - lastPaintTime_ < repaintInterval)
        return;
    setFileText(loc("dialog.transfer_progress.verifying", {{QStringLiteral("name"), fileNameOf(path)}}));
    if (total > 0) {
        const int percent = percentOf(done, total);
        setFileProgressIndeterminate(false);
        setFileProgressValue(percent);
        setBytesText(loc(side == 1 ? "dialog.transfer_progress.verify_remote"
                                   : "dialog.transfer_progress.verify_local",
                         {{QStringLiteral("current"), size(done)},
                          {QStringLiteral("total"), size(total)},
                          {QStringLiteral("percent"), percent}}));
    } else {
        setFileProgressIndeterminate(true);
        setBytesText(loc("dialog.transfer_progress.verify_remote_unknown"));
    }
    heartbeat();
    // Shared with reportTransfer, so the two kinds of report together stay within one repaint
    // rate.
    lastPaintTime_ = now;
}

void TransferProgressViewModel::appendLogLine(const QString& message) {
    if (showConversationLog_)
        log_->append(message);
}

// Takes effect once per start. The button is disabled and the texts are in place before
// cancelRequested goes out, so its receivers find the model already in the cancelling state.
void TransferProgressViewModel::requestCancel() {
    if (cancelRequested_)
        return;
    cancelRequested_ = true;
    setCancelEnabled(false);
    if (finishingActive_) {
        // Finishing details still waiting in the relay would otherwise replace the cancel text.
        finishingAcceptsDetails_ = false;
        setBytesText(finishingCancelText_.value_or(loc("dialog.transfer_progress.cancelling")));
    } else {
        const QString text = loc("dialog.transfer_progress.cancelling");
        setBytesText(text);
        setTotalText(text);
        setTotalFilesText(text);
    }
    Q_EMIT cancelRequested();
}

// Fixes the elapsed time at the first call, so that finishing work does not lower the shown speed.
// Later calls, such as finish after a finishing step, keep that time: frozen at 12 seconds, it
// stays 12.
void TransferProgressViewModel::endTransfer() {
    if (!frozen_) {
        frozenElapsed_ = startTime_ ? qMax(clock_() - *startTime_, 0.0) : 0.0;
        frozen_ = true;
    }
    verificationShown_ = false;
    disposeHeartbeat();
}

// Several steps may follow one another before finish. Each one shows its text over an
// indeterminate bar; a step without a cancel text cannot be cancelled from the window.
void TransferProgressViewModel::beginFinishingStep(const QString& text,
                                                   const std::optional<QString>& cancelText) {
    if (finished_)
        return;
    endTransfer();
    // The row is saved at the first step only; a second step would save the first one's text, and
    // finish would bring that back instead of the transfer's.
    if (!finishingActive_) {
        savedTexts_ = FileTexts{fileText_, fileProgressIndeterminate_, fileProgressValue_, bytesText_};
        finishingActive_ = true;
    }
    {
        // reportFinishingDetail reads and writes this time under the same lock. Resetting it lets
        // the new step's first detail through at once.
        std::lock_guard lock(detailMutex_);
        lastDetailTime_ = minusInfinity;
    }
    finishingCancelText_ = cancelText;
    // After a cancel request, later steps still show their text but take no details and keep the
    // button disabled.
    finishingAcceptsDetails_ = !cancelRequested_;
    setCancelEnabled(!cancelRequested_ && cancelText.has_value());
    setFileProgressIndeterminate(true);
    setBytesText(QString());
    setFileText(text);
}

// The lock covers just the interval test. With details at 0.00, 0.03 and 0.06 seconds the first
// and third pass, and the second is dropped rather than delayed. The finishing flags are tested
// inside the posted task, so a cancel or finish that comes before it runs still holds the detail
// back.
void TransferProgressViewModel::reportFinishingDetail(const QString& detail) {
    {
        std::lock_guard lock(detailMutex_);
        const double now = clock_();
        if (now - lastDetailTime_ < repaintInterval)
            return;
        lastDetailTime_ = now;
    }
    std::weak_ptr<bool> alive = alive_;
    relay_->post([this, alive, detail] {
        const auto flag = alive.lock();
        if (flag && *flag && finishingAcceptsDetails_ && !finished_)
            setBytesText(detail);
    });
}

// Stops the clock and gives the file row back its transfer texts if a finishing step had replaced
// them. The close request comes last, when the final state is in place, and is raised once per
// start.
void TransferProgressViewModel::finish() {
    if (finished_)
        return;
    endTransfer();
    finished_ = true;
    if (savedTexts_) {
        setFileText(savedTexts_->fileText);
        setFileProgressIndeterminate(savedTexts_->indeterminate);
        setFileProgressValue(savedTexts_->value);
        setBytesText(savedTexts_->bytesText);
    }
    Q_EMIT closeRequested();
}

// 0 before the first start, the running time during a transfer, and the fixed time after
// endTransfer. A clock that steps back gives 0, not a negative time.
double TransferProgressViewModel::elapsedSeconds() const {
    if (frozen_)
        return frozenElapsed_;
    if (!startTime_)
        return 0;
    return qMax(clock_() - *startTime_, 0.0);
}

// The current file is not yet in the completed sum, so it is added here with the same clamp that
// reportTransfer applies when the file changes.
qint64 TransferProgressViewModel::totalTransferredBytes() const {
    return completedBytes_ + (currentPath_.isEmpty() ? 0 : clamped(currentPath_, currentLargest_));
}

// The texts shown before the first report, used by the constructor and by start. The overall rows
// are written only when totals are tracked. An empty list of sizes makes the overall bar
// indeterminate, while the file counter still starts at 0.
void TransferProgressViewModel::applyInitialTexts() {
    if (currentPath_.isEmpty()) {
        setFileText(loc("dialog.transfer_progress.preparing"));
        setFileProgressIndeterminate(false);
        setFileProgressValue(0);
    }
    setBytesText(loc("dialog.transfer_progress.waiting"));
    if (tracksTotals_) {
        if (totalBytes_ > 0) {
            setTotalProgressIndeterminate(false);
            setTotalProgressValue(0);
            setTotalText(
                loc("dialog.transfer_progress.total_known", {{QStringLiteral("current"), size(0)},
                                                             {QStringLiteral("total"), size(totalBytes_)},
                                                             {QStringLiteral("percent"), 0}}));
        } else {
            setTotalProgressIndeterminate(true);
            setTotalText(loc("dialog.transfer_progress.total_unknown"));
        }
        const int maximum = qMax(fileCount_, 1);
        setTotalFilesMaximum(maximum);
        setTotalFilesValue(0);
        setTotalFilesText(loc("dialog.transfer_progress.total_files", {{QStringLiteral("current"), 0},
                                                                       {QStringLiteral("total"), maximum},
                                                                       {QStringLiteral("percent"), 0}}));
    }
    setStatsText(loc("dialog.transfer_progress.stats",
                     {{QStringLiteral("speed"), size(0)},
                      {QStringLiteral("elapsed"), TransferFormats::formatDuration(0)}}));
}

// Does nothing without a heartbeat, so start, endTransfer and the destructor can call it in
// whatever state they find.
void TransferProgressViewModel::disposeHeartbeat() {
    if (heartbeat_) {
        heartbeat_->dispose();
        heartbeat_.reset();
    }
}

// Each setter stores the value before it raises the signal, so a handler that reads the property
// sees the new value. An equal value raises nothing, which keeps the frequent repaints from
// signalling rows that did not change.
#define QB_SETTER(name, type, member, signal)                                                                \
    void TransferProgressViewModel::name(type value) {                                                       \
        if (member == value)                                                                                 \
            return;                                                                                          \
        member = value;                                                                                      \
        Q_EMIT signal();                                                                                     \
    }

QB_SETTER(setFileText, const QString&, fileText_, fileTextChanged)
QB_SETTER(setFileProgressIndeterminate, bool, fileProgressIndeterminate_, fileProgressIndeterminateChanged)
QB_SETTER(setFileProgressValue, int, fileProgressValue_, fileProgressValueChanged)
QB_SETTER(setBytesText, const QString&, bytesText_, bytesTextChanged)
QB_SETTER(setTotalText, const QString&, totalText_, totalTextChanged)
QB_SETTER(setTotalProgressIndeterminate, bool, totalProgressIndeterminate_, totalProgressIndeterminateChanged)
QB_SETTER(setTotalProgressValue, int, totalProgressValue_, totalProgressValueChanged)
QB_SETTER(setTotalFilesText, const QString&, totalFilesText_, totalFilesTextChanged)
QB_SETTER(setTotalFilesValue, int, totalFilesValue_, totalFilesValueChanged)
QB_SETTER(setTotalFilesMaximum, int, totalFilesMaximum_, totalFilesMaximumChanged)
QB_SETTER(setStatsText, const QString&, statsText_, statsTextChanged)
QB_SETTER(setAggregateVisible, bool, aggregateVisible_, aggregateVisibleChanged)
QB_SETTER(setCancelEnabled, bool, cancelEnabled_, cancelEnabledChanged)
QB_SETTER(setConversationText, const QString&, conversationText_, conversationTextChanged)

#undef QB_SETTER

} // namespace qb
