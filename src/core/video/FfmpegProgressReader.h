#pragma once

#include "core/video/VideoRecords.h"

#include <QString>
#include <optional>

namespace qb {

// Reads the key=value blocks that ffmpeg writes for "-progress pipe:1", one line at a
// time, and gives one FfmpegProgress per block when its "progress" line arrives.
// Nothing carries over from one block to the next. One reader serves one run and is
// fed from one thread.
class FfmpegProgressReader {
public:
    // A known progress key (or any "stream_" key) before the first "=".
    static bool isProgressLine(const QString& line);
    std::optional<FfmpegProgress> feed(const QString& line);

private:
    void clear();

    bool outTimeKnown_ = false;
    VideoDuration outTime_{0};
    bool speedKnown_ = false;
    double speed_ = 0;
};

} // namespace qb
