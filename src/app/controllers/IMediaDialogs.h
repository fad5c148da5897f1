#pragma once

#include "app/viewmodels/Task.h"

#include <memory>

namespace qb {

class AudioExtractViewModel;
class FfmpegMissingViewModel;
class VideoConvertViewModel;

// The windows of video conversion and audio extraction: each flow's options, and the
// install help both show when ffmpeg is missing.
class IMediaDialogs {
public:
    virtual ~IMediaDialogs() = default;
    // The Convert Video and Extract Audio options, modal; true when closed by Convert or
    // Extract.
    virtual Task<bool> showVideoConvertAsync(std::shared_ptr<VideoConvertViewModel> model) = 0;
    virtual Task<bool> showAudioExtractAsync(std::shared_ptr<AudioExtractViewModel> model) = 0;
    // The help shown when ffmpeg is missing, modal; the tools it found are the model's.
    virtual Task<void> showFfmpegMissingAsync(std::shared_ptr<FfmpegMissingViewModel> model) = 0;
};

} // namespace qb
