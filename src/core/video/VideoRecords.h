#pragma once

#include "core/video/VideoEnums.h"

#include <QString>
#include <chrono>
#include <optional>
#include <ratio>

namespace qb {

// Media positions and lengths in 100-ns ticks, the resolution ffprobe's seconds and
// ffmpeg's microseconds both fit into.
using VideoDuration = std::chrono::duration<qint64, std::ratio<1, 10'000'000>>;

// "hh:mm:ss" with ".fffffff" when there is a fraction and "d." when there are days.
QString videoDurationText(VideoDuration duration);

// What is known about one media file. A record that did not come from ffprobe says
// nothing about audio when hasAudio is false.
struct VideoProbe {
    std::optional<VideoDuration> duration;
    // As displayed, after rotation; 0 when unknown.
    int width = 0;
    int height = 0;
    std::optional<double> frameRate;
    std::optional<QString> videoCodec;
    std::optional<QString> audioCodec;
    std::optional<qint64> bitRate;
    std::optional<qint64> audioBitRate;
    // A video stream that is not an attached cover picture.
    bool hasVideo = false;
    bool hasAudio = false;
    bool fromFfprobe = false;

    int shortSide() const;
    // Field by field; two NaN frame rates count as equal.
    bool operator==(const VideoProbe& other) const;
    QString toString() const;
};

struct AudioSetting {
    AudioCodec codec = AudioCodec::Copy;
    // kbit/s; 0 for Copy and None.
    int bitrateKbps = 0;

    bool operator==(const AudioSetting&) const = default;
    QString toString() const;
};

// The choices of one conversion.
struct VideoConversionSettings {
    VideoContainer container = VideoContainer::Mp4;
    VideoCodec videoCodec = VideoCodec::H264;
    // The ffmpeg encoder ("libx264"); absent for Copy and audio-only output.
    std::optional<QString> videoEncoder;
    // The short side of the output picture; absent keeps the size.
    std::optional<int> targetHeight;
    VideoQualityMode qualityMode = VideoQualityMode::ConstantQuality;
    // Percent; clamped to 0..100 where used.
    int quality = 60;
    int bitrateKbps = 5000;
    // A cap in frames per second.
    std::optional<int> frameRate;
    AudioSetting audio;

    // Derived from the container, so not part of equality.
    bool audioOnly() const;
    bool operator==(const VideoConversionSettings&) const = default;
    QString toString() const;
};

// The programs found on this machine; a converter is reused while they stay equal.
struct FfmpegTools {
    QString ffmpegPath;
    std::optional<QString> ffprobePath;

    bool operator==(const FfmpegTools&) const = default;
    QString toString() const;
};

// One "-progress" block of a running ffmpeg.
struct FfmpegProgress {
    std::optional<VideoDuration> outTime;
    // Always greater than 0 when present.
    std::optional<double> speed;
    // The block that closes the run.
    bool isEnd = false;

    bool operator==(const FfmpegProgress&) const = default;
    QString toString() const;
};

// The result of one ffmpeg run that ended on its own.
struct VideoConversionOutcome {
    bool succeeded = false;
    int exitCode = 0;
    // The tail of ffmpeg's diagnostic output.
    QString errorText;
    // ffmpeg refused to write because the output already existed: the caller must not
    // delete that file.
    bool outputExisted = false;

    bool operator==(const VideoConversionOutcome&) const = default;
    QString toString() const;
};

QString toString(VideoContainer value);
QString toString(VideoCodec value);
QString toString(AudioCodec value);
QString toString(VideoQualityMode value);

} // namespace qb
