#pragma once

#include "app/controllers/IMediaDialogs.h"

#include <QPointer>

namespace qb {

class MainWindow;

// The media seam of a main window: the Convert Video and Extract Audio options and the
// install help for a missing ffmpeg, whose file picker is the window's own; all modal
// over it.
class MainWindowMediaDialogs final : public IMediaDialogs {
public:
    // A null window is an argument error naming "window".
    explicit MainWindowMediaDialogs(MainWindow* window);

    Task<bool> showVideoConvertAsync(std::shared_ptr<VideoConvertViewModel> model) override;
    Task<bool> showAudioExtractAsync(std::shared_ptr<AudioExtractViewModel> model) override;
    Task<void> showFfmpegMissingAsync(std::shared_ptr<FfmpegMissingViewModel> model) override;

private:
    QPointer<MainWindow> window_;
};

} // namespace qb
