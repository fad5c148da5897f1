/*
 * Shows the preview, edit and download windows over one owner widget, which is also this object's
 * parent. Preview and edit suspend until their window's task completes, whereas the download call
 * returns nothing to await.
 */
#include "app/views/MainWindowPreviewDialogs.h"

#include "app/viewmodels/DownloadProgressViewModel.h"
#include "app/viewmodels/EditViewModel.h"
#include "app/viewmodels/PreviewViewModel.h"
#include "app/views/DownloadProgressWindow.h"
#include "app/views/MainWindowFileOperationDialogs.h"
#include "app/views/preview/EditWindow.h"
#include "app/views/preview/PreviewWindow.h"
#include "core/Exception.h"

namespace qb {

MainWindowPreviewDialogs::MainWindowPreviewDialogs(QWidget* window) : QObject(window), window_(window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

Task<void> MainWindowPreviewDialogs::showPreviewAsync(std::shared_ptr<PreviewViewModel> model) {
    auto showing = PreviewWindow::showAsync(window_, std::move(model));
    co_await std::move(showing);
}

Task<void> MainWindowPreviewDialogs::showEditAsync(std::shared_ptr<EditViewModel> model) {
    auto showing = EditWindow::showAsync(window_, std::move(model));
    co_await std::move(showing);
}

void MainWindowPreviewDialogs::showDownload(std::shared_ptr<DownloadProgressViewModel> model) {
    // The window receives a plain pointer, and this call's share in the model ends on return, so
    // the model's lifetime rests with its other holders.
    DownloadProgressWindow::show(window_, model.get());
}

Task<std::optional<QString>> MainWindowPreviewDialogs::askTextAsync(QString title, QString prompt,
                                                                    QString defaultText) {
    // Goes through the shared prompt, so a null default becomes an empty text here too.
    return MainWindowFileOperationDialogs::askTextOver(window_, std::move(title), std::move(prompt),
                                                       std::move(defaultText));
}

} // namespace qb
