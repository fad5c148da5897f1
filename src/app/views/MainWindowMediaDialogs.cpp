/*
 * Hands each media model to its own window class, with the main window as owner. The three methods
 * are plain functions, not coroutines: they return the window's task as it is, so its result
 * reaches the caller unchanged.
 */
#include "app/views/MainWindowMediaDialogs.h"

#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/viewmodels/VideoConvertViewModel.h"
#include "app/views/AudioExtractWindow.h"
#include "app/views/FfmpegMissingWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/StorageProviderFileOpen.h"
#include "app/views/VideoConvertWindow.h"
#include "core/Exception.h"

namespace qb {

MainWindowMediaDialogs::MainWindowMediaDialogs(MainWindow* window) : window_(window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

Task<bool> MainWindowMediaDialogs::showVideoConvertAsync(std::shared_ptr<VideoConvertViewModel> model) {
    return VideoConvertWindow::showAsync(window_, std::move(model));
}

Task<bool> MainWindowMediaDialogs::showAudioExtractAsync(std::shared_ptr<AudioExtractViewModel> model) {
    return AudioExtractWindow::showAsync(window_, std::move(model));
}

Task<void> MainWindowMediaDialogs::showFfmpegMissingAsync(std::shared_ptr<FfmpegMissingViewModel> model) {
    // The file picker is made anew for each call and bound to the same main window, so its shared
    // pointer is the only one this class creates and it keeps none.
    return FfmpegMissingWindow::showAsync(window_, std::move(model),
                                          std::make_shared<StorageProviderFileOpen>(window_));
}

} // namespace qb
