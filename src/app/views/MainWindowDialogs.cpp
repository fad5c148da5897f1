// The Functions menu's dialogs of MainWindow, and saving the open archives before the
// window closes.

#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/viewmodels/BurnProgressViewModel.h"
#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/viewmodels/CompressViewModel.h"
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/VideoConvertViewModel.h"
#include "app/views/AudioExtractWindow.h"
#include "app/views/BurnDiscWindow.h"
#include "app/views/BurnProgressWindow.h"
#include "app/views/CompareOptionsWindow.h"
#include "app/views/CompareResultWindow.h"
#include "app/views/CompressWindow.h"
#include "app/views/DirectoryPropertiesWindow.h"
#include "app/views/EntryStatsWindow.h"
#include "app/views/FfmpegMissingWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/StorageProviderFileOpen.h"
#include "app/views/VideoConvertWindow.h"

#include <QPointer>

namespace qb {

Task<bool> MainWindow::showDirectoryPropertiesAsync(std::shared_ptr<DirectoryPropertiesViewModel> model) {
    return DirectoryPropertiesWindow::showAsync(this, std::move(model));
}

Task<bool> MainWindow::showBurnDiscAsync(std::shared_ptr<BurnDiscViewModel> model) {
    return BurnDiscWindow::showAsync(this, std::move(model));
}

Task<void> MainWindow::showBurnProgressAsync(std::shared_ptr<BurnProgressViewModel> model) {
    return BurnProgressWindow::showAsync(this, std::move(model));
}

Task<bool> MainWindow::showCompressAsync(std::shared_ptr<CompressViewModel> model) {
    return CompressWindow::showAsync(this, std::move(model));
}

Task<void> MainWindow::showEntryStatisticsAsync(std::shared_ptr<EntryStatsViewModel> model) {
    return EntryStatsWindow::showAsync(this, std::move(model));
}

Task<bool> MainWindow::showVideoConvertAsync(std::shared_ptr<VideoConvertViewModel> model) {
    return VideoConvertWindow::showAsync(this, std::move(model));
}

Task<bool> MainWindow::showAudioExtractAsync(std::shared_ptr<AudioExtractViewModel> model) {
    return AudioExtractWindow::showAsync(this, std::move(model));
}

Task<void> MainWindow::showFfmpegMissingAsync(std::shared_ptr<FfmpegMissingViewModel> model) {
    return FfmpegMissingWindow::showAsync(this, std::move(model),
                                          std::make_shared<StorageProviderFileOpen>(this));
}

Task<bool> MainWindow::showCompareOptionsAsync(std::shared_ptr<CompareOptionsViewModel> model) {
    return CompareOptionsWindow::showAsync(this, std::move(model));
}

Task<void> MainWindow::showCompareResultAsync(std::shared_ptr<CompareResultViewModel> model) {
    return CompareResultWindow::showAsync(this, std::move(model));
}

Task<void> MainWindow::shutdownThenCloseAsync() {
    if (shutdownRunning_)
        co_return;
    shutdownRunning_ = true;
    bool closed = false;
    try {
        auto closing = viewModel_->archives()->closeChainsAsync();
        closed = co_await std::move(closing);
    } catch (...) {
        shutdownRunning_ = false;
        throw;
    }
    shutdownRunning_ = false;
    if (!closed) {
        restoreActivePanelFocus();
        co_return;
    }
    closeConfirmed_ = true;
    close();
}

} // namespace qb
