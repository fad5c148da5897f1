#pragma once

#include "core/burning/DiscBurnRequest.h"
#include "core/burning/DiscImageEstimate.h"
#include "core/burning/DiscSpeed.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

namespace qb {

// One row of the burn statistics.
struct BurnStat {
    QString name;
    QString value;

    bool operator==(const BurnStat&) const = default;
    QString toString() const;
};

// The window of a running burn: the stage line and bar, the statistics (drive, disc and
// speed, image, bytes done, current speed over the last 30 s of samples, time left from
// the stage's average, elapsed time), a time-stamped log of at most 500 lines, and the
// summary at the end. It also carries the user's cancel and close requests. Every time
// comes from the clock it is given, so tests can drive it.
class BurnProgressViewModel final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Null label, drive name or medium type: argument errors naming "label",
    // "driveName" and "mediaType". No clock means the system's local time.
    BurnProgressViewModel(const QString& label, const QString& driveName, const QString& mediaType,
                          std::optional<DiscSpeed> speed, DiscImageEstimate estimate, bool verify, bool eject,
                          Clock clock = {}, QObject* parent = nullptr);

    const QString& stageText() const { return stageText_; }
    bool isIndeterminate() const { return isIndeterminate_; }
    int progressValue() const { return progressValue_; }
    const QList<BurnStat>& stats() const { return stats_; }
    const QString& logText() const { return logText_; }
    qsizetype logLineCount() const { return log_.size(); }
    bool isFinished() const { return isFinished_; }
    bool isRunning() const { return !isFinished_; }
    const QString& summaryText() const { return summaryText_; }
    bool hasError() const { return hasError_; }
    bool cancelEnabled() const { return cancelEnabled_; }
    QString title() const;
    const QString& label() const { return label_; }

    void report(const DiscBurnProgress& progress);
    void tick();
    void complete();
    void fail(const QString& message);
    void cancelled();
    void requestCancel();
    void requestClose();
    void retranslate();

    static QString formatXFactor(double bytesPerSecond, const QString& mediaType);

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);
    void cancelRequested();
    void closeRequested();

private:
    struct Sample {
        qint64 bytes;
        QDateTime time;
    };

    void enterStage(DiscBurnStage stage, const QDateTime& at);
    void closeStage(const QDateTime& at);
    void addSample(qint64 bytes, const QDateTime& at);
    std::optional<double> currentRate() const;
    qint64 bytesDone() const;
    void updateStageDisplay();
    void rebuildStats();
    void appendLog(const QString& text, bool marked);
    void finish(const QString& stageText, const QString& summary, bool error, bool completed);
    void setText(QString& field, const QString& value, const char* name);
    void setFlag(bool& field, bool value, const char* name);
    void setProgress(bool indeterminate, int value);
    static QString stageStartText(DiscBurnStage stage);
    static double secondsBetween(const QDateTime& from, const QDateTime& to);

    QString label_;
    QString driveName_;
    QString mediaType_;
    std::optional<DiscSpeed> speed_;
    DiscImageEstimate estimate_;
    bool verify_;
    bool eject_;
    Clock clock_;

    QString stageText_;
    bool isIndeterminate_ = true;
    int progressValue_ = 0;
    QList<BurnStat> stats_;
    QString logText_;
    bool isFinished_ = false;
    QString summaryText_;
    bool hasError_ = false;
    bool cancelEnabled_ = true;

    qint64 imageBytes_ = 0;
    QDateTime start_;
    QDateTime finish_;
    bool stageBegun_ = false;
    DiscBurnStage stage_ = DiscBurnStage::Preparing;
    QDateTime stageStart_;
    int percent_ = -1;
    QHash<int, double> durations_;
    std::deque<Sample> samples_;
    bool dataWritten_ = false;
    bool cancelRequested_ = false;
    QStringList log_;
};

} // namespace qb
