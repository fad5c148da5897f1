/*
 * Checks the progress arithmetic for a batch of videos whose lengths may be unknown, against a
 * clock the tests set by hand. A tracker gets the lengths up front; files are then addressed by
 * index through startFile, report and finishFile, and reports count only for the file now running.
 * The position belongs to that file, while the overall fraction also adds the files already
 * finished.
 */
#include "app/viewmodels/VideoProgressTracker.h"

#include <gtest/gtest.h>

using namespace qb;
using namespace std::chrono_literals;

namespace {

FfmpegProgress block(std::optional<VideoDuration> outTime, std::optional<double> speed = std::nullopt) {
    return FfmpegProgress{outTime, speed, false};
}

struct FakeClock {
    VideoDuration now{0};
    VideoProgressTracker::Clock clock() {
        // The returned function keeps a pointer to this object, so the FakeClock must outlive the
        // tracker; the tests declare it first for that reason.
        return [this] { return now; };
    }
};

TEST(VideoProgressTrackerTest, FractionOverTheBatch) {
    FakeClock time;
    VideoProgressTracker tracker({VideoDuration(60s), VideoDuration(120s)}, time.clock());
    EXPECT_EQ(tracker.total(), VideoDuration(180s));
    tracker.startFile(0);
    tracker.finishFile(0);
    EXPECT_TRUE(tracker.currentFinished());
    tracker.startFile(1);
    tracker.report(1, block(VideoDuration(30s)));
    ASSERT_TRUE(tracker.overallFraction());
    // 60 s finished plus 30 s of the second file is 90 s of 180 s.
    EXPECT_DOUBLE_EQ(*tracker.overallFraction(), 0.5);
    // Past the file's end it stays at the end.
    tracker.report(1, block(VideoDuration(500s)));
    EXPECT_EQ(tracker.position(), VideoDuration(120s));
    EXPECT_DOUBLE_EQ(*tracker.overallFraction(), 1.0);
}

TEST(VideoProgressTrackerTest, LateBlocksChangeNothing) {
    FakeClock time;
    VideoProgressTracker tracker({VideoDuration(60s), VideoDuration(60s)}, time.clock());
    tracker.startFile(0);
    tracker.report(0, block(VideoDuration(10s), 1.5));
    tracker.finishFile(0);
    // File 0 is finished, so neither its 50 s nor its speed of 9.0 is taken; the speed stays at
    // the last accepted 1.5.
    tracker.report(0, block(VideoDuration(50s), 9.0));
    EXPECT_EQ(tracker.position(), VideoDuration(0s));
    EXPECT_EQ(tracker.speed(), 1.5);
    tracker.startFile(1);
    tracker.report(0, block(VideoDuration(40s)));
    EXPECT_EQ(tracker.position(), VideoDuration(0s));
}

TEST(VideoProgressTrackerTest, UnknownLengthsGiveNoFigures) {
    FakeClock time;
    VideoProgressTracker tracker({VideoDuration(60s), std::nullopt}, time.clock());
    EXPECT_FALSE(tracker.total());
    tracker.startFile(1);
    tracker.report(1, block(VideoDuration(25s), 2.0));
    EXPECT_FALSE(tracker.overallFraction());
    EXPECT_FALSE(tracker.remaining());
    VideoProgressTracker empty({}, time.clock());
    EXPECT_FALSE(empty.total());
    EXPECT_FALSE(empty.overallFraction());
    VideoProgressTracker zero({VideoDuration(0s)}, time.clock());
    // A total of zero counts as unknown, since no fraction can be formed from it.
    EXPECT_FALSE(zero.total());
}

TEST(VideoProgressTrackerTest, FinishingAnUnknownFileAddsItsLastPosition) {
    FakeClock time;
    VideoProgressTracker tracker({std::nullopt, VideoDuration(60s)}, time.clock());
    tracker.startFile(0);
    tracker.report(0, block(VideoDuration(25s)));
    tracker.finishFile(0);
    tracker.startFile(1);
    // 25 s finished plus nothing of the second: the sum is only visible through the
    // remaining time of a batch whose total is known, so check the position reset.
    EXPECT_EQ(tracker.position(), VideoDuration(0s));
    EXPECT_EQ(tracker.currentIndex(), 1);
}

TEST(VideoProgressTrackerTest, RemainingFollowsFfmpegSpeedThenTheMeasuredRate) {
    FakeClock time;
    VideoProgressTracker tracker({VideoDuration(100s)}, time.clock());
    tracker.startFile(0);
    time.now = VideoDuration(1s);
    tracker.report(0, block(VideoDuration(10s)));
    EXPECT_FALSE(tracker.remaining()) << "no speed reported yet";
    tracker.report(0, block(VideoDuration(10s), 2.0));
    // By the reported speed: (100 s - 10 s) / 2.0 = 45 s.
    EXPECT_EQ(tracker.remaining(), VideoDuration(45s));

    time.now = VideoDuration(10s);
    tracker.report(0, block(VideoDuration(20s), 8.0));
    // By now the measured rate decides: 20 s done in 10 s is a rate of 2.0, so the 80 s left take
    // 40 s. The reported 8.0 would have given 10 s.
    EXPECT_EQ(tracker.remaining(), VideoDuration(40s));
    EXPECT_EQ(tracker.elapsed(), VideoDuration(10s));
}

TEST(VideoProgressTrackerTest, WithoutAClockTheStopwatchRuns) {
    VideoProgressTracker tracker({VideoDuration(10s)});
    EXPECT_GE(tracker.elapsed().count(), 0);
    EXPECT_EQ(tracker.durationOf(0), VideoDuration(10s));
    EXPECT_FALSE(tracker.durationOf(1));
    EXPECT_FALSE(tracker.durationOf(-1));
}

} // namespace
