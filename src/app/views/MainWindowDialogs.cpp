// The dialog seams of MainWindow: how the controllers that hold the window through
// their small interfaces open windows over it, and turn the panels and the command
// bar off while a transfer runs.

#include "app/viewmodels/ArchivePasswordViewModel.h"
#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/viewmodels/BurnProgressViewModel.h"
#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/viewmodels/CompressViewModel.h"
#include "app/viewmodels/DirectoryPropertiesViewModel.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FailedTransfersViewModel.h"
#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/VideoConvertViewModel.h"
#include "app/views/ArchivePasswordWindow.h"
#include "app/views/AudioExtractWindow.h"
#include "app/views/BurnDiscWindow.h"
#include "app/views/BurnProgressWindow.h"
#include "app/views/CompareOptionsWindow.h"
#include "app/views/CompareResultWindow.h"
#include "app/views/CompressWindow.h"
#include "app/views/CopyWindow.h"
#include "app/views/DirectoryPropertiesWindow.h"
#include "app/views/EntryStatsWindow.h"
#include "app/views/FailedTransfersWindow.h"
#include "app/views/FfmpegMissingWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/MessageWindow.h"
#include "app/views/StorageProviderFileOpen.h"
#include "app/views/TextInputWindow.h"
#include "app/views/TransferPreparationWindow.h"
#include "app/views/TransferProgressWindow.h"
#include "app/views/VideoConvertWindow.h"
#include "app/views/panels/FilePanelView.h"

#include <QClipboard>
#include <QGuiApplication>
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

Task<void> MainWindow::copyToClipboardAsync(QString text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    co_return;
}

Task<bool> MainWindow::showCompareOptionsAsync(std::shared_ptr<CompareOptionsViewModel> model) {
    return CompareOptionsWindow::showAsync(this, std::move(model));
}

Task<void> MainWindow::showCompareResultAsync(std::shared_ptr<CompareResultViewModel> model) {
    return CompareResultWindow::showAsync(this, std::move(model));
}

void MainWindow::showPreparation(const std::shared_ptr<TransferPreparationViewModel>& model) {
    TransferPreparationWindow::show(this, model);
}

void MainWindow::showProgress(const std::shared_ptr<TransferProgressViewModel>& model) {
    TransferProgressWindow::show(this, model);
}

Task<int> MainWindow::showMessageAsync(QString title, QString message, std::optional<QStringList> buttons,
                                       int defaultIndex, int cancelIndex, MessageIcon icon) {
    const QStringList labels = buttons.value_or(QStringList());
    auto shown = MessageWindow::showAsync(this, title, message, labels, defaultIndex, cancelIndex, icon);
    const int index = co_await std::move(shown);
    co_return index;
}

Task<> MainWindow::showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel> model) {
    auto shown = FailedTransfersWindow::showAsync(this, std::move(model));
    co_await std::move(shown);
}

void MainWindow::setTransferControlsEnabled(bool enabled) {
    leftPanelView()->setEnabled(enabled);
    rightPanelView()->setEnabled(enabled);
    // The bar as a whole, so that each button keeps the state its item gives it.
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("CommandBar")))
        bar->setEnabled(enabled);
}

Task<bool> MainWindow::showCopyDialogAsync(std::shared_ptr<CopyViewModel> model) {
    auto shown = CopyWindow::showAsync(this, std::move(model));
    const bool accepted = co_await std::move(shown);
    co_return accepted;
}

Task<std::optional<QString>>
MainWindow::askArchivePasswordAsync(std::shared_ptr<ArchivePasswordViewModel> model) {
    // The archive-opening window is modal: the question must come over it, not under it.
    QWidget* owner = this;
    for (auto* preparation : findChildren<TransferPreparationWindow*>(Qt::FindDirectChildrenOnly)) {
        if (preparation->isVisible())
            owner = preparation;
    }
    auto asking = ArchivePasswordWindow::showAsync(owner, std::move(model));
    std::optional<QString> answer = co_await std::move(asking);
    co_return answer;
}

Task<void> MainWindow::shutdownThenCloseAsync() {
    if (shutdownRunning_)
        co_return;
    shutdownRunning_ = true;
    bool closed = false;
    try {
        auto closing = viewModel_->closeArchiveChainsAsync();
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

Task<std::optional<QString>> MainWindow::askTextAsync(QString title, QString prompt, QString defaultText) {
    // The prompt needs a text to start from; "no default" is an empty box.
    if (defaultText.isNull())
        defaultText = QString(QLatin1String(""));
    auto asked = TextInputWindow::showAsync(this, title, prompt, defaultText);
    std::optional<QString> text = co_await std::move(asked);
    co_return text;
}

} // namespace qb
