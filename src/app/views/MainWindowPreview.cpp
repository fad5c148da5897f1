// The preview seam of the main window: the preview and edit windows, modal over it and
// awaited until they close, and the download window, shown while the reader goes on.

#include "app/viewmodels/DownloadProgressViewModel.h"
#include "app/viewmodels/EditViewModel.h"
#include "app/viewmodels/PreviewViewModel.h"
#include "app/views/DownloadProgressWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/preview/EditWindow.h"
#include "app/views/preview/PreviewWindow.h"

namespace qb {

Task<void> MainWindow::showPreviewAsync(std::shared_ptr<PreviewViewModel> model) {
    auto showing = PreviewWindow::showAsync(this, std::move(model));
    co_await std::move(showing);
}

Task<void> MainWindow::showEditAsync(std::shared_ptr<EditViewModel> model) {
    auto showing = EditWindow::showAsync(this, std::move(model));
    co_await std::move(showing);
}

void MainWindow::showDownload(std::shared_ptr<DownloadProgressViewModel> model) {
    DownloadProgressWindow::show(this, model.get());
}

} // namespace qb
