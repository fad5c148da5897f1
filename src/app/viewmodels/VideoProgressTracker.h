#pragma once

#include "core/video/VideoRecords.h"

#include <QElapsedTimer>
#include <QList>
#include <functional>
#include <optional>

namespace qb {

// The progress of a batch of conversions, one ffmpeg run at a time: the fraction of all
// media time written and an estimate of the time left. Until two seconds have passed
// the estimate follows ffmpeg's own speed, afterwards the rate measured over the whole
// batch, so time spent on earlier files counts. A batch with a file of unknown length
// (or none at all) has no total, and so neither fraction nor estimate: the caller shows
// an indeterminate bar rather than a figure that would jump. UI thread only.
class VideoProgressTracker {
public:
    using Clock = std::function<VideoDuration()>;

    // One duration per file, none for a file of unknown length. Without a clock the
    // tracker measures from its creation.
    explicit VideoProgressTracker(QList<std::optional<VideoDuration>> durations, Clock clock = {});

    std::optional<VideoDuration> durationOf(int index) const;
    void startFile(int index);
    // A late block of an earlier run, or one after the file finished, changes nothing.
    void report(int index, const FfmpegProgress& block);
    void finishFile(int index);

    int currentIndex() const { return currentIndex_; }
    bool currentFinished() const { return currentFinished_; }
    VideoDuration position() const { return position_; }
    std::optional<double> speed() const { return speed_; }
    VideoDuration elapsed() const;
    std::optional<VideoDuration> total() const;
    std::optional<double> overallFraction() const;
    std::optional<VideoDuration> remaining() const;

private:
    QList<std::optional<VideoDuration>> durations_;
    Clock clock_;
    QElapsedTimer stopwatch_;
    int currentIndex_ = 0;
    bool currentFinished_ = false;
    VideoDuration finished_{0};
    VideoDuration position_{0};
    std::optional<double> speed_;
};

} // namespace qb
