// The preview seam of the main window: the preview window, modal over it and awaited
// until it closes, and the download window, shown while the reader goes on.

#include "app/viewmodels/DownloadProgressViewModel.h"
#include "app/viewmodels/PreviewViewModel.h"
#include "app/views/DownloadProgressWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/preview/PreviewWindow.h"

namespace qb {

QCoro::Task<void> MainWindow::showPreviewAsync(std::shared_ptr<PreviewViewModel> model) {
    auto showing = PreviewWindow::showAsync(this, std::move(model));
    co_await std::move(showing);
}

void MainWindow::showDownload(std::shared_ptr<DownloadProgressViewModel> model) {
    DownloadProgressWindow::show(this, model.get());
}

} // namespace qb
