/*
 * Splits the batch's media time into a sum for finished files and a position in the running one,
 * and sets both against the total. startFile has to precede a file's reports, because report drops
 * blocks for another index, and finishFile then moves the file's share into the sum.
 */
#include "app/viewmodels/VideoProgressTracker.h"

#include <algorithm>

namespace qb {

namespace {

double seconds(VideoDuration value) {
    return std::chrono::duration<double>(value).count();
}

} // namespace

VideoProgressTracker::VideoProgressTracker(QList<std::optional<VideoDuration>> durations, Clock clock)
    : durations_(std::move(durations)), clock_(std::move(clock)) {
    stopwatch_.start();
}

std::optional<VideoDuration> VideoProgressTracker::durationOf(int index) const {
    if (index < 0 || index >= durations_.size())
        return std::nullopt;
    return durations_.at(index);
}

void VideoProgressTracker::startFile(int index) {
    currentIndex_ = index;
    currentFinished_ = false;
    position_ = VideoDuration(0);
}

void VideoProgressTracker::report(int index, const FfmpegProgress& block) {
    if (index != currentIndex_ || currentFinished_)
        return;
    // Fields missing from a block keep their last value. The position is capped at the file's
    // known length, so one file can't claim more than its share.
    if (block.outTime) {
        VideoDuration position = *block.outTime;
        if (const std::optional<VideoDuration> duration = durationOf(index))
            position = std::min(position, *duration);
        position_ = position;
    }
    if (block.speed)
        speed_ = block.speed;
}

void VideoProgressTracker::finishFile(int index) {
    // Counts the full known length even if the last report fell short of it; the reported position
    // stands in when the length is unknown.
    finished_ += durationOf(index).value_or(position_);
    position_ = VideoDuration(0);
    currentFinished_ = index == currentIndex_;
}

VideoDuration VideoProgressTracker::elapsed() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<VideoDuration>(std::chrono::nanoseconds(stopwatch_.nsecsElapsed()));
}

std::optional<VideoDuration> VideoProgressTracker::total() const {
    if (durations_.isEmpty())
        return std::nullopt;
    VideoDuration sum{0};
    for (const std::optional<VideoDuration>& duration : durations_) {
        // A zero length counts as unknown too, which also keeps the divisor in overallFraction
        // above zero.
        if (!duration || duration->count() <= 0)
            return std::nullopt;
        sum += *duration;
    }
    return sum;
}

std::optional<double> VideoProgressTracker::overallFraction() const {
    const std::optional<VideoDuration> all = total();
    if (!all)
        return std::nullopt;
    return std::clamp(seconds(finished_ + position_) / seconds(*all), 0.0, 1.0);
}

std::optional<VideoDuration> VideoProgressTracker::remaining() const {
    const std::optional<VideoDuration> all = total();
    if (!all)
        return std::nullopt;
    const double done = seconds(finished_ + position_);
    const double wall = seconds(elapsed());
    // With 100 s in total and 30 s done after 10 s of wall time, the rate is 3 and about 23 s
    // remain.
    const double rate = wall >= 2.0 && done > 0 ? done / wall : speed_.value_or(0.0);
    if (rate <= 0)
        return std::nullopt;
    const double left = std::max(0.0, seconds(*all) - done) / rate;
    return std::chrono::duration_cast<VideoDuration>(std::chrono::duration<double>(left));
}

} // namespace qb
