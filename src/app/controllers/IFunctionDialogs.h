#pragma once

#include <memory>
#include "app/viewmodels/Task.h"

namespace qb {

class BurnDiscViewModel;
class BurnProgressViewModel;
class CompareOptionsViewModel;
class CompareResultViewModel;
class CompressViewModel;
class DirectoryPropertiesViewModel;
class EntryStatsViewModel;
class AudioExtractViewModel;
class FfmpegMissingViewModel;
class VideoConvertViewModel;

// The main window as owner of the dialogs of the Functions menu: one awaitable operation
// per window the Functions controller opens, so the controller never sees a widget.
class IFunctionDialogs {
public:
    virtual ~IFunctionDialogs() = default;
    // Modal over the window; true when closed by OK.
    virtual Task<bool>
    showDirectoryPropertiesAsync(std::shared_ptr<DirectoryPropertiesViewModel> model) = 0;
    // The Burn to Disc options, modal; true when closed by Burn.
    virtual Task<bool> showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) = 0;
    // The window of a running burn, modal; completes when the user has closed it.
    virtual Task<void> showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel> model) = 0;
    // The compress options, modal; true when accepted.
    virtual Task<bool> showCompressAsync(std::shared_ptr<CompressViewModel> model) = 0;
    // The statistics window, modal; completes when it has closed (after a subdirectory
    // row was activated, too).
    virtual Task<void> showEntryStatisticsAsync(std::shared_ptr<EntryStatsViewModel> model) = 0;
    // The Convert Video and Extract Audio options, modal; true when closed by Convert or
    // Extract.
    virtual Task<bool> showVideoConvertAsync(std::shared_ptr<VideoConvertViewModel> model) = 0;
    virtual Task<bool> showAudioExtractAsync(std::shared_ptr<AudioExtractViewModel> model) = 0;
    // The help shown when ffmpeg is missing, modal; the tools it found are the model's.
    virtual Task<void> showFfmpegMissingAsync(std::shared_ptr<FfmpegMissingViewModel> model) = 0;
    // The directory compare options, modal; true when closed by OK.
    virtual Task<bool> showCompareOptionsAsync(std::shared_ptr<CompareOptionsViewModel> model) = 0;
    // The compare result, modal; completes when it has closed, and the model then tells
    // what the user asked for.
    virtual Task<void> showCompareResultAsync(std::shared_ptr<CompareResultViewModel> model) = 0;
};

} // namespace qb
