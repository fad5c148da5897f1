#pragma once

#include "core/platform/IProcessRunner.h"
#include "core/video/IVideoConverter.h"

#include <memory>
#include <mutex>

namespace qb {

// Runs ffmpeg and ffprobe through the process runner, always with argument lists.
// Encoder detection (the "-encoders" listing plus one short test encode per hardware
// encoder ffmpeg names) costs seconds, so it runs once per converter on a thread of its
// own and every caller waits for that one run; a caller's token ends only its own wait.
// A successful detection is kept for the converter's life, a failed one is retried by
// the next caller. A conversion keeps at most the last few hundred diagnostic lines, so
// an ffmpeg that complains about every frame of a damaged file costs no more memory.
class FfmpegVideoConverter : public IVideoConverter {
public:
    FfmpegVideoConverter(std::shared_ptr<IProcessRunner> runner, FfmpegTools tools);
    ~FfmpegVideoConverter() override;

    // True when the program answers "-version" like ffmpeg; false when it cannot be run.
    static bool isFfmpeg(const std::shared_ptr<IProcessRunner>& runner, const QString& path,
                         const CancellationToken& token);
    // The last six lines worth showing (not empty, no "[info]"), in their order.
    static QString tailOf(const QStringList& lines);

    std::optional<VideoProbe> probe(const QString& path, const CancellationToken& token) override;
    VideoEncoderSupport encoders(const CancellationToken& token) override;
    VideoConversionOutcome convert(const QStringList& arguments, const FfmpegProgressSink& progress,
                                   const CancellationToken& token) override;

    const FfmpegTools& tools() const { return tools_; }

private:
    struct Detection;

    std::shared_ptr<IProcessRunner> runner_;
    FfmpegTools tools_;
    std::mutex mutex_;
    std::shared_ptr<Detection> detection_;
};

} // namespace qb
